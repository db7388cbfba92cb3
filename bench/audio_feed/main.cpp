// Cost of the audio fill routine around the renderer: signal history, ring
// copy, 16-bit conversion and the two 2,048-point spectrogram transforms,
// with a renderer that only writes a tone. Prints microseconds per block and
// how many times faster than real time the work runs at 44,100 Hz.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/threading/mulvo_critical_section.h"
#include "ui/audio_feed.h"

namespace {

class TToneRenderer : public TAudioRenderer {
public:
  int64_t SongPosition() override { return Position; }
  void Render(float* buffer, int32_t frames) override {
    for (int32_t i = 0; i < frames; ++i) {
      const float v = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(Position + i)));
      buffer[i * 2] = v;
      buffer[i * 2 + 1] = -v;
    }
    Position += frames;
  }
  int32_t SnapshotCount() override { return 4; }
  const TEngineSnapshot* Snapshots() override { return Snapshot; }
  const TChannelOscilBuffers& Scopes() override { return Scope; }

  int64_t Position = 0;
  TEngineSnapshot Snapshot[4]{};
  TChannelOscilBuffers Scope{};
};

}  // namespace

int main() {
  TMulvoCriticalSection lock;
  static TToneRenderer renderer;
  TAudioFeed feed(renderer, lock);
  std::vector<int16_t> samples(BufferInfoFrames * 2);
  constexpr int blocks = 400;
  const auto start = std::chrono::steady_clock::now();
  for (int block = 0; block < blocks; ++block) {
    feed.Fill(samples.data(), BufferInfoFrames, int64_t{block} * BufferInfoFrames);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double perBlock = seconds / blocks;
  std::printf("fill_block_time: %.1f us\n", perBlock * 1e6);
  std::printf("realtime_multiple: %.1f x\n", (BufferInfoFrames / 44100.0) / perBlock);
  return 0;
}
