#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "base/threading/mulvo_critical_section.h"
#include "ui/audible_block.h"
#include "ui/audio_feed.h"
#include "ui/lock_hold.h"

namespace {

class TCountingRenderer : public TAudioRenderer {
public:
  int64_t SongPosition() override { return Position; }
  void Render(float* buffer, int32_t frames) override {
    for (int32_t i = 0; i < frames * 2; ++i) {
      buffer[i] = 0.25f;
    }
    Snapshot.FrameOffset = 0;
    Snapshot.Row = static_cast<int32_t>(Position / 2048 % 64);
    Position += frames;
  }
  int32_t SnapshotCount() override { return 1; }
  const TEngineSnapshot* Snapshots() override { return &Snapshot; }
  const TChannelOscilBuffers& Scopes() override { return Scope; }

  int64_t Position = 0;
  TEngineSnapshot Snapshot{};
  TChannelOscilBuffers Scope{};
};

// The audio thread fills blocks inside the output's lock while the main
// thread reads the ring under the song lock, clears the analysis and resets
// the ring, as the window does; run under the thread sanitizer.
TEST(AudioFeedThreads, FillRacesNeitherTheUpdateStepNorTheResets) {
  TMulvoCriticalSection songLock;
  TCountingRenderer renderer;
  TAudioFeed feed(renderer, songLock);
  std::mutex outputLock;
  std::atomic<bool> done{false};
  std::atomic<int64_t> rendered{0};
  std::thread audio([&] {
    std::vector<int16_t> samples(BufferInfoFrames * 2);
    int64_t position = 0;
    for (int block = 0; block < 400; ++block) {
      {
        std::lock_guard<std::mutex> hold(outputLock);
        feed.Fill(samples.data(), BufferInfoFrames, position);
        position += BufferInfoFrames;
        rendered.store(position);
      }
      // A device waits between blocks; without the pause the locks would
      // hardly ever let the reader in.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    done.store(true);
  });
  static TBufferInfoBuffer buffer;
  static TChannelOscilBuffers scopes;
  int found = 0;
  int64_t lastReset = 0;
  for (int step = 0; !done.load(); ++step) {
    {
      TLockHold hold(songLock);
      const int64_t heard = rendered.load() - 3 * BufferInfoFrames;
      found += CopyAudibleWindow(feed.Ring(), heard, buffer, scopes).Entry != nullptr ? 1 : 0;
      if (step % 50 == 0) {
        feed.ClearAnalysis();
      }
    }
    // Now and then the device is reset, as a stalled device makes the window do.
    if (rendered.load() - lastReset >= 100 * BufferInfoFrames) {
      lastReset = rendered.load();
      std::lock_guard<std::mutex> hold(outputLock);
      feed.ResetRing();
    }
    std::this_thread::yield();
  }
  audio.join();
  EXPECT_GT(found, 0);
}

}  // namespace
