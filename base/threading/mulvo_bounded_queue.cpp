/*
 * Enqueue takes a pooled slot for the item and queues the slot's address, and fails when the pool
 * is exhausted. Dequeue hands that slot back through Give.
 */
#include "base/threading/mulvo_bounded_queue.h"

bool TMulvoBoundedQueue::Enqueue(const void* item) {
  uint8_t* slot = slots_.Take(item);
  if (slot == nullptr) {
    return false;
  }
  queue_.Enqueue(&slot);
  return true;
}

bool TMulvoBoundedQueue::Dequeue(void* item) {
  uint8_t* slot = nullptr;
  if (!queue_.Dequeue(&slot)) {
    return false;
  }
  slots_.Give(slot, item);
  return true;
}
