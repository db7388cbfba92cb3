#pragma once

#include <cstdint>
#include <vector>

// Real-input radix-2 transform in x87 extended precision. The spectrum is
// packed: f[0] is the DC term, f[k] for 1 <= k < N/2 the cosine part of bin
// k, f[N/2] the Nyquist term and f[N/2 + k] the sine part of bin k (the
// negated imaginary part under the usual e^(-i2pi kn/N) definition). The
// forward transform is unscaled and the inverse returns N times the signal.
class TZelkFFTBitReversedLookUpTable {
public:
  explicit TZelkFFTBitReversedLookUpTable(int32_t bits);
  std::vector<int32_t> BitReversal;
};

// Cosine tables of the butterfly levels 3..Bits-1; level p holds
// cos(k*pi/2^p) for k < 2^(p-1) and starts at element 2^(p-1) - 4.
class TZelkFFTTrigonemtricTable {
public:
  explicit TZelkFFTTrigonemtricTable(int32_t bits);
  const long double* Level(int32_t level) const { return Values.data() + ((1 << (level - 1)) - 4); }
  std::vector<long double> Values;
};

class TZelkFFT {
public:
  // length must be a power of two.
  explicit TZelkFFT(int32_t length);

  // output := packed spectrum of input; the two arrays must differ.
  void Forward(long double* output, const long double* input);
  // output := length times the signal whose packed spectrum is input.
  void Inverse(const long double* input, long double* output);
  void Rescale(long double* values) const;

  int32_t Length() const { return length_; }

private:
  TZelkFFTBitReversedLookUpTable BitReversalTable;
  TZelkFFTTrigonemtricTable TrigonometricTable;
  long double HalfSqrt2;
  int32_t length_;
  int32_t Bits;
  std::vector<long double> Buffer;
};
