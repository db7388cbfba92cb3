/*
 * Runs a subclass's Execute on a pthread. Start creates the thread, and the static Run trampoline
 * calls Execute and then sets the finished flag. WaitFor joins the thread at most once.
 */
#include "base/threading/mulvo_thread.h"

TMulvoThread::TMulvoThread(size_t stackSize) : stackSize_(stackSize) {}

TMulvoThread::~TMulvoThread() {
  // A running thread is asked to stop and is joined here. Execute must poll Terminated, or this
  // blocks.
  if (started_ && !joined_) {
    Terminate();
    WaitFor();
  }
}

void* TMulvoThread::Run(void* self) {
  auto* thread = static_cast<TMulvoThread*>(self);
  thread->Execute();
  thread->finished_.store(true, std::memory_order_release);
  return nullptr;
}

bool TMulvoThread::Start() {
  if (started_) {
    return false;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize_ > 0) {
    pthread_attr_setstacksize(&attributes, stackSize_);
  }
  // started_ stays false when pthread_create fails, so Start may be tried again.
  started_ = pthread_create(&handle_, &attributes, &Run, this) == 0;
  pthread_attr_destroy(&attributes);
  return started_;
}

void TMulvoThread::WaitFor() {
  if (started_ && !joined_) {
    pthread_join(handle_, nullptr);
    joined_ = true;
  }
}
