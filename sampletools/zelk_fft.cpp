/*
 * Computes a real-input FFT of one fixed power-of-two length in long double. The constructor
 * builds the bit-reversal permutation and the cosine tables once. Forward permutes the input
 * inside its 4-point butterflies, then runs an 8-point level using √2/2. After that it merges
 * blocks level by level with the cosine tables, alternating between output and the member Buffer.
 * Inverse runs the same levels in reverse order and ends by scattering through the permutation;
 * Rescale then divides by the length. Buffer is shared scratch, so calls on one object must not
 * overlap.
 */
#include "sampletools/zelk_fft.h"

#include <cmath>
#include <utility>

namespace {

// For a power of two both roundings used below give the same count, e.g. 1024 gives 10; a length
// of 0 or less gives 0.
int32_t BitsOf(int32_t length, long double rounding) {
  return length > 0 ? static_cast<int32_t>(std::log2(static_cast<long double>(length)) + rounding) : 0;
}

}  // namespace

TZelkFFTBitReversedLookUpTable::TZelkFFTBitReversedLookUpTable(int32_t bits) : BitReversal(size_t{1} << bits) {
  const int32_t count = 1 << bits;
  int32_t r = 0;
  BitReversal[0] = 0;
  // Example for 3 bits: the entries come out 0, 4, 2, 6, 1, 5, 3, 7.
  for (int32_t i = 1; i < count; ++i) {
    // Advance r as a counter whose carry runs from the top bit downward.
    int32_t bit = count >> 1;
    r ^= bit;
    while ((r & bit) == 0 && bit > 1) {
      bit >>= 1;
      r ^= bit;
    }
    BitReversal[i] = r;
  }
}

TZelkFFTTrigonemtricTable::TZelkFFTTrigonemtricTable(int32_t bits) {
  if (bits <= 3) {
    return;
  }
  // Levels 3..bits-1 hold 4, 8, ... entries, which add up to 2^(bits-1) - 4. For 5 bits that is 4
  // + 8 = 12 values, with level 4 starting at index 4.
  Values.resize((size_t{1} << (bits - 1)) - 4);
  for (int32_t level = 3; level < bits; ++level) {
    const int32_t count = 1 << (level - 1);
    long double* table = Values.data() + (count - 4);
    const long double step = 3.14159265358979323846264338327950288L / static_cast<long double>(1 << level);
    for (int32_t k = 0; k < count; ++k) {
      table[k] = std::cos(static_cast<long double>(k) * step);
    }
  }
}

TZelkFFT::TZelkFFT(int32_t length)
    : BitReversalTable(BitsOf(length, 0.5L)),
      TrigonometricTable(BitsOf(length, 0.05L)),
      HalfSqrt2(0.70710678118654752440L),
      length_(length),
      Bits(BitsOf(length, 0.5L)) {
  // Lengths below 8 are handled by the direct cases and need no scratch.
  if (Bits >= 3) {
    Buffer.resize(static_cast<size_t>(length));
  }
}

void TZelkFFT::Forward(long double* output, const long double* x) {
  const int32_t n = length_;
  if (Bits == 0) {
    output[0] = x[0];
    return;
  }
  if (Bits == 1) {
    output[0] = x[0] + x[1];
    output[1] = x[0] - x[1];
    return;
  }
  if (Bits == 2) {
    output[1] = x[0] - x[2];
    output[3] = x[1] - x[3];
    const long double s0 = x[0] + x[2];
    const long double s1 = x[1] + x[3];
    output[0] = s0 + s1;
    output[2] = s0 - s1;
    return;
  }
  // Pick the work arrays so that the last level lands in output.
  long double* a = (Bits & 1) != 0 ? Buffer.data() : output;
  long double* c = (Bits & 1) != 0 ? output : Buffer.data();
  const int32_t* rev = BitReversalTable.BitReversal.data();
  for (int32_t i = 0; i < n; i += 4) {
    const long double x0 = x[rev[i]], x1 = x[rev[i + 1]], x2 = x[rev[i + 2]], x3 = x[rev[i + 3]];
    a[i + 1] = x0 - x1;
    a[i + 3] = x2 - x3;
    const long double s0 = x0 + x1;
    const long double s2 = x2 + x3;
    a[i] = s0 + s2;
    a[i + 2] = s0 - s2;
  }
  const long double h = HalfSqrt2;
  // With 3 bits the 4-point pass writes Buffer, this pass writes output, and no level follows.
  for (int32_t i = 0; i < n; i += 8) {
    c[i] = a[i] + a[i + 4];
    c[i + 4] = a[i] - a[i + 4];
    c[i + 2] = a[i + 2];
    c[i + 6] = a[i + 6];
    long double v = (a[i + 5] - a[i + 7]) * h;
    c[i + 1] = a[i + 1] + v;
    c[i + 3] = a[i + 1] - v;
    v = (a[i + 5] + a[i + 7]) * h;
    c[i + 5] = v + a[i + 3];
    c[i + 7] = v - a[i + 3];
  }
  // Each level joins two blocks of span values into one of 2 * span. The sine of k*pi/2^p is read
  // as cosines[half - k], the cosine of the complementary angle.
  for (int32_t p = 3; p < Bits; ++p) {
    const int32_t span = 1 << p;
    const int32_t half = span >> 1;
    const long double* cosines = TrigonometricTable.Level(p);
    for (int32_t i = 0; i < n; i += 2 * span) {
      a[i] = c[i] + c[i + span];
      a[i + span] = c[i] - c[i + span];
      a[i + half] = c[i + half];
      a[i + span + half] = c[i + span + half];
      // k = 0 and k = half need no twiddle and are handled above.
      for (int32_t k = 1; k < half; ++k) {
        const long double co = cosines[k];
        const long double si = cosines[half - k];
        long double v = c[i + span + k] * co - c[i + span + half + k] * si;
        a[i + k] = c[i + k] + v;
        a[i + span - k] = c[i + k] - v;
        v = c[i + span + k] * si + c[i + span + half + k] * co;
        a[i + span + k] = v + c[i + half + k];
        a[i + 2 * span - k] = v - c[i + half + k];
      }
    }
    std::swap(a, c);
  }
}

