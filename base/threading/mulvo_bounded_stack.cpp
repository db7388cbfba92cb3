/*
 * Push takes a pooled slot for the item and pushes the slot's address, and fails when the pool is
 * exhausted. Pop gives the newest slot back through Give.
 */
#include "base/threading/mulvo_bounded_stack.h"

bool TMulvoBoundedStack::Push(const void* item) {
  uint8_t* slot = slots_.Take(item);
  if (slot == nullptr) {
    return false;
  }
  usedStack_.Push(slot);
  return true;
}

bool TMulvoBoundedStack::Pop(void* item) {
  auto* slot = static_cast<uint8_t*>(usedStack_.Pop());
  if (slot == nullptr) {
    return false;
  }
  slots_.Give(slot, item);
  return true;
}
