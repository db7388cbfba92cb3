/*
 * Wraps the compiler's bit-counting builtins, which are undefined for zero, so every scan and
 * count except PopulationCount tests for zero first and returns a fixed value. The rounding
 * helpers use shift-and-or and mask arithmetic.
 */
#include "base/threading/mulvo_math.h"

int32_t TMulvoMath::BitScanForward(uint32_t value) {
  // For 0x28 (binary 101000) this gives 3, and BitScanReverse gives 5.
  return value == 0 ? 255 : __builtin_ctz(value);
}

int32_t TMulvoMath::BitScanForward(uint64_t value) {
  return value == 0 ? 255 : __builtin_ctzll(value);
}

int32_t TMulvoMath::BitScanReverse(uint32_t value) {
  return value == 0 ? 255 : 31 - __builtin_clz(value);
}

int32_t TMulvoMath::BitScanReverse(uint64_t value) {
  return value == 0 ? 255 : 63 - __builtin_clzll(value);
}

int32_t TMulvoMath::FindFirstSetBit(uint32_t value) {
  return value == 0 ? -1 : __builtin_ctz(value);
}

int32_t TMulvoMath::FindFirstSetBit(uint64_t value) {
  return value == 0 ? -1 : __builtin_ctzll(value);
}

int32_t TMulvoMath::CountTrailingZeros(uint32_t value) {
  return value == 0 ? 32 : __builtin_ctz(value);
}

int32_t TMulvoMath::CountTrailingZeros(uint64_t value) {
  return value == 0 ? 64 : __builtin_ctzll(value);
}

int32_t TMulvoMath::CountLeadingZeros(uint32_t value) {
  return value == 0 ? 0 : __builtin_clz(value);
}

int32_t TMulvoMath::CountLeadingZeros(uint64_t value) {
  return value == 0 ? 0 : __builtin_clzll(value);
}

int32_t TMulvoMath::PopulationCount(uint32_t value) {
  return __builtin_popcount(value);
}

int32_t TMulvoMath::PopulationCount(uint64_t value) {
  return __builtin_popcountll(value);
}

uint32_t TMulvoMath::RoundUpToPowerOfTwo(uint32_t value) {
  // Subtracting one first keeps an exact power of two unchanged, and the ors then copy the top set
  // bit into every lower bit. For 5 the steps give 4, then 6, then 7, and adding one gives 8.
  value--;
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  return value + 1;
}

uint64_t TMulvoMath::RoundUpToPowerOfTwo(uint64_t value) {
  value--;
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  value |= value >> 32;
  return value + 1;
}

uint32_t TMulvoMath::RoundUpToAlignment(uint32_t value, uint32_t alignment) {
  // For value 13 and alignment 8, 13 & 7 is 5, so the result is (13 + 8) & ~7, which is 16. An
  // already aligned value is returned as it is.
  return (value & (alignment - 1)) == 0 ? value : (value + alignment) & ~(alignment - 1);
}

uint64_t TMulvoMath::RoundUpToAlignment(uint64_t value, uint64_t alignment) {
  return (value & (alignment - 1)) == 0 ? value : (value + alignment) & ~(alignment - 1);
}

uint32_t TMulvoMath::HashInteger(uint32_t value) {
  // Each term multiplies a shifted view of value, so the higher bytes also reach the low bits of
  // the result; the products wrap modulo 2^32.
  return ((value >> 24) * 19349669u) ^ (value * 83492791u) ^ ((value >> 16) * 73856093u) ^
         ((value >> 8) * 50331653u);
}
