/*
 * Implements the intrusive stack as compare-exchange loops on one tagged top pointer. Push writes
 * the entry's link to the current top before publishing the entry. Pop reads the top's link and
 * swings the top to it. Both bump the tag on every change.
 */
#include "base/threading/mulvo_thread_safe_stack.h"

#include <new>

#include "base/threading/mulvo_memory.h"

namespace {

// Links use relaxed atomics because Pop may read the link of an entry that another thread is
// pushing again at the same moment.
void* LoadLink(void* entry) {
  return __atomic_load_n(static_cast<void**>(entry), __ATOMIC_RELAXED);
}

void StoreLink(void* entry, void* link) {
  __atomic_store_n(static_cast<void**>(entry), link, __ATOMIC_RELAXED);
}

}  // namespace

TMulvoThreadSafeStack::TMulvoThreadSafeStack() {
  void* block = nullptr;
  TMulvoMemory::AllocateAligned(block, 64, 64);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  head_ = static_cast<TMulvoTaggedPointer*>(block);
}

TMulvoThreadSafeStack::~TMulvoThreadSafeStack() {
  TMulvoMemory::FreeAligned(head_);
}

void TMulvoThreadSafeStack::Clear() {
  *head_ = TMulvoTaggedPointer{};
}

bool TMulvoThreadSafeStack::IsEmpty() {
  return TMulvoInterlocked::Read(*head_).Pointer == nullptr;
}

void TMulvoThreadSafeStack::Push(void* entry) {
  TMulvoTaggedPointer seen = TMulvoInterlocked::Read(*head_);
  for (;;) {
    // Rewritten on each retry, so the link always matches the top that the exchange compares
    // against.
    StoreLink(entry, seen.Pointer);
    const TMulvoTaggedPointer found =
        TMulvoInterlocked::CompareExchange(*head_, TMulvoTaggedPointer{entry, seen.Tag + 1, 0}, seen);
    if (found == seen) {
      return;
    }
    seen = found;
  }
}

void* TMulvoThreadSafeStack::Pop() {
  TMulvoTaggedPointer seen = TMulvoInterlocked::Read(*head_);
  while (seen.Pointer != nullptr) {
    // The entry may be popped and reused meanwhile; then the link read here
    // is stale, and the tag makes the exchange below fail.
    void* below = LoadLink(seen.Pointer);
    const TMulvoTaggedPointer found =
        TMulvoInterlocked::CompareExchange(*head_, TMulvoTaggedPointer{below, seen.Tag + 1, 0}, seen);
    if (found == seen) {
      return seen.Pointer;
    }
    seen = found;
  }
  return nullptr;
}
