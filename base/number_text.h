#pragma once

#include <cstdint>
#include <string>

// Decimal, hexadecimal and dotted-quad number texts.

std::string IntToStr64(int64_t value);
// Optional spaces, an optional sign and decimal digits; anything else, or a
// value outside 64 bits, gives 0.
int64_t StrToInt64Value(const std::string& s);
// A decimal floating-point text (surrounding spaces allowed); invalid text
// gives 0.
long double StrToFloatValue(const std::string& s);
// Whole numbers as IntToStr64; everything else in scientific notation with
// one digit before the point, 17 after it, "E" and a signed four-digit
// exponent.
std::string FloatToStrValue(long double value);

// Upper-case hexadecimal digits without leading zeros; 0 gives "".
std::string Int64ToHexText(int64_t value);
std::string ByteToHexText(uint8_t value);
std::string WordToHexText(uint16_t value);
std::string DWordToHexText(uint32_t value);
// Most significant digit first; a character that is not a hexadecimal digit
// counts as the digit 0. The low bits of the result are kept.
int64_t HexTextToInt64(const std::string& s);
uint8_t HexTextToByte(const std::string& s);
uint16_t HexTextToWord(const std::string& s);
uint32_t HexTextToDWord(const std::string& s);

// "a.b.c.d" with each part 0..255: a in bits 0..7 up to d in bits 24..31.
// An empty or invalid part gives 0; text from a fourth "." on is ignored.
uint32_t DottedQuadToInt(const std::string& s);
std::string IntToDottedQuad(uint32_t value);
