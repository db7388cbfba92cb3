/*
 * Resamples a stretch of a prepared sample through the windowed-sinc kernel tables, writing
 * interleaved stereo frames and returning the advanced 32.32 position. For each output frame the
 * position splits into a whole frame, a 12-bit phase that picks one 128-tap kernel, and a 20-bit
 * blend toward the next phase. Three renderers compute the same value: a generic one over
 * DotProduct, an AVX2/FMA one and an AVX-512 one. One of them is picked once at static
 * initialisation from the CPU's features, and RenderSincStretch only forwards to it. A mono source
 * repeats its left value on the right.
 */
#include "engine/sinc_resampler.h"

#include <immintrin.h>

#include "engine/numeric_helpers.h"
#include "engine/sinc_table.h"

namespace {

// One output value: the kernel of the position's phase, blended linearly with
// the kernel of the next phase (which may belong to the next whole frame).
template <typename TDot>
inline float Interpolate(const float* source, int table, int64_t position, TDot dot) {
  // The low 32 bits are the fraction: its top 12 bits pick one of 4,096 phases, its low 20 bits
  // blend toward the next. A fraction of 0x80080000 gives phase 2048 and blend 0x80000, a weight
  // of 0.5.
  const uint32_t fraction = static_cast<uint32_t>(position);
  const int64_t whole = position >> 32;
  // Taps cover whole - 64 to whole + 63, so every frame needs that span of the source readable;
  // the blend reads one frame further.
  const float value = dot(source + whole - 64, SincKernel(table, (fraction >> 20) & 4095));
  const uint32_t blend = fraction & 0xFFFFF;
  if (blend == 0) {
    return value;
  }
  // Adding 2^20 steps one phase; from phase 4095 the carry goes into the whole part, giving phase
  // 0 one frame later.
  const int64_t next = position + (int64_t(1) << 20);
  const float nextValue =
      dot(source + (next >> 32) - 64, SincKernel(table, (static_cast<uint32_t>(next) >> 20) & 4095));
  return value + (nextValue - value) * (blend * (1.0f / 1048576.0f));
}

template <typename TDot>
inline int64_t RenderWith(const TSincStretch& s, TDot dot) {
  int64_t position = s.position;
  float* out = s.output;
  for (int32_t i = 0; i < s.frames; ++i) {
    const float left = Interpolate(s.left, s.table, position, dot);
    // Right repeats left for mono, so each frame always gets two output values.
    const float right = s.right != nullptr ? Interpolate(s.right, s.table, position, dot) : left;
    out[2 * i] = left;
    out[2 * i + 1] = right;
    position += s.step;
  }
  return position;
}

// Generic path, taken when the CPU has neither AVX-512 nor AVX2 with FMA.
int64_t RenderSse(const TSincStretch& stretch) {
  return RenderWith(stretch, [](const float* a, const float* b) { return DotProduct(a, b, SincTaps); });
}

// Four accumulators of eight lanes take 32 taps per round, so successive FMAs do not wait on one
// another. The source is loaded unaligned because whole can be any frame. The kernel uses aligned
// loads, which holds because kernels sit 512 bytes apart and so all share the table base's
// alignment.
__attribute__((target("avx2,fma"))) inline float Dot128Avx(const float* a, const float* b) {
  __m256 s0 = _mm256_mul_ps(_mm256_loadu_ps(a), _mm256_load_ps(b));
  __m256 s1 = _mm256_mul_ps(_mm256_loadu_ps(a + 8), _mm256_load_ps(b + 8));
  __m256 s2 = _mm256_mul_ps(_mm256_loadu_ps(a + 16), _mm256_load_ps(b + 16));
  __m256 s3 = _mm256_mul_ps(_mm256_loadu_ps(a + 24), _mm256_load_ps(b + 24));
  for (int i = 32; i < SincTaps; i += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_load_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_load_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_load_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_load_ps(b + i + 24), s3);
  }
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
  // Folds eight lanes to one: high 128 bits onto low, upper pair onto lower, then lane 1 onto lane
  // 0.
  __m128 v = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  v = _mm_add_ps(v, _mm_movehl_ps(v, v));
  v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 0x55));
  return _mm_cvtss_f32(v);
}

#define JOVRA_AVX2 __attribute__((target("avx2,fma")))

JOVRA_AVX2 inline float HorizontalSum256(__m256 sum) {
  __m128 v = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  v = _mm_add_ps(v, _mm_movehl_ps(v, v));
  v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 0x55));
  return _mm_cvtss_f32(v);
}

