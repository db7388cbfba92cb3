// Renders a busy 32-channel song in memory and prints how fast the engine
// builds its resampler tables and mixes, single-threaded.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <numbers>
#include <random>
#include <vector>

#include "engine/engine_lifecycle.h"
#include "engine/engine_memory.h"
#include "engine/prepare_sample.h"
#include "engine/render_loop.h"
#include "engine/sinc_table.h"

namespace {

// Seconds elapsed on the steady clock since start.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Per sample kind: the rate given as C4Speed, the loop and stereo flag bits, and the length in
// frames.
struct TSampleKind {
  uint32_t c4Speed;
  uint8_t flags;
  int frames;
};

// Mono and stereo samples at several rates, one-shot, long loops and loops
// shorter than the resampler's reach.
const TSampleKind SampleKinds[] = {
    {8363, JovraSampleLoop, 20000},
    {22050, JovraSampleLoop | JovraSampleStereo, 30000},
    {44100, 0, 60000},
    {16726, JovraSampleLoop, 64},
    {48000, JovraSampleStereo, 40000},
    {11025, JovraSampleLoop | JovraSampleStereo, 8000},
    {96000, JovraSampleLoop, 90000},
    {32000, 0, 50000},
};

// A fixed seed makes the sample noise, and so the rendering, the same on every run.
void BuildSong(PJovraTrackerInstance song) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  // Instruments 1 to 8 get one sample kind each, in table order.
  for (int i = 0; i < 8; ++i) {
    const TSampleKind& kind = SampleKinds[i];
    TJovraTrackerInstrument& instrument = song->Instruments[i + 1];
    // Two floats per frame are allocated and filled for every kind, left then right, whether or
    // not the kind is flagged stereo.
    instrument.SampleData = static_cast<float*>(EngineAllocate(sizeof(float) * 2 * size_t(kind.frames)));
    for (int f = 0; f < kind.frames; ++f) {
      // The tone repeats every 97/(i+3) frames, e.g. every 32.3 frames for instrument 1; the noise
      // is added on the left and subtracted on the right.
      const float tone = 0.5f * float(std::sin(2 * std::numbers::pi * f * (i + 3) / 97.0));
      instrument.SampleData[2 * f] = tone + noise(random);
      instrument.SampleData[2 * f + 1] = tone - noise(random);
    }
    TJovraTrackerInstrumentHeader& header = instrument.Header;
    header.InstrumentType = JovraInstrumentSample;
    header.Length = kind.frames;
    header.Volume = 48;
    header.C4Speed = kind.c4Speed;
    header.SampleFlags = kind.flags;
    // The loop covers the last three quarters; for the 64-frame kind that is frames 16 to 64, 48
    // frames.
    header.LoopStart = kind.frames / 4;
    header.LoopEnd = kind.frames;
    // Called only once the header and sample data are complete.
    PrepareSample(&instrument);
  }
  // Every channel starts a note every four rows across the whole range,
  // with a mix of effects in between.
  const uint8_t effects[] = {0, 4, 8, 5, 6, 18, 10, 14, 7, 19, 17, 24};
  const uint8_t parameters[] = {0, 0x01, 0x36, 0x02, 0x02, 0x24, 0x37, 0x01, 0x08, 0x81, 0x34, 0x40};
  // Four orders play patterns 0 to 3 in turn.
  song->Header.OrderCount = 4;
  for (int p = 0; p < 4; ++p) {
    song->Orders[p] = static_cast<uint8_t>(p);
    for (int row = 0; row < 64; ++row) {
      for (int c = 0; c < 32; ++c) {
        TJovraTrackerPatternNote& cell = song->Patterns[p][row][c];
        // The effect index cycles through all twelve entries, shifted by channel and pattern so
        // that neighbouring cells get different effects.
        const int e = (row + c * 3 + p) % 12;
        // A note starts when (row + c) % 4 is 0: channel 0 on rows 0, 4, 8 and so on, channel 1 on
        // rows 3, 7, 11 and so on.
        if ((row + c) % 4 == 0) {
          // Notes fall in 12..107; e.g. pattern 0, row 3, channel 1 gives 12 + (21 + 13) % 96 =
          // 46, with instrument 1 + 1 % 8 = 2.
          cell.Note = static_cast<uint8_t>(12 + (row * 7 + c * 13 + p * 5) % 96);
          cell.Instrument = static_cast<uint8_t>(1 + (c + p) % 8);
        }
        // Effect and parameter are set on every cell, including cells without a note.
        cell.Effect = effects[e];
        cell.EffectParameter = parameters[e];
      }
    }
  }
}

}  // namespace

// Optional argument: seconds of audio to render (default 60).
int main(int argc, char** argv) {
  // At least one second; atoi gives 0 for text that is not a number, which becomes 1.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const auto tableStart = std::chrono::steady_clock::now();
  // The sinc table is built and timed on its own, before any song exists.
  InitSincTable();
  const double tableSeconds = Seconds(tableStart);

  PJovraTrackerInstance song = AllocateJovraTrackerInstance();
  EngineCreate(song, 44100);
  BuildSong(song);
  ResetPlayer(song);
  song->Playing = true;

  const int blockFrames = 2048;
  // The loop renders whole blocks of 2048 frames until the running count reaches totalFrames.
  const int totalFrames = 44100 * seconds;
  std::vector<float> buffer(2 * blockFrames);
  double peak = 0;
  const auto renderStart = std::chrono::steady_clock::now();
  for (int done = 0; done < totalFrames; done += blockFrames) {
    RenderAudio(song, buffer.data(), blockFrames);
    // Only the first sample of each block is checked, which also keeps the rendered output in use.
    peak = std::max(peak, double(std::fabs(buffer[0])));
  }
  const double renderSeconds = Seconds(renderStart);
  // Counts channel records still marked active after the last block.
  int active = 0;
  for (const TJovraTrackerChannel& channel : song->Channels) {
    active += channel.Active ? 1 : 0;
  }

  std::printf("sinc_table_build: %.3f s\n", tableSeconds);
  std::printf("channels: 32\n");
  std::printf("active_channel_records_at_end: %d\n", active);
  std::printf("frames_per_second: %.0f frames/s\n", totalFrames / renderSeconds);
  std::printf("realtime_multiple: %.1f x\n", totalFrames / renderSeconds / 44100.0);
  std::printf("output_peak_sample: %.3f\n", peak);
  EngineDestroy(song);
  FreeJovraTrackerInstance(song);
  // The sinc table is freed only after the engine is destroyed.
  FreeSincTable();
  return 0;
}
