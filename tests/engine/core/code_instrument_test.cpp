// Code instruments and global code as the render path drives them, with small
// hand-written x86 objects.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/code_data.h"
#include "engine/code_runtime.h"
#include "engine/sequencer.h"
#include "tests/engine/core/test_song.h"
#include "tests/engine/guest/tri_test_builder.h"

namespace {

// Note-on and note-off count into the voice's instance variables; the voice
// writes 0.25 on both sides and ends after its first call.
const char* OneShotVoice = R"(
note_on:
  inc dword [esi]
  ret 8
note_off:
  inc dword [esi + 4]
  ret
process:
  mov edi, [esp + 4]
  mov ecx, [esp + 8]
  shl ecx, 1
  mov eax, 0x3E800000
  rep stosd
  xor eax, eax
  ret 12
size:
  dd 8
)";

// Global code whose Process mixes nothing in.
const char* SilentMixer = R"(
process:
  ret 12
)";

TJovraTrackerCodeData* LinkedUnit(PJovraTrackerInstance song, bool hasInstances, const std::vector<uint8_t>& object) {
  TJovraTrackerCodeData* unit = CreateCodeData(hasInstances);
  unit->CodeObject = static_cast<uint8_t*>(std::malloc(object.size()));
  std::memcpy(unit->CodeObject, object.data(), object.size());
  unit->CodeObjectSize = static_cast<int32_t>(object.size());
  EXPECT_TRUE(LoadCodeData(song, unit));
  return unit;
}

void SetVoice(TTestSong& song, int number, uint8_t flags) {
  TJovraTrackerInstrument& instrument = song->Instruments[number];
  instrument.Header.InstrumentType = JovraInstrumentCode;
  instrument.Header.Volume = 64;
  instrument.Header.SampleFlags = flags;
  instrument.CodeData = LinkedUnit(song.Get(), true,
                                   BuildTestObject(OneShotVoice, {},
                                                   {{"CODE$FUNCTION$INSTANCENOTEON", "note_on"},
                                                    {"CODE$FUNCTION$INSTANCENOTEOFF", "note_off"},
                                                    {"CODE$FUNCTION$INSTANCEPROCESS", "process"},
                                                    {"CODE$INSTANCEDATASIZE", "size"}}));
}

int32_t InstanceVariable(const TJovraTrackerInstrument& instrument, int slot, int offset) {
  const TJovraTrackerCodeData* unit = instrument.CodeData;
  int32_t value;
  std::memcpy(&value, unit->InstanceData + size_t(slot) * unit->InstanceStride + 8 + offset, 4);
  return value;
}

}  // namespace

// The voice that ends on its first call is heard for that call's frames
// (with gains), then only its click-removal tail.
TEST(CodeInstruments, VoiceThatEndsAtOnceIsHeardForOneCall) {
  TTestSong song;
  SetVoice(song, 1, 0);
  song->Header.MasterVolume = 0xFF;
  song->ChannelPannings[0] = 0x20;
  song.SetCell(0, 0, 0, NoteC4, 1);
  song.Play();
  const std::vector<float> output = song.Render(2000, 2048);
  for (int i = 0; i < 882; ++i) {
    ASSERT_EQ(output[2 * i], 0.25f) << i;
    ASSERT_EQ(output[2 * i + 1], 0.0f) << i;
  }
  EXPECT_FALSE(song->Channels[0].Active);
  EXPECT_LT(output[2 * 882], 0.25f);
  EXPECT_LT(output[2 * 1999], 0.01f);
  EXPECT_EQ(InstanceVariable(song->Instruments[1], 0, 0), 1);
}

// Without the fade-out, a new note on a sounding voice is a legato change:
// note-on again, no note-off, no copy on the background channel.
TEST(CodeInstruments, LegatoVoiceKeepsItsChannel) {
  for (uint8_t flags : {uint8_t(0), uint8_t(JovraSampleNoFadeOut)}) {
    TTestSong song;
    SetVoice(song, 1, flags);
    song.SetCell(0, 0, 0, NoteC4, 1);
    song.SetCell(0, 1, 0, NoteC4 + 2, 1);
    song.Play();
    // Ticks only: nothing renders, so the first voice is still sounding.
    for (int i = 0; i < 7; ++i) {
      ProcessTick(song.Get());
    }
    const bool legato = flags != 0;
    EXPECT_EQ(InstanceVariable(song->Instruments[1], 0, 0), 2) << int(flags);
    EXPECT_EQ(InstanceVariable(song->Instruments[1], 0, 4), legato ? 0 : 1) << int(flags);
    EXPECT_EQ(song->Channels[32].Active, !legato) << int(flags);
  }
}

// Global code whose Process adds nothing leaves the output silent although
// the channels render.
TEST(CodeInstruments, GlobalProcessReplacesTheChannelSum) {
  TTestSong song;
  song.SetSample(1, std::vector<float>(2 * 5000, 0.5f));
  song.SetCell(0, 0, 0, NoteC4, 1);
  UnloadCodeData(song.Get(), song->CodeData);
  song->CodeData = LinkedUnit(song.Get(), false, BuildTestObject(SilentMixer, {}, {{"CODE$FUNCTION$PROCESS", "process"}}));
  song.Play();
  std::vector<float> output = song.Render(1000, 1000);
  double channelEnergy = 0;
  for (int i = 0; i < 2 * 1000; ++i) {
    ASSERT_EQ(output[i], 0.0f);
    channelEnergy += song->Channels[0].Buffer[i] * song->Channels[0].Buffer[i];
  }
  EXPECT_GT(channelEnergy, 1.0);
  // In plain S3M songs the global code has no say.
  song->ExtendedFormat = false;
  output = song.Render(1000, 1000);
  EXPECT_NE(output[2 * 999], 0.0f);
}
