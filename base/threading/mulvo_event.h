#pragma once

#include <cstdint>
#include <pthread.h>

#include "base/threading/monotonic_deadline.h"
#include "base/threading/wait_result.h"

// An auto-reset event: it starts unsignalled, SetEvent signals it, and the
// one wait that it releases resets it again.
class TMulvoEvent {
public:
  TMulvoEvent();
  TMulvoEvent(const TMulvoEvent&) = delete;
  TMulvoEvent& operator=(const TMulvoEvent&) = delete;
  virtual ~TMulvoEvent();

  void SetEvent();
  void ResetEvent();
  // timeoutMs in milliseconds, kInfiniteTimeout for no limit.
  TWaitResult WaitFor(uint32_t timeoutMs = kInfiniteTimeout);

private:
  pthread_mutex_t mutex_;
  pthread_cond_t condition_;
  bool signaled_ = false;
};

class TMulvoSimpleEvent : public TMulvoEvent {};
