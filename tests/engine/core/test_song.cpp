/*
 * Implements TTestSong. The constructor allocates an engine instance and creates it, and the
 * destructor destroys and frees that instance in reverse order. The setters write instruments and
 * pattern cells straight into the instance for the tests to play.
 */
#include "tests/engine/core/test_song.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_lifecycle.h"
#include "engine/engine_memory.h"
#include "engine/prepare_sample.h"
#include "engine/render_loop.h"

TTestSong::TTestSong(int sampleRate) : instance(AllocateJovraTrackerInstance()) { EngineCreate(instance, sampleRate); }

TTestSong::~TTestSong() {
  EngineDestroy(instance);
  FreeJovraTrackerInstance(instance);
}

TJovraTrackerInstrument& TTestSong::SetSample(int number, const std::vector<float>& frames, uint32_t c4Speed,
                                              uint8_t flags, int32_t loopStart, int32_t loopEnd) {
  TJovraTrackerInstrument& instrument = instance->Instruments[number];
  EngineRelease(instrument.SampleData);
  // At least two floats are allocated, so an empty frame list still gets a buffer; only
  // frames.size() floats are copied.
  instrument.SampleData = static_cast<float*>(EngineAllocate(sizeof(float) * std::max<size_t>(frames.size(), 2)));
  std::memcpy(instrument.SampleData, frames.data(), sizeof(float) * frames.size());
  TJovraTrackerInstrumentHeader& header = instrument.Header;
  header.InstrumentType = JovraInstrumentSample;
  // Frames are interleaved stereo, so 2000 floats give a length of 1000.
  header.Length = static_cast<int32_t>(frames.size() / 2);
  header.Volume = 64;
  header.C4Speed = c4Speed;
  header.SampleFlags = flags;
  header.LoopStart = loopStart;
  header.LoopEnd = loopEnd;
  // Called last, once both the data and the header are in place.
  PrepareSample(&instrument);
  return instrument;
}

void TTestSong::SetCell(int pattern, int row, int channel, uint8_t note, uint8_t instrument, uint8_t volume,
                        uint8_t effect, uint8_t parameter) {
  instance->Patterns[pattern][row][channel] = {note, instrument, volume, effect, parameter};
}

void TTestSong::Play() {
  ResetPlayer(instance);
  instance->Playing = true;
}

std::vector<float> TTestSong::Render(int frames, int blockFrames) {
  std::vector<float> out(size_t(frames) * 2);
  for (int done = 0; done < frames;) {
    // The last block takes what remains: 1000 frames in blocks of 384 go as 384, 384 and 232.
    const int block = std::min(blockFrames, frames - done);
    RenderAudio(instance, out.data() + 2 * size_t(done), block);
    done += block;
  }
  return out;
}
