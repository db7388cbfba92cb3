#pragma once

#include <cstdint>

#include "base/threading/mulvo_slot_pool.h"
#include "base/threading/mulvo_thread_safe_queue.h"

// A lock-free FIFO of at most MaximalCount fixed-size items: the items live
// in slots of one block, and the queue carries slot addresses.
class TMulvoBoundedQueue {
public:
  TMulvoBoundedQueue(int32_t maximalCount, int32_t itemSize)
      : queue_(sizeof(void*)), slots_(maximalCount, itemSize) {}

  bool IsEmpty() { return queue_.IsEmpty(); }
  bool IsFull() { return slots_.IsExhausted(); }
  bool Enqueue(const void* item);
  bool Dequeue(void* item);

  int32_t MaximalCount() const { return slots_.MaximalCount(); }
  int32_t ItemSize() const { return slots_.ItemSize(); }
  int32_t SlotSize() const { return slots_.SlotSize(); }

private:
  TMulvoThreadSafeQueue queue_;
  TMulvoSlotPool slots_;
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
