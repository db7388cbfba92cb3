#pragma once

#include <cstdint>

#include "base/threading/mulvo_thread_safe_stack.h"

// The slots of a bounded lock-free container: one block of MaximalCount
// slots, each a pointer-sized link, then the item, the slot rounded up to
// whole 64-byte lines. Free slots wait on a lock-free stack.
class TMulvoSlotPool {
public:
  TMulvoSlotPool(int32_t maximalCount, int32_t itemSize);
  TMulvoSlotPool(const TMulvoSlotPool&) = delete;
  TMulvoSlotPool& operator=(const TMulvoSlotPool&) = delete;
  ~TMulvoSlotPool();

  bool IsExhausted() { return freeStack_.IsEmpty(); }
  // A free slot holding a copy of the item; nullptr when every slot is taken.
  uint8_t* Take(const void* item);
  // Copies the slot's item out and makes the slot free again.
  void Give(uint8_t* slot, void* item);

  int32_t MaximalCount() const { return maximalCount_; }
  int32_t ItemSize() const { return itemSize_; }
  int32_t SlotSize() const { return slotSize_; }

private:
  TMulvoThreadSafeStack freeStack_;
  uint8_t* memory_;
  int32_t maximalCount_;
  int32_t itemSize_;
  int32_t slotSize_;
};
