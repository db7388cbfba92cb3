/*
 * Exercises the guest arena: one region kept below 2 GiB, so a block's 32-bit guest address is its
 * pointer value. GuestAlloc hands out zeroed blocks aligned to at least 16 bytes and refuses sizes
 * and alignments it cannot serve. GuestFree ignores pointers that are not block starts, and freed
 * neighbours merge again. The tests check their own allocations against GuestArenaFreeBytes, so
 * each must free everything it takes.
 */
#include "engine/guest/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

TEST(GuestArena, BlocksAreZeroedAlignedAndAddressableBelowTwoGiB) {
  ASSERT_NE(GuestArenaBase(), nullptr);
  // The whole arena must end below 0x7FFF8000, so every guest address fits in 31 bits.
  EXPECT_LE(reinterpret_cast<uintptr_t>(GuestArenaBase()) + GuestArenaSize(), 0x7FFF8000u);
  for (size_t alignment : {1, 16, 64, 4096, 65536}) {
    auto* p = static_cast<uint8_t*>(GuestAlloc(1000, alignment));
    ASSERT_NE(p, nullptr);
    // Even alignment 1 yields a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::max<size_t>(alignment, 16), 0u);
    EXPECT_TRUE(std::all_of(p, p + 1000, [](uint8_t b) { return b == 0; }));
    std::memset(p, 0xAB, 1000);
    const uint32_t address = GuestAddress(p);
    EXPECT_EQ(address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    EXPECT_EQ(GuestPointer(address), p);
    EXPECT_TRUE(GuestContains(p, 1000));
    // A 1000-byte request is rounded up to 1008, the next multiple of 16. After the free the size
    // reads as 0.
    EXPECT_EQ(GuestBlockSize(p), 1008u);
    GuestFree(p);
    EXPECT_EQ(GuestBlockSize(p), 0u);
  }
  // A freed block comes back zeroed.
  auto* again = static_cast<uint8_t*>(GuestAlloc(1000));
  // This may reuse the block just filled with 0xAB, so zeroing must happen on every allocation.
  EXPECT_TRUE(std::all_of(again, again + 1000, [](uint8_t b) { return b == 0; }));
  GuestFree(again);
}

TEST(GuestArena, RefusesWhatItCannotServeAndIgnoresForeignPointers) {
  EXPECT_EQ(GuestAlloc(0), nullptr);
  EXPECT_EQ(GuestAlloc(GuestArenaSize() + 1), nullptr);
  EXPECT_EQ(GuestAlloc(64, 48), nullptr);  // not a power of two
  EXPECT_EQ(GuestPointer(0), nullptr);
  EXPECT_EQ(GuestPointer(0x1000), nullptr);
  int host = 0;
  EXPECT_EQ(GuestAddress(&host), 0u);
  EXPECT_FALSE(GuestContains(&host, 4));
  // A range that starts 8 bytes before the end and is 16 bytes long runs past the arena, but an
  // 8-byte range ending exactly at the end is inside it.
  EXPECT_FALSE(GuestContains(GuestArenaBase() + GuestArenaSize() - 8, 16));
  EXPECT_TRUE(GuestContains(GuestArenaBase() + GuestArenaSize() - 8, 8));

  const size_t freeBefore = GuestArenaFreeBytes();
  auto* p = static_cast<uint8_t*>(GuestAlloc(64));
  GuestFree(&host);
  GuestFree(nullptr);
  GuestFree(p + 16);  // inside a block, not its start
  // The block keeps its size, so the free of an interior pointer did nothing.
  EXPECT_EQ(GuestBlockSize(p), 64u);
  GuestFree(p);
  GuestFree(p);  // twice
  // The double free must not add the block's space twice.
  EXPECT_EQ(GuestArenaFreeBytes(), freeBefore);
}

TEST(GuestArena, ExhaustionGivesNullAndFreeingMergesTheSpaceAgain) {
  const size_t freeBefore = GuestArenaFreeBytes();
  std::vector<void*> blocks;
  // Chunks of an eighth of the arena are taken until none fits. At least six must fit alongside
  // whatever else the arena holds.
  const size_t chunk = GuestArenaSize() / 8;
  while (void* p = GuestAlloc(chunk)) blocks.push_back(p);
  EXPECT_GE(blocks.size(), 6u);
  EXPECT_EQ(GuestAlloc(chunk), nullptr);
  for (void* p : blocks) GuestFree(p);
  EXPECT_EQ(GuestArenaFreeBytes(), freeBefore);
  // Six chunks in one block only fit if the freed neighbours merged back into contiguous space.
  void* big = GuestAlloc(chunk * 6);
  EXPECT_NE(big, nullptr);
  GuestFree(big);
}

TEST(GuestArena, ConcurrentAllocationsNeverOverlap) {
  constexpr int ThreadCount = 4;
  std::vector<std::vector<std::pair<uint8_t*, size_t>>> kept(ThreadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < ThreadCount; ++t) {
    threads.emplace_back([t, &kept] {
      for (int i = 0; i < 2000; ++i) {
        // Sizes range from 16 to 3015, and each thread fills its blocks with its own byte, t+1.
        const size_t size = 16 + (i * 37 + t * 11) % 3000;
        auto* p = static_cast<uint8_t*>(GuestAlloc(size));
        ASSERT_NE(p, nullptr);
        std::memset(p, t + 1, size);
        // Every third block is freed at once, so allocations and frees interleave across threads.
        if (i % 3 == 0) {
          GuestFree(p);
        } else {
          kept[t].emplace_back(p, size);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::pair<uint8_t*, size_t>> all;
  for (int t = 0; t < ThreadCount; ++t) {
    for (const auto& [p, size] : kept[t]) {
      // A kept block still holding only its thread's byte shows no other thread was handed its
      // memory.
      EXPECT_TRUE(std::all_of(p, p + size, [t](uint8_t b) { return b == t + 1; }));
      all.emplace_back(p, size);
    }
  }
  std::sort(all.begin(), all.end());
  // Sorted by address, each block must end at or before the next one begins.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].first + all[i - 1].second, all[i].first);
  for (const auto& [p, size] : all) GuestFree(p);
}
