/*
 * Checks what EngineCreate puts in a new song, how ResetPlayer derives the playing state from the
 * header, and that EngineDestroy clears the record. The tests go through TTestSong, then change
 * header fields and call ResetPlayer or UpdateSamplesPerTick again to see the derived values
 * follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/code_data.h"
#include "engine/engine_lifecycle.h"
#include "tests/engine/core/test_song.h"

TEST(EngineLifecycle, CreateGivesAnEmptySong) {
  TTestSong song;
  const TJovraTrackerHeader& header = song->Header;
  EXPECT_EQ(header.OrderCount, 1);
  EXPECT_EQ(song->Orders[0], 0);
  // Only the first order is used; every later order entry is 255.
  for (int i = 1; i < 256; ++i) {
    ASSERT_EQ(song->Orders[i], 255) << i;
  }
  // The first 16 channels alternate between settings 0..7 and 8..15; channels 16..31 get their own
  // index.
  const uint8_t settings[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(header.ChannelSettings[i], i < 16 ? settings[i] : i) << i;
    EXPECT_EQ(song->ChannelPannings[i], 0xA7) << i;
  }
  // The last row and last channel of the first, a middle and the last pattern show every cell is
  // filled as empty.
  for (int p : {0, 17, 255}) {
    const TJovraTrackerPatternNote& cell = song->Patterns[p][63][31];
    EXPECT_EQ(cell.Note, 255);
    EXPECT_EQ(cell.Instrument, 0);
    EXPECT_EQ(cell.Volume, 255);
    EXPECT_EQ(cell.Effect, 0);
  }
  EXPECT_EQ(header.InitialSpeed, 6);
  EXPECT_EQ(header.InitialTempo, 125);
  EXPECT_EQ(header.GlobalVolume, 128);
  EXPECT_EQ(header.MasterVolume, 0xB0);
  EXPECT_EQ(header.DefaultPanning, 0xFC);
  EXPECT_TRUE(song->ExtendedFormat);
  EXPECT_EQ(song->RowHighlightMinor, 4);
  EXPECT_EQ(song->RowHighlightMajor, 16);
  // 44100 · 2.5 / 125 = 882 frames per tick.
  EXPECT_EQ(song->SamplesPerTick, 882);
  EXPECT_EQ(song->SamplesToNextTick, 0);
  EXPECT_DOUBLE_EQ(song->PitchUpTable[12], 2.0);
  EXPECT_NEAR(song->PitchDownTable[194], std::exp2(-194 / 12.0), 1e-15);
  // The per-frame factor of an exponential decay with a 2.825 ms time constant at 44100 Hz.
  EXPECT_FLOAT_EQ(song->DeclickDecay, static_cast<float>(std::exp(-1.0 / (44100 * 0.002825))));
  ASSERT_NE(song->CodeData, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(song->CodeData->Source), DefaultGlobalCode);
  // The stored length includes the terminating zero.
  EXPECT_EQ(size_t(song->CodeData->SourceLength), std::strlen(DefaultGlobalCode) + 1);
  EXPECT_EQ(song->CodeData->CodeObject, nullptr);
  // 0xA7 has the centre bit set.
  EXPECT_EQ(song->Channels[0].Panning, 128);
}

TEST(EngineLifecycle, ResetTable) {
  struct TCase {
    uint8_t speed, tempo;
    int expectedSpeed, expectedTempo, samplesPerTick;
  };
  // Speed 0 falls back to 6, and tempo 32 or 0 falls back to 125 on reset. Tempo 33 gives 44100 ·
  // 2.5 / 33 = 3340 and tempo 255 gives 432, both truncated.
  const TCase cases[] = {
      {0, 125, 6, 125, 882}, {3, 32, 3, 125, 882}, {6, 33, 6, 33, 3340}, {6, 255, 6, 255, 432}, {1, 0, 1, 125, 882},
  };
  TTestSong song;
  for (const TCase& c : cases) {
    song->Header.InitialSpeed = c.speed;
    song->Header.InitialTempo = c.tempo;
    ResetPlayer(song.Get());
    EXPECT_EQ(song->Speed, c.expectedSpeed);
    EXPECT_EQ(song->Tempo, c.expectedTempo);
    EXPECT_EQ(song->SamplesPerTick, c.samplesPerTick);
    // Order and pattern 255 and this tick count are the state reset leaves before the first row is
    // read.
    EXPECT_EQ(song->CurrentOrder, 255);
    EXPECT_EQ(song->CurrentPattern, 255);
    EXPECT_EQ(song->Tick, 0x3FFFFFFF);
    EXPECT_EQ(song->LoopCount, -1);
    EXPECT_TRUE(song->FirstTick);
  }
  // UpdateSamplesPerTick works from the current Tempo: 32 gives 3445 frames, and 10 is raised to
  // 32.
  song->Tempo = 32;
  UpdateSamplesPerTick(song.Get());
  EXPECT_EQ(song->SamplesPerTick, 3445);
  song->Tempo = 10;
  UpdateSamplesPerTick(song.Get());
  EXPECT_EQ(song->Tempo, 32);
}

// A panning byte with the 0x20 bit maps its low nibble n to (n · 256 + 8) / 15, so 8 gives 137 and
// 15 gives 256; 0x80 gives centre and 0x47 mutes the channel.
TEST(EngineLifecycle, ResetPanningAndMuting) {
  TTestSong song;
  song->ChannelPannings[0] = 0x20;  // pan 0
  song->ChannelPannings[1] = 0x28;  // pan 8
  song->ChannelPannings[2] = 0x2F;  // pan 15
  song->ChannelPannings[3] = 0x80;  // centre
  song->ChannelPannings[4] = 0x47;  // muted, low nibble not valid
  song->ChannelPannings[7] = 0x27;  // pan 7: (7 * 256 + 8) div 15
  song->Header.ChannelSettings[5] = 0x80;  // disabled
  ResetPlayer(song.Get());
  EXPECT_EQ(song->Channels[0].Panning, 0);
  EXPECT_EQ(song->Channels[1].Panning, 137);
  EXPECT_EQ(song->Channels[2].Panning, 256);
  EXPECT_EQ(song->Channels[3].Panning, 128);
  EXPECT_EQ(song->Channels[7].Panning, 120);
  // Not valid: from the channel setting (channel 4 maps to output 2, left).
  EXPECT_EQ(song->Channels[4].Panning, 64);
  EXPECT_TRUE(song->Channels[4].Muted);
  EXPECT_FALSE(song->Channels[5].Enabled);

  // With DefaultPanning 0 the per-channel pannings are ignored: settings 0..7 pan left to 64,
  // 8..15 right to 192, and 20 centres at 128. The mute from 0x47 is dropped too.
  song->Header.DefaultPanning = 0;
  song->Header.ChannelSettings[6] = 20;
  ResetPlayer(song.Get());
  EXPECT_EQ(song->Channels[0].Panning, 64);
  EXPECT_EQ(song->Channels[1].Panning, 192);
  EXPECT_EQ(song->Channels[6].Panning, 128);
  EXPECT_FALSE(song->Channels[4].Muted);

  // Channels 32..63 are twins pointing to channel i − 32, with their own value memory and a copy
  // of the master's enabled, muted and panning state.
  for (int i = 32; i < 64; ++i) {
    const TJovraTrackerChannel& twin = song->Channels[i];
    const TJovraTrackerChannel& master = song->Channels[i - 32];
    EXPECT_EQ(twin.MasterChannel, &master);
    EXPECT_EQ(twin.Index, i);
    EXPECT_EQ(twin.ValueMemory, song->ChannelValueMemories[i]);
    EXPECT_EQ(twin.Enabled, master.Enabled);
    EXPECT_EQ(twin.Muted, master.Muted);
    EXPECT_EQ(twin.Panning, master.Panning);
  }
}

// Channel 3 (setting 0) comes first, then 1 and 2 (setting 1) in index order, then 0 (setting 3);
// the remaining channels and all twins keep index order.
TEST(EngineLifecycle, ChannelOrderIsAStableSortByOutput) {
  TTestSong song;
  for (int i = 0; i < 32; ++i) {
    song->Header.ChannelSettings[i] = 31;
  }
  song->Header.ChannelSettings[0] = 3;
  song->Header.ChannelSettings[1] = 1;
  song->Header.ChannelSettings[2] = 1;
  song->Header.ChannelSettings[3] = 0;
  ResetPlayer(song.Get());
  std::vector<int> order(song->ChannelOrder, song->ChannelOrder + 64);
  std::vector<int> expected = {3, 1, 2, 0};
  for (int i = 4; i < 64; ++i) {
    expected.push_back(i);
  }
  EXPECT_EQ(order, expected);
}

TEST(EngineLifecycle, DestroyZeroesTheRecord) {
  TTestSong song;
  song.SetSample(1, {0.5f, 0.5f, 0.25f, 0.25f});
  EngineDestroy(song.Get());
  EXPECT_EQ(song->Instruments[1].SampleData, nullptr);
  EXPECT_EQ(song->Header.OrderCount, 0);
  // After destroy, the record can be created again; at 48000 Hz a tick is 48000 · 2.5 / 125 = 960
  // frames.
  EngineCreate(song.Get(), 48000);
  EXPECT_EQ(song->SamplesPerTick, 960);
}
