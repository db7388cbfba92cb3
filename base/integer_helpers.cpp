/*
 * Small numeric helpers for divisors, dotted note lengths, float magnitudes and powers of two.
 */
#include "base/integer_helpers.h"

#include <cstring>

#include "base/threading/mulvo_math.h"

int64_t GreatestCommonDivisor(int64_t a, int64_t b) {
  if (a == 0 || b == 0) {
    return 1;
  }
  // Euclid by remainder gives what repeated subtraction gives, without its
  // run time of up to max(a, b) steps.
  uint64_t x = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  uint64_t y = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
  // The magnitudes are taken in unsigned arithmetic so that INT64_MIN can be represented; 12 and
  // 18 pass through the remainders 12, 6 and 0 and give 6.
  while (y != 0) {
    const uint64_t r = x % y;
    x = y;
    y = r;
  }
  return static_cast<int64_t>(x);
}

int64_t DottedLength(int32_t shift, int64_t value, int32_t dots) {
  // Shifting the unsigned value avoids signed overflow, and the mask keeps the shift in 0..63.
  // With shift 2, value 3 and dots 2: 12, then +6 and +3, gives 21.
  int64_t length = static_cast<int64_t>(static_cast<uint64_t>(value) << (shift & 63));
  int64_t half = length / 2;
  for (int32_t i = 0; i < dots; ++i) {
    length += half;
    half /= 2;
  }
  return length;
}

float AbsSingle(float x) {
  uint32_t bits;
  // memcpy reinterprets the bits without breaking aliasing rules; clearing bit 31 also turns -0.0
  // into 0.0.
  std::memcpy(&bits, &x, sizeof bits);
  bits &= 0x7FFFFFFF;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

uint32_t NextPowerOfTwo(uint32_t value) {
  return TMulvoMath::RoundUpToPowerOfTwo(value);
}
