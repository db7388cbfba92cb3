/*
 * Builds the four 64-entry vibrato and tremolo waveforms at compile time from a 17-value quarter
 * sine, and lists the finetune C4 speeds.
 */
#include "engine/effect_tables.h"

namespace {

constexpr int16_t SineQuarter[17] = {0, 24, 49, 74, 97, 120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253, 255};

// The quarter wave mirrored within each half, negated in the second half.
constexpr int16_t SineAt(int i) {
  // For i = 20, half is 20 and reads SineQuarter[12] = 235; for i = 40, half is 8 and gives -180.
  const int half = i & 31;
  const int16_t value = half <= 16 ? SineQuarter[half] : SineQuarter[32 - half];
  return i < 32 ? value : static_cast<int16_t>(-value);
}

constexpr std::array<std::array<int16_t, 64>, 4> BuildWaveforms() {
  std::array<std::array<int16_t, 64>, 4> tables{};
  for (int i = 0; i < 64; ++i) {
    tables[0][i] = SineAt(i);
    tables[1][i] = i < 32 ? 255 : 0;
    // The ramp runs from -248 at i = 1 up to 248 at i = 63; i = 0 is forced to 0 rather than -256.
    tables[2][i] = i == 0 ? 0 : static_cast<int16_t>(8 * i - 256);
    tables[3][i] = SineAt(i);
  }
  return tables;
}

}  // namespace

const std::array<std::array<int16_t, 64>, 4> EffectWaveforms = BuildWaveforms();

const std::array<uint32_t, 16> FinetuneC4Speeds = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                                   8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};
