/*
 * Exercises the threading primitives: threads, events, condition variables, exclusive and
 * reader-writer locks, counting and inverted semaphores, a barrier and once-only execution. Each
 * test drives the primitives from TLambdaThread workers and waits with WaitUntil instead of fixed
 * sleeps where it can. Destroying a TLambdaThread terminates it and waits for it, so clearing a
 * vector of them joins every worker before the shared results are checked. Some tests read the raw
 * state word of the spin lock, which ties them to its layout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <pthread.h>
#include <thread>
#include <vector>

#include "base/threading/mulvo_barrier.h"
#include "base/threading/mulvo_condition_variable.h"
#include "base/threading/mulvo_critical_section.h"
#include "base/threading/mulvo_event.h"
#include "base/threading/mulvo_interlocked.h"
#include "base/threading/mulvo_inverted_semaphore.h"
#include "base/threading/mulvo_mutex.h"
#include "base/threading/mulvo_once.h"
#include "base/threading/mulvo_reader_writer_lock.h"
#include "base/threading/mulvo_reader_writer_spin_lock.h"
#include "base/threading/mulvo_semaphore.h"
#include "base/threading/mulvo_slim_reader_writer_lock.h"
#include "base/threading/mulvo_spin_lock.h"
#include "base/threading/mulvo_thread.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Runs a lambda as the thread body. The lambda gets the thread itself so it can poll Terminated().
class TLambdaThread : public TMulvoThread {
public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> body, size_t stackSize = kDefaultStackSize)
      : TMulvoThread(stackSize), body_(std::move(body)) {}
  // Terminate and then WaitFor, so a looping body sees the request and the object is not destroyed
  // while its thread still runs.
  ~TLambdaThread() override {
    Terminate();
    WaitFor();
  }

protected:
  void Execute() override { body_(*this); }

private:
  std::function<void(TLambdaThread&)> body_;
};

// Spins until the predicate holds; the tests use it to wait for another
// thread to reach a state without sleeping a fixed time.
void WaitUntil(const std::function<bool()>& predicate) {
  // The ten-second limit turns a hang into a failure. Because ASSERT fails inside a void helper,
  // it only leaves WaitUntil; the calling test carries on.
  const auto limit = TClock::now() + 10s;
  while (!predicate()) {
    ASSERT_LT(TClock::now(), limit) << "the other thread never got there";
    std::this_thread::yield();
  }
}

TEST(MulvoThread, RunsOnlyWhenStartedWithItsOwnStack) {
  std::atomic<size_t> stackSize{0};
  std::atomic<int> rounds{0};
  TLambdaThread thread([&](TLambdaThread& self) {
    pthread_attr_t attributes;
    // pthread_getattr_np is a GNU extension; it reports the stack size of the running thread.
    pthread_getattr_np(pthread_self(), &attributes);
    size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    stackSize = size;
    while (!self.Terminated()) {
      rounds++;
      std::this_thread::yield();
    }
  });
  std::this_thread::sleep_for(20ms);
  // The body must not run before Start; 20 ms gives it time to show up if it did.
  EXPECT_EQ(rounds.load(), 0);
  ASSERT_TRUE(thread.Start());
  // A second Start on a running thread is refused.
  EXPECT_FALSE(thread.Start());
  WaitUntil([&] { return rounds.load() > 0; });
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  // The thread was built with kDefaultStackSize, and the check expects it to be at least 4 MiB.
  EXPECT_GE(stackSize.load(), size_t{4} * 1024 * 1024);
}

TEST(MulvoEvent, AutoResetsAndTimesOut) {
  TMulvoEvent event;
  // The event starts clear, and one successful wait consumes the signal: the next wait times out.
  // ResetEvent drops a pending signal.
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Timeout);
  event.SetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Signaled);
  EXPECT_EQ(event.WaitFor(10), TWaitResult::Timeout);
  event.SetEvent();
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), TWaitResult::Timeout);

  std::atomic<bool> woke{false};
  TLambdaThread waiter([&](TLambdaThread&) {
    woke = event.WaitFor(kInfiniteTimeout) == TWaitResult::Signaled;
  });
  waiter.Start();
  // If SetEvent happens before the waiter starts waiting, the signal stays pending until consumed,
  // so the waiter still wakes either way.
  event.SetEvent();
  waiter.WaitFor();
  EXPECT_TRUE(woke);
}

TEST(MulvoConditionVariable, TimedWaitLastsItsLimit) {
  TMulvoConditionVariableLock lock;
  TMulvoConditionVariable condition;
  lock.Acquire();
  const auto start = TClock::now();
  EXPECT_EQ(condition.Wait(lock, 1500), TWaitResult::Timeout);
  const auto elapsed = TClock::now() - start;
  lock.Release();
  // The lower bound allows 10 ms of clock slack, and the upper bound catches waits that double or
  // never use the limit.
  EXPECT_GE(elapsed, 1490ms);
  EXPECT_LT(elapsed, 3000ms);
}

TEST(MulvoConditionVariable, SignalWakesAWaiter) {
  TMulvoConditionVariableLock lock;
  TMulvoConditionVariable condition;
  bool ready = false;
  TLambdaThread waiter([&](TLambdaThread&) {
    lock.Acquire();
    // Checking ready under the lock covers both a broadcast sent before the waiter waits and a
    // spurious wakeup.
    while (!ready) {
      condition.Wait(lock, kInfiniteTimeout);
    }
    lock.Release();
  });
  waiter.Start();
  lock.Acquire();
  ready = true;
  condition.Broadcast();
  lock.Release();
  waiter.WaitFor();
  EXPECT_TRUE(waiter.Finished());
}

TEST(MulvoLocks, ExclusiveLocksKeepACounterExact) {
  TMulvoCriticalSection section;
  TMulvoMutex mutex;
  TMulvoSpinLock spin;
  TMulvoSlimReaderWriterLock slim;
  // A semaphore with one unit of a maximum of one behaves as an exclusive lock here.
  TMulvoSemaphore semaphore(1, 1);
  for (TSynchroObject* lock : std::vector<TSynchroObject*>{&section, &mutex, &spin, &slim, &semaphore}) {
    int64_t counter = 0;
    std::vector<std::unique_ptr<TLambdaThread>> threads;
    for (int t = 0; t < 4; ++t) {
      threads.push_back(std::make_unique<TLambdaThread>([&](TLambdaThread&) {
        for (int i = 0; i < 20000; ++i) {
          lock->Acquire();
          counter++;
          lock->Release();
        }
      }));
      threads.back()->Start();
    }
    // Destroying the threads waits for them, so counter is read only after all 4 × 20000
    // increments.
    threads.clear();
    EXPECT_EQ(counter, 80000);
  }
}

TEST(MulvoCriticalSection, IsReentrantForItsOwner) {
  TMulvoCriticalSection section;
  section.Enter();
  // The owner can enter again while holding it, so it is now held twice.
  EXPECT_TRUE(section.TryEnter());
  // One Leave still leaves one hold, which the other thread must see.
  section.Leave();
  std::atomic<int> otherGotIt{-1};
  {
    TLambdaThread other([&](TLambdaThread&) { otherGotIt = section.TryEnter() ? 1 : 0; });
    other.Start();
  }
  EXPECT_EQ(otherGotIt.load(), 0);
  section.Leave();
  EXPECT_TRUE(section.TryEnter());
  section.Leave();
}

TEST(MulvoSlimReaderWriterLock, SecondThreadWaitsForRelease) {
  TMulvoSlimReaderWriterLock lock;
  lock.Acquire();
  std::atomic<int> stage{0};
  TLambdaThread other([&](TLambdaThread&) {
    // TryAcquire must fail while the main thread holds the lock, so the stage becomes 1, never 10.
    stage = lock.TryAcquire() ? 10 : 1;
    lock.Acquire();
    stage = 2;
    lock.Release();
  });
  other.Start();
  WaitUntil([&] { return stage.load() != 0; });
  EXPECT_EQ(stage.load(), 1);
  // The other thread is now blocked in Acquire, so the stage must stay 1 until the release.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stage.load(), 1);
  lock.Release();
  other.WaitFor();
  EXPECT_EQ(stage.load(), 2);
}

TEST(MulvoReaderWriterSpinLock, WriterWaitsForReadersAndBlocksNewOnes) {
  TMulvoMultipleReaderSingleWriterSpinLock lock;
  lock.AcquireRead();
  lock.AcquireRead();
  // Each reader adds 2 to State, so two readers give 4. A failed TryAcquireWrite must leave it
  // unchanged.
  EXPECT_EQ(TMulvoInterlocked::Read(lock.State), 4);
  EXPECT_FALSE(lock.TryAcquireWrite());
  EXPECT_EQ(TMulvoInterlocked::Read(lock.State), 4);

  std::atomic<int> writerStage{0};
  TLambdaThread writer([&](TLambdaThread&) {
    lock.AcquireWrite();
    writerStage = 1;
    std::this_thread::sleep_for(10ms);
    writerStage = 2;
    lock.ReleaseWrite();
  });
  writer.Start();
  // A waiting writer adds 1 on top of the readers' 4. From then on TryAcquireRead fails, so new
  // readers queue behind the writer.
  WaitUntil([&] { return TMulvoInterlocked::Read(lock.State) == 5; });
  EXPECT_FALSE(lock.TryAcquireRead());

  std::atomic<int> seenByReader{-1};
  TLambdaThread reader([&](TLambdaThread&) {
    lock.AcquireRead();
    seenByReader = writerStage.load();
    lock.ReleaseRead();
  });
  reader.Start();
  lock.ReleaseRead();
  lock.ReleaseRead();
  reader.WaitFor();
  writer.WaitFor();
  // The reader started while the writer was waiting, yet it saw stage 2: it only got in after the
  // writer released.
  EXPECT_EQ(seenByReader.load(), 2);
  EXPECT_EQ(TMulvoInterlocked::Read(lock.State), 0);

  lock.AcquireWrite();
  lock.WriteToRead();
  // A held write lock is State 1. WriteToRead turns it into one reader (2) and ReadToWrite turns
  // it back into 1.
  EXPECT_EQ(TMulvoInterlocked::Read(lock.State), 2);
  lock.ReadToWrite();
  EXPECT_EQ(TMulvoInterlocked::Read(lock.State), 1);
  lock.ReleaseWrite();
}

TEST(MulvoReaderWriterLocks, ReadersShareWritersExclude) {
  TMulvoMultipleReaderSingleWriterLock blocking;
  TMulvoMultipleReaderSingleWriterSpinLock spinning;
  // Both locks are driven through the IReadWriteSync interface, so one loop checks both.
  for (IReadWriteSync* lock : std::vector<IReadWriteSync*>{&blocking, &spinning}) {
    int64_t value = 0;
    std::atomic<bool> torn{false};
    std::vector<std::unique_ptr<TLambdaThread>> threads;
    for (int t = 0; t < 4; ++t) {
      threads.push_back(std::make_unique<TLambdaThread>([&, t](TLambdaThread&) {
        for (int i = 0; i < 5000; ++i) {
          if (t < 2) {
            lock->BeginWrite();
            // Writers add 2 in two separate steps, so a reader that sees an odd value overlapped a
            // writer.
            value++;
            value++;
            lock->EndWrite();
          } else {
            lock->BeginRead();
            if (value % 2 != 0) {
              torn = true;
            }
            lock->EndRead();
          }
        }
      }));
      threads.back()->Start();
    }
    threads.clear();
    // Two writers × 5000 rounds × 2 gives 20000.
    EXPECT_EQ(value, 20000);
    EXPECT_FALSE(torn);
  }
  EXPECT_TRUE(blocking.TryAcquireRead());
  EXPECT_TRUE(blocking.TryAcquireRead());
  // A write cannot be taken while any read is held; it succeeds once both reads are released.
  EXPECT_FALSE(blocking.TryAcquireWrite());
  blocking.ReleaseRead();
  blocking.ReleaseRead();
  EXPECT_TRUE(blocking.TryAcquireWrite());
  blocking.WriteToRead();
  blocking.ReleaseRead();
}

TEST(MulvoSemaphore, CountsUnits) {
  TMulvoSemaphore semaphore(0, 10);
  // Asking for zero units is an error, not an instant success.
  EXPECT_EQ(semaphore.AcquireCount(0), TWaitResult::Error);
  EXPECT_EQ(semaphore.ReleaseCount(3), 3);
  EXPECT_EQ(semaphore.AcquireCount(3), TWaitResult::Signaled);
  std::atomic<bool> done{false};
  TLambdaThread waiter([&](TLambdaThread&) {
    semaphore.AcquireCount(2);
    done = true;
  });
  waiter.Start();
  semaphore.ReleaseCount(1);
  // The waiter needs 2 units and only 1 is available, so it must still be blocked after 10 ms.
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(done);
  semaphore.ReleaseCount(1);
  waiter.WaitFor();
  EXPECT_TRUE(done);
}

TEST(MulvoInvertedSemaphore, ClampsToItsMaximumAndWakesAtZero) {
  TMulvoInvertedSemaphore semaphore(8, 10);
  int32_t newCount = -1;
  // The count starts at 8 with a maximum of 10, so of 5 units only 2 are taken and the count is
  // clamped at 10.
  EXPECT_EQ(semaphore.AcquireCount(5, newCount), 2);
  EXPECT_EQ(newCount, 10);
  EXPECT_EQ(semaphore.AcquireCount(0, newCount), 0);
  // The count is 10, not 0, so WaitForZero times out.
  EXPECT_EQ(semaphore.WaitForZero(20), TWaitResult::Timeout);
  std::vector<TWaitResult> results(3, TWaitResult::Error);
  std::atomic<int> started{0};
  std::vector<std::unique_ptr<TLambdaThread>> waiters;
  for (int t = 0; t < 3; ++t) {
    waiters.push_back(std::make_unique<TLambdaThread>([&, t](TLambdaThread&) {
      started++;
      results[t] = semaphore.WaitForZero();
    }));
    waiters.back()->Start();
  }
  // started is raised just before WaitForZero, so the release may come before a waiter actually
  // blocks. Results are still Signaled, since the count stays 0.
  WaitUntil([&] { return started.load() == 3; });
  // Releasing 20 at a count of 10 releases only 10 and reaches zero, which wakes all three
  // waiters.
  EXPECT_EQ(semaphore.ReleaseCount(20, newCount), 10);
  EXPECT_EQ(newCount, 0);
  waiters.clear();
  for (TWaitResult result : results) {
    EXPECT_EQ(result, TWaitResult::Signaled);
  }
  // At zero nothing more can be released, and a zero-time wait succeeds at once.
  EXPECT_EQ(semaphore.ReleaseCount(1, newCount), 0);
  EXPECT_EQ(semaphore.WaitForZero(0), TWaitResult::Signaled);
}

TEST(MulvoBarrier, ReleasesTogetherWithOneSerialThread) {
  TMulvoBarrier barrier(3);
  std::atomic<int> arrived{0};
  std::atomic<int> serial{0};
  std::atomic<int> passedEarly{0};
  std::vector<std::unique_ptr<TLambdaThread>> threads;
  for (int t = 0; t < 3; ++t) {
    threads.push_back(std::make_unique<TLambdaThread>([&](TLambdaThread&) {
      arrived++;
      const bool isSerial = barrier.Wait();
      // Every thread counts itself before Wait, so a thread passing early would see fewer than 3
      // arrivals.
      if (arrived.load() != 3) {
        passedEarly++;
      }
      if (isSerial) {
        serial++;
      }
    }));
    threads.back()->Start();
  }
  threads.clear();
  // Exactly one of the three threads is told it is the serial one.
  EXPECT_EQ(serial.load(), 1);
  EXPECT_EQ(passedEarly.load(), 0);
}

// The function passed to ExecuteOnce captures nothing, so its counter lives at namespace scope.
std::atomic<int> onceRuns{0};

TEST(MulvoOnce, RunsOncePerControlWord) {
  TMulvoOnce once = PTHREAD_ONCE_INIT;
  std::vector<std::unique_ptr<TLambdaThread>> threads;
  std::atomic<int> succeeded{0};
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::make_unique<TLambdaThread>([&](TLambdaThread&) {
      // Every caller gets true, including those that only waited for the first run to finish.
      if (ExecuteOnce(&once, [] { onceRuns++; })) {
        succeeded++;
      }
    }));
    threads.back()->Start();
  }
  threads.clear();
  EXPECT_EQ(onceRuns.load(), 1);
  EXPECT_EQ(succeeded.load(), 4);
}

}  // namespace