// The blended kernel in two halves of 64 taps (eight registers each), each
// half applied to both sides before the next is built.
JOVRA_AVX2 int64_t RenderAvx(const TSincStretch& s) {
  int64_t position = s.position;
  float* out = s.output;
  for (int32_t i = 0; i < s.frames; ++i, position += s.step) {
    const uint32_t fraction = static_cast<uint32_t>(position);
    const int64_t whole = position >> 32;
    const uint32_t phase = fraction >> 20;
    const uint32_t blend = fraction & 0xFFFFF;
    const float* kernel = SincKernel(s.table, phase);
    // Fetches the kernel four frames ahead: 2 * SincTaps floats, so the following phase that the
    // blend reads comes in too, one 64-byte line of 16 floats per hint.
    const float* nextKernel = SincKernel(s.table, (static_cast<uint32_t>(position + 4 * s.step) >> 20) & 4095);
    for (int line = 0; line < 2 * SincTaps; line += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(nextKernel + line), _MM_HINT_T0);
    }
    const float* left = s.left + whole - 64;
    const float* right = s.right != nullptr ? s.right + whole - 64 : nullptr;
    // The blended path reads the neighbour at kernel + SincTaps, which is the next phase only
    // below phase 4095. At 4095 that address would be phase 0 of the next table, so this case
    // blends two full dot products instead.
    if (blend != 0 && phase == SincPhases - 1) {
      // The next phase is phase 0 of the next whole frame.
      const float weight = blend * (1.0f / 1048576.0f);
      const float* next = SincKernel(s.table, 0);
      const float l0 = Dot128Avx(left, kernel), l1 = Dot128Avx(left + 1, next);
      out[2 * i] = l0 + (l1 - l0) * weight;
      if (right != nullptr) {
        const float r0 = Dot128Avx(right, kernel), r1 = Dot128Avx(right + 1, next);
        out[2 * i + 1] = r0 + (r1 - r0) * weight;
      } else {
        out[2 * i + 1] = out[2 * i];
      }
      continue;
    }
    const __m256 weight = _mm256_set1_ps(blend * (1.0f / 1048576.0f));
    __m256 sumLeft0 = _mm256_setzero_ps(), sumLeft1 = _mm256_setzero_ps();
    __m256 sumRight0 = _mm256_setzero_ps(), sumRight1 = _mm256_setzero_ps();
    for (int half = 0; half < SincTaps; half += 64) {
      __m256 taps[8];
      for (int t = 0; t < 8; ++t) {
        const __m256 k0 = _mm256_load_ps(kernel + half + 8 * t);
        // Blending the taps once and taking one dot product equals blending two dot products,
        // since both are linear. With blend 0 the neighbour kernel is never read.
        taps[t] = blend == 0 ? k0
                             : _mm256_fmadd_ps(_mm256_sub_ps(_mm256_load_ps(kernel + SincTaps + half + 8 * t), k0),
                                               weight, k0);
      }
      for (int t = 0; t < 8; t += 2) {
        // Each side alternates between two accumulators, which are added only after both halves.
        sumLeft0 = _mm256_fmadd_ps(_mm256_loadu_ps(left + half + 8 * t), taps[t], sumLeft0);
        sumLeft1 = _mm256_fmadd_ps(_mm256_loadu_ps(left + half + 8 * t + 8), taps[t + 1], sumLeft1);
      }
      if (right != nullptr) {
        for (int t = 0; t < 8; t += 2) {
          sumRight0 = _mm256_fmadd_ps(_mm256_loadu_ps(right + half + 8 * t), taps[t], sumRight0);
          sumRight1 = _mm256_fmadd_ps(_mm256_loadu_ps(right + half + 8 * t + 8), taps[t + 1], sumRight1);
        }
      }
    }
    out[2 * i] = HorizontalSum256(_mm256_add_ps(sumLeft0, sumLeft1));
    out[2 * i + 1] = right != nullptr ? HorizontalSum256(_mm256_add_ps(sumRight0, sumRight1)) : out[2 * i];
  }
  return position;
}

// With sixteen lanes a whole 128-tap kernel fits in eight registers, so the
// two neighbouring phases are blended into one kernel first (the same linear
// blend, applied to the taps instead of the two sums), and each side then
// costs a single pass over the sample.
#define JOVRA_AVX512 __attribute__((target("avx512f")))

// GCC 12's 512-bit shuffle intrinsics start from an undefined register value
// and then warn about it in their own headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

