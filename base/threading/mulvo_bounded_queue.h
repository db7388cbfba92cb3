#pragma once

#include <cstdint>

#include "base/threading/mulvo_thread_safe_queue.h"
#include "base/threading/mulvo_thread_safe_stack.h"

// A lock-free FIFO of at most MaximalCount fixed-size items: the items live
// in slots of one block, and the queue carries slot addresses.
class TMulvoBoundedQueue {
public:
  TMulvoBoundedQueue(int32_t maximalCount, int32_t itemSize);
  TMulvoBoundedQueue(const TMulvoBoundedQueue&) = delete;
  TMulvoBoundedQueue& operator=(const TMulvoBoundedQueue&) = delete;
  ~TMulvoBoundedQueue();

  bool IsEmpty() { return queue_.IsEmpty(); }
  bool IsFull() { return freeStack_.IsEmpty(); }
  bool Enqueue(const void* item);
  bool Dequeue(void* item);

  int32_t MaximalCount() const { return maximalCount_; }
  int32_t ItemSize() const { return itemSize_; }
  int32_t SlotSize() const { return slotSize_; }

private:
  TMulvoThreadSafeQueue queue_;
  TMulvoThreadSafeStack freeStack_;
  uint8_t* memory_;
  int32_t maximalCount_;
  int32_t itemSize_;
  int32_t slotSize_;
};

// A lock-free FIFO of fixed-size items without a bound.
class TMulvoUnboundedQueue {
public:
  explicit TMulvoUnboundedQueue(int32_t itemSize) : queue_(itemSize) {}

  bool IsEmpty() { return queue_.IsEmpty(); }
  void Enqueue(const void* item) { queue_.Enqueue(item); }
  bool Dequeue(void* item) { return queue_.Dequeue(item); }

  int32_t ItemSize() const { return queue_.ItemSize(); }

private:
  TMulvoThreadSafeQueue queue_;
};
