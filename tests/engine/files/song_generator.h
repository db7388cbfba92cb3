/*
 * Builds random songs that are reproducible from a seed with std::mt19937, so a failing seed can
 * be rerun. GenerateSong sets the name, pannings, highlights, order list and cells in patterns
 * 0–7, then fills sample instruments through FillSampleInstrument. For the own format it adds a
 * code instrument, a synth-sample instrument and song code built by MakeCodeData. Format 6 samples
 * also carry a WRS stream from MakeWRSStream. The order of rng() calls decides every value, so
 * inserting a draw changes all songs that follow it.
 */
#pragma once

// Random songs for the save/load tests: cells, orders with markers, sample
// instruments in every stored format the song's format allows, code
// instruments, synth samples and global code (as stored bytes: their code
// is never run here).

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/code_data.h"
#include "engine/engine_memory.h"
#include "engine/module_code_links.h"
#include "engine/song_record.h"

namespace jovra_test {

// The object is 1–200 random bytes. The source is 2–101 bytes of lowercase letters ending in a
// zero, and that zero is counted in SourceLength and SourceCapacity.
inline PJovraTrackerCodeData MakeCodeData(std::mt19937& rng, bool hasInstances) {
  auto* code = CreateCodeData(hasInstances);
  int objectSize = int(rng() % 200) + 1, sourceSize = int(rng() % 100) + 2;
  code->CodeObject = static_cast<uint8_t*>(std::malloc(size_t(objectSize)));
  for (int i = 0; i < objectSize; i++) code->CodeObject[i] = uint8_t(rng());
  code->CodeObjectSize = objectSize;
  code->Source = static_cast<uint8_t*>(std::malloc(size_t(sourceSize)));
  for (int i = 0; i < sourceSize - 1; i++) code->Source[i] = uint8_t('a' + rng() % 26);
  code->Source[sourceSize - 1] = 0;
  code->SourceLength = code->SourceCapacity = sourceSize;
  return code;
}

// A small resynthesis stream: one track of a few steady frames.
inline std::vector<uint8_t> MakeWRSStream(std::mt19937& rng) {
  // Header fields in the order SteadyPartial writes them in the codec tests: rate 22050, input
  // length frames × 64, FFT size 256 with four parts, then the amplitude and time scales, one
  // track, and 64.0.
  std::vector<uint8_t> s;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back(uint8_t(v >> (8 * i)));
  };
  auto f32 = [&](float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    u32(v);
  };
  // Between 4 and 7 frames.
  uint32_t frames = 4 + rng() % 4;
  u32(22050);
  u32(frames * 64);
  u32(256);
  u32(4);
  f32(1.0f);
  f32(1.0f);
  u32(1);
  f32(64.0f);
  // Flag byte 0, where SteadyPartial sets 1 for stored phases.
  s.push_back(0);
  // The first four one-byte planes; only the first holds the frame count.
  s.push_back(uint8_t(frames));
  s.insert(s.end(), {0, 0, 0});
  // A value between 10 and 59.
  uint8_t frequency = uint8_t(rng() % 50 + 10);
  // Planes are delta-coded, so a first byte followed by frames − 1 zeros keeps that value for
  // every frame.
  for (int plane = 0; plane < 3; plane++) {
    uint8_t first = plane == 0 ? 0 : plane == 1 ? frequency : 200;
    s.push_back(first);
    s.insert(s.end(), frames - 1, 0);
  }
  return s;
}

inline void FillSampleInstrument(std::mt19937& rng, TJovraTrackerInstrument& instrument, uint8_t format,
                                 uint8_t flags) {
  TJovraTrackerInstrumentHeader& h = instrument.Header;
  h.InstrumentType = JovraInstrumentSample;
  h.SampleFormat = format;
  h.SampleFlags = flags;
  // Length is 1–500 frames, the loop runs from a third of the length to the end, volume is 0–64
  // and C4Speed is 8363–48362.
  h.Length = int32_t(rng() % 500) + 1;
  h.LoopStart = h.Length / 3;
  h.LoopEnd = h.Length;
  h.CrossfadeStart = h.LoopStart;
  h.Volume = uint8_t(rng() % 65);
  h.C4Speed = 8363 + rng() % 40000;
  // Two floats per frame, that is Length × 8 bytes.
  instrument.SampleData = static_cast<float*>(EngineAllocate(size_t(h.Length) * 8));
  const bool stereo = flags & JovraSampleStereo, wide = flags & JovraSample16Bit;
  for (int32_t i = 0; i < h.Length; i++) {
    // Values on the stored grid, so that the first save loses nothing.
    float scale = wide ? 32768.0f : 128.0f;
    // Quantised to 1/128 or 1/32768 by bit depth. For example, a value of 0.3 at 8 bits rounds to
    // 38 and is stored as 38/128.
    float left = float(int(std::lround(std::sin(i * 0.1) * 0.6 * scale))) / scale;
    // Mono samples copy left into right, so both slots always hold the same value.
    float right = stereo ? float(int(std::lround(std::cos(i * 0.07) * 0.5 * scale))) / scale : left;
    instrument.SampleData[i * 2] = left;
    instrument.SampleData[i * 2 + 1] = right;
  }
  if (format == 6) {
    auto stream = MakeWRSStream(rng);
    std::vector<uint8_t> stored;
    int blocks = stereo ? 2 : 1;
    // One block per channel, each a 32-bit little-endian size followed by the same stream.
    for (int b = 0; b < blocks; b++) {
      uint32_t n = uint32_t(stream.size());
      for (int i = 0; i < 4; i++) stored.push_back(uint8_t(n >> (8 * i)));
      stored.insert(stored.end(), stream.begin(), stream.end());
    }
    instrument.WRSData = std::malloc(stored.size());
    std::memcpy(instrument.WRSData, stored.data(), stored.size());
    instrument.WRSDataSize = int32_t(stored.size());
  }
}

