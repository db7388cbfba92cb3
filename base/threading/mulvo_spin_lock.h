/*
 * Declares a TSynchroObject with a non-blocking TryAcquire, backed by a pthread spin lock.
 */
#pragma once

#include <pthread.h>

#include "base/threading/synchro_object.h"

class TMulvoSpinLock : public TSynchroObject {
public:
  TMulvoSpinLock();
  ~TMulvoSpinLock() override;

  void Acquire() override;
  bool TryAcquire();
  void Release() override;

private:
  pthread_spinlock_t lock_;
};
