/*
 * Builds the mixer's prepared copy of an instrument's interleaved stereo sample. PrepareSample
 * first forces the loop points into the sample. It then assembles a padded interleaved work
 * buffer: the sample in the middle, its first and last frames repeated before and after it, and,
 * for a valid loop, a crossfaded loop tail followed by frames that continue from the loop start.
 * Finally the work buffer is split into one allocation that holds the left channel followed by the
 * right.
 */
#include "engine/prepare_sample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/engine_memory.h"

namespace {

constexpr int64_t HoldFrames = 1023;
constexpr int64_t LoopPaddingFrames = 1024;

// Reflects an index into 0..limit (at most ten mirror steps) and clamps it;
// limit is at most the last frame, so nothing past the sample is read.
int64_t Mirror(int64_t j, int64_t limit) {
  // With limit 100, -5 reflects to 5 and 105 to 95; indices still outside after ten steps are
  // clamped.
  for (int step = 0; step < 10 && (j < 0 || j > limit); ++step) {
    j = j < 0 ? -j : 2 * limit - j;
  }
  return std::clamp<int64_t>(j, 0, limit);
}

void Crossfade(TJovraTrackerInstrument* instrument, float* work) {
  const TJovraTrackerInstrumentHeader& header = instrument->Header;
  // Only type 1 (linear weights) and type 2 (cosine and sine weights) change anything; the other
  // values of the low two bits leave the loop as it is.
  const int type = header.CrossfadeType & 3;
  if (type != 1 && type != 2) {
    return;
  }
  const float* source = instrument->SampleData;
  const int64_t length = header.Length;
  // The fade covers the frames from CrossfadeStart up to the loop end; PrepareSample keeps
  // CrossfadeStart below LoopEnd, so there is at least one frame.
  const int64_t fadeLength = int64_t(header.LoopEnd) - header.CrossfadeStart;
  const int64_t limit = std::min<int64_t>(header.LoopEnd, length - 1);
  for (int64_t i = 0; i < fadeLength; ++i) {
    const int64_t a = header.CrossfadeStart + i;
    // Each frame a is mixed with the frame at the same distance before LoopStart, so the end of
    // the loop leans toward what leads into the loop start. With LoopStart 100, CrossfadeStart 150
    // and LoopEnd 200, fadeLength is 50, c runs 50 to 99 and f runs 0 to 0.98.
    const int64_t c = Mirror(header.LoopStart - fadeLength + i, limit);
    const double f = double(i) / double(fadeLength);
    for (int side = 0; side < 2; ++side) {
      // Reads come from the untouched source and writes go only to work, so no mixed value feeds a
      // later one.
      const double valueA = source[2 * a + side];
      const double valueC = source[2 * c + side];
      const double mixed = type == 1 ? (1.0 - f) * valueA + f * valueC
                                     : valueA * std::cos(f * std::numbers::pi / 2) + valueC * std::sin(f * std::numbers::pi / 2);
      work[2 * (JovraSamplePadding + a) + side] = static_cast<float>(mixed);
    }
  }
}

// The frames after the loop end continue from the loop start, wrapping as
// often as needed however short the loop is.
void PadLoop(TJovraTrackerInstrument* instrument, float* work) {
  const TJovraTrackerInstrumentHeader& header = instrument->Header;
  const float* source = instrument->SampleData;
  const int64_t loopStart = header.LoopStart, loopEnd = header.LoopEnd, length = header.Length;
  const int64_t loopLength = loopEnd - loopStart;
  for (int64_t g = 0; g < LoopPaddingFrames; ++g) {
    // A loop from 10 to 13 gives j = 10, 11, 12, 10, 11 and so on, written from frame LoopEnd
    // onward over the hold frames there.
    const int64_t j = loopStart + g % loopLength;
    const int64_t from = j < length ? j : length - 1;
    float* to = &work[2 * (JovraSamplePadding + loopEnd + g)];
    to[0] = source[2 * from];
    to[1] = source[2 * from + 1];
  }
}

}  // namespace

void FreePreparedSample(TJovraTrackerInstrument* instrument) {
  // Both halves live in one allocation that starts at PreparedLeft, so a single release frees
  // them.
  EngineRelease(instrument->PreparedLeft);
  instrument->PreparedLeft = nullptr;
  instrument->PreparedRight = nullptr;
  instrument->PreparedLength = 0;
}

void PrepareSample(TJovraTrackerInstrument* instrument) {
  TJovraTrackerInstrumentHeader& header = instrument->Header;
  // Without sample data or frames nothing changes, and any earlier prepared copy stays in place.
  if (instrument->SampleData == nullptr || header.Length < 1) {
    return;
  }
  const int64_t length = header.Length;
  // LoopStart ends up in 0..Length-1 and LoopEnd in 0..Length, and CrossfadeStart in
  // LoopStart..LoopEnd-1 when the loop is non-empty; for example, with Length 1000 a LoopEnd of
  // 1200 becomes 1000.
  if (header.LoopStart < 0) {
    header.LoopStart = 0;
  } else if (header.LoopStart >= header.Length) {
    header.LoopStart = header.Length - 1;
  }
  if (header.LoopEnd < 0) {
    header.LoopEnd = 0;
  } else if (header.LoopEnd > header.Length) {
    header.LoopEnd = header.Length;
  }
  if (header.CrossfadeStart < header.LoopStart) {
    header.CrossfadeStart = header.LoopStart;
  }
  if (header.CrossfadeStart >= header.LoopEnd) {
    header.CrossfadeStart = header.LoopEnd - 1;
  }

  const int64_t paddedFrames = length + 2 * int64_t(JovraSamplePadding);
  std::vector<float> work(size_t(paddedFrames) * 2, 0.0f);
  const float* source = instrument->SampleData;
  std::memcpy(&work[2 * size_t(JovraSamplePadding)], source, sizeof(float) * 2 * size_t(length));
  // Repeats the first frame into the padding before the sample and the last frame into the padding
  // after it, HoldFrames deep, so reads past either end find a held value.
  for (int64_t i = 1; i <= HoldFrames; ++i) {
    for (int side = 0; side < 2; ++side) {
      work[2 * size_t(JovraSamplePadding - i) + side] = source[side];
      work[2 * size_t(JovraSamplePadding + length - 1 + i) + side] = source[2 * (length - 1) + side];
    }
  }
  if (header.SampleFlags & JovraSampleLoop) {
    if (header.LoopStart < header.LoopEnd) {
      // Crossfade writes only below LoopEnd and PadLoop only from LoopEnd on, so neither
      // overwrites the other.
      Crossfade(instrument, work.data());
      PadLoop(instrument, work.data());
    } else {
      // An empty or reversed loop cannot play, so the flag is cleared in the header itself.
      header.SampleFlags &= ~JovraSampleLoop;
    }
  }

  // The old copy is released first, so repeated preparation never keeps two.
  FreePreparedSample(instrument);
  float* block = static_cast<float*>(EngineAllocate(sizeof(float) * 2 * size_t(paddedFrames), 64));
  instrument->PreparedLeft = block;
  // Left takes the first paddedFrames floats of the 64-byte-aligned block and right the rest; the
  // loop below de-interleaves work into them.
  instrument->PreparedRight = block + paddedFrames;
  for (int64_t i = 0; i < paddedFrames; ++i) {
    instrument->PreparedLeft[i] = work[2 * size_t(i)];
    instrument->PreparedRight[i] = work[2 * size_t(i) + 1];
  }
  instrument->PreparedLength = header.Length;
}
