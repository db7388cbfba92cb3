#include "engine/engine_memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

void* EngineAllocate(size_t size, size_t alignment) {
  if (alignment < alignof(std::max_align_t)) {
    alignment = alignof(std::max_align_t);
  }
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  std::memset(p, 0, rounded);
  return p;
}

void EngineRelease(void* p) { std::free(p); }

uint32_t EngineGuestAddress(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
