#pragma once

#include <pthread.h>

#include "base/threading/synchro_object.h"

// A lock that its owner may take again while holding it (every Enter needs
// its Leave); the song lock relies on that.
class TMulvoCriticalSection : public TSynchroObject {
public:
  TMulvoCriticalSection();
  ~TMulvoCriticalSection() override;

  void Acquire() override;
  void Release() override;
  void Enter() { Acquire(); }
  void Leave() { Release(); }
  bool TryEnter();

private:
  pthread_mutex_t mutex_;
};
