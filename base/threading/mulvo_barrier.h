#pragma once

#include <cstdint>
#include <pthread.h>

// Holds threads until count of them have arrived, then releases them all.
class TMulvoBarrier {
public:
  explicit TMulvoBarrier(uint32_t count);
  TMulvoBarrier(const TMulvoBarrier&) = delete;
  TMulvoBarrier& operator=(const TMulvoBarrier&) = delete;
  ~TMulvoBarrier();

  // True for exactly one of the threads released together.
  bool Wait();

private:
  pthread_barrier_t barrier_;
};
