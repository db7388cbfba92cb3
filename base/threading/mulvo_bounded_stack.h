#pragma once

#include <cstdint>

#include "base/threading/mulvo_thread_safe_stack.h"

// A lock-free LIFO of at most MaximalCount fixed-size items, kept in slots
// of one block: a pointer-sized link, then the item, the slot rounded up to
// whole 64-byte lines.
class TMulvoBoundedStack {
public:
  TMulvoBoundedStack(int32_t maximalCount, int32_t itemSize);
  TMulvoBoundedStack(const TMulvoBoundedStack&) = delete;
  TMulvoBoundedStack& operator=(const TMulvoBoundedStack&) = delete;
  ~TMulvoBoundedStack();

  bool IsEmpty() { return usedStack_.IsEmpty(); }
  bool IsFull() { return freeStack_.IsEmpty(); }
  // False when MaximalCount items are stored already.
  bool Push(const void* item);
  // False when the stack is empty.
  bool Pop(void* item);

  int32_t MaximalCount() const { return maximalCount_; }
  int32_t ItemSize() const { return itemSize_; }
  int32_t SlotSize() const { return slotSize_; }

private:
  TMulvoThreadSafeStack usedStack_;
  TMulvoThreadSafeStack freeStack_;
  uint8_t* memory_;
  int32_t maximalCount_;
  int32_t itemSize_;
  int32_t slotSize_;
};
