#pragma once

#include <cstdint>

#include "base/threading/mulvo_thread_safe_stack.h"

// A lock-free LIFO of fixed-size items in blocks of their own. A popped block
// goes to a free list for the next push instead of back to the heap, so a
// thread that still reads its link reads valid memory; the destructor frees
// all blocks.
class TMulvoUnboundedStack {
public:
  explicit TMulvoUnboundedStack(int32_t itemSize);
  TMulvoUnboundedStack(const TMulvoUnboundedStack&) = delete;
  TMulvoUnboundedStack& operator=(const TMulvoUnboundedStack&) = delete;
  ~TMulvoUnboundedStack();

  bool IsEmpty() { return stack_.IsEmpty(); }
  bool Push(const void* item);
  bool Pop(void* item);

  int32_t ItemSize() const { return itemSize_; }

private:
  TMulvoThreadSafeStack stack_;
  TMulvoThreadSafeStack freeBlocks_;
  int32_t itemSize_;
};
