#pragma once

#include <pthread.h>

#include "base/threading/synchro_object.h"

// One exclusive, non-re-entrant lock (every holder is a writer): a holder
// that acquires it again blocks for ever.
class TMulvoSlimReaderWriterLock : public TSynchroObject {
public:
  TMulvoSlimReaderWriterLock();
  ~TMulvoSlimReaderWriterLock() override;

  void Acquire() override;
  bool TryAcquire();
  void Release() override;

private:
  pthread_rwlock_t lock_;
};
