#pragma once

#include "base/threading/mulvo_critical_section.h"

// Holds a critical section for the lifetime of a scope.
class TLockHold {
public:
  explicit TLockHold(TMulvoCriticalSection& lock) : Lock(lock) { Lock.Enter(); }
  ~TLockHold() { Lock.Leave(); }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

private:
  TMulvoCriticalSection& Lock;
};