JOVRA_AVX512 inline float Dot128Avx512(const float* source, const __m512* kernel) {
  __m512 sum0 = _mm512_mul_ps(_mm512_loadu_ps(source), kernel[0]);
  __m512 sum1 = _mm512_mul_ps(_mm512_loadu_ps(source + 16), kernel[1]);
  for (int i = 2; i < 8; i += 2) {
    sum0 = _mm512_fmadd_ps(_mm512_loadu_ps(source + 16 * i), kernel[i], sum0);
    sum1 = _mm512_fmadd_ps(_mm512_loadu_ps(source + 16 * i + 16), kernel[i + 1], sum1);
  }
  __m512 sum = _mm512_add_ps(sum0, sum1);
  // 0x4E swaps the 256-bit halves and 0xB1 swaps neighbouring 128-bit blocks, so after the two
  // adds every block holds the full sums; the low block is then folded as in the AVX2 path.
  sum = _mm512_add_ps(sum, _mm512_shuffle_f32x4(sum, sum, 0x4E));
  sum = _mm512_add_ps(sum, _mm512_shuffle_f32x4(sum, sum, 0xB1));
  __m128 v = _mm512_castps512_ps128(sum);
  v = _mm_add_ps(v, _mm_movehl_ps(v, v));
  v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 0x55));
  return _mm_cvtss_f32(v);
}

// Loads an unblended kernel for the phase-4095 case; 512-bit aligned loads need each kernel on a
// 64-byte boundary.
JOVRA_AVX512 inline float Dot128Avx512(const float* source, const float* kernel) {
  __m512 taps[8];
  for (int i = 0; i < 8; ++i) {
    taps[i] = _mm512_load_ps(kernel + 16 * i);
  }
  return Dot128Avx512(source, taps);
}

JOVRA_AVX512 int64_t RenderAvx512(const TSincStretch& s) {
  int64_t position = s.position;
  float* out = s.output;
  for (int32_t i = 0; i < s.frames; ++i, position += s.step) {
    const uint32_t fraction = static_cast<uint32_t>(position);
    const int64_t whole = position >> 32;
    const uint32_t phase = fraction >> 20;
    const uint32_t blend = fraction & 0xFFFFF;
    const float* kernel = SincKernel(s.table, phase);
    // The phases jump about the table, which the hardware cannot foresee:
    // fetch the kernels of a frame a little ahead while this one is computed.
    const float* nextKernel = SincKernel(s.table, (static_cast<uint32_t>(position + 4 * s.step) >> 20) & 4095);
    for (int line = 0; line < 2 * SincTaps; line += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(nextKernel + line), _MM_HINT_T0);
    }
    const float* left = s.left + whole - 64;
    const float* right = s.right != nullptr ? s.right + whole - 64 : nullptr;
    if (blend != 0 && phase == SincPhases - 1) {
      // The next phase is phase 0 of the next whole frame.
      const float weight = blend * (1.0f / 1048576.0f);
      const float* next = SincKernel(s.table, 0);
      const float l0 = Dot128Avx512(left, kernel), l1 = Dot128Avx512(left + 1, next);
      out[2 * i] = l0 + (l1 - l0) * weight;
      if (right != nullptr) {
        const float r0 = Dot128Avx512(right, kernel), r1 = Dot128Avx512(right + 1, next);
        out[2 * i + 1] = r0 + (r1 - r0) * weight;
      } else {
        out[2 * i + 1] = out[2 * i];
      }
      continue;
    }
    __m512 taps[8];
    if (blend == 0) {
      for (int t = 0; t < 8; ++t) {
        taps[t] = _mm512_load_ps(kernel + 16 * t);
      }
    } else {
      const __m512 weight = _mm512_set1_ps(blend * (1.0f / 1048576.0f));
      for (int t = 0; t < 8; ++t) {
        const __m512 k0 = _mm512_load_ps(kernel + 16 * t);
        const __m512 k1 = _mm512_load_ps(kernel + SincTaps + 16 * t);
        taps[t] = _mm512_fmadd_ps(_mm512_sub_ps(k1, k0), weight, k0);
      }
    }
    out[2 * i] = Dot128Avx512(left, taps);
    out[2 * i + 1] = right != nullptr ? Dot128Avx512(right, taps) : out[2 * i];
  }
  return position;
}

#pragma GCC diagnostic pop

using TRenderFunction = int64_t (*)(const TSincStretch&);

TRenderFunction ChooseRenderer() {
  // Runs the feature detection explicitly, because this call happens during static initialisation.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) {
    return RenderAvx512;
  }
  // The AVX2 renderer uses fused multiply-add throughout, so it needs both features.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? RenderAvx : RenderSse;
}

// Chosen once per process; each later render costs only an indirect call.
const TRenderFunction Renderer = ChooseRenderer();

}  // namespace

// SincTables must already be built by InitSincTable, because kernels are addressed from it, and
// stretch.table must lie in 0..127.
int64_t RenderSincStretch(const TSincStretch& stretch) { return Renderer(stretch); }
