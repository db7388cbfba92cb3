#pragma once

#include "base/threading/mulvo_interlocked.h"

// An intrusive lock-free stack: an entry is any block whose first
// pointer-sized field is free for the link to the entry below. Pointer and
// tag of the top change together, so an entry that was popped and pushed
// again never passes for the unchanged top. The stack never frees entries;
// their owner keeps them alive while any thread may still pop.
class TMulvoThreadSafeStack {
public:
  TMulvoThreadSafeStack();
  TMulvoThreadSafeStack(const TMulvoThreadSafeStack&) = delete;
  TMulvoThreadSafeStack& operator=(const TMulvoThreadSafeStack&) = delete;
  ~TMulvoThreadSafeStack();

  // Only while no other thread uses the stack.
  void Clear();
  bool IsEmpty();
  void Push(void* entry);
  // The top entry, or nullptr when the stack is empty.
  void* Pop();

private:
  // Alone in its own 64-byte block, so no other data shares its cache line.
  TMulvoTaggedPointer* head_;
};
