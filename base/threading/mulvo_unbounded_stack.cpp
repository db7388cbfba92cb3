/*
 * Keeps items in heap blocks that are pushed on one intrusive stack and recycled through a second
 * one. Each block holds the link first and the item after it.
 */
#include "base/threading/mulvo_unbounded_stack.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/threading/mulvo_memory.h"

namespace {

constexpr int32_t kLinkSize = sizeof(void*);

}  // namespace

TMulvoUnboundedStack::TMulvoUnboundedStack(int32_t itemSize) : itemSize_(std::max(itemSize, 0)) {}

TMulvoUnboundedStack::~TMulvoUnboundedStack() {
  for (TMulvoThreadSafeStack* stack : {&stack_, &freeBlocks_}) {
    while (void* block = stack->Pop()) {
      TMulvoMemory::FreeAligned(block);
    }
  }
}

bool TMulvoUnboundedStack::Push(const void* item) {
  auto* block = static_cast<uint8_t*>(freeBlocks_.Pop());
  if (block == nullptr) {
    void* memory = nullptr;
    // Example: an item size of 12 on a 64-bit build asks for 20 bytes, aligned to 64.
    TMulvoMemory::AllocateAligned(memory, int64_t{itemSize_} + kLinkSize, 64);
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    block = static_cast<uint8_t*>(memory);
  }
  std::memcpy(block + kLinkSize, item, static_cast<size_t>(itemSize_));
  stack_.Push(block);
  return true;
}

bool TMulvoUnboundedStack::Pop(void* item) {
  auto* block = static_cast<uint8_t*>(stack_.Pop());
  if (block == nullptr) {
    return false;
  }
  // The item is copied out before the block goes to the free list, where another push may reuse
  // it.
  std::memcpy(item, block + kLinkSize, static_cast<size_t>(itemSize_));
  freeBlocks_.Push(block);
  return true;
}
