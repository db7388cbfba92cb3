/*
 * Sets up the processor state that rendering depends on and supplies the float routines of the
 * mixer and its tables. A static object runs feature detection and the SSE setup once, during
 * static initialisation, for the thread that starts the process. Other threads call
 * SetDenormalMode themselves, because the SSE control state belongs to each thread. The buffer
 * routines use unaligned SSE loads with a scalar tail, so they accept any float pointer and any
 * count.
 */
#include "engine/numeric_helpers.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

bool HasMMX = false;
bool HasSSE = false;
bool HasSSE2 = false;
bool HasSSE3 = false;

void DetectCPUFeatures() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when leaf 1 is not available, and every flag is then cleared.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    HasMMX = HasSSE = HasSSE2 = HasSSE3 = false;
    return;
  }
  HasMMX = (edx >> 23) & 1;
  HasSSE = (edx >> 25) & 1;
  HasSSE2 = (edx >> 26) & 1;
  HasSSE3 = ecx & 1;
}

void SetDenormalMode() {
  // Without SSE there is no SSE control register to write.
  if (!HasSSE) {
    return;
  }
  // Starts from the current register, so any bits outside those set or cleared here are kept.
  uint32_t state = (_mm_getcsr() | 0x9F80u) & ~0x6000u;
  if (HasSSE2) {
    state |= 0x40u;
  }
  _mm_setcsr(state);
}

namespace {

// At process start, before anything renders: the processor's features and
// the SSE state of the starting thread.
struct TStartUp {
  TStartUp() {
    DetectCPUFeatures();
    SetDenormalMode();
  }
};

// Constructed during dynamic initialisation of this file, before main, in no fixed order relative
// to the statics of other files.
const TStartUp StartUp;

}  // namespace

TX87ControlScope::TX87ControlScope() {
  // The caller's word is saved before the fixed one is loaded, so the destructor restores exactly
  // what was there.
  asm volatile("fnstcw %0" : "=m"(saved));
  const uint16_t word = 0x027F;
  asm volatile("fldcw %0" : : "m"(word));
}

TX87ControlScope::~TX87ControlScope() { asm volatile("fldcw %0" : : "m"(saved)); }

void AddBuffer(const float* source, float* destination, int32_t frames) {
  // Frames hold two floats, so 3 frames make 6: one four-float SSE step, then two scalar
  // additions.
  const int32_t count = frames * 2;
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(destination + i, _mm_add_ps(_mm_loadu_ps(destination + i), _mm_loadu_ps(source + i)));
  }
  for (; i < count; ++i) {
    destination[i] += source[i];
  }
}

// Unlike AddBuffer and ScaleBuffer, count is in floats, not frames.
void FillBuffer(float* destination, float value, int32_t count) {
  const __m128 v = _mm_set1_ps(value);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(destination + i, v);
  }
  for (; i < count; ++i) {
    destination[i] = value;
  }
}

void ScaleBuffer(float* destination, float factor, int32_t frames) {
  const int32_t count = frames * 2;
  const __m128 f = _mm_set1_ps(factor);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    _mm_storeu_ps(destination + i, _mm_mul_ps(_mm_loadu_ps(destination + i), f));
  }
  for (; i < count; ++i) {
    destination[i] *= factor;
  }
}

// Folds the high pair onto the low pair, then adds lane 1 onto lane 0, leaving the sum of all four
// lanes in lane 0.
static float HorizontalSum(__m128 v) {
  __m128 shuffled = _mm_movehl_ps(v, v);
  v = _mm_add_ps(v, shuffled);
  shuffled = _mm_shuffle_ps(v, v, 0x55);
  return _mm_cvtss_f32(_mm_add_ss(v, shuffled));
}

// Four independent accumulators cover 16 floats per pass; leftovers go through an 8-float step, a
// 4-float step, then scalar code. With count 29 that is one pass to 16, the 8-step to 24, the
// 4-step to 28 and one scalar product. The additions run in a different order from a plain loop,
// so the last bits of the result can differ.
float DotProduct(const float* a, const float* b, int32_t count) {
  __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(), s3 = _mm_setzero_ps();
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
  }
  if (i + 8 <= count) {
    s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    i += 8;
  }
  if (i + 4 <= count) {
    s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    i += 4;
  }
  float sum = HorizontalSum(_mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3)));
  for (; i < count; ++i) {
    sum += a[i] * b[i];
  }
  return sum;
}

void AlignedGetMem(void*& p, size_t size, size_t alignment) {
  // Raising the alignment to pointer alignment keeps the stored pointer aligned; the alignment
  // must be a power of two for the mask below.
  if (alignment < alignof(void*)) {
    alignment = alignof(void*);
  }
  // The extra alignment plus pointer bytes leave room for the stored pointer and for the shift.
  // With alignment 64 and 8-byte pointers, malloc giving 0x1008 yields 0x1010, rounded up to
  // 0x1040, and the block address is written at 0x1038.
  void* block = std::malloc(size + alignment + sizeof(void*));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  uintptr_t address = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
  address = (address + alignment - 1) & ~(uintptr_t(alignment) - 1);
  std::memcpy(reinterpret_cast<void*>(address - sizeof(void*)), &block, sizeof(void*));
  p = reinterpret_cast<void*>(address);
}

// Only pointers from AlignedGetMem may be passed, since the word before p is taken as the malloc
// block; resetting p makes a second call do nothing.
void AlignedFreeMem(void*& p) {
  if (p == nullptr) {
    return;
  }
  void* block = nullptr;
  std::memcpy(&block, static_cast<char*>(p) - sizeof(void*), sizeof(void*));
  std::free(block);
  p = nullptr;
}

double Log10(double x) { return std::log(x) * 0.4342944819; }

// Computed as exp(exponent * ln base), so the base must be positive: a negative base gives NaN
// even for whole exponents, and base 0 gives 0 for positive exponents.
double Power(double base, double exponent) { return std::exp(exponent * std::log(base)); }

// Sums the series of ((x/2)^k / k!)^2, building each term from the previous one by (x/2/k)^2, and
// stops once a term falls below a millionth of the sum; for x = 0 the first term is 0 and the
// result is 1.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double half = x / 2.0;
  for (int k = 1;; ++k) {
    const double factor = half / k;
    term *= factor * factor;
    sum += term;
    if (term < 1e-6 * sum) {
      return sum;
    }
  }
}
