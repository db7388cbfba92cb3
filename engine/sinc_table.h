#pragma once

// Windowed-sinc resampler kernels: 128 tables, each cutting off at
// 2^(-n/12) of the Nyquist frequency, of 4,096 phases by 128 taps.

#include <cstddef>
#include <cstdint>

constexpr int SincTableCount = 128;
constexpr int SincPhases = 4096;
constexpr int SincTaps = 128;

// Table n, phase p, tap t at SincTables[(n * SincPhases + p) * SincTaps + t];
// nullptr until InitSincTable has run.
extern float* SincTables;
// round(2^(n/12) * 2^32): a 32.32 step uses the first table whose threshold
// is not below it.
extern int64_t SincThresholds[SincTableCount];

// Builds the tables once per process; later calls return at once.
void InitSincTable();
void FreeSincTable();

inline const float* SincKernel(int table, uint32_t phase) {
  return SincTables + (static_cast<size_t>(table) * SincPhases + phase) * SincTaps;
}

// The table index for a 32.32 step: the first n whose threshold is not below
// the step, 0 when the step is beyond the last.
int SelectResamplerTable(int64_t stepFixed);
