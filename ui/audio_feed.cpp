/*
 * Renders each audio block on the audio thread and records it for the views: samples go out as
 * 16-bit stereo, the block with its snapshots and scopes goes into the next ring entry, and its
 * min/max history and a spectrogram column are appended to circular stores. The ring entry and
 * history are written under the song lock and then published through LatestBufferInfo. The
 * spectrogram's FFT runs outside the lock, and only its column write takes the lock again.
 */
#include "ui/audio_feed.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/threading/mulvo_critical_section.h"
#include "ui/audio_math.h"
#include "ui/lock_hold.h"

namespace {

void MarkEmpty(TBufferInfo& entry) {
  // -1 positions keep FindBufferInfo from ever matching an empty entry.
  entry.OutputPosition = -1;
  entry.SongPosition = -1;
  entry.FrameCount = 0;
  entry.TickTimeInfoCount = 0;
}

}  // namespace

void ComputeAnalysisWindow(long double* window) {
  constexpr long double twoPi = 6.28318530717958647692528676655900577L;
  long double sum = 0;
  for (int i = 0; i < BufferInfoFrames; ++i) {
    const long double x = twoPi * i / BufferInfoFrames;
    window[i] = 0.35875L - 0.48829L * std::cos(x) + 0.14128L * std::cos(2 * x) - 0.01168L * std::cos(3 * x);
    sum += window[i];
  }
  const long double mean = sum / BufferInfoFrames;
  for (int i = 0; i < BufferInfoFrames; ++i) {
    // Dividing by the mean makes the window average 1, so windowing keeps the spectrum's overall
    // level comparable to the raw signal's.
    window[i] /= mean;
  }
}

int16_t SampleToInt16(float value) {
  const float x = std::clamp(KillDenormalSingle(value), -1.0f, 1.0f);
  // nearbyint follows the current rounding mode, by default to nearest even: 0.5 gives 16,383.5
  // and rounds to 16,384. The clamp limits the output to ±32,767, so -32,768 is never produced.
  return static_cast<int16_t>(std::nearbyint(x * 32767.0f));
}

TAudioFeed::TAudioFeed(TAudioRenderer& renderer, TMulvoCriticalSection& songLock)
    : Renderer(renderer),
      SongLockRef(songLock),
      BufferInfos(new TBufferInfo[BufferInfoCount]),
      RenderBuffer(new float[BufferInfoFrames * 2]()),
      SignalHistoryData(new THistoryStore{}),
      SpectrogramData(new TSpectrogramStore{}),
      AnalysisFFT(BufferInfoFrames),
      AnalysisWindow(new long double[BufferInfoFrames]),
      TransformInput(new long double[BufferInfoFrames]),
      TransformOutput{std::unique_ptr<long double[]>(new long double[BufferInfoFrames]),
                      std::unique_ptr<long double[]>(new long double[BufferInfoFrames])} {
  // Zeroing every field, buffers included, comes before ResetRing marks the entries empty.
  std::memset(static_cast<void*>(BufferInfos.get()), 0, sizeof(TBufferInfo) * BufferInfoCount);
  ResetRing();
  ComputeAnalysisWindow(AnalysisWindow.get());
}

void TAudioFeed::ResetRing() {
  BufferInfoIndex = 0;
  for (int i = 0; i < BufferInfoCount; ++i) {
    MarkEmpty(BufferInfos[i]);
  }
}

void TAudioFeed::ClearAnalysis() {
  std::memset(SignalHistoryData.get(), 0, sizeof(TSignalHistoryBuffer));
  std::memset(SpectrogramData.get(), 0, sizeof(TSpectrogramBuffer));
  SignalHistoryPosition = 0;
  SpectrogramPosition = 0;
}

float TAudioFeed::SpectrogramLevel(long double power) {
  const float magnitude = KillDenormalSingle(FastSqrt(static_cast<float>(power)));
  // The negated comparison also sends NaN to 0.
  if (!(magnitude >= 1e-12f)) {
    return 0.0f;
  }
  // Quiet bins between -96 dB and 1e-12 would come out negative; the views
  // treat 0 as the floor.
  return std::max(0.0f, static_cast<float>((20.0 * std::log10(magnitude) + 96.0) / 48.0));
}

