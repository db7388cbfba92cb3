/*
 * Tests lock-free containers: bounded and unbounded stacks and queues that copy fixed-size items,
 * and an intrusive stack of caller-owned entries. Single-threaded cases check slot sizes,
 * last-in-first-out or first-in-first-out order, and full and empty limits. Multi-threaded cases
 * check that no item is lost or duplicated, that each producer's order survives, and that value
 * sums balance under contention.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/threading/mulvo_bounded_queue.h"
#include "base/threading/mulvo_bounded_stack.h"
#include "base/threading/mulvo_thread_safe_queue.h"
#include "base/threading/mulvo_thread_safe_stack.h"
#include "base/threading/mulvo_unbounded_stack.h"

namespace {

TEST(MulvoLockFree, SizesOfSlotsAndNodes) {
  // A slot starts with a full pointer-sized link.
  EXPECT_EQ(TMulvoBoundedStack(1, 56).SlotSize(), 64);
  EXPECT_EQ(TMulvoBoundedStack(1, 57).SlotSize(), 128);
  EXPECT_EQ(TMulvoBoundedQueue(1, 120).SlotSize(), 128);
  EXPECT_EQ(TMulvoThreadSafeQueue(10).NodeSize(), 64);
  EXPECT_EQ(TMulvoThreadSafeQueue(60).NodeSize(), 128);
}

TEST(MulvoLockFree, BoundedStackIsLastInFirstOut) {
  // Room for three 4-byte items.
  TMulvoBoundedStack stack(3, sizeof(int32_t));
  EXPECT_TRUE(stack.IsEmpty());
  for (int32_t i = 1; i <= 3; ++i) {
    EXPECT_TRUE(stack.Push(&i));
  }
  const int32_t extra = 9;
  EXPECT_TRUE(stack.IsFull());
  // A push on a full stack fails; after one pop, the 9 goes on top of 2 and 1.
  EXPECT_FALSE(stack.Push(&extra));
  int32_t item = 0;
  EXPECT_TRUE(stack.Pop(&item));
  EXPECT_EQ(item, 3);
  EXPECT_TRUE(stack.Push(&extra));
  for (int32_t expected : {9, 2, 1}) {
    EXPECT_TRUE(stack.Pop(&item));
    EXPECT_EQ(item, expected);
  }
  EXPECT_FALSE(stack.Pop(&item));
}

TEST(MulvoLockFree, QueuesAreFirstInFirstOut) {
  TMulvoBoundedQueue bounded(2, sizeof(int64_t));
  const int64_t a = 10;
  const int64_t b = 20;
  EXPECT_TRUE(bounded.Enqueue(&a));
  EXPECT_TRUE(bounded.Enqueue(&b));
  EXPECT_TRUE(bounded.IsFull());
  EXPECT_FALSE(bounded.Enqueue(&a));
  int64_t item = 0;
  EXPECT_TRUE(bounded.Dequeue(&item));
  EXPECT_EQ(item, 10);
  EXPECT_TRUE(bounded.Dequeue(&item));
  EXPECT_EQ(item, 20);
  EXPECT_FALSE(bounded.Dequeue(&item));
  EXPECT_TRUE(bounded.IsEmpty());

  // Items are 3 bytes; each round fills the queue with 100 items and drains it, so storage is
  // reused from round to round.
  TMulvoUnboundedQueue queue(3);
  EXPECT_FALSE(queue.Dequeue(&item));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) {
      const char c = static_cast<char>('!' + i);
      const char text[3] = {c, c, c};
      queue.Enqueue(text);
    }
    for (int i = 0; i < 100; ++i) {
      const char c = static_cast<char>('!' + i);
      char text[3] = {};
      ASSERT_TRUE(queue.Dequeue(text));
      EXPECT_EQ(text[0], c);
      EXPECT_EQ(text[2], c);
    }
    EXPECT_TRUE(queue.IsEmpty());
  }
  // Clear drops the pending item.
  TMulvoThreadSafeQueue raw(4);
  const int32_t value = 5;
  raw.Enqueue(&value);
  raw.Clear();
  EXPECT_TRUE(raw.IsEmpty());
}

// Two threads push 100,000 entries each onto one intrusive stack while two
// others pop; every entry must come out exactly once.
TEST(MulvoLockFree, IntrusiveStackLosesAndDuplicatesNothing) {
  constexpr int kPerPusher = 100000;
  struct TEntry {
    void* Link;
    int32_t Number;
  };
  std::vector<TEntry> entries(2 * kPerPusher);
  for (int i = 0; i < 2 * kPerPusher; ++i) {
    entries[static_cast<size_t>(i)].Number = i;
  }
  TMulvoThreadSafeStack stack;
  // One counter per entry, each of which must end at exactly 1.
  std::vector<std::atomic<int>> seen(2 * kPerPusher);
  std::atomic<int> pushersDone{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerPusher; ++i) {
        stack.Push(&entries[static_cast<size_t>(p * kPerPusher + i)]);
      }
      pushersDone++;
    });
    threads.emplace_back([&] {
      for (;;) {
        // done is read before the pop, so a null pop after both pushers finished proves the stack
        // is empty; reading it after the pop could end a popper while entries remained.
        const bool done = pushersDone.load() == 2;
        auto* entry = static_cast<TEntry*>(stack.Pop());
        if (entry != nullptr) {
          seen[static_cast<size_t>(entry->Number)]++;
        } else if (done) {
          return;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const std::atomic<int>& n) { return n.load() != 1; }), 0);
}

// Two producers and two consumers share one queue; each consumer must see
// each producer's items in the order they were sent, and all of them once.
TEST(MulvoLockFree, QueueKeepsEachProducersOrder) {
  constexpr int64_t kPerProducer = 50000;
  TMulvoUnboundedQueue queue(sizeof(int64_t));
  std::atomic<int> producersDone{0};
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> sum{0};
  std::atomic<bool> outOfOrder{false};
  std::vector<std::thread> threads;
  for (int64_t p = 0; p < 2; ++p) {
    threads.emplace_back([&, p] {
      for (int64_t i = 0; i < kPerProducer; ++i) {
        // The producer number goes in the high 32 bits and the sequence number in the low 32 bits.
        const int64_t value = (p << 32) | i;
        queue.Enqueue(&value);
      }
      producersDone++;
    });
    threads.emplace_back([&] {
      int64_t last[2] = {-1, -1};
      for (;;) {
        const bool done = producersDone.load() == 2;
        int64_t value;
        if (queue.Dequeue(&value)) {
          const int64_t producer = value >> 32;
          const int64_t number = value & 0xFFFFFFFF;
          // Starting last at -1 lets sequence 0 pass; order is only checked within one consumer's
          // view of each producer.
          if (number <= last[producer]) {
            outOfOrder = true;
          }
          last[producer] = number;
          received++;
          sum += number;
        } else if (done) {
          return;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(outOfOrder);
  EXPECT_EQ(received.load(), 2 * kPerProducer);
  // Each producer sends 0 to 49999, whose sum is 49999 * 50000 / 2; two producers give 50000 *
  // 49999.
  EXPECT_EQ(sum.load(), kPerProducer * (kPerProducer - 1));
}

TEST(MulvoLockFree, BoundedAndUnboundedContainersUnderContention) {
  TMulvoBoundedStack bounded(16, sizeof(int64_t));
  TMulvoUnboundedStack unbounded(sizeof(int64_t));
  TMulvoBoundedQueue boundedQueue(16, sizeof(int64_t));
  // Each container's sum gains a value on a successful insert and loses it on a successful
  // removal, so zero after draining means nothing was lost or invented.
  std::atomic<int64_t> sums[3] = {0, 0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int64_t i = 1; i <= 20000; ++i) {
        const int64_t value = i + t;
        int64_t out;
        // With 16 slots shared by four threads, a push can fail on a full stack, so it counts only
        // on success.
        if (bounded.Push(&value)) {
          sums[0] += value;
        }
        if (bounded.Pop(&out)) {
          sums[0] -= out;
        }
        unbounded.Push(&value);
        sums[1] += value;
        if (unbounded.Pop(&out)) {
          sums[1] -= out;
        }
        if (boundedQueue.Enqueue(&value)) {
          sums[2] += value;
        }
        if (boundedQueue.Dequeue(&out)) {
          sums[2] -= out;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  int64_t out;
  // The threads stop with items still inside, so the containers are drained here.
  while (bounded.Pop(&out)) {
    sums[0] -= out;
  }
  while (unbounded.Pop(&out)) {
    sums[1] -= out;
  }
  while (boundedQueue.Dequeue(&out)) {
    sums[2] -= out;
  }
  for (auto& sum : sums) {
    EXPECT_EQ(sum.load(), 0);
  }
}

}  // namespace
