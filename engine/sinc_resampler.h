#pragma once

// The inner loop of the mixer: resamples a stretch of frames of a prepared
// sample through the windowed-sinc tables.

#include <cstdint>

struct TSincStretch {
  const float* left;  // prepared copies, sample frame 0 at index 0
  const float* right;  // nullptr for a mono sample
  int table;
  int64_t position;  // 32.32
  int64_t step;  // 32.32, never exactly 1.0
  int32_t frames;
  float* output;  // frames interleaved stereo frames
};

// Renders the stretch and returns the position after it. At whole frame h
// and phase p the kernel reads frames h - 64 .. h + 64 around the position.
int64_t RenderSincStretch(const TSincStretch& stretch);
