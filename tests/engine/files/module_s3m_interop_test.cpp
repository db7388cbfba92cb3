#include <gtest/gtest.h>

#include <string>

#include "engine/engine_lifecycle.h"
#include "engine/module_file.h"
#include "engine/sequencer.h"
#include "file_test_support.h"
#include "fresh_song.h"
#include "openmpt_view.h"

namespace {

using namespace jovra_test;

struct TGenerated {
  std::vector<uint8_t> File;
  std::vector<float> Frames;  // every instrument's expected stereo frames, in order
};

TGenerated MakeS3M(const TScratchDir& dir, int seed) {
  std::string s3m = dir / ("song" + std::to_string(seed) + ".s3m"), frames = dir / "frames.f32";
  EXPECT_EQ(Shell(std::string(Python) + " " JOVRA_SOURCE_DIR "/tests/engine/files/make_s3m.py " +
                  std::to_string(seed) + " " + s3m + " " + frames),
            0);
  return {ReadBytes(s3m), ReadFloats(frames)};
}

// Modules written by an independent script load cell by cell, name by name
// and order by order as libopenmpt reads them, with the samples' values.
TEST(ModuleS3MInterop, LoadsWhatLibopenmptReads) {
  TScratchDir dir;
  for (int seed = 1; seed <= 8; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TGenerated generated = MakeS3M(dir, seed);
    TModuleView expected = ViewFromOpenMPT(generated.File);
    auto song = FreshSong();
    ASSERT_TRUE(LoadModule(song.get(), generated.File.data(), generated.File.size()));
    EXPECT_FALSE(song->ExtendedFormat);
    ExpectSameModule(expected, ViewFromSong(song.get(), expected.Channels, int(expected.Patterns.size()),
                                            int(expected.SampleNames.size())));
    size_t at = 0;
    for (int i = 1; i <= song->Header.InstrumentCount; i++) {
      const TJovraTrackerInstrument& instrument = song->Instruments[i];
      ASSERT_NE(instrument.SampleData, nullptr);
      for (int32_t f = 0; f < instrument.Header.Length * 2; f++, at++)
        ASSERT_EQ(instrument.SampleData[f], generated.Frames[at]) << "instrument " << i << " value " << f;
    }
    EXPECT_EQ(at, generated.Frames.size());
  }
}

// What we save as S3M reads in libopenmpt as the original does.
TEST(ModuleS3MInterop, SavedModulesReadTheSameInLibopenmpt) {
  TScratchDir dir;
  for (int seed = 11; seed <= 16; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TGenerated generated = MakeS3M(dir, seed);
    auto song = FreshSong();
    ASSERT_TRUE(LoadModule(song.get(), generated.File.data(), generated.File.size()));
    std::vector<uint8_t> saved;
    std::string error;
    ASSERT_TRUE(SaveModule(song.get(), saved, false, true, error)) << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data()) + 44, 4), "SCRM");
    TModuleView original = ViewFromOpenMPT(generated.File), ours = ViewFromOpenMPT(saved);
    ExpectSameModule(original, ours);
    EXPECT_NEAR(ours.Duration, original.Duration, 1e-6);
    // Our own player agrees on the length to within one tick (2.5 s / tempo,
    // tempo at least 64 in these songs), give or take the whole frames each
    // tick is rounded to (at most 102 ticks a second).
    ResetPlayer(song.get());
    double seconds = double(CalculateSongLength(song.get())) / song->SampleRate;
    double ticks = ours.Duration * 255 / 2.5;
    EXPECT_NEAR(seconds, ours.Duration, 2.5 / 64 + ticks / song->SampleRate);
    WriteBytes(dir / "saved.s3m", saved);
    std::string info = Capture("openmpt123 --info " + (dir / "saved.s3m") + " 2>&1");
    EXPECT_NE(info.find("s3m"), std::string::npos) << info;
  }
}

}  // namespace
