// Measures the assembler's number foundations: float literals converted to
// bit patterns (beside glibc's strtod and strtold on the same literals, the
// peer for 64- and 80-bit results) and 1024-bit integer arithmetic.
//
//   bench_assembler_literals [COUNT]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "assembler/float_literal.h"
#include "assembler/integer_value.h"

namespace {

// Seconds elapsed on the steady clock since start.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Builds literals such as "7.123e-42": one digit, a point, up to sixteen fraction digits and an
// exponent drawn from -exponentSpan to +exponentSpan.
std::vector<std::string> Literals(int count, int exponentSpan) {
  // A fixed seed gives the same literals on every run, and the same list goes to both converters.
  std::mt19937_64 rng(1);
  std::vector<std::string> literals;
  for (int i = 0; i < count; ++i) {
    char text[64];
    // rng() % (2 * span + 1) lies in 0..2*span; subtracting span centres it, so span 300 gives
    // -300..300.
    const int exponent = int(rng() % (2 * exponentSpan + 1)) - exponentSpan;
    snprintf(text, sizeof text, "%d.%llue%d", int(rng() % 10), static_cast<unsigned long long>(rng() % 10000000000000000ull), exponent);
    literals.emplace_back(text);
  }
  return literals;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  // Scratch output for every conversion; the bit patterns are not read.
  uint8_t bytes[64];
  // The volatile sink keeps the glibc conversions from being optimised away.
  volatile long double sink = 0;
  struct Width { const char* name; const TIEEEFormat* format; int span; };
  // Spans of 300 and 4900 keep exponents within the finite decimal range of each format (about
  // 1e308 and 1e4932).
  for (const Width& w : {Width{"double", &IEEEFormat64, 300}, Width{"extended", &IEEEFormat80, 4900}}) {
    const std::vector<std::string> literals = Literals(count, w.span);
    auto start = std::chrono::steady_clock::now();
    for (const std::string& text : literals) StringToFloat(text, bytes, *w.format);
    const double ours = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (const std::string& text : literals)
      sink = sink + (w.format == &IEEEFormat64 ? strtod(text.c_str(), nullptr) : strtold(text.c_str(), nullptr));
    const double glibc = Seconds(start);
    std::printf("%s_literals_per_second: %.0f 1/s\n", w.name, count / ours);
    // A ratio above 1 means the converter is slower than glibc.
    std::printf("%s_literals_glibc_ratio: %.2f x\n", w.name, ours / glibc);
  }
  std::mt19937_64 rng(2);
  std::vector<TIntegerValue> values(256);
  for (TIntegerValue& v : values)
    for (uint32_t& word : v.Words) word = uint32_t(rng());
  int64_t checksum = 0;
  auto start = std::chrono::steady_clock::now();
  // Masking with 255 cycles through the 256 values; each product feeds checksum so the work is not
  // discarded.
  for (int i = 0; i < count; ++i) checksum += IntegerToInt64(IntegerMul(values[i & 255], values[(i + 1) & 255]));
  std::printf("integer_mul_per_second: %.0f 1/s\n", count / Seconds(start));
  start = std::chrono::steady_clock::now();
  // i % 900 shifts the divisor right by 0 to 899 bits, so its size varies widely from call to
  // call.
  for (int i = 0; i < count; ++i) checksum += IntegerToInt64(IntegerDiv(values[i & 255], IntegerShr(values[(i + 7) & 255], i % 900)));
  std::printf("integer_div_per_second: %.0f 1/s\n", count / Seconds(start));
  start = std::chrono::steady_clock::now();
  // Decimal conversion runs a tenth as many times, and the rate printed below divides by that
  // smaller count.
  for (int i = 0; i < count / 10; ++i) checksum += int64_t(IntegerToDecimal(values[i & 255]).size());
  std::printf("integer_to_decimal_per_second: %.0f 1/s\n", count / 10 / Seconds(start));
  // Comparing checksum and sink makes both results observable; the exit code is 0 unless both
  // happen to match.
  return checksum == 42 && sink == 0 ? 1 : 0;
}