void TZelkFFT::Inverse(const long double* f, long double* output) {
  const int32_t n = length_;
  if (Bits == 0) {
    output[0] = f[0];
    return;
  }
  if (Bits == 1) {
    output[0] = f[0] + f[1];
    output[1] = f[0] - f[1];
    return;
  }
  if (Bits == 2) {
    const long double b0 = f[0] + f[2];
    const long double b2 = f[0] - f[2];
    output[0] = b0 + 2 * f[1];
    output[2] = b0 - 2 * f[1];
    output[1] = b2 + 2 * f[3];
    output[3] = b2 - 2 * f[3];
    return;
  }
  const long double* s = f;
  // The parity choice lands the 8-point pass in Buffer, so the final scatter reads Buffer and
  // writes output. Scattering in place would overwrite values not yet read. Trace for 4 bits:
  // level 3 writes output, and the 8-point pass writes Buffer.
  long double* d = (Bits & 1) != 0 ? Buffer.data() : output;
  long double* t = (Bits & 1) != 0 ? output : Buffer.data();
  bool first = true;
  for (int32_t p = Bits - 1; p >= 3; --p) {
    const int32_t span = 1 << p;
    const int32_t half = span >> 1;
    const long double* cosines = TrigonometricTable.Level(p);
    for (int32_t i = 0; i < n; i += 2 * span) {
      d[i] = s[i] + s[i + span];
      d[i + span] = s[i] - s[i + span];
      d[i + half] = 2 * s[i + half];
      d[i + span + half] = 2 * s[i + span + half];
      for (int32_t k = 1; k < half; ++k) {
        d[i + k] = s[i + k] + s[i + span - k];
        d[i + half + k] = s[i + span + k] - s[i + 2 * span - k];
        const long double co = cosines[k];
        const long double si = cosines[half - k];
        const long double vr = s[i + k] - s[i + span - k];
        const long double vi = s[i + span + k] + s[i + 2 * span - k];
        d[i + span + k] = vr * co + vi * si;
        d[i + span + half + k] = vi * co - vr * si;
      }
    }
    // The input spectrum is only read: the first level moves into the
    // work arrays, which then take turns.
    if (first) {
      s = d;
      d = t;
      first = false;
    } else {
      long double* written = d;
      // After the first level s points at a work array, not the caller's input, so writing through
      // it is allowed.
      d = const_cast<long double*>(s);
      s = written;
    }
  }
  const long double h = HalfSqrt2;
  for (int32_t i = 0; i < n; i += 8) {
    d[i] = s[i] + s[i + 4];
    d[i + 4] = s[i] - s[i + 4];
    d[i + 2] = 2 * s[i + 2];
    d[i + 6] = 2 * s[i + 6];
    d[i + 1] = s[i + 1] + s[i + 3];
    d[i + 3] = s[i + 5] - s[i + 7];
    const long double vr = s[i + 1] - s[i + 3];
    const long double vi = s[i + 5] + s[i + 7];
    d[i + 5] = (vr + vi) * h;
    d[i + 7] = (vi - vr) * h;
  }
  const int32_t* rev = BitReversalTable.BitReversal.data();
  // Undoes Forward's first pass and puts each value at its bit-reversed index.
  for (int32_t i = 0; i < n; i += 4) {
    const long double b0 = d[i] + d[i + 2];
    const long double b2 = d[i] - d[i + 2];
    const long double b1 = 2 * d[i + 1];
    const long double b3 = 2 * d[i + 3];
    output[rev[i]] = b0 + b1;
    output[rev[i + 1]] = b0 - b1;
    output[rev[i + 2]] = b2 + b3;
    output[rev[i + 3]] = b2 - b3;
  }
}

void TZelkFFT::Rescale(long double* values) const {
  // After Inverse this turns length times the signal back into the signal: for length 8 each value
  // is multiplied by 0.125.
  const long double factor = 1.0L / static_cast<long double>(length_);
  for (int32_t i = 0; i < length_; ++i) {
    values[i] *= factor;
  }
}
