/*
 * Allocates every slot up front in one 64-byte-aligned block and pushes each slot onto freeStack_.
 * Take pops a slot and copies the item in after the link, and Give copies the item out and pushes
 * the slot back.
 */
#include "base/threading/mulvo_slot_pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/threading/mulvo_memory.h"

namespace {

constexpr int32_t kLinkSize = sizeof(void*);

}  // namespace

TMulvoSlotPool::TMulvoSlotPool(int32_t maximalCount, int32_t itemSize)
    : maximalCount_(std::max(maximalCount, 0)),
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

TMulvoSlotPool::~TMulvoSlotPool() {
  TMulvoMemory::FreeAligned(memory_);
}

uint8_t* TMulvoSlotPool::Take(const void* item) {
  auto* slot = static_cast<uint8_t*>(freeStack_.Pop());
  if (slot != nullptr) {
    std::memcpy(slot + kLinkSize, item, static_cast<size_t>(itemSize_));
  }
  return slot;
}

void TMulvoSlotPool::Give(uint8_t* slot, void* item) {
  std::memcpy(item, slot + kLinkSize, static_cast<size_t>(itemSize_));
  freeStack_.Push(slot);
}
