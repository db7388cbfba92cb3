#pragma once

// How much sample memory one module load may take. Stored samples expand at
// most sixteen-fold (4-bit codes to stereo floats); resynthesised and padded
// samples are not backed by file bytes, so they share a fixed allowance. A
// hostile header can then never turn a small file into gigabytes.

#include <cstddef>
#include <cstdint>

class TModuleSampleBudget {
 public:
  static constexpr uint64_t Allowance = uint64_t(64) << 20;
  // Sample data cut short is completed with zeros, up to this many bytes; a
  // sample missing more was never in the file.
  static constexpr uint64_t MaxMissingBytes = 65536;

  explicit TModuleSampleBudget(size_t fileSize) : left(uint64_t(fileSize) * 16 + Allowance) {}

  bool Take(uint64_t bytes) {
    if (bytes > left) return false;
    left -= bytes;
    return true;
  }
  static bool TakeMissing(uint64_t bytes) { return bytes <= MaxMissingBytes; }

 private:
  uint64_t left;
};
