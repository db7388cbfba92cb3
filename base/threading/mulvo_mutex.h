/*
 * Declares a TSynchroObject backed by a pthread mutex that the object creates and destroys along
 * with itself.
 */
#pragma once

#include <pthread.h>

#include "base/threading/synchro_object.h"

class TMulvoMutex : public TSynchroObject {
public:
  TMulvoMutex();
  explicit TMulvoMutex(const pthread_mutexattr_t* attributes);
  ~TMulvoMutex() override;

  void Acquire() override;
  void Release() override;

private:
  pthread_mutex_t mutex_;
};
