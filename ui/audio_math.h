#pragma once

#include <cstdint>
#include <cstring>

// 0.0 for zero, denormal, infinite and NaN values (exponent field 0 or 255),
// the value itself otherwise; keeps the meters and views off slow paths.
inline float KillDenormalSingle(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t exponent = (bits >> 23) & 0xFF;
  return exponent == 0 || exponent == 0xFF ? 0.0f : x;
}

// Square root of a non-negative value from one Newton step of the bit-trick
// reciprocal square root; about three correct digits, enough for levels.
inline float FastSqrt(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t guessBits = (0xBE6EB50Cu - bits) >> 1;
  float g;
  std::memcpy(&g, &guessBits, sizeof g);
  return static_cast<float>(x * g * (3.0f - x * g * g) * 0.5f);
}
