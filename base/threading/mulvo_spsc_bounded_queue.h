#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// A wait-free ring of fixed-size items for exactly one producer thread and
// one consumer thread; it holds at most MaximalCount - 1 items.
class TMulvoSingleProducerSingleConsumerBoundedQueue {
public:
  TMulvoSingleProducerSingleConsumerBoundedQueue(int32_t maximalCount, int32_t itemSize);
  TMulvoSingleProducerSingleConsumerBoundedQueue(const TMulvoSingleProducerSingleConsumerBoundedQueue&) = delete;
  TMulvoSingleProducerSingleConsumerBoundedQueue& operator=(
      const TMulvoSingleProducerSingleConsumerBoundedQueue&) = delete;

  // Producer side: false when the queue is full.
  bool Enqueue(const void* item);
  // Consumer side: false when the queue is empty.
  bool Dequeue(void* item);
  int32_t AvailableForRead() const;
  int32_t AvailableForWrite() const;

  int32_t MaximalCount() const { return maximalCount_; }
  int32_t ItemSize() const { return itemSize_; }

private:
  alignas(64) std::atomic<int32_t> readIndex_{0};
  alignas(64) std::atomic<int32_t> writeIndex_{0};
  alignas(64) std::vector<uint8_t> data_;
  int32_t maximalCount_;
  int32_t itemSize_;
};
