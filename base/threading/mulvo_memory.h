#pragma once

#include <cstdint>

// Block operations and aligned allocation for the threading library's
// containers.
class TMulvoMemory {
public:
  // Exchanges count bytes between a and b (the blocks must not overlap).
  static void SwapMemory(void* a, void* b, int64_t count);
  // p receives a zero-filled block of size bytes on an alignment boundary
  // (rounded up to a power of two), or nullptr when there is no memory.
  // The full address of the underlying heap block sits in the eight bytes
  // just before p.
  static void AllocateAligned(void*& p, int64_t size, int64_t alignment);
  // Frees a block from AllocateAligned; nullptr does nothing. p is left as it
  // is.
  static void FreeAligned(void* p);
};