// Fills a fresh song. ownFormat selects the own format (code, packed samples);
// compactShape lays the song out as the compact form stores it: order entry
// k plays pattern k, and only patterns the order list plays hold cells.
inline void GenerateSong(TJovraTrackerInstance* song, unsigned seed, bool ownFormat, bool compactShape = false) {
  std::mt19937 rng(seed);
  song->ExtendedFormat = ownFormat;
  std::snprintf(song->Header.Name, sizeof song->Header.Name, "generated %u", seed);
  // Plain S3M files have no use for the top two panning bits.
  for (uint8_t& pan : song->ChannelPannings) pan = uint8_t(rng() & (ownFormat ? 0xFF : 0x3F));
  song->RowHighlightMinor = int32_t(2 + rng() % 6);
  song->RowHighlightMajor = int32_t(8 + rng() % 24);
  int orderCount = int(rng() % 12) + 2;
  for (int k = 0; k < orderCount; k++) {
    unsigned r = rng() % 10;
    // Entry 0 is always a pattern. Each later entry is a skip marker one time in ten, an end
    // marker one time in ten, and otherwise a pattern from 0 to 7.
    song->Orders[k] = r == 0 && k > 0 ? JovraOrderSkip : r == 1 && k > 0 ? JovraOrderEnd : uint8_t(rng() % 8);
    // In compact shape, every playing entry k plays pattern k. Entries can reach 12, but cells
    // exist only in patterns 0–7.
    if (compactShape && song->Orders[k] < JovraOrderSkip) song->Orders[k] = uint8_t(k);
  }
  for (int p = 0; p < 8; p++)
    for (int row = 0; row < 64; row++)
      for (int c = 0; c < 32; c++) {
        // Three draws in four leave the cell empty. This draw happens before the compact check, so
        // the compact check does not shift later values.
        if (rng() % 4) continue;
        if (compactShape && (p >= orderCount || song->Orders[p] != p)) continue;
        TJovraTrackerPatternNote& cell = song->Patterns[p][row][c];
        unsigned n = rng() % 20;
        // n = 0 gives a cut. n = 1 gives note-off only in the own format; otherwise it falls
        // through to no note, as 2 and 3 do. The rest are notes 0–119.
        cell.Note = n == 0 ? JovraNoteCut : n == 1 && ownFormat ? JovraNoteOff : n < 4 ? JovraNoteNone : uint8_t(rng() % 120);
        // Instruments 0–11, so a cell can name an instrument with no data.
        cell.Instrument = uint8_t(rng() % 12);
        cell.Volume = rng() % 2 ? uint8_t(rng() % 65) : JovraVolumeNone;
        // Effects 1–26 are those ViewFromSong can turn into letters. A cell without an effect gets
        // parameter 0.
        cell.Effect = rng() % 2 ? uint8_t(1 + rng() % 26) : 0;
        cell.EffectParameter = cell.Effect ? uint8_t(rng()) : 0;
      }
  struct {
    uint8_t format, flags;
    bool ownOnly;
  } samples[] = {
      {0, 0, false}, {0, JovraSample16Bit | JovraSampleStereo, false}, {7, JovraSampleLoop, false},
      {7, JovraSample16Bit, false}, {5, JovraSampleStereo, true}, {5, JovraSample16Bit, true},
      {6, JovraSampleStereo | JovraSample16Bit, true},
  };
  // An instrument that only has a name still counts.
  std::strcpy(song->Instruments[1].Header.SampleName, "only a name");
  // Sample instruments start at 2. Plain songs use 2–5. Own songs use 2–8, plus the code
  // instrument at 9 and the synth instrument at 10.
  int i = 2;
  for (const auto& s : samples) {
    if (s.ownOnly && !ownFormat) continue;
    TJovraTrackerInstrument& instrument = song->Instruments[i];
    FillSampleInstrument(rng, instrument, s.format, s.flags);
    std::snprintf(instrument.Header.SampleName, sizeof instrument.Header.SampleName, "sample %d", i);
    std::memcpy(instrument.Header.FileName, "SAMPLE.WAV", 10);
    // The second character of the file name varies with the index, so each instrument's file name
    // differs.
    instrument.Header.FileName[1] = char('A' + i);
    i++;
  }
  if (ownFormat) {
    TJovraTrackerInstrument& code = song->Instruments[i++];
    code.Header.InstrumentType = JovraInstrumentCode;
    std::strcpy(code.Header.SampleName, "code");
    code.CodeData = MakeCodeData(rng, true);
    TJovraTrackerInstrument& synth = song->Instruments[i++];
    synth.Header.InstrumentType = JovraInstrumentSynthSample;
    std::strcpy(synth.Header.SampleName, "synth");
    synth.CodeData = MakeCodeData(rng, false);
    // Releases the song's existing code data before replacing it.
    ReleaseModuleCodeData(song, song->CodeData);
    song->CodeData = MakeCodeData(rng, false);
  }
}

}  // namespace jovra_test
