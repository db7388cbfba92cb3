#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "sampletools/zelk_fft.h"
#include "ui/buffer_info.h"

class TMulvoCriticalSection;

// Where the fill routine gets its audio: the engine in the program, a fake
// in the tests.
class TAudioRenderer {
public:
  virtual ~TAudioRenderer() = default;
  // The song's frame position before the next block.
  virtual int64_t SongPosition() = 0;
  virtual void Render(float* buffer, int32_t frames) = 0;
  // Snapshots and scopes of the block rendered last.
  virtual int32_t SnapshotCount() = 0;
  virtual const TEngineSnapshot* Snapshots() = 0;
  virtual const TChannelOscilBuffers& Scopes() = 0;
};

// Everything the audio thread keeps for the views: the ring of rendered
// blocks, the min/max signal history and the spectrogram. Only the fill
// routine writes the ring entries, under the song lock; the main thread reads
// them, and clears the history and spectrogram, under the same lock.
class TAudioFeed {
public:
  TAudioFeed(TAudioRenderer& renderer, TMulvoCriticalSection& songLock);

  // The fill routine proper: renders frames (at most BufferInfoFrames) into
  // samples as interleaved 16-bit stereo and records the block.
  void Fill(int16_t* samples, int32_t frames, int64_t position);

  // All entries empty and the next block goes to entry 0.
  void ResetRing();
  // Zero-fills history and spectrogram with their write positions at 0;
  // the caller holds the song lock.
  void ClearAnalysis();

  const TBufferInfo* Ring() const { return BufferInfos.get(); }
  const TBufferInfo* Latest() const { return LatestBufferInfo.load(std::memory_order_acquire); }
  int32_t NextIndex() const { return BufferInfoIndex; }
  const TSignalHistoryBuffer& SignalHistory() const { return SignalHistoryData->Values; }
  int32_t SignalHistoryIndex() const { return SignalHistoryPosition; }
  const TSpectrogramBuffer& Spectrogram() const { return SpectrogramData->Values; }
  int32_t SpectrogramColumn() const { return SpectrogramPosition; }

  // The level of one spectrogram cell for a bin's power: 0 for -96 dB and
  // below, 1 for -48 dB, 2 for 0 dB.
  static float SpectrogramLevel(long double power);

private:
  void AddSpectrogramColumn(const TBufferInfo& entry);

  TAudioRenderer& Renderer;
  TMulvoCriticalSection& SongLockRef;
  std::unique_ptr<TBufferInfo[]> BufferInfos;
  int32_t BufferInfoIndex = 0;
  std::atomic<const TBufferInfo*> LatestBufferInfo{nullptr};
  std::unique_ptr<float[]> RenderBuffer;
  struct THistoryStore {
    TSignalHistoryBuffer Values;
  };
  struct TSpectrogramStore {
    TSpectrogramBuffer Values;
  };
  std::unique_ptr<THistoryStore> SignalHistoryData;
  int32_t SignalHistoryPosition = 0;
  std::unique_ptr<TSpectrogramStore> SpectrogramData;
  int32_t SpectrogramPosition = 0;
  TZelkFFT AnalysisFFT;
  std::unique_ptr<long double[]> AnalysisWindow;
  std::unique_ptr<long double[]> TransformInput;
  std::unique_ptr<long double[]> TransformOutput[2];
};

// The four-term Blackman-Harris window over 2,048 points, divided by its mean.
void ComputeAnalysisWindow(long double* window);

// A float sample as the device gets it: denormals and non-finite values
// silenced, clamped to [-1, 1], scaled by 32,767, rounded to nearest even.
int16_t SampleToInt16(float value);
