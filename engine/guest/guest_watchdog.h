#pragma once

// One watchdog thread enforces the time limit of guest calls, so that a call
// costs no system call: each thread that calls guest code owns a TGuestWatch
// and marks the start and end of every call; the watchdog looks at all of
// them a few times per limit and interrupts a call that has been running for
// longer than the limit (by a signal for native code, by stopping the
// emulator for emulated code).

#include <atomic>
#include <cstdint>
#include <mutex>

struct TGuestWatch {
  std::mutex Mutex;  // orders Begin/End against the watchdog's Interrupt
  uint64_t Sequence = 0;  // number of the current or last call
  bool Active = false;
  std::atomic<bool> Expired{false};  // the current call ran past the limit
  // Called with Mutex held, repeatedly while an expired call has not ended.
  void (*Interrupt)(TGuestWatch& watch) = nullptr;
  void* Context = nullptr;
  // Watchdog bookkeeping.
  uint64_t SeenSequence = 0;
  int64_t SeenSince = 0;
};

void RegisterGuestWatch(TGuestWatch* watch);
void UnregisterGuestWatch(TGuestWatch* watch);
void BeginGuestWatch(TGuestWatch& watch);
// Returns true when the call ran past the limit.
bool EndGuestWatch(TGuestWatch& watch);

void SetGuestWatchLimit(double seconds);
double GuestWatchLimit();
