#pragma once

#include <atomic>
#include <cstddef>
#include <pthread.h>

// Base of the program's own threads. A thread is created suspended and runs
// Execute once its owner calls Start: starting inside this constructor could
// run Execute before the subclass exists. Execute polls Terminated; the owner
// calls Terminate and WaitFor and then frees the object (a thread never frees
// itself). A subclass whose Execute uses its own members stops the thread in
// its destructor, before those members go.
class TMulvoThread {
public:
  static constexpr size_t kDefaultStackSize = 4 * 1024 * 1024;

  explicit TMulvoThread(size_t stackSize = kDefaultStackSize);
  TMulvoThread(const TMulvoThread&) = delete;
  TMulvoThread& operator=(const TMulvoThread&) = delete;
  virtual ~TMulvoThread();

  // Starts the thread; false when it could not be created or already ran.
  bool Start();
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Blocks until Execute has returned; returns at once for a thread that
  // never started.
  void WaitFor();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  size_t StackSize() const { return stackSize_; }

protected:
  virtual void Execute() = 0;

private:
  static void* Run(void* self);

  size_t stackSize_;
  pthread_t handle_{};
  bool started_ = false;
  bool joined_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
};
