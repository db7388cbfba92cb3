#pragma once

#include <cstdint>

// Bit scans, counts and rounding. The results for a zero argument are part of
// the contract: the scans give 255, FindFirstSetBit -1, CountTrailingZeros
// the width, and CountLeadingZeros 0 (not the width).
class TMulvoMath {
public:
  static int32_t BitScanForward(uint32_t value);
  static int32_t BitScanForward(uint64_t value);
  static int32_t BitScanReverse(uint32_t value);
  static int32_t BitScanReverse(uint64_t value);
  static int32_t FindFirstSetBit(uint32_t value);
  static int32_t FindFirstSetBit(uint64_t value);
  static int32_t CountTrailingZeros(uint32_t value);
  static int32_t CountTrailingZeros(uint64_t value);
  static int32_t CountLeadingZeros(uint32_t value);
  static int32_t CountLeadingZeros(uint64_t value);
  static int32_t PopulationCount(uint32_t value);
  static int32_t PopulationCount(uint64_t value);

  // The smallest power of two >= value; 0 stays 0, and a value above the
  // largest power of two wraps to 0.
  static uint32_t RoundUpToPowerOfTwo(uint32_t value);
  static uint64_t RoundUpToPowerOfTwo(uint64_t value);
  // alignment must be a power of two.
  static uint32_t RoundUpToAlignment(uint32_t value, uint32_t alignment);
  static uint64_t RoundUpToAlignment(uint64_t value, uint64_t alignment);

  static uint32_t HashInteger(uint32_t value);
};
