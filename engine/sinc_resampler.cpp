#include "engine/sinc_resampler.h"

#include <immintrin.h>

#include "engine/numeric_helpers.h"
#include "engine/sinc_table.h"

namespace {

// One output value: the kernel of the position's phase, blended linearly with
// the kernel of the next phase (which may belong to the next whole frame).
template <typename TDot>
inline float Interpolate(const float* source, int table, int64_t position, TDot dot) {
  const uint32_t fraction = static_cast<uint32_t>(position);
  const int64_t whole = position >> 32;
  const float value = dot(source + whole - 64, SincKernel(table, (fraction >> 20) & 4095));
  const uint32_t blend = fraction & 0xFFFFF;
  if (blend == 0) {
    return value;
  }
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
    const float right = s.right != nullptr ? Interpolate(s.right, s.table, position, dot) : left;
    out[2 * i] = left;
    out[2 * i + 1] = right;
    position += s.step;
  }
  return position;
}

int64_t RenderSse(const TSincStretch& stretch) {
  return RenderWith(stretch, [](const float* a, const float* b) { return DotProduct(a, b, SincTaps); });
}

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
  __m128 v = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
  v = _mm_add_ps(v, _mm_movehl_ps(v, v));
  v = _mm_add_ss(v, _mm_shuffle_ps(v, v, 0x55));
  return _mm_cvtss_f32(v);
}

// The same loop as RenderWith, spelled out so that every call stays inside
// code compiled for the wider vector unit.
__attribute__((target("avx2,fma"))) inline float InterpolateAvx(const float* source, int table, int64_t position) {
  const uint32_t fraction = static_cast<uint32_t>(position);
  const float value = Dot128Avx(source + (position >> 32) - 64, SincKernel(table, (fraction >> 20) & 4095));
  const uint32_t blend = fraction & 0xFFFFF;
  if (blend == 0) {
    return value;
  }
  const int64_t next = position + (int64_t(1) << 20);
  const float nextValue =
      Dot128Avx(source + (next >> 32) - 64, SincKernel(table, (static_cast<uint32_t>(next) >> 20) & 4095));
  return value + (nextValue - value) * (blend * (1.0f / 1048576.0f));
}

__attribute__((target("avx2,fma"))) int64_t RenderAvx(const TSincStretch& s) {
  int64_t position = s.position;
  float* out = s.output;
  for (int32_t i = 0; i < s.frames; ++i) {
    const float left = InterpolateAvx(s.left, s.table, position);
    const float right = s.right != nullptr ? InterpolateAvx(s.right, s.table, position) : left;
    out[2 * i] = left;
    out[2 * i + 1] = right;
    position += s.step;
  }
  return position;
}

using TRenderFunction = int64_t (*)(const TSincStretch&);

TRenderFunction ChooseRenderer() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? RenderAvx : RenderSse;
}

const TRenderFunction Renderer = ChooseRenderer();

}  // namespace

int64_t RenderSincStretch(const TSincStretch& stretch) { return Renderer(stretch); }
