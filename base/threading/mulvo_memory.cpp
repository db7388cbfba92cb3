/*
 * Supplies byte swapping and an aligned allocator whose blocks carry a hidden header.
 * AllocateAligned over-allocates with calloc, aligns past a pointer-sized slot and stores the
 * calloc address in that slot, and FreeAligned reads it back and passes it to free.
 */
#include "base/threading/mulvo_memory.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/threading/mulvo_math.h"

namespace {

constexpr int64_t kHeaderSize = sizeof(void*);

}  // namespace

void TMulvoMemory::SwapMemory(void* a, void* b, int64_t count) {
  auto* left = static_cast<uint8_t*>(a);
  auto* right = static_cast<uint8_t*>(b);
  // Moves four bytes at a time through memcpy, so no alignment is assumed, then finishes byte by
  // byte; a count of 7 takes one word pass and three byte passes.
  while (count >= 4) {
    uint32_t l;
    uint32_t r;
    std::memcpy(&l, left, 4);
    std::memcpy(&r, right, 4);
    std::memcpy(left, &r, 4);
    std::memcpy(right, &l, 4);
    left += 4;
    right += 4;
    count -= 4;
  }
  while (count > 0) {
    const uint8_t l = *left;
    *left++ = *right;
    *right++ = l;
    count--;
  }
}

void TMulvoMemory::AllocateAligned(void*& p, int64_t size, int64_t alignment) {
  p = nullptr;
  if (size < 0 || alignment < 0 || alignment > (int64_t(1) << 40)) {
    return;
  }
  alignment = static_cast<int64_t>(TMulvoMath::RoundUpToPowerOfTwo(static_cast<uint64_t>(alignment)));
  // Checked before the sum is formed, so the total cannot overflow int64_t.
  if (size > std::numeric_limits<int64_t>::max() - 2 * alignment - kHeaderSize) {
    return;
  }
  const int64_t total = size + 2 * alignment + kHeaderSize;
  auto* block = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
  if (block == nullptr) {
    return;
  }
  auto address = reinterpret_cast<uintptr_t>(block) + kHeaderSize;
  if (alignment > 1) {
    // With calloc at 0x1010 and alignment 64, 0x1018 rounds up to 0x1040, which leaves the header
    // at 0x1038, inside the block.
    address = (address + static_cast<uintptr_t>(alignment) - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
  }
  auto* result = reinterpret_cast<uint8_t*>(address);
  std::memcpy(result - kHeaderSize, &block, sizeof block);
  p = result;
}

void TMulvoMemory::FreeAligned(void* p) {
  if (p == nullptr) {
    return;
  }
  void* block;
  std::memcpy(&block, static_cast<uint8_t*>(p) - kHeaderSize, sizeof block);
  std::free(block);
}
