/*
 * Tests a single-producer single-consumer byte ring and item queue: the capacity is one less than
 * the size, writes and reads are all-or-nothing, indices wrap, and invalid counts are refused.
 * Two-thread tests stream seeded data through each container and require it to arrive unchanged
 * and in order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/mulvo_spsc_bounded_queue.h"
#include "base/threading/mulvo_spsc_ring_buffer.h"

namespace {

TEST(MulvoSpscRingBuffer, HoldsOneByteLessThanItsSize) {
  // One slot stays empty to tell full from empty, so an 8-byte ring holds 7.
  TMulvoSingleProducerSingleConsumerRingBuffer ring(8);
  const char bytes[] = "0123456789";
  EXPECT_EQ(ring.AvailableForWrite(), 7);
  EXPECT_EQ(ring.WriteAsMuchAsPossible(bytes, 10), 7);
  EXPECT_EQ(ring.AvailableForRead(), 7);
  // Write is all-or-nothing: one byte into zero free slots moves nothing.
  EXPECT_EQ(ring.Write(bytes, 1), 0);
  char out[16] = {};
  // A read of 8 with only 7 available moves nothing, and the read index stays put.
  EXPECT_EQ(ring.Read(out, 8), 0);
  EXPECT_EQ(ring.ReadIndex(), 0);
  EXPECT_EQ(ring.ReadAsMuchAsPossible(out, 16), 7);
  EXPECT_EQ(std::string(out, 7), "0123456");
}

TEST(MulvoSpscRingBuffer, WrapsAroundTheEnd) {
  TMulvoSingleProducerSingleConsumerRingBuffer ring(8);
  char out[8];
  // After 6 bytes in and out, both indices sit at 6; the next 5 bytes fill positions 6, 7, 0, 1
  // and 2, leaving the write index at (6 + 5) % 8 = 3.
  ring.Write("abcdef", 6);
  ring.Read(out, 6);
  EXPECT_EQ(ring.WriteIndex(), 6);
  EXPECT_EQ(ring.Write("VWXYZ", 5), 5);
  EXPECT_EQ(ring.WriteIndex(), 3);
  EXPECT_EQ(ring.Read(out, 5), 5);
  EXPECT_EQ(std::string(out, 5), "VWXYZ");
  EXPECT_EQ(ring.ReadIndex(), 3);
}

TEST(MulvoSpscRingBuffer, RefusesCountsThatCanNeverFit) {
  TMulvoSingleProducerSingleConsumerRingBuffer ring(8);
  char bytes[16] = {};
  // A waiting form with a count of Size or more would spin for ever.
  EXPECT_EQ(ring.WriteWait(bytes, 8), 0);
  EXPECT_EQ(ring.ReadWait(bytes, 8), 0);
  EXPECT_EQ(ring.WriteWait(bytes, -1), 0);
  EXPECT_EQ(ring.ReadWait(bytes, -1), 0);
  // Counts of zero or below move nothing and leave the indices as they were.
  EXPECT_EQ(ring.Write(bytes, 0), 0);
  EXPECT_EQ(ring.Write(bytes, -3), 0);
  EXPECT_EQ(ring.ReadAsMuchAsPossible(bytes, -3), 0);
  EXPECT_EQ(ring.WriteAsMuchAsPossible(bytes, -3), 0);
  EXPECT_EQ(ring.AvailableForRead(), 0);
  EXPECT_EQ(ring.WriteIndex(), 0);
}

// A producer and a consumer stream a seeded byte sequence through a small
// ring in chunks of up to half its room (so that a waiting writer and a
// waiting reader can never hold each other up); the consumer must see it
// unchanged.
TEST(MulvoSpscRingBuffer, StreamsBetweenTwoThreadsInOrder) {
  constexpr int kTotal = 200000;
  std::vector<uint8_t> source(kTotal);
  std::mt19937 random(3);
  for (auto& b : source) {
    b = static_cast<uint8_t>(random());
  }
  // A 61-byte ring holds 60, and chunks of 1 to 30 are at most half of that.
  TMulvoSingleProducerSingleConsumerRingBuffer ring(61);
  std::thread producer([&] {
    // Each side draws chunk sizes from its own seeded generator, so the sizes are the same on
    // every run whatever the thread interleaving.
    std::mt19937 chunks(4);
    int sent = 0;
    while (sent < kTotal) {
      const int n = std::min(kTotal - sent, 1 + static_cast<int>(chunks() % 30));
      if (chunks() % 2 == 0) {
        // WriteWait returns the whole chunk once it has room, while WriteAsMuchAsPossible may move
        // anywhere from 0 to n bytes, so sent advances by the result.
        sent += ring.WriteWait(source.data() + sent, n);
      } else {
        sent += ring.WriteAsMuchAsPossible(source.data() + sent, n);
      }
    }
  });
  std::vector<uint8_t> received(kTotal);
  std::mt19937 chunks(5);
  int got = 0;
  while (got < kTotal) {
    const int n = std::min(kTotal - got, 1 + static_cast<int>(chunks() % 30));
    if (chunks() % 2 == 0) {
      got += ring.ReadWait(received.data() + got, n);
    } else {
      got += ring.ReadAsMuchAsPossible(received.data() + got, n);
    }
  }
  producer.join();
  EXPECT_EQ(received, source);
}

TEST(MulvoSpscBoundedQueue, HoldsOneItemLessThanItsCount) {
  // Four slots hold three items.
  TMulvoSingleProducerSingleConsumerBoundedQueue queue(4, sizeof(int64_t));
  for (int64_t i = 1; i <= 3; ++i) {
    EXPECT_TRUE(queue.Enqueue(&i));
  }
  const int64_t extra = 99;
  EXPECT_FALSE(queue.Enqueue(&extra));
  EXPECT_EQ(queue.AvailableForRead(), 3);
  EXPECT_EQ(queue.AvailableForWrite(), 0);
  int64_t item = 0;
  EXPECT_TRUE(queue.Dequeue(&item));
  EXPECT_EQ(item, 1);
  // One dequeue frees exactly one slot.
  EXPECT_TRUE(queue.Enqueue(&extra));
  for (int64_t expected : {2, 3, 99}) {
    EXPECT_TRUE(queue.Dequeue(&item));
    EXPECT_EQ(item, expected);
  }
  EXPECT_FALSE(queue.Dequeue(&item));
}

TEST(MulvoSpscBoundedQueue, PassesItemsBetweenTwoThreadsInOrder) {
  constexpr int64_t kTotal = 100000;
  // Seven slots hold six items, so the producer often finds the queue full and yields.
  TMulvoSingleProducerSingleConsumerBoundedQueue queue(7, sizeof(int64_t));
  std::thread producer([&] {
    for (int64_t i = 0; i < kTotal;) {
      if (queue.Enqueue(&i)) {
        i++;
      } else {
        std::this_thread::yield();
      }
    }
  });
  bool inOrder = true;
  for (int64_t expected = 0; expected < kTotal;) {
    int64_t item;
    if (queue.Dequeue(&item)) {
      // Once one item is out of place, inOrder stays false.
      inOrder = inOrder && item == expected;
      expected++;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_TRUE(inOrder);
}

}  // namespace