void TAudioFeed::Fill(int16_t* samples, int32_t frames, int64_t position) {
  // The clamp keeps the copies into entry.Buffer and RenderBuffer within their BufferInfoFrames
  // frames.
  frames = std::clamp(frames, 0, BufferInfoFrames);
  float* render = RenderBuffer.get();
  TBufferInfo& entry = BufferInfos[BufferInfoIndex];
  {
    TLockHold hold(SongLockRef);
    // Read before Render, so it is the song frame of the block's first frame.
    const int64_t songPosition = Renderer.SongPosition();
    Renderer.Render(render, frames);

    TSignalHistoryBuffer& history = SignalHistoryData->Values;
    // Only whole groups are summarised; with frames = 1,000 and a group of 64, the last 40 frames
    // add no column.
    for (int32_t group = 0; group + SignalHistoryGroup <= frames; group += SignalHistoryGroup) {
      float minLeft = KillDenormalSingle(render[group * 2]);
      float maxLeft = minLeft;
      float minRight = KillDenormalSingle(render[group * 2 + 1]);
      float maxRight = minRight;
      for (int32_t i = group + 1; i < group + SignalHistoryGroup; ++i) {
        const float left = KillDenormalSingle(render[i * 2]);
        const float right = KillDenormalSingle(render[i * 2 + 1]);
        minLeft = left < minLeft ? left : minLeft;
        maxLeft = left > maxLeft ? left : maxLeft;
        minRight = right < minRight ? right : minRight;
        maxRight = right > maxRight ? right : maxRight;
      }
      // The four rows are left min, left max, right min and right max, all for the same column.
      history[0][SignalHistoryPosition] = minLeft;
      history[1][SignalHistoryPosition] = maxLeft;
      history[2][SignalHistoryPosition] = minRight;
      history[3][SignalHistoryPosition] = maxRight;
      SignalHistoryPosition = (SignalHistoryPosition + 1) % SignalHistoryColumns;
    }

    // The entry is written while the song lock is still held: the update
    // step reads the ring under the same lock, and a song that is torn down
    // and rebuilt meanwhile never shows through.
    entry.OutputPosition = position;
    entry.SongPosition = songPosition;
    entry.FrameCount = frames;
    const int32_t count = std::clamp(Renderer.SnapshotCount(), 0, EngineSnapshotCapacity);
    std::memcpy(entry.TickTimeInfos, Renderer.Snapshots(), sizeof(TEngineSnapshot) * static_cast<size_t>(count));
    entry.TickTimeInfoCount = count;
    std::memcpy(entry.ChannelOscilBuffers, Renderer.Scopes(), sizeof(TChannelOscilBuffers));
    std::memcpy(&entry.Buffer[0][0], render, sizeof(float) * 2 * static_cast<size_t>(frames));
  }

  // The conversion runs after the lock is released, from RenderBuffer, which only this routine
  // writes.
  for (int32_t i = 0; i < frames * 2; ++i) {
    samples[i] = SampleToInt16(render[i]);
  }
  // The entry is published only after it is fully written; acq_rel here pairs with the acquire
  // load in Latest().
  LatestBufferInfo.exchange(&entry, std::memory_order_acq_rel);

  try {
    AddSpectrogramColumn(entry);
  } catch (...) {
    // The block is already published; a lost column only leaves a gap.
  }
  // The index moves on last, so the next Fill writes the following entry.
  BufferInfoIndex = (BufferInfoIndex + 1) % BufferInfoCount;
}

void TAudioFeed::AddSpectrogramColumn(const TBufferInfo& entry) {
  const long double* window = AnalysisWindow.get();
  for (int side = 0; side < 2; ++side) {
    long double* input = TransformInput.get();
    for (int i = 0; i < BufferInfoFrames; ++i) {
      input[i] = KillDenormalSingle(entry.Buffer[i][side]) * window[i];
    }
    // The FFT runs without the lock on the feed's own scratch arrays; only the write into the
    // shared spectrogram below takes it.
    AnalysisFFT.Forward(TransformOutput[side].get(), input);
    AnalysisFFT.Rescale(TransformOutput[side].get());
  }
  TLockHold hold(SongLockRef);
  TSpectrogramBuffer& spectrogram = SpectrogramData->Values;
  constexpr int half = BufferInfoFrames / 2;
  for (int side = 0; side < 2; ++side) {
    const long double* f = TransformOutput[side].get();
    for (int k = 0; k < SpectrogramBins; ++k) {
      // Bin 0 has no stored imaginary part, and f[half] holds the real part of bin n/2, so bin 0's
      // imaginary part is taken as 0.
      const long double im = k == 0 ? 0.0L : f[half + k];
      const long double power = f[k] * f[k] + im * im;
      spectrogram[side][k][SpectrogramPosition] = SpectrogramLevel(power);
    }
  }
  SpectrogramPosition = (SpectrogramPosition + 1) % SpectrogramColumns;
}
