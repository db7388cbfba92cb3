/*
 * Fuzzes the module, WAV and MIDI readers with seed files changed by Mutate. Seeds come from
 * outside tools (a Python script, sox, mido) or from SaveModule. Each seed is mutated hundreds of
 * times from a fixed std::mt19937 seed, so every run feeds the same bytes. The return values of
 * the loads are ignored, except that a WAV instrument which loads must have data whenever its
 * length is nonzero. ClearSong resets the song between module loads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "engine/midi_import.h"
#include "engine/module_file.h"
#include "engine/module_code_links.h"
#include "base/zelk_stream.h"
#include "engine/wav_sample.h"
#include "file_test_support.h"
#include "fresh_song.h"
#include "song_generator.h"

// Mutations of valid files: flipped bytes, fields set to extreme values and
// truncations. The readers must refuse or read them, never crash, hang or
// allocate without bound; the address sanitizer build runs this too.

namespace {

using namespace jovra_test;

std::vector<uint8_t> Mutate(const std::vector<uint8_t>& valid, std::mt19937& rng) {
  std::vector<uint8_t> bytes = valid;
  // An empty input is returned as it is, which also keeps position() from taking a remainder by
  // zero.
  if (bytes.empty()) return bytes;
  // Most structure sits in the first kilobyte: aim there more often.
  auto position = [&] {
    // Half the time the span is the first 1024 bytes (fewer in a short file), and half the time it
    // is the whole file.
    size_t span = rng() % 2 ? std::min<size_t>(bytes.size(), 1024) : bytes.size();
    return size_t(rng() % span);
  };
  switch (rng() % 4) {
    case 0:
      // Overwrites 1 to 8 random positions with random bytes.
      for (unsigned n = 1 + rng() % 8; n > 0; n--) bytes[position()] = uint8_t(rng());
      break;
    case 1: {
      static const uint32_t extremes[] = {0, 0xFF, 0x7F, 0x80, 0xFFFF, 0x8000, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000};
      uint32_t value = extremes[rng() % std::size(extremes)];
      size_t at = position();
      // Writes the value little-endian and drops bytes past the end, so a value placed at the last
      // byte writes only its low byte.
      for (int b = 0; b < 4 && at + size_t(b) < bytes.size(); b++) bytes[at + size_t(b)] = uint8_t(value >> (8 * b));
      break;
    }
    // Truncates to a length below the current size, possibly to zero.
    case 2: bytes.resize(position()); break;
    default:
      // Flips one random bit.
      bytes[position()] ^= uint8_t(1u << (rng() % 8));
      break;
  }
  return bytes;
}

// Releases the instruments and resets the order list to one entry of pattern 0 with the rest at
// 255, so each mutated load starts from the same state.
void ClearSong(TJovraTrackerInstance* song) {
  ReleaseInstruments(song);
  std::memset(song->Orders, 255, sizeof song->Orders);
  song->Orders[0] = 0;
  song->Header.OrderCount = 1;
}

TEST(FileMutation, LoadModuleSurvivesMutatedModules) {
  TScratchDir dir;
  std::vector<std::vector<uint8_t>> seeds;
  ASSERT_EQ(Shell(std::string(Python) + " " JOVRA_SOURCE_DIR "/tests/engine/files/make_s3m.py 5 " + (dir / "a.s3m")), 0);
  seeds.push_back(ReadBytes(dir / "a.s3m"));
  for (bool compact : {false, true}) {
    auto song = FreshSong();
    GenerateSong(song.get(), 9, true, compact);
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(SaveModule(song.get(), data, compact, true, error));
    seeds.push_back(data);
  }
  auto song = FreshSong();
  std::mt19937 rng(1234);
  // Three seeds at 400 mutations each make 1,200 loads.
  for (const auto& seed : seeds)
    for (int i = 0; i < 400; i++) {
      auto bytes = Mutate(seed, rng);
      LoadModule(song.get(), bytes.data(), bytes.size());
      ClearSong(song.get());
    }
}

TEST(FileMutation, WAVReaderSurvivesMutatedFiles) {
  TScratchDir dir;
  std::vector<std::vector<uint8_t>> seeds;
  for (const char* encoding : {"-b 16 -c 2", "-e ima-adpcm -c 1", "-b 24 -c 1", "-e floating-point -b 32 -c 2"}) {
    ASSERT_EQ(Shell("sox -n -r 8000 " + std::string(encoding) + " " + (dir / "a.wav") + " synth 0.05 sine 300"), 0);
    seeds.push_back(ReadBytes(dir / "a.wav"));
  }
  auto song = FreshSong();
  std::mt19937 rng(99);
  for (const auto& seed : seeds)
    for (int i = 0; i < 500; i++) {
      auto bytes = Mutate(seed, rng);
      TZelkStream stream;
      stream.Write(bytes.data(), int64_t(bytes.size()));
      // Slots 1 to 99 are used in turn across the 500 mutations of each seed.
      if (LoadWAVSample(song.get(), 1 + i % 99, stream)) {
        const TJovraTrackerInstrument& instrument = song->Instruments[1 + i % 99];
        ASSERT_TRUE(instrument.Header.Length == 0 || instrument.SampleData != nullptr);
      }
    }
}

TEST(FileMutation, MIDIImportSurvivesMutatedFiles) {
  TScratchDir dir;
  // The script writes three tracks on channels 0, 4 and 8. Each has a tempo, a program change and
  // 20 notes, with sustain and pitch-wheel messages between them.
  WriteText(dir / "make.py",
            "import mido, sys\n"
            "f = mido.MidiFile(ticks_per_beat=96)\n"
            "for c in range(3):\n"
            "    t = mido.MidiTrack(); f.tracks.append(t)\n"
            "    t.append(mido.MetaMessage('set_tempo', tempo=400000))\n"
            "    t.append(mido.Message('program_change', program=c * 20, channel=c * 4))\n"
            "    for n in range(20):\n"
            "        t.append(mido.Message('note_on', note=40 + n + c, velocity=90, channel=c * 4, time=24))\n"
            "        t.append(mido.Message('control_change', control=64, value=(n % 2) * 127, channel=c * 4, time=5))\n"
            "        t.append(mido.Message('pitchwheel', pitch=n * 300 - 3000, channel=c * 4, time=3))\n"
            "        t.append(mido.Message('note_off', note=40 + n + c, channel=c * 4, time=30))\n"
            "f.save(sys.argv[1])\n");
  ASSERT_EQ(Shell(std::string(Python) + " " + (dir / "make.py") + " " + (dir / "a.mid")), 0);
  auto seed = ReadBytes(dir / "a.mid");
  auto song = FreshSong();
  std::mt19937 rng(7);
  for (int i = 0; i < 500; i++) {
    auto bytes = Mutate(seed, rng);
    TZelkStream stream;
    stream.Write(bytes.data(), int64_t(bytes.size()));
    // Only surviving the call is checked; the import result is ignored.
    ImportMIDI(song.get(), stream, 8);
  }
}

}  // namespace
