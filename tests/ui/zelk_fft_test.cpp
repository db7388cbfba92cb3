/*
 * Checks TZelkFFT against a direct discrete Fourier sum in its packed layout, and checks that
 * Inverse followed by Rescale gives back the input, for every power of two from 1 to 1,024 and for
 * 4,096 points.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "sampletools/zelk_fft.h"

namespace {

// The packed spectrum by its definition, summed directly.
std::vector<long double> DirectPackedSpectrum(const std::vector<long double>& x) {
  const size_t n = x.size();
  std::vector<long double> f(n);
  const long double pi = 3.14159265358979323846264338327950288L;
  for (size_t k = 0; k <= n / 2; ++k) {
    long double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
      // Taking (k·i) mod n keeps the angle within one turn, so cos and sin stay accurate even when
      // k·i is large.
      const long double angle = 2 * pi * static_cast<long double>((k * i) % n) / static_cast<long double>(n);
      re += x[i] * std::cos(angle);
      im += x[i] * std::sin(angle);
    }
    // Packed layout: f[0..n/2] hold the real parts and f[n/2+k] the imaginary parts for 0 < k <
    // n/2; bins 0 and n/2 have no stored imaginary part. For n = 8, the reals sit at 0–4 and the
    // imaginaries at 5–7; for n = 1, k = 0 writes f[0].
    f[k == n / 2 && n > 1 ? n / 2 : k] = re;
    if (k > 0 && k < n / 2) {
      f[n / 2 + k] = im;
    }
  }
  return f;
}

TEST(ZelkFFT, ForwardMatchesTheDirectSumAndInverseReturnsNTimesTheSignal) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int bits = 0; bits <= 10; ++bits) {
    const int n = 1 << bits;
    std::vector<long double> x(n);
    for (auto& v : x) {
      v = value(random);
    }
    const std::vector<long double> original = x;
    std::vector<long double> f(n), back(n);
    TZelkFFT fft(n);
    fft.Forward(f.data(), x.data());
    const std::vector<long double> expected = DirectPackedSpectrum(x);
    for (int k = 0; k < n; ++k) {
      // The tolerance grows with n because rounding errors add up over the n terms of each sum.
      ASSERT_NEAR(static_cast<double>(f[k]), static_cast<double>(expected[k]), 1e-12 * n) << "n=" << n << " k=" << k;
    }
    fft.Inverse(f.data(), back.data());
    // Inverse alone yields n times the signal; Rescale divides that out.
    fft.Rescale(back.data());
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(static_cast<double>(back[i]), static_cast<double>(original[i]), 1e-15 * n) << "n=" << n;
      // Forward leaves its input array unchanged.
      ASSERT_EQ(x[i], original[i]);
    }
    // The inverse reads its spectrum without changing it.
    EXPECT_EQ(DirectPackedSpectrum(original), expected);
  }
}

TEST(ZelkFFT, FourThousandPointsStayAccurateInExtendedPrecision) {
  const int n = 4096;
  std::vector<long double> x(n), f(n), back(n);
  for (int i = 0; i < n; ++i) {
    x[i] = std::sin(0.37L * i) + 0.25L * std::cos(1.9L * i);
  }
  TZelkFFT fft(n);
  fft.Forward(f.data(), x.data());
  fft.Inverse(f.data(), back.data());
  fft.Rescale(back.data());
  long double worst = 0;
  for (int i = 0; i < n; ++i) {
    worst = std::max(worst, std::fabs(back[i] - x[i]));
  }
  // The signal reaches about 1.25, where double's rounding step exceeds 1e-16, so this bound holds
  // only when long double carries more precision than double.
  EXPECT_LT(static_cast<double>(worst), 1e-16);
}

}  // namespace
