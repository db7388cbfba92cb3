#pragma once

#include "base/threading/mulvo_thread.h"

class TFormMain;

// Keeps the window in step with what is audible: reads the audible position,
// has the main thread run one update step and sleeps 10, 25 or 50 ms. A step
// is only queued when the one before has finished, so a slow main thread
// skips steps instead of piling them up; the thread never waits for the main
// thread, so the window can stop it from any handler.
class TUIUpdateThread : public TMulvoThread {
public:
  explicit TUIUpdateThread(TFormMain& form);
  ~TUIUpdateThread() override;

protected:
  void Execute() override;

private:
  TFormMain& Form;
};
