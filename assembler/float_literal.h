#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// One binary floating-point layout: sign, exponent, an optional stored
// leading one (80-bit extended) and the fraction, most significant first.
struct TIEEEFormat {
  int32_t ByteCount;
  int32_t MantissaBits;
  int32_t ExplicitOne;
  int32_t ExponentBits;
};

inline constexpr TIEEEFormat IEEEFormat8{1, 3, 0, 4};
inline constexpr TIEEEFormat IEEEFormat16{2, 10, 0, 5};
inline constexpr TIEEEFormat IEEEFormat32{4, 23, 0, 8};
inline constexpr TIEEEFormat IEEEFormat64{8, 52, 0, 11};
inline constexpr TIEEEFormat IEEEFormat80{10, 63, 1, 15};
inline constexpr TIEEEFormat IEEEFormat128{16, 112, 0, 15};
inline constexpr TIEEEFormat IEEEFormat256{32, 236, 0, 19};
inline constexpr TIEEEFormat IEEEFormat512{64, 488, 0, 23};

// The format of a float stored in `byteCount` bytes, or nullptr for a width
// that has no format.
const TIEEEFormat* IEEEFormatOfByteCount(int byteCount);

// Malformed float text; the message is the whole error text.
class EStringToFloat : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Converts literal text to the exact bit pattern of `format` (ByteCount bytes,
// least significant first), rounding to nearest-even with `roundingMode` 0,
// truncating with 1, towards +infinity with 2 and towards -infinity with 3.
// Raises EStringToFloat for malformed text.
bool StringToFloat(const std::string& text, uint8_t* bytes, const TIEEEFormat& format,
                   bool flushDenormals = false, int roundingMode = 0);

// The pattern as exact binary text ("0b1.1p-2"), "Inf", "QNaN", "SNaN", "0",
// or the packed BCD form "0p..." for an 80-bit pattern with a zero exponent.
std::string FloatToText(const uint8_t* bytes, const TIEEEFormat& format);
