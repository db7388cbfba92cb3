/*
 * Renders test songs through RenderAudio and checks the output. The checks cover bit-identical
 * output whatever the block size, where tick boundaries fall inside one call, mono folding, exact
 * playback at the output rate, sample offsets past the end, and steps far larger than the loop.
 * BuildBusySong fills pattern 0 with a mix of notes, cuts and effects, so the block-size
 * comparison covers many code paths at once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/render_loop.h"
#include "engine/sequencer.h"
#include "tests/engine/core/test_song.h"

namespace {

// Interleaved stereo frames uniform in [−1, 1); the fixed seed makes every run and every block
// size see the same sample.
std::vector<float> Noise(int frames, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> data(size_t(frames) * 2);
  for (float& v : data) {
    v = value(random);
  }
  return data;
}

// Several channels with looped, one-shot, stereo and mono samples at
// different rates, new notes that hand over to the background channels,
// and effects that ramp gains and channel and global volumes.
void BuildBusySong(TTestSong& song) {
  song->Header.InitialSpeed = 3;
  song.SetSample(1, Noise(3000, 1), 8363, JovraSampleLoop, 1000, 2900);
  song.SetSample(2, Noise(500, 2), 22050, JovraSampleStereo);
  song.SetSample(3, Noise(40, 3), 44100, JovraSampleLoop | JovraSampleStereo | JovraSampleVolumeRamp, 7, 37);
  song.SetSample(4, Noise(2000, 4), 96000);
  const char effects[] = {'D', 'H', 'E', 'R', 'J', 'N', 'Q', 'G', 'S', 'W', 'X', 'O'};
  const uint8_t parameters[] = {0x02, 0x46, 0x08, 0x33, 0x37, 0x01, 0x32, 0x20, 0xC1, 0x01, 0x30, 0x02};
  // Cells where row + channel is a multiple of 3 get a note between 24 and 83, one of the four
  // instruments and one of the twelve effect/parameter pairs. Other multiples of 5 get a note cut.
  for (int row = 0; row < 64; ++row) {
    for (int channel = 0; channel < 6; ++channel) {
      if ((row + channel) % 3 == 0) {
        const int index = (row * 7 + channel * 5) % 12;
        song.SetCell(0, row, channel, static_cast<uint8_t>(24 + (row * 5 + channel * 11) % 60),
                     static_cast<uint8_t>(1 + (row + channel) % 4), 255, Effect(effects[index]), parameters[index]);
      } else if ((row + channel) % 5 == 0) {
        song.SetCell(0, row, channel, JovraNoteCut, 0);
      }
    }
  }
  // Channel 7 has no notes; it only changes channel and global volume mid-song.
  song.SetCell(0, 20, 7, 255, 0, 255, Effect('M'), 0x10);
  song.SetCell(0, 30, 7, 255, 0, 255, Effect('V'), 0x20);
}

}  // namespace

TEST(Render, OutputDoesNotDependOnTheBlockSize) {
  std::vector<float> reference;
  // The first block size, 2048, sets the reference and must carry real energy. The others are
  // compared with memcmp, so any bit difference counts, including a zero's sign.
  for (int block : {2048, 1, 7, 1000}) {
    TTestSong song;
    BuildBusySong(song);
    song.Play();
    const std::vector<float> output = song.Render(44100, block);
    if (reference.empty()) {
      reference = output;
      double energy = 0;
      for (float v : output) {
        energy += v * v;
      }
      ASSERT_GT(energy, 1.0);
      continue;
    }
    ASSERT_EQ(output.size(), reference.size());
    size_t firstDifference = output.size();
    for (size_t i = 0; i < output.size() && firstDifference == output.size(); ++i) {
      if (std::memcmp(&output[i], &reference[i], sizeof(float)) != 0) {
        firstDifference = i;
      }
    }
    EXPECT_EQ(firstDifference, output.size()) << "blocks of " << block;
  }
}

TEST(Render, TicksAndSnapshotsWithinOneCall) {
  TTestSong song;
  std::vector<float> buffer(2 * 2048, 1.0f);
  // Zero frames process no tick and leave the song at its first tick.
  RenderAudio(song.Get(), buffer.data(), 0);
  EXPECT_EQ(EngineSnapshotCount, 0);
  EXPECT_EQ(song->SamplesToNextTick, 0);
  EXPECT_TRUE(song->FirstTick);
  // Ticks start at frames 0, 882 and 1764, each recording a snapshot. 2048 − 1764 = 284 frames of
  // the third tick are used, leaving 882 − 284. The empty song overwrites the buffer with silence.
  RenderAudio(song.Get(), buffer.data(), 2048);
  ASSERT_EQ(EngineSnapshotCount, 3);
  EXPECT_EQ(EngineSnapshotRing[0].FrameOffset, 0);
  EXPECT_EQ(EngineSnapshotRing[1].FrameOffset, 882);
  EXPECT_EQ(EngineSnapshotRing[2].FrameOffset, 1764);
  EXPECT_EQ(song->SamplesToNextTick, 882 - 284);
  EXPECT_EQ(song->SamplePosition, 2048);
  for (float v : buffer) {
    ASSERT_EQ(v, 0.0f);
  }
}

TEST(Render, MonoFoldWhenTheStereoBitIsClear) {
  TTestSong song;
  song.SetSample(1, Noise(5000, 5), 8363, JovraSampleStereo);
  // 0x30 has the top bit clear, so every output frame has equal left and right.
  song->Header.MasterVolume = 0x30;
  song.SetCell(0, 0, 0, NoteC4, 1);
  song.Play();
  const std::vector<float> output = song.Render(4096, 2048);
  double energy = 0;
  for (size_t i = 0; i < output.size(); i += 2) {
    ASSERT_EQ(output[i], output[i + 1]);
    energy += output[i] * output[i];
  }
  EXPECT_GT(energy, 0.1);
}

// A sample whose C4 speed is the output rate plays frame for frame.
TEST(Render, OutputRateSampleIsReproducedExactly) {
  TTestSong song;
  const std::vector<float> sample = Noise(3000, 6);
  // A C4 speed equal to the output rate gives a step of exactly 1.0 (1 << 32), and with master
  // volume 0xFF the two hard-panned channels reproduce the left and right planes unchanged.
  song.SetSample(1, sample, 44100, JovraSampleStereo);
  song->Header.MasterVolume = 0xFF;
  song->ChannelPannings[0] = 0x20;  // hard left
  song->ChannelPannings[1] = 0x2F;  // hard right
  song.SetCell(0, 0, 0, NoteC4, 1);
  song.SetCell(0, 0, 1, NoteC4, 1);
  song.Play();
  const std::vector<float> output = song.Render(2900, 1000);
  EXPECT_EQ(song->Channels[0].StepFixed, int64_t(1) << 32);
  for (size_t i = 0; i < 2900; ++i) {
    ASSERT_EQ(output[2 * i], sample[2 * i]) << i;
    ASSERT_EQ(output[2 * i + 1], sample[2 * i + 1]) << i;
  }
}

TEST(Render, SampleOffsetPastTheEndEndsTheNote) {
  TTestSong song;
  song.SetSample(1, std::vector<float>(2 * 100, 0.5f));
  // O10 asks for an offset beyond the 100-frame sample, so the note ends without producing sound.
  song.SetCell(0, 0, 0, NoteC4, 1, 255, Effect('O'), 0x10);
  song.Play();
  const std::vector<float> output = song.Render(2000, 2048);
  EXPECT_FALSE(song->Channels[0].Active);
  for (float v : output) {
    ASSERT_EQ(v, 0.0f);
  }
}

// Steps far longer than the loop (and than the padding around the sample)
// keep the note sounding, wrapped into the loop, and never read outside the
// prepared copy.
TEST(Render, HugeStepsWrapWithinTheLoop) {
  for (uint8_t flags : {uint8_t(0), uint8_t(JovraSampleLoop)}) {
    TTestSong song;
    std::vector<float> sample(2 * 50);
    for (size_t i = 0; i < sample.size(); ++i) {
      sample[i] = (i / 2) % 2 ? 0.5f : -0.25f;
    }
    // Rate 4e9 with note 190 gives steps far beyond the 50-frame sample. Without the loop flag the
    // note ends; with the 10..13 loop it must stay active and audible.
    song.SetSample(1, sample, 4000000000u, flags, 10, 13);
    song.SetCell(0, 0, 0, 190, 1);
    song.SetCell(0, 0, 1, 100, 1);
    song.Play();
    song.Render(30000, 2048);
    EXPECT_EQ(song->Channels[0].Active, flags != 0);
    const std::vector<float> tail = song.Render(2048, 2048);
    double energy = 0;
    for (float v : tail) {
      energy += v * v;
    }
    if (flags != 0) {
      EXPECT_GT(energy, 1e-4);
    }
  }
}
