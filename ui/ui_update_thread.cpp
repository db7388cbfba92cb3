/*
 * Runs the window's periodic refresh loop on a thread of its own, queuing each update step to the
 * main thread.
 */
#include "ui/ui_update_thread.h"

#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <thread>

#include "ui/form_main.h"

TUIUpdateThread::TUIUpdateThread(TFormMain& form) : TMulvoThread(kDefaultStackSize), Form(form) {}

TUIUpdateThread::~TUIUpdateThread() {
  // Terminate comes before WaitFor, so the loop notices the request within one 5 ms slice and the
  // destructor returns only after the loop has ended.
  Terminate();
  WaitFor();
}

void TUIUpdateThread::Execute() {
  while (!Terminated()) {
    const int64_t audible = Form.AudiblePosition();
    int32_t idle = 0;
    // UpdateBusy goes from 0 to -1 when a step is queued and back to 0 once that step has run. A
    // failed exchange means a step is still pending.
    if (Form.UpdateBusy.compare_exchange_strong(idle, -1)) {
      TFormMain* form = &Form;
      // Queued to the window: a window that is gone drops the step with it.
      QMetaObject::invokeMethod(
          form,
          [form, audible] {
            form->Guarded([form, audible] { form->DoUpdate(audible); });
            form->UpdateBusy.exchange(0);
          },
          Qt::QueuedConnection);
    }
    const int pause = Form.NextUpdatePause();
    // Sleeping in 5 ms slices caps how long a stop request waits.
    for (int slept = 0; slept < pause && !Terminated(); slept += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}
