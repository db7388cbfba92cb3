/*
 * Wraps a recursive POSIX mutex. Each Acquire, Enter or successful TryEnter by the owner needs one
 * matching Release or Leave.
 */
#include "base/threading/mulvo_critical_section.h"

TMulvoCriticalSection::TMulvoCriticalSection() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

TMulvoCriticalSection::~TMulvoCriticalSection() {
  pthread_mutex_destroy(&mutex_);
}

void TMulvoCriticalSection::Acquire() {
  pthread_mutex_lock(&mutex_);
}

void TMulvoCriticalSection::Release() {
  pthread_mutex_unlock(&mutex_);
}

bool TMulvoCriticalSection::TryEnter() {
  // Zero means the lock was obtained, and that includes the thread that already holds it.
  return pthread_mutex_trylock(&mutex_) == 0;
}
