/*
 * Maps Acquire and Release onto a pthread mutex; the default constructor passes null attributes,
 * which gives the default mutex type.
 */
#include "base/threading/mulvo_mutex.h"

TMulvoMutex::TMulvoMutex() : TMulvoMutex(nullptr) {}

TMulvoMutex::TMulvoMutex(const pthread_mutexattr_t* attributes) {
  pthread_mutex_init(&mutex_, attributes);
}

TMulvoMutex::~TMulvoMutex() {
  pthread_mutex_destroy(&mutex_);
}

void TMulvoMutex::Acquire() {
  pthread_mutex_lock(&mutex_);
}

void TMulvoMutex::Release() {
  pthread_mutex_unlock(&mutex_);
}
