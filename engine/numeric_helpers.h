#pragma once

// Processor features, the SSE control state of rendering threads, float
// buffer routines, aligned allocation and the math the resampler tables need.

#include <cstddef>
#include <cstdint>

extern bool HasMMX;
extern bool HasSSE;
extern bool HasSSE2;
extern bool HasSSE3;

void DetectCPUFeatures();

// All SSE exceptions masked, flush-to-zero, round to nearest, and
// denormals-are-zero where SSE2 is present.
void SetDenormalMode();

// x87 control word for everything that may call compiled code: 53-bit
// precision, round to nearest, all exceptions masked. Restores the previous
// word when it goes out of scope.
class TX87ControlScope {
 public:
  TX87ControlScope();
  ~TX87ControlScope();
  TX87ControlScope(const TX87ControlScope&) = delete;
  TX87ControlScope& operator=(const TX87ControlScope&) = delete;

 private:
  uint16_t saved;
};

// Interleaved stereo buffers are counted in frames of two floats.
void AddBuffer(const float* source, float* destination, int32_t frames);
void FillBuffer(float* destination, float value, int32_t count);
void ScaleBuffer(float* destination, float factor, int32_t frames);
float DotProduct(const float* a, const float* b, int32_t count);

// Over-allocates so that the result is aligned; the block's own address is
// kept (all eight bytes of it) just before the returned pointer.
void AlignedGetMem(void*& p, size_t size, size_t alignment);
void AlignedFreeMem(void*& p);

double Log10(double x);
double Power(double base, double exponent);
double BesselI0(double x);
