#pragma once

#include <cstdint>

#include "base/threading/mulvo_slot_pool.h"
#include "base/threading/mulvo_thread_safe_stack.h"

// A lock-free LIFO of at most MaximalCount fixed-size items, kept in slots
// of one block: a pointer-sized link, then the item, the slot rounded up to
// whole 64-byte lines.
class TMulvoBoundedStack {
public:
  TMulvoBoundedStack(int32_t maximalCount, int32_t itemSize) : slots_(maximalCount, itemSize) {}

  bool IsEmpty() { return usedStack_.IsEmpty(); }
  bool IsFull() { return slots_.IsExhausted(); }
  // False when MaximalCount items are stored already.
  bool Push(const void* item);
  // False when the stack is empty.
  bool Pop(void* item);

  int32_t MaximalCount() const { return slots_.MaximalCount(); }
  int32_t ItemSize() const { return slots_.ItemSize(); }
  int32_t SlotSize() const { return slots_.SlotSize(); }

private:
  TMulvoThreadSafeStack usedStack_;
  TMulvoSlotPool slots_;
};
