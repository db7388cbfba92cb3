/*
 * Checks single results of the bit helpers, the interlocked operations, aligned memory, swapping
 * and the fences: zero arguments, values crossing 32 bits, which value each read-modify-write
 * returns, compare-exchange that must change both halves of a two-part value together or neither,
 * and aligned blocks that come back zeroed and can be freed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/threading/mulvo_interlocked.h"
#include "base/threading/mulvo_math.h"
#include "base/threading/mulvo_memory.h"
#include "base/threading/mulvo_memory_barrier.h"

namespace {

TEST(MulvoMath, ZeroArgumentsGiveTheDocumentedValues) {
  // Zero has no set bit: scans give 255 and FindFirstSetBit gives -1, while trailing zeros give
  // the full width.
  EXPECT_EQ(TMulvoMath::BitScanForward(uint32_t{0}), 255);
  EXPECT_EQ(TMulvoMath::BitScanForward(uint64_t{0}), 255);
  EXPECT_EQ(TMulvoMath::BitScanReverse(uint32_t{0}), 255);
  EXPECT_EQ(TMulvoMath::BitScanReverse(uint64_t{0}), 255);
  EXPECT_EQ(TMulvoMath::FindFirstSetBit(uint32_t{0}), -1);
  EXPECT_EQ(TMulvoMath::FindFirstSetBit(uint64_t{0}), -1);
  EXPECT_EQ(TMulvoMath::CountTrailingZeros(uint32_t{0}), 32);
  EXPECT_EQ(TMulvoMath::CountTrailingZeros(uint64_t{0}), 64);
  // Leading zeros of zero are 0, not the width, unlike the trailing count.
  EXPECT_EQ(TMulvoMath::CountLeadingZeros(uint32_t{0}), 0);
  EXPECT_EQ(TMulvoMath::CountLeadingZeros(uint64_t{0}), 0);
  EXPECT_EQ(TMulvoMath::PopulationCount(uint32_t{0}), 0);
  EXPECT_EQ(TMulvoMath::PopulationCount(uint64_t{0}), 0);
  // Zero rounds to zero rather than to 1.
  EXPECT_EQ(TMulvoMath::RoundUpToPowerOfTwo(uint32_t{0}), 0u);
  EXPECT_EQ(TMulvoMath::RoundUpToPowerOfTwo(uint64_t{0}), 0u);
}

TEST(MulvoMath, ScansAndRounding) {
  EXPECT_EQ(TMulvoMath::CountLeadingZeros(uint32_t{1}), 31);
  EXPECT_EQ(TMulvoMath::CountLeadingZeros(uint64_t{1}), 63);
  EXPECT_EQ(TMulvoMath::BitScanReverse(uint64_t{1} << 40), 40);
  EXPECT_EQ(TMulvoMath::BitScanForward(uint64_t{0x100000000}), 32);
  EXPECT_EQ(TMulvoMath::RoundUpToPowerOfTwo(uint32_t{1}), 1u);
  EXPECT_EQ(TMulvoMath::RoundUpToPowerOfTwo(uint32_t{5}), 8u);
  EXPECT_EQ(TMulvoMath::RoundUpToPowerOfTwo(uint32_t{4096}), 4096u);
  // The next power above 0x80000001 does not fit in 32 bits, so the result is 0.
  EXPECT_EQ(TMulvoMath::RoundUpToPowerOfTwo(uint32_t{0x80000001}), 0u);
  // 2^33 + 1 rounds to 2^34, so the 64-bit overload keeps the high bits.
  EXPECT_EQ(TMulvoMath::RoundUpToPowerOfTwo((uint64_t{1} << 33) + 1), uint64_t{1} << 34);
  EXPECT_EQ(TMulvoMath::RoundUpToAlignment(uint32_t{5}, 4u), 8u);
  EXPECT_EQ(TMulvoMath::RoundUpToAlignment(uint32_t{8}, 4u), 8u);
  // 0x100000001 rounded to 4096 becomes 0x100001000, crossing 4 GiB without truncation.
  EXPECT_EQ(TMulvoMath::RoundUpToAlignment(uint64_t{0x100000001}, uint64_t{4096}), uint64_t{0x100001000});
}

TEST(MulvoInterlocked, ReadModifyWriteResults) {
  int32_t target = 3;
  // Sub, And, Or and Xor return the value before the change: 3 - 5 leaves -2 and returns 3.
  EXPECT_EQ(TMulvoInterlocked::Sub(target, 5), 3);
  EXPECT_EQ(target, -2);
  target = 5;
  EXPECT_EQ(TMulvoInterlocked::And(target, 6), 5);
  EXPECT_EQ(target, 4);
  EXPECT_EQ(TMulvoInterlocked::Or(target, 3), 4);
  EXPECT_EQ(TMulvoInterlocked::Xor(target, 1), 7);
  EXPECT_EQ(target, 6);
  // Inc and Dec, by contrast, return the value after the change.
  EXPECT_EQ(TMulvoInterlocked::Inc(target), 7);
  EXPECT_EQ(TMulvoInterlocked::Dec(target), 6);
  // Add returns the old 6 and leaves 16, which Exchange then hands back.
  EXPECT_EQ(TMulvoInterlocked::Add(target, 10), 6);
  EXPECT_EQ(TMulvoInterlocked::Exchange(target, 1), 16);
  TMulvoInterlocked::AndNoResult(target, 0);
  EXPECT_EQ(TMulvoAtomic::Read(target), 0);

  int64_t wide = 0x1234567800000001;
  // The comparand has the same halves swapped, so nothing is written and the current value comes
  // back.
  EXPECT_EQ(TMulvoInterlocked::CompareExchange(wide, int64_t{7}, int64_t{0x0000000100000002}),
            0x1234567800000001);
  EXPECT_EQ(wide, 0x1234567800000001);
  // With an exact comparand the second argument, 7, is stored and the old value is returned.
  EXPECT_EQ(TMulvoInterlocked::CompareExchange(wide, int64_t{7}, int64_t{0x1234567800000001}),
            0x1234567800000001);
  EXPECT_EQ(wide, 7);
  EXPECT_EQ(TMulvoInterlocked::Exchange(wide, int64_t{-1}), 7);
  TMulvoInterlocked::Write(wide, int64_t{0x7FFFFFFFFFFFFFFF});
  EXPECT_EQ(TMulvoInterlocked::Read(wide), 0x7FFFFFFFFFFFFFFF);
}

TEST(MulvoInterlocked, TaggedPointerChangesPointerAndTagTogether) {
  int a = 0;
  int b = 0;
  TMulvoTaggedPointer target{&a, 5, 0};
  // Same pointer, other tag: refused, the whole old value comes back.
  TMulvoTaggedPointer old = TMulvoInterlocked::CompareExchange(target, {&b, 6, 0}, {&a, 4, 0});
  EXPECT_EQ(old.Pointer, &a);
  EXPECT_EQ(old.Tag, 5u);
  EXPECT_EQ(target.Pointer, &a);
  old = TMulvoInterlocked::CompareExchange(target, {&b, 6, 0}, {&a, 5, 0});
  EXPECT_EQ(old.Pointer, &a);
  EXPECT_EQ(target.Pointer, &b);
  EXPECT_EQ(target.Tag, 6u);

  // Value overlays the Low and High halves, so the comparand below differs only by which half
  // holds 1 and 2.
  TMulvoInt64Record record;
  record.Value = 0x0000000200000001;
  EXPECT_EQ(record.Low, 1u);
  EXPECT_EQ(record.High, 2u);
  TMulvoInt64Record comparand;
  comparand.Value = 0x0000000100000002;
  TMulvoInt64Record replacement;
  replacement.Value = 9;
  // The halves-swapped comparand is refused, so the record keeps its value.
  EXPECT_EQ(TMulvoInterlocked::CompareExchange(record, replacement, comparand).Value, 0x0000000200000001);
  EXPECT_EQ(record.Value, 0x0000000200000001);
}

TEST(MulvoMemory, AlignedBlocksAreZeroedAndKeepTheirFullAddress) {
  // Alignments 0 and 1 both mean no alignment, and 3 is expected to round up to 4.
  for (int64_t alignment : {0, 1, 3, 8, 64, 4096}) {
    std::vector<void*> blocks;
    // Many blocks make it likely that heap addresses above 4 GiB are among
    // them; each one must still come back to free().
    for (int i = 0; i < 64; ++i) {
      void* p = nullptr;
      TMulvoMemory::AllocateAligned(p, 1000, alignment);
      ASSERT_NE(p, nullptr);
      const int64_t effective = alignment <= 1 ? 1 : alignment == 3 ? 4 : alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(effective), 0u);
      const std::vector<uint8_t> zeros(1000, 0);
      // Each block must arrive zeroed; writing 0xAA over all 1000 bytes afterwards makes any
      // overrun of the block's size show up when it is freed.
      EXPECT_EQ(std::memcmp(p, zeros.data(), 1000), 0);
      std::memset(p, 0xAA, 1000);
      blocks.push_back(p);
    }
    for (void* p : blocks) {
      TMulvoMemory::FreeAligned(p);
    }
  }
  // Freeing a null pointer must be accepted.
  TMulvoMemory::FreeAligned(nullptr);
  void* p = reinterpret_cast<void*>(1);
  // A negative size must leave the pointer null, even though it was non-null before the call.
  TMulvoMemory::AllocateAligned(p, -1, 8);
  EXPECT_EQ(p, nullptr);
}

TEST(MulvoMemoryBarrier, FencesLeaveTheStackIntact) {
  // Volatile keeps the value in memory across the fences, so a fence that disturbed the stack
  // would change it.
  volatile int64_t local = 0x1122334455667788;
  TMulvoMemoryBarrier::Full();
  TMulvoMemoryBarrier::ReadWrite();
  TMulvoMemoryBarrier::StoreLoad();
  TMulvoMemoryBarrier::Read();
  TMulvoMemoryBarrier::Write();
  EXPECT_EQ(local, 0x1122334455667788);
}

TEST(MulvoMemory, SwapMemoryExchangesEveryByte) {
  char a[] = "abcdefg";
  char b[] = "1234567";
  // Seven bytes swap the text and leave each terminating zero in place.
  TMulvoMemory::SwapMemory(a, b, 7);
  EXPECT_STREQ(a, "1234567");
  EXPECT_STREQ(b, "abcdefg");
  // A partial swap touches only the first three bytes.
  TMulvoMemory::SwapMemory(a, b, 3);
  EXPECT_STREQ(a, "abc4567");
  EXPECT_STREQ(b, "123defg");
}

}  // namespace
