/*
 * Checks the sequencer's tracker effects by stepping test songs with ProcessTick and reading
 * channel or song state after each tick. Trace writes a case's cells into channel 0 of pattern 0,
 * plays the song, runs speed ticks per row and records one probe value after each tick.
 * PerTickTraces compares whole traces for each effect. The other tests set cells directly and
 * check speed, tempo and value commands, out-of-range instrument numbers, the handover of a
 * playing note to its background channel, and the period limits under extreme vibrato.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/sequencer.h"
#include "tests/engine/core/test_song.h"

namespace {

using TProbe = std::function<double(PJovraTrackerInstance, const TJovraTrackerChannel&)>;

// Each probe turns the song and channel 0 into one number; VolumeOf and PeriodOf read the stored
// values, while PitchOf and HeardOf read what the mixer uses after per-tick modulation.
double VolumeOf(PJovraTrackerInstance, const TJovraTrackerChannel& c) { return c.Volume; }
double PeriodOf(PJovraTrackerInstance, const TJovraTrackerChannel& c) { return c.Period; }
// The period the mixer plays this tick, vibrato and arpeggio included.
double PitchOf(PJovraTrackerInstance song, const TJovraTrackerChannel& c) { return song->PeriodToStep / c.Step; }
// Volume after tremolo, tremor and cuts, 0..64.
double HeardOf(PJovraTrackerInstance, const TJovraTrackerChannel& c) {
  // At the test song's default settings, volume 32 reads back as 32, so the two gains sum to the
  // 0..64 volume divided by 64.
  return (c.TargetGainLeft + c.TargetGainRight) * 64.0;
}
double PanningOf(PJovraTrackerInstance, const TJovraTrackerChannel& c) { return c.Panning; }
double ChannelVolumeOf(PJovraTrackerInstance, const TJovraTrackerChannel& c) { return c.ChannelVolume; }
double GlobalVolumeOf(PJovraTrackerInstance song, const TJovraTrackerChannel&) { return song->CurrentGlobalVolume; }

// Defaults are an empty cell, the same values a new song fills its patterns with: note 255,
// instrument 0, volume 255 and no effect.
struct TCell {
  uint8_t note = 255, instrument = 0, volume = 255;
  char effect = 0;
  uint8_t parameter = 0;
};

// Expected holds one value per tick, rows times speed. Flags and trackerVersion go straight into
// the song header; flag 0x40 or version 0x1300 makes D slide on the row's first tick too.
struct TTraceCase {
  std::string name;
  int speed;
  std::vector<TCell> rows;
  TProbe probe;
  std::vector<double> expected;
  uint16_t flags = 0;
  uint16_t trackerVersion = 0x1320;
};

// With NotePeriod, C4 = 48 gives period 1712 and D4 = 50 gives a period two semitones shorter.
constexpr uint8_t C4 = 48, D4 = 50;

// The constant is ln 2 / 12, so the period halves every 12 notes: 27392 · exp(-48 · ln 2 / 12) =
// 27392 / 16 = 1712 for C4.
double NotePeriod(int note) { return 27392.0 * std::exp(-note * 0.0577622650466621); }

std::vector<double> Trace(const TTraceCase& c) {
  TTestSong song;
  // 200 interleaved floats make 100 stereo frames at a constant 0.5.
  song.SetSample(1, std::vector<float>(200, 0.5f));
  song->Header.InitialSpeed = static_cast<uint8_t>(c.speed);
  song->Header.Flags = c.flags;
  song->Header.TrackerVersion = c.trackerVersion;
  for (size_t row = 0; row < c.rows.size(); ++row) {
    const TCell& cell = c.rows[row];
    // A zero effect letter is kept as 0, meaning no effect, instead of going through Effect.
    song.SetCell(0, int(row), 0, cell.note, cell.instrument, cell.volume,
                 cell.effect != 0 ? Effect(cell.effect) : 0, cell.parameter);
  }
  song.Play();
  std::vector<double> values;
  // The loop runs rows · speed ticks, so a trace's length matches a case's expected list only when
  // both agree on the number of rows.
  for (size_t tick = 0; tick < c.rows.size() * c.speed; ++tick) {
    ProcessTick(song.Get());
    values.push_back(c.probe(song.Get(), song->Channels[0]));
  }
  return values;
}

}  // namespace

TEST(Effects, PerTickTraces) {
  // Period of C4; see NotePeriod.
  const double p = 1712.0;
  // Read each trace three values per row at speed 3. In the first case D04 takes 32 to 28 and 24
  // on the later ticks, D00 repeats it, volume clamps at 0 and 64, DF1, D2F and DFF change it only
  // on the first tick, and D0F and DF0 move it by 15 on every tick. In the M/N case NF1 takes 26
  // to 25 and M41 leaves 32; in the V/W case V81 leaves 58; S8F gives 15 · 16 = 240; Q23 lowers
  // the volume by 2 every third tick; I21 gives three ticks on and two off.
  const TTraceCase cases[] = {
      {"D volume slide", 3,
       {{C4, 1, 32, 'D', 0x04}, {255, 0, 255, 'D', 0x00}, {255, 0, 255, 'D', 0x0F}, {255, 0, 255, 'D', 0x20},
        {255, 0, 255, 'D', 0xF1}, {255, 0, 255, 'D', 0x2F}, {255, 0, 255, 'D', 0xFF}, {255, 0, 255, 'D', 0xF0}},
       VolumeOf,
       {32, 28, 24, 24, 20, 16, 1, 0, 0, 0, 2, 4, 3, 3, 3, 5, 5, 5, 20, 20, 20, 35, 50, 64}},
      {"D fast slides", 3, {{C4, 1, 32, 'D', 0x04}}, VolumeOf, {28, 24, 20}, 0x40},
      {"D old version slides on the first tick", 3, {{C4, 1, 32, 'D', 0x04}}, VolumeOf, {28, 24, 20}, 0, 0x1300},
      {"E and F portamento", 3,
       {{C4, 1, 255, 'E', 0x02}, {255, 0, 255, 'E', 0xF2}, {255, 0, 255, 'E', 0xE2}, {255, 0, 255, 'F', 0x01},
        {255, 0, 255, 'F', 0x00}},
       PeriodOf,
       {p, p + 8, p + 16, p + 18, p + 18, p + 18, p + 26, p + 26, p + 26, p + 26, p + 22, p + 18, p + 18, p + 14,
        p + 10}},
      {"portamento at speed 1 acts on every tick once the note plays", 1,
       {{C4, 1, 255, 'E', 0x02}, {255, 0, 255, 'E', 0x02}, {255, 0, 255, 'E', 0x02}}, PeriodOf, {p, p + 8, p + 16}},
      {"G tone portamento", 3, {{C4, 1}, {D4, 0, 255, 'G', 0x10}, {255, 0, 255, 'G', 0x00}}, PeriodOf,
       {p, p, p, p - 64, p - 128, NotePeriod(D4), NotePeriod(D4), NotePeriod(D4), NotePeriod(D4)}},
      {"H vibrato", 3, {{C4, 1, 255, 'H', 0x44}, {255, 0, 255, 'H', 0x00}}, PitchOf,
       {p, p, p + 16 * 97 / 128.0, p + 22.5, p + 22.5, p + 16 * 235 / 128.0}},
      {"U fine vibrato", 3, {{C4, 1, 255, 'U', 0x44}}, PitchOf, {p, p, p + 4 * 97 / 128.0}},
      {"J arpeggio", 3, {{C4, 1, 255, 'J', 0x47}, {255, 0, 255, 'J', 0x00}}, PitchOf,
       {p / std::exp2(7 / 12.0), p / std::exp2(4 / 12.0), p, p / std::exp2(7 / 12.0), p / std::exp2(4 / 12.0), p}},
      {"R tremolo", 3, {{C4, 1, 32, 'R', 0x44}}, HeardOf, {32, 32, 32 + 4 * 97 / 128.0}},
      {"I tremor", 6, {{C4, 1, 255, 'I', 0x21}}, HeardOf, {64, 64, 64, 0, 0, 64}},
      {"Q retrigger", 6, {{C4, 1, 255, 'Q', 0x23}, {255, 0, 255, 'Q', 0x23}}, VolumeOf,
       {64, 64, 64, 62, 62, 62, 60, 60, 60, 58, 58, 58}},
      {"SC note cut", 3, {{C4, 1, 255, 'S', 0xC1}}, HeardOf, {64, 0, 0}},
      {"SD note delay with volume column", 3, {{C4, 1, 20, 'S', 0xD1}}, VolumeOf, {0, 20, 20}},
      {"SD beyond the row never starts the note", 3, {{C4, 1, 20, 'S', 0xD3}}, VolumeOf, {0, 0, 0}},
      {"M and N channel volume", 3,
       {{255, 0, 255, 'M', 0x20}, {255, 0, 255, 'N', 0x02}, {255, 0, 255, 'N', 0xF1}, {255, 0, 255, 'N', 0x20},
        {255, 0, 255, 'N', 0x1F}, {255, 0, 255, 'M', 0x41}},
       ChannelVolumeOf, {32, 32, 32, 30, 28, 26, 25, 25, 25, 27, 29, 31, 32, 32, 32, 32, 32, 32}},
      {"V and W global volume", 3,
       {{255, 0, 255, 'V', 0x40}, {255, 0, 255, 'W', 0x04}, {255, 0, 255, 'W', 0x20}, {255, 0, 255, 'V', 0x81},
        {255, 0, 255, 'W', 0xF2}},
       GlobalVolumeOf, {64, 64, 64, 60, 56, 52, 54, 56, 58, 58, 58, 58, 56, 56, 56}},
      {"X and S8 panning", 1,
       {{255, 0, 255, 'X', 0x40}, {255, 0, 255, 'X', 0x80}, {255, 0, 255, 'X', 0x81}, {255, 0, 255, 'S', 0x8F},
        {255, 0, 255, 'S', 0x80}},
       PanningOf, {128, 256, 256, 240, 0}},
  };
  for (const TTraceCase& c : cases) {
    const std::vector<double> values = Trace(c);
    // The size check stops this case before the per-tick loop could index past the shorter list.
    ASSERT_EQ(values.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_NEAR(values[i], c.expected[i], 1e-4) << c.name << ", tick " << i;
    }
  }
}

// Effect numbers above the letters store their parameter: 130 lands in the song's ValueMemory[2]
// and 200 in channel 5's slot 8. T21 sets tempo 33, so one tick is 44100 · 2.5 / 33 = 3340 frames
// after truncation.
TEST(Effects, SpeedTempoAndValueCommands) {
  TTestSong song;
  song.SetCell(0, 0, 0, 255, 0, 255, Effect('A'), 0x02);
  song.SetCell(0, 0, 1, 255, 0, 255, Effect('T'), 0x21);
  song.SetCell(0, 0, 2, 255, 0, 255, 130, 7);
  song.SetCell(0, 0, 5, 255, 0, 255, 200, 9);
  song.SetCell(0, 1, 1, 255, 0, 255, Effect('T'), 0x20);
  song.Play();
  ProcessTick(song.Get());
  EXPECT_EQ(song->Speed, 2);
  EXPECT_EQ(song->Tempo, 33);
  EXPECT_EQ(song->SamplesPerTick, 3340);
  EXPECT_EQ(song->ValueMemory[2], 7);
  EXPECT_EQ(song->ChannelValueMemories[5][8], 9);
  ProcessTick(song.Get());
  ProcessTick(song.Get());
  // With speed 2 the third tick is the first tick of row 1.
  EXPECT_EQ(song->CurrentRow, 1);
  EXPECT_EQ(song->Tempo, 33);
}

// Instrument 150 on channel 0 starts nothing, and instrument 200 on row 1 leaves channel 1 with
// instrument 1 and volume 40 from row 0.
TEST(Effects, InstrumentNumbersAboveTheTableActAsNone) {
  TTestSong song;
  song.SetSample(1, std::vector<float>(200, 0.5f));
  song.SetCell(0, 0, 0, C4, 150);
  song.SetCell(0, 0, 1, C4, 1, 40);
  song.SetCell(0, 1, 1, C4, 200);
  song.Play();
  ProcessTick(song.Get());
  EXPECT_FALSE(song->Channels[0].Active);
  EXPECT_EQ(song->Channels[0].Instrument, nullptr);
  // At the default speed 6 the seventh tick starts row 1.
  for (int i = 0; i < 6; ++i) {
    ProcessTick(song.Get());
  }
  EXPECT_TRUE(song->Channels[1].Active);
  EXPECT_EQ(song->Channels[1].InstrumentNumber, 1u);
  EXPECT_EQ(song->Channels[1].Volume, 40);
}

TEST(Effects, NewNoteHandsTheOldOneToTheBackgroundChannel) {
  TTestSong song;
  song.SetSample(1, std::vector<float>(2 * 20000, 0.5f));
  song->ExtendedFormat = false;
  song.SetCell(0, 0, 0, C4, 1);
  song.SetCell(0, 1, 0, D4, 1);
  song.Play();
  // Six ticks of row 0 and the first frame of row 1.
  song.Render(6 * 882 + 1, 2048);
  // Channel 32 is the background twin of channel 0 and keeps the old C4 note, cut and fading to
  // zero gain.
  const TJovraTrackerChannel& twin = song->Channels[32];
  const TJovraTrackerChannel& channel = song->Channels[0];
  EXPECT_TRUE(twin.Active);
  EXPECT_TRUE(twin.NoteCut);
  EXPECT_NEAR(twin.Period, 1712.0, 1e-9);
  EXPECT_EQ(twin.TargetGainLeft, 0.0f);
  // The old note fades over half a tick, the new one ramps up from silence
  // over a whole tick.
  EXPECT_EQ(twin.GainRampFrames, 441 - 1);
  EXPECT_EQ(channel.GainRampFrames, 882 - 1);
  EXPECT_GT(channel.GainLeft, 0.0f);
  EXPECT_LT(channel.GainLeft, channel.TargetGainLeft / 100);
  EXPECT_NEAR(channel.Period, NotePeriod(D4), 1e-9);
  // One more tick ends the twin's fade, leaving only the new note active.
  song.Render(882, 2048);
  EXPECT_FALSE(twin.Active);
  EXPECT_TRUE(channel.Active);
}

// Vibrato deep enough to take the period below zero must still give a
// positive, finite step.
TEST(Effects, PeriodStaysPositive) {
  // Sample rate 1e9 with note 190 gives a tiny period; H8F then swings it by the deepest vibrato
  // and FFF slides it further.
  TTestSong song;
  song.SetSample(1, std::vector<float>(200, 0.5f), 1000000000u);
  song.SetCell(0, 0, 0, 190, 1, 255, Effect('H'), 0x8F);
  song.SetCell(0, 1, 0, 255, 0, 255, Effect('F'), 0xFF);
  song.Play();
  for (int i = 0; i < 24; ++i) {
    ProcessTick(song.Get());
    const TJovraTrackerChannel& channel = song->Channels[0];
    ASSERT_TRUE(std::isfinite(channel.Step));
    ASSERT_GT(channel.StepFixed, 0);
    ASSERT_GE(channel.Period, 1.0);
  }
}
