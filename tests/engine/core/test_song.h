#pragma once

#include <vector>

#include "engine/song_record.h"

// A freshly created song record at 44,100 Hz, torn down at the end.
class TTestSong {
 public:
  explicit TTestSong(int sampleRate = 44100);
  ~TTestSong();
  TTestSong(const TTestSong&) = delete;
  TTestSong& operator=(const TTestSong&) = delete;

  PJovraTrackerInstance operator->() const { return instance; }
  PJovraTrackerInstance Get() const { return instance; }

  // A prepared sample instrument from interleaved stereo frames.
  TJovraTrackerInstrument& SetSample(int number, const std::vector<float>& frames, uint32_t c4Speed = 8363,
                                     uint8_t flags = 0, int32_t loopStart = 0, int32_t loopEnd = 0);
  void SetCell(int pattern, int row, int channel, uint8_t note, uint8_t instrument, uint8_t volume = 255,
               uint8_t effect = 0, uint8_t parameter = 0);
  // ResetPlayer, then play from the start.
  void Play();
  std::vector<float> Render(int frames, int blockFrames);

 private:
  PJovraTrackerInstance instance;
};

// Notes as octave * 12 + semitone.
constexpr uint8_t NoteC4 = 48;

// Effect letters as stored in cells.
constexpr uint8_t Effect(char letter) { return static_cast<uint8_t>(letter - 'A' + 1); }
