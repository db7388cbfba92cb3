#include "base/threading/mulvo_bounded_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/threading/mulvo_memory.h"

namespace {

constexpr int32_t kLinkSize = sizeof(void*);

}  // namespace

TMulvoBoundedQueue::TMulvoBoundedQueue(int32_t maximalCount, int32_t itemSize)
    : queue_(sizeof(void*)),
      maximalCount_(std::max(maximalCount, 0)),
      itemSize_(std::max(itemSize, 0)),
      slotSize_((itemSize_ + kLinkSize + 63) & ~63) {
  void* block = nullptr;
  TMulvoMemory::AllocateAligned(block, int64_t{maximalCount_} * slotSize_, 64);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  memory_ = static_cast<uint8_t*>(block);
  for (int32_t i = 0; i < maximalCount_; ++i) {
    freeStack_.Push(memory_ + int64_t{i} * slotSize_);
  }
}

TMulvoBoundedQueue::~TMulvoBoundedQueue() {
  TMulvoMemory::FreeAligned(memory_);
}

bool TMulvoBoundedQueue::Enqueue(const void* item) {
  auto* slot = static_cast<uint8_t*>(freeStack_.Pop());
  if (slot == nullptr) {
    return false;
  }
  std::memcpy(slot + kLinkSize, item, static_cast<size_t>(itemSize_));
  queue_.Enqueue(&slot);
  return true;
}

bool TMulvoBoundedQueue::Dequeue(void* item) {
  uint8_t* slot = nullptr;
  if (!queue_.Dequeue(&slot)) {
    return false;
  }
  std::memcpy(item, slot + kLinkSize, static_cast<size_t>(itemSize_));
  freeStack_.Push(slot);
  return true;
}
