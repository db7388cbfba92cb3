#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/threading/mulvo_math.h"
#include "python_oracle.h"

namespace {

// Bit scans, counts, rounding and the integer hash over seeded random values
// of every bit length, against Python's big integers.
TEST(BitsOracle, MathMatchesPythonIntegers) {
  std::mt19937_64 random(99);
  std::vector<uint64_t> values = {0, 1, 2, 3, 0x80000000, 0xFFFFFFFF, 0x100000000,
                                  0x8000000000000000, 0xFFFFFFFFFFFFFFFF};
  for (int i = 0; i < 300; ++i) {
    values.push_back(random() >> (random() % 64));
  }
  std::ostringstream list;
  std::ostringstream ours;
  for (uint64_t v : values) {
    list << v << ",";
    const auto low = static_cast<uint32_t>(v);
    ours << TMulvoMath::BitScanForward(low) << " " << TMulvoMath::BitScanReverse(low) << " "
         << TMulvoMath::CountLeadingZeros(low) << " " << TMulvoMath::CountTrailingZeros(low) << " "
         << TMulvoMath::PopulationCount(low) << " " << TMulvoMath::RoundUpToPowerOfTwo(low) << " "
         << TMulvoMath::HashInteger(low) << " " << TMulvoMath::BitScanForward(v) << " "
         << TMulvoMath::BitScanReverse(v) << " " << TMulvoMath::CountLeadingZeros(v) << " "
         << TMulvoMath::CountTrailingZeros(v) << " " << TMulvoMath::PopulationCount(v) << " "
         << TMulvoMath::FindFirstSetBit(v) << " " << TMulvoMath::RoundUpToPowerOfTwo(v) << "\n";
  }
  const std::string expected = RunPython(R"(
import sys
def forward(v): return 255 if v == 0 else (v & -v).bit_length() - 1
def reverse(v): return 255 if v == 0 else v.bit_length() - 1
def leading(v, w): return 0 if v == 0 else w - v.bit_length()
def trailing(v, w): return w if v == 0 else forward(v)
def roundup(v, w): return 0 if v == 0 or v > 1 << (w - 1) else 1 << (v - 1).bit_length()
def hashint(x):
    m = 0xFFFFFFFF
    return ((x >> 24) * 19349669 & m) ^ (x * 83492791 & m) ^ ((x >> 16) * 73856093 & m) ^ ((x >> 8) * 50331653 & m)
out = []
for v in [)" + list.str() + R"(]:
    l = v & 0xFFFFFFFF
    out.append(' '.join(str(x) for x in [
        forward(l), reverse(l), leading(l, 32), trailing(l, 32), bin(l).count('1'), roundup(l, 32),
        hashint(l), forward(v), reverse(v), leading(v, 64), trailing(v, 64), bin(v).count('1'),
        -1 if v == 0 else forward(v), roundup(v, 64)]))
sys.stdout.write('\n'.join(out) + '\n')
)");
  EXPECT_EQ(ours.str(), expected);
}

}  // namespace
