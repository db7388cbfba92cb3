/*
 * Wraps the guest arena: a size of 0 requests one byte, and exhaustion throws std::bad_alloc
 * instead of returning null.
 */
#include "engine/engine_memory.h"

#include <new>

#include "engine/guest/arena.h"

void* EngineAllocate(size_t size, size_t alignment) {
  void* p = GuestAlloc(size == 0 ? 1 : size, alignment);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void EngineRelease(void* p) { GuestFree(p); }

uint32_t EngineGuestAddress(const void* p) { return GuestAddress(p); }
