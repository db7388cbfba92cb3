#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

// The main thread may lock inside its own lock (Stop inside a reset), but a
// second thread must still wait for the first to unlock as often as it locked.
TEST(OutputAudioLock, NestsPerThreadAndExcludesOtherThreads)
{
  TOutputAudio output(44100, 2, 16, 2048, nullptr, nullptr, NoLibraries());
  output.Lock();
  output.Lock();
  output.Play();  // locks a third time on the same thread
  std::atomic<bool> otherHasLock{false};
  std::thread other([&] {
    output.Lock();
    otherHasLock = true;
    output.Unlock();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(otherHasLock);
  output.Unlock();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(otherHasLock) << "one of two nested locks still held";
  output.Unlock();
  for (int i = 0; i < 500 && !otherHasLock; ++i) std::this_thread::sleep_for(2ms);
  other.join();
  EXPECT_TRUE(otherHasLock);
  // An unlock by a thread that holds nothing must not free another's lock.
  output.Lock();
  std::thread([&] { output.Unlock(); }).join();
  std::atomic<bool> thirdHasLock{false};
  std::thread third([&] {
    output.Lock();
    thirdHasLock = true;
    output.Unlock();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(thirdHasLock);
  output.Unlock();
  third.join();
  EXPECT_TRUE(thirdHasLock);
}
