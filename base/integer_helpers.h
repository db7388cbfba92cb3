#pragma once

#include <cstdint>

// Greatest common divisor of two positive integers; 1 when either is 0.
int64_t GreatestCommonDivisor(int64_t a, int64_t b);
// A note length with its dots: value * 2^shift, plus half of that, plus a
// quarter, ... once per dot (halves truncate).
int64_t DottedLength(int32_t shift, int64_t value, int32_t dots);
// x with its sign bit cleared.
float AbsSingle(float x);
// The smallest power of two >= value; 0 gives 0, and a value above 2^31
// wraps to 0.
uint32_t NextPowerOfTwo(uint32_t value);
