#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/code_data.h"
#include "engine/module_file.h"
#include "fresh_song.h"
#include "tests/engine/guest/tri_test_builder.h"

namespace {

using namespace jovra_test;

// A synth sample's code: asked with a nil buffer it gives its length, 100
// frames; asked with a buffer it fills the frames with 0.5, -0.25.
std::vector<uint8_t> SynthObject() {
  return BuildTestObject(
      "entry: mov eax, [esp + 4]\n"
      "test eax, eax\n"
      "jz count\n"
      "mov ecx, 100\n"
      "fill: mov dword [eax], 0x3F000000\n"
      "mov dword [eax + 4], 0xBE800000\n"
      "add eax, 8\n"
      "dec ecx\n"
      "jnz fill\n"
      "count: mov eax, 100\n"
      "ret 4\n",
      {}, {{"CODE$FUNCTION$SAMPLEPROCESS", "entry"}});
}

void SetCode(TJovraTrackerInstance* song, TJovraTrackerInstrument& instrument, const std::vector<uint8_t>& object) {
  ReleaseInstrumentCode(song, instrument);
  instrument.CodeData = CreateCodeData(false);
  instrument.CodeData->CodeObject = static_cast<uint8_t*>(std::malloc(object.size()));
  std::memcpy(instrument.CodeData->CodeObject, object.data(), object.size());
  instrument.CodeData->CodeObjectSize = int32_t(object.size());
}

void ExpectRendered(const TJovraTrackerInstrument& synth) {
  ASSERT_NE(synth.CodeData, nullptr);
  EXPECT_NE(synth.CodeData->TRIInstance, nullptr);
  ASSERT_EQ(synth.Header.Length, 100);
  ASSERT_NE(synth.SampleData, nullptr);
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(synth.SampleData[i * 2], 0.5f);
    ASSERT_EQ(synth.SampleData[i * 2 + 1], -0.25f);
  }
  EXPECT_NE(synth.PreparedLeft, nullptr);
}

// A synth sample is rendered by its own code when the module loads, in the
// own format and in the compact form, whose code objects carry one-character
// symbol names.
TEST(ModuleCode, SynthSamplesRenderAtLoadInBothOwnForms) {
  auto song = FreshSong();
  TJovraTrackerInstrument& synth = song->Instruments[3];
  synth.Header.InstrumentType = JovraInstrumentSynthSample;
  SetCode(song.get(), synth, SynthObject());
  for (bool compact : {false, true}) {
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(SaveModule(song.get(), data, compact, true, error)) << error;
    auto loaded = FreshSong();
    ASSERT_TRUE(LoadModule(loaded.get(), data.data(), data.size()));
    ExpectRendered(loaded->Instruments[3]);
    if (compact) {
      EXPECT_LT(loaded->Instruments[3].CodeData->CodeObjectSize, synth.CodeData->CodeObjectSize);
      // Without code the compact module stores no object and nothing plays.
      ASSERT_TRUE(SaveModule(song.get(), data, true, false, error));
      auto bare = FreshSong();
      ASSERT_TRUE(LoadModule(bare.get(), data.data(), data.size()));
      EXPECT_EQ(bare->Instruments[3].CodeData->CodeObjectSize, 0);
      EXPECT_EQ(bare->Instruments[3].SampleData, nullptr);
    }
  }
}

TEST(ModuleCode, CodeThatAsksForNoFramesGivesOneSilentFrame) {
  auto song = FreshSong();
  TJovraTrackerInstrument& synth = song->Instruments[1];
  synth.Header.InstrumentType = JovraInstrumentSynthSample;
  SetCode(song.get(), synth,
          BuildTestObject("entry: xor eax, eax\nret 4\n", {}, {{"CODE$FUNCTION$SAMPLEPROCESS", "entry"}}));
  std::vector<uint8_t> data;
  std::string error;
  ASSERT_TRUE(SaveModule(song.get(), data, false, true, error));
  auto loaded = FreshSong();
  ASSERT_TRUE(LoadModule(loaded.get(), data.data(), data.size()));
  EXPECT_EQ(loaded->Instruments[1].Header.Length, 1);
  ASSERT_NE(loaded->Instruments[1].SampleData, nullptr);
  EXPECT_EQ(loaded->Instruments[1].SampleData[0], 0.0f);
}

}  // namespace
