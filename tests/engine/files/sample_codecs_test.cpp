#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/sample_codecs.h"
#include "engine/wrs_decoder.h"

namespace {

TEST(ImaAdpcm, DecodesAndClampsInTheMultiplierForm) {
  struct {
    TJovraTrackerADPCMIMAState start;
    uint32_t code;
    int32_t value;
    int32_t stepIndex;
  } cases[] = {
      {{0, 0}, 7, 13, 8},        // 7 * 15 div 8
      {{0, 0}, 15, -13, 8},      // negative codes truncate toward zero
      {{32767, 0}, 7, 32767, 8}, // the predictor saturates
      {{-32768, 88}, 15, -32768, 88},
      {{100, 3}, 1, 103, 2},     // 10 * 3 div 8 = 3, index adjusts down
  };
  for (const auto& c : cases) {
    TJovraTrackerADPCMIMAState state = c.start;
    EXPECT_EQ(ImaAdpcmDecodeNibble(state, c.code), c.value);
    EXPECT_EQ(state.Predictor, c.value);
    EXPECT_EQ(state.StepIndex, c.stepIndex);
  }
}

TEST(ImaAdpcm, EncoderStaysInStepWithTheDecoderAndTracksTheSignal) {
  TJovraTrackerADPCMIMAState zero{0, 0};
  EXPECT_EQ(ImaAdpcmEncodeSample(zero, 0), 0u);
  EXPECT_EQ(zero.Predictor, 0);
  EXPECT_EQ(zero.StepIndex, 0);

  TJovraTrackerADPCMIMAState encoder{0, 0}, decoder{0, 0};
  double worst = 0;
  for (int i = 0; i < 4000; i++) {
    int32_t value = int32_t(std::lround(20000.0 * std::sin(i * 0.05)));
    uint32_t code = ImaAdpcmEncodeSample(encoder, value);
    ASSERT_LT(code, 16u);
    int32_t decoded = ImaAdpcmDecodeNibble(decoder, code);
    ASSERT_EQ(decoded, encoder.Predictor);
    ASSERT_EQ(decoder.StepIndex, encoder.StepIndex);
    if (i > 100) worst = std::max(worst, std::fabs(double(decoded - value)));
  }
  EXPECT_LT(worst, 2000.0);
}

TEST(ImaAdpcm, StepTableIsTheStandardOne) {
  // The table grows by about 10% a step from 7 to 32767.
  EXPECT_EQ(ImaStepTable[0], 7);
  EXPECT_EQ(ImaStepTable[8], 16);
  EXPECT_EQ(ImaStepTable[44], 494);
  EXPECT_EQ(ImaStepTable[88], 32767);
  for (int i = 1; i < 89; i++) EXPECT_GT(ImaStepTable[i], ImaStepTable[i - 1]);
}

TEST(RandomGenerator, FollowsTheCombinedRecurrences) {
  // Reference values computed independently from the recurrences with
  // Python's unbounded integers masked to 32 bits.
  TJovraTrackerRandomGenerator generator;
  RandomSeed(generator, 0);
  EXPECT_EQ(generator.X3, 0x8C1CA70Cu);
  EXPECT_EQ(generator.A1, 0x80D3C173u);
  std::vector<uint32_t> values;
  for (int i = 0; i < 3; i++) values.push_back(RandomNext(generator));
  EXPECT_EQ(values, (std::vector<uint32_t>{0xC333975Au, 0xB6DDCC71u, 0x7AD67B3Cu}));
}

// Builds a WRS stream: header, delta-coded planes.
struct TWRSBuilder {
  std::vector<uint8_t> bytes;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  void Plane(const std::vector<uint8_t>& values) {
    uint8_t previous = 0;
    for (uint8_t v : values) {
      bytes.push_back(uint8_t(v - previous));
      previous = v;
    }
  }
};

// One partial of fixed frequency and amplitude, phases stored.
std::vector<uint8_t> SteadyPartial(uint32_t rate, uint32_t frames, uint16_t frequencyValue, float timeScale) {
  TWRSBuilder b;
  b.U32(rate);
  b.U32(frames * 256);  // input length
  b.U32(1024);          // FFT size
  b.U32(4);             // parts: hop 256
  b.F32(1.0f);
  b.F32(timeScale);
  b.U32(1);  // one track
  b.F32(256.0f);
  b.bytes.push_back(1);  // phases stored, 8-bit amplitudes
  b.Plane({uint8_t(frames)});
  b.Plane({0});
  b.Plane({0});
  b.Plane({0});
  std::vector<uint8_t> low(frames, uint8_t(frequencyValue)), high(frames, uint8_t(frequencyValue >> 8));
  b.Plane(low);
  b.Plane(high);
  b.Plane(std::vector<uint8_t>(frames, 255));
  b.Plane(std::vector<uint8_t>(frames, 0));
  return b.bytes;
}

TEST(WRSDecoder, SteadyPartialResynthesisesAsASineOfItsFrequency) {
  const uint32_t rate = 44100, frames = 40;
  const uint16_t value = 65535 / 16;  // rate / 16
  auto stream = SteadyPartial(rate, frames, value, 1.0f);
  std::vector<float> out(frames * 256 * 2, 7.0f);
  ASSERT_TRUE(DecodeWRSSample(stream.data(), stream.size(), out.data(), 8, int32_t(frames * 256)));
  // Away from the fade in and out the output is a sine of 1/16 cycle a frame
  // with amplitude MaxAmplitude / (FFT size / 4).
  const double w = double(value) / 65535.0 * 2 * std::numbers::pi;
  double peak = 0, lastPhaseError = 0;
  for (size_t i = 2048; i < 8192; i++) {
    double v = out[i * 2];
    peak = std::max(peak, std::fabs(v));
    if (i > 2048) {
      // y[n+1] + y[n-1] = 2 cos(w) y[n] holds for any sine of that frequency.
      double err = out[(i + 1) * 2] + out[(i - 1) * 2] - 2 * std::cos(w) * v;
      lastPhaseError = std::max(lastPhaseError, std::fabs(err));
    }
    EXPECT_EQ(out[i * 2 + 1], 7.0f);  // the stride left the other channel alone
  }
  EXPECT_NEAR(peak, 1.0, 0.01);
  EXPECT_LT(lastPhaseError, 1e-3);
}

TEST(WRSDecoder, TimeScaleStretchesAndOnlyLengthFramesAreWritten) {
  auto stream = SteadyPartial(44100, 8, 4000, 2.0f);
  // Twice the 2048 input frames come out; only the first 3000 are kept.
  std::vector<float> out(5000, 9.0f);
  ASSERT_TRUE(DecodeWRSSample(stream.data(), stream.size(), out.data(), 4, 3000));
  EXPECT_EQ(out[2999 + 1], 9.0f);
  EXPECT_NE(out[2000], 0.0f);
  std::vector<float> longer(5000, 9.0f);
  ASSERT_TRUE(DecodeWRSSample(stream.data(), stream.size(), longer.data(), 4, 5000));
  EXPECT_NE(longer[4095], 9.0f);
  EXPECT_EQ(longer[4096], 9.0f);  // past the resynthesised length
  for (int i = 0; i < 3000; i++) ASSERT_EQ(out[i], longer[i]);
}

TEST(WRSDecoder, PartialAtOrAboveHalfTheRateIsSilent) {
  auto stream = SteadyPartial(44100, 16, 32768, 1.0f);
  std::vector<float> out(4096, 0.0f);
  ASSERT_TRUE(DecodeWRSSample(stream.data(), stream.size(), out.data(), 4, 4096));
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(WRSDecoder, RefusesHeadersThatNoAnalysisProduces) {
  auto good = SteadyPartial(44100, 8, 4000, 1.0f);
  auto patch = [&](size_t offset, uint32_t value) {
    auto s = good;
    std::memcpy(&s[offset], &value, 4);
    return s;
  };
  float nan = std::nanf("");
  uint32_t nanBits;
  std::memcpy(&nanBits, &nan, 4);
  std::vector<std::vector<uint8_t>> bad = {
      patch(12, 0),           // no parts: no hop
      patch(8, 0),            // no window
      patch(8, 0x7FFFFFFF),   // absurd window
      patch(20, nanBits),     // time scale
      patch(24, 0xFFFFFFFF),  // four billion tracks in a few bytes
      {},                     // nothing at all
  };
  for (const auto& s : bad) {
    std::vector<float> out(64, 3.0f);
    EXPECT_FALSE(DecodeWRSSample(s.data(), s.size(), out.data(), 4, 64));
    EXPECT_EQ(out[0], 3.0f);
  }
  // A stream cut short decodes its missing bytes as zeros.
  auto cut = good;
  cut.resize(cut.size() - 10);
  std::vector<float> out(2048, 0.0f);
  EXPECT_TRUE(DecodeWRSSample(cut.data(), cut.size(), out.data(), 4, 2048));
}

}  // namespace
