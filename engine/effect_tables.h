#pragma once

#include <array>
#include <cstdint>

// Vibrato and tremolo waveforms by waveform number (sine, square, ramp, and
// the sine again for random position jumps) and position 0..63.
extern const std::array<std::array<int16_t, 64>, 4> EffectWaveforms;

// C4 speeds of the sixteen S2x finetune steps.
extern const std::array<uint32_t, 16> FinetuneC4Speeds;

// 8363 * 27392: the period of C-0 times the C4 speed.
constexpr double PeriodBaseNumerator = 229079296.0;
constexpr double FrequencyBaseNumerator = 14317456.0 * 261.6255653005986;
