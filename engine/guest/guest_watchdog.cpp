/*
 * Runs one detached checker thread that looks at every registered TGuestWatch on a period derived
 * from the time limit. It marks and interrupts a call whose Sequence has not moved for a whole
 * limit. Threads register a watch once, bracket each call with BeginGuestWatch and EndGuestWatch,
 * and unregister before the watch is destroyed. The bracketing functions and the checker take the
 * watch's mutex, which the checker still holds while calling Interrupt.
 */
#include "engine/guest/guest_watchdog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TWatchdog {
 public:
  // The first registration starts the checker thread; later ones only extend the list.
  void Register(TGuestWatch* watch) {
    std::lock_guard lock(Mutex_);
    Watches_.push_back(watch);
    if (!Started_) {
      Started_ = true;
      std::thread([this] { Run(); }).detach();
    }
  }

  void Unregister(TGuestWatch* watch) {
    std::lock_guard lock(Mutex_);
    Watches_.erase(std::remove(Watches_.begin(), Watches_.end(), watch), Watches_.end());
  }

  void SetLimit(double seconds) {
    std::lock_guard lock(Mutex_);
    // Clamped to 1 ms through 1 h, so 0.5 s becomes 500000000 ns. The notify wakes the checker so
    // the new period applies at once.
    LimitNanoseconds_ = static_cast<int64_t>(std::clamp(seconds, 0.001, 3600.0) * 1e9);
    Wake_.notify_all();
  }

  double Limit() {
    std::lock_guard lock(Mutex_);
    return LimitNanoseconds_ / 1e9;
  }

 private:
  [[noreturn]] void Run() {
    std::unique_lock lock(Mutex_);
    for (;;) {
      // Look about eight times per limit, but not more often than every
      // millisecond nor less often than every 50 ms.
      const int64_t period = std::clamp<int64_t>(LimitNanoseconds_ / 8, 1000000, 50000000);
      Wake_.wait_for(lock, std::chrono::nanoseconds(period));
      const int64_t now = NowNanoseconds();
      for (TGuestWatch* watch : Watches_) {
        std::lock_guard watchLock(watch->Mutex);
        if (!watch->Active) continue;
        // A changed Sequence means a new call began since the last look, and its clock starts now.
        // A call is therefore timed from the first pass that sees it, which can add up to one
        // period.
        if (watch->SeenSequence != watch->Sequence) {
          watch->SeenSequence = watch->Sequence;
          watch->SeenSince = now;
          continue;
        }
        if (now - watch->SeenSince < LimitNanoseconds_) continue;
        watch->Expired.store(true);
        // Called again on each later pass until EndGuestWatch clears Active.
        if (watch->Interrupt != nullptr) watch->Interrupt(*watch);
      }
    }
  }

  std::mutex Mutex_;
  std::condition_variable Wake_;
  std::vector<TGuestWatch*> Watches_;
  bool Started_ = false;
  int64_t LimitNanoseconds_ = 1000000000;
};

// Never destroyed: the detached watchdog thread uses it until the process ends.
TWatchdog& Watchdog() {
  static TWatchdog* watchdog = new TWatchdog;
  return *watchdog;
}

}  // namespace

void RegisterGuestWatch(TGuestWatch* watch) { Watchdog().Register(watch); }

void UnregisterGuestWatch(TGuestWatch* watch) { Watchdog().Unregister(watch); }

void BeginGuestWatch(TGuestWatch& watch) {
  std::lock_guard lock(watch.Mutex);
  // Bumping Sequence lets the checker tell a new call from a long one even if it never saw Active
  // drop in between.
  ++watch.Sequence;
  watch.Active = true;
  watch.Expired.store(false);
}

bool EndGuestWatch(TGuestWatch& watch) {
  std::lock_guard lock(watch.Mutex);
  watch.Active = false;
  return watch.Expired.load();
}

void SetGuestWatchLimit(double seconds) { Watchdog().SetLimit(seconds); }

double GuestWatchLimit() { return Watchdog().Limit(); }
