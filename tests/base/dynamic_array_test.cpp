/*
 * Tests TMulvoDynamicArray, an indexed array of fixed-size items held in buckets whose capacity
 * doubles (8, 16, 32, and so on). It checks the item layout and when buckets are added or released
 * by Push, Pop and SetCount, and that indices are bounds-checked. It also checks that items read
 * or written concurrently with pushes and pops are never torn.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/threading/mulvo_dynamic_array.h"

namespace {

TEST(MulvoDynamicArray, ItemLayoutAndBuckets) {
  // 61 data bytes align to 64, but the whole item takes 128; with 4 data bytes the item is 64.
  TMulvoDynamicArray wide(61);
  EXPECT_EQ(wide.AlignedDataSize(), 64);
  EXPECT_EQ(wide.ItemSize(), 128);
  TMulvoDynamicArray array(4);
  EXPECT_EQ(array.ItemSize(), 64);
  // The first bucket holds 8 items, and the starting state already has it.
  EXPECT_EQ(array.Allocated(), 8);
  EXPECT_EQ(array.BucketCount(), 1);
  // Indices 0..7 fill bucket 0, 8..23 bucket 1, 24..55 bucket 2.
  for (int32_t i = 0; i < 56; ++i) {
    array.Push(&i);
    const int32_t expectedBuckets = i < 8 ? 1 : i < 24 ? 2 : 3;
    EXPECT_EQ(array.BucketCount(), expectedBuckets) << "after pushing index " << i;
  }
}

TEST(MulvoDynamicArray, PushesAndPopsInReverseOrder) {
  TMulvoDynamicArray array(4);
  for (int32_t i = 0; i < 100; ++i) {
    const int32_t value = i * 3;
    // Push returns the index of the item it added.
    EXPECT_EQ(array.Push(&value), i);
  }
  int32_t value = -1;
  // An index at or beyond Count, or a negative one, makes GetItem return false.
  EXPECT_FALSE(array.GetItem(100, &value));
  EXPECT_FALSE(array.GetItem(-1, &value));
  EXPECT_TRUE(array.GetItem(42, &value));
  EXPECT_EQ(value, 126);
  const int32_t replacement = 7;
  EXPECT_TRUE(array.SetItem(42, &replacement));
  EXPECT_FALSE(array.SetItem(100, &replacement));
  for (int32_t i = 99; i >= 0; --i) {
    ASSERT_TRUE(array.Pop(&value));
    EXPECT_EQ(value, i == 42 ? 7 : i * 3);
  }
  EXPECT_FALSE(array.Pop(&value));
  EXPECT_EQ(array.Count(), 0);
  // Popping to empty releases every bucket but the first.
  EXPECT_EQ(array.BucketCount(), 1);
}

TEST(MulvoDynamicArray, SetCountZeroesDroppedItems) {
  TMulvoDynamicArray array(8);
  for (int64_t i = 1; i <= 30; ++i) {
    array.Push(&i);
  }
  // Shrinking to 5 releases the bucket that held indices 8 to 29.
  array.SetCount(5);
  EXPECT_EQ(array.Count(), 5);
  EXPECT_EQ(array.BucketCount(), 1);
  // A count of 8 keeps a spare bucket: 8 + 8 is a power of two.
  array.SetCount(8);
  EXPECT_EQ(array.BucketCount(), 2);
  // Index 20 held 21 before the shrink, but items regrown past the old count read as zero; index 4
  // keeps its 5.
  array.SetCount(40);
  int64_t value = -1;
  EXPECT_TRUE(array.GetItem(4, &value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(array.GetItem(20, &value));
  EXPECT_EQ(value, 0);
  // A negative count is clamped to 0.
  array.SetCount(-3);
  EXPECT_EQ(array.Count(), 0);
  array.Clear();
  EXPECT_EQ(array.BucketCount(), 1);
}

// Writers and readers work on items while other threads push and pop; every
// item read must be one whole value some writer stored, never a torn mix.
TEST(MulvoDynamicArray, ItemAccessesRunBesidePushAndPop) {
  struct TItem {
    int64_t a;
    int64_t b;
  };
  // A 16-byte item whose two halves are always written as a, -a, so a torn copy shows up as a !=
  // -b.
  TMulvoDynamicArray array(sizeof(TItem));
  for (int64_t i = 0; i < 64; ++i) {
    const TItem item{i, -i};
    array.Push(&item);
  }
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  // Two writers overwrite indices 0 to 63, while two readers probe 0 to 79; a probe at or past the
  // current count returns false and skips the check.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int64_t i = 0; i < 20000; ++i) {
        const TItem item{i + t, -(i + t)};
        array.SetItem(static_cast<int32_t>(i % 64), &item);
      }
    });
    threads.emplace_back([&] {
      for (int64_t i = 0; i < 20000; ++i) {
        TItem item{0, 0};
        if (array.GetItem(static_cast<int32_t>(i % 80), &item) && item.a != -item.b) {
          torn = true;
        }
      }
    });
  }
  // Each push is followed by a pop, so the count returns to 64 once this thread ends.
  threads.emplace_back([&] {
    for (int64_t i = 0; i < 2000; ++i) {
      const TItem item{i, -i};
      array.Push(&item);
      TItem out;
      array.Pop(&out);
      if (out.a != -out.b) {
        torn = true;
      }
    }
  });
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(torn);
  EXPECT_EQ(array.Count(), 64);
}

}  // namespace
