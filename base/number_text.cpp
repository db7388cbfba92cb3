/*
 * Converts between 64-bit integers, long doubles and decimal text, between unsigned values and
 * upper-case hexadecimal text, and between 32-bit values and dotted quads. Parsing trims spaces
 * first and gives 0 instead of failing. Formatting writes whole floating values as integers and
 * all others in one fixed scientific layout.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/text_helpers.h"

std::string IntToStr64(int64_t value) {
  return std::to_string(value);
}

int64_t StrToInt64Value(const std::string& s) {
  const std::string text = Trim(s);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars accepts no leading "+", so it is skipped by hand; "+-5" is refused here, because
  // after the skip from_chars would read it as -5.
  if (first != last && *first == '+') {
    first++;
    if (first != last && *first == '-') {
      return 0;
    }
  }
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, 10);
  // Trailing characters, empty text and out-of-range values all give 0, as "12x" and
  // "99999999999999999999" do.
  return error == std::errc() && end == last ? value : 0;
}

long double StrToFloatValue(const std::string& s) {
  const std::string text = Trim(s);
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') {
    first++;
    if (first != last && *first == '-') {
      return 0;
    }
  }
  long double value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  return error == std::errc() && end == last ? value : 0;
}

std::string FloatToStrValue(long double value) {
  if (std::isnan(value)) {
    return "NAN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-INF" : "INF";
  }
  constexpr long double kInt64Limit = 9223372036854775808.0L;
  // Whole values in [-2^63, 2^63) fit in int64 and print as integers, so 3.0 gives "3" and -0.0
  // gives "0".
  if (value == std::trunc(value) && value >= -kInt64Limit && value < kInt64Limit) {
    return IntToStr64(static_cast<int64_t>(value));
  }
  char buffer[64];
  // The C exponent is rewritten in a fixed four-digit form: 0.5 prints as 5.00000000000000000e-01
  // and becomes 5.00000000000000000E-0001.
  std::snprintf(buffer, sizeof buffer, "%.17Le", value);
  std::string text = buffer;
  const size_t e = text.find('e');
  const int exponent = std::stoi(text.substr(e + 1));
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%04d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text.substr(0, e) + tail;
}

namespace {

std::string HexDigits(uint64_t value, int minimumDigits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Digits are prepended from the lowest nibble up and padded with "0" to minimumDigits;
  // ByteToHexText(10) gives "0A", and zero with no minimum gives "".
  while (value != 0 || static_cast<int>(text.size()) < minimumDigits) {
    text.insert(text.begin(), kDigits[value & 15]);
    value >>= 4;
  }
  return text;
}

uint64_t HexValue(const std::string& s) {
  uint64_t value = 0;
  for (char c : s) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    }
    // Bits shifted past the top are dropped, so a text longer than 16 digits keeps only the value
    // of its last 16.
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace

std::string Int64ToHexText(int64_t value) {
  return HexDigits(static_cast<uint64_t>(value), 0);
}

std::string ByteToHexText(uint8_t value) {
  return HexDigits(value, 2);
}

std::string WordToHexText(uint16_t value) {
  return HexDigits(value, 4);
}

std::string DWordToHexText(uint32_t value) {
  return HexDigits(value, 8);
}

int64_t HexTextToInt64(const std::string& s) {
  return static_cast<int64_t>(HexValue(s));
}

uint8_t HexTextToByte(const std::string& s) {
  return static_cast<uint8_t>(HexValue(s));
}

uint16_t HexTextToWord(const std::string& s) {
  return static_cast<uint16_t>(HexValue(s));
}

uint32_t HexTextToDWord(const std::string& s) {
  return static_cast<uint32_t>(HexValue(s));
}

uint32_t DottedQuadToInt(const std::string& s) {
  uint32_t result = 0;
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    // start passes the end of s only when an earlier part already reached the end, that is, when
    // there are fewer than four parts; "1.2.3" gives 0.
    if (start > s.size()) {
      return 0;
    }
    size_t end = s.find('.', start);
    if (end == std::string::npos) {
      end = s.size();
    }
    const size_t length = end - start;
    // Allowing at most three digits keeps value below 1000 before the 255 check.
    if (length == 0 || length > 3) {
      return 0;
    }
    uint32_t value = 0;
    for (size_t i = start; i < end; ++i) {
      if (s[i] < '0' || s[i] > '9') {
        return 0;
      }
      value = value * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    if (value > 255) {
      return 0;
    }
    result |= value << (8 * part);
    start = end + 1;
  }
  return result;
}

std::string IntToDottedQuad(uint32_t value) {
  // The byte order mirrors DottedQuadToInt; value >> 24 needs no mask because no bits lie above
  // it.
  return std::to_string(value & 255) + "." + std::to_string((value >> 8) & 255) + "." +
         std::to_string((value >> 16) & 255) + "." + std::to_string(value >> 24);
}
