#include "assembler/float_literal.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Working significand: 768 bits, limb 0 most significant. A value is
// 0.M × 2^Exponent, so a normalised mantissa has its top bit set.
constexpr int Limbs = 24;
constexpr int MantissaBitCount = Limbs * 32;
constexpr int MaxDecimalDigits = 208;
// Decimal powers up to this are converted exactly; 10^20000 is already far
// beyond the range of every format up to 128 bits.
constexpr int64_t ExactPowerLimit = 20000;
using TMantissa = std::array<uint32_t, Limbs>;

struct TWorkFloat {
  TMantissa Mantissa{};
  int64_t Exponent = 0;
};

bool GetBit(const TMantissa& m, int64_t position) {
  if (position < 0 || position >= MantissaBitCount) return false;
  return (m[position / 32] >> (31 - position % 32)) & 1;
}

void SetBit(TMantissa& m, int64_t position) { m[position / 32] |= 1u << (31 - position % 32); }

bool IsZero(const TMantissa& m) {
  return std::all_of(m.begin(), m.end(), [](uint32_t w) { return w == 0; });
}

// Shifts towards the low end; bits that fall off are kept as a sticky bit in
// the lowest position, so a later rounding still sees that the value was
// above an exact tie.
void ShiftRight(TMantissa& m, int64_t count) {
  if (count <= 0) return;
  bool sticky = false;
  if (count >= MantissaBitCount) {
    sticky = !IsZero(m);
    m.fill(0);
  } else {
    for (int64_t i = MantissaBitCount - count; i < MantissaBitCount && !sticky; ++i) sticky = GetBit(m, i);
    const int words = static_cast<int>(count / 32), bits = static_cast<int>(count % 32);
    for (int i = Limbs - 1; i >= 0; --i) {
      const int src = i - words;
      const uint32_t cur = src >= 0 ? m[src] : 0;
      const uint32_t prev = src - 1 >= 0 ? m[src - 1] : 0;
      m[i] = bits == 0 ? cur : (cur >> bits) | (prev << (32 - bits));
    }
  }
  if (sticky) m[Limbs - 1] |= 1;
}

// Keeps the bits above `position` (counted from the top) and rounds.
void RoundAt(TMantissa& m, int position, int roundingMode, bool negative) {
  bool firstDropped = GetBit(m, position);
  bool laterDropped = false;
  for (int i = position + 1; i < MantissaBitCount && !laterDropped; ++i) laterDropped = GetBit(m, i);
  const bool lastKept = position > 0 && GetBit(m, position - 1);
  bool increment = false;
  switch (roundingMode) {
    case 0: increment = firstDropped && (laterDropped || lastKept); break;
    case 2: increment = !negative && (firstDropped || laterDropped); break;
    case 3: increment = negative && (firstDropped || laterDropped); break;
    default: break;
  }
  for (int i = position; i < MantissaBitCount; ++i) m[i / 32] &= ~(1u << (31 - i % 32));
  if (!increment || position == 0) return;
  const int last = position - 1;
  uint64_t carry = 1u << (31 - last % 32);
  for (int i = last / 32; i >= 0 && carry != 0; --i) {
    const uint64_t sum = static_cast<uint64_t>(m[i]) + carry;
    m[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
}

// Top 768 bits of the product of two normalised mantissas, normalised
// again, with a sticky lowest bit for what was cut off; returns the exponent
// adjustment (0 or -1).
int Multiply(TMantissa& a, const TMantissa& b) {
  std::array<uint32_t, 2 * Limbs> product{};
  for (int i = Limbs - 1; i >= 0; --i) {
    uint64_t carry = 0;
    for (int j = Limbs - 1; j >= 0; --j) {
      const uint64_t cur = static_cast<uint64_t>(a[i]) * b[j] + product[i + j + 1] + carry;
      product[i + j + 1] = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    product[i] = static_cast<uint32_t>(carry);
  }
  bool sticky = std::any_of(product.begin() + Limbs + 1, product.end(), [](uint32_t w) { return w != 0; });
  std::copy(product.begin(), product.begin() + Limbs, a.begin());
  int adjustment = 0;
  if ((a[0] >> 31) == 0) {
    for (int i = 0; i < Limbs; ++i) a[i] = (a[i] << 1) | (i + 1 < Limbs ? a[i + 1] >> 31 : product[Limbs] >> 31);
    sticky = sticky || (product[Limbs] & 0x7FFFFFFFu) != 0;
    adjustment = -1;
  } else {
    sticky = sticky || product[Limbs] != 0;
  }
  if (sticky) a[Limbs - 1] |= 1;
  return adjustment;
}

// Scales 0.M x 2^exponent by 10^power with a multiplier squared for every bit
// of the power. Each product is cut to 768 bits, so this serves only powers
// too large for the exact path, where no format can tell the difference.
void ScaleByPowerOfTen(TWorkFloat& f, int64_t power) {
  TMantissa multiplier{};
  int64_t multiplierExponent;
  if (power < 0) {
    multiplier.fill(0xCCCCCCCCu);
    multiplier[Limbs - 1] = 0xCCCCCCCDu;
    multiplierExponent = -3;
    power = -power;
  } else {
    multiplier[0] = 0xA0000000u;
    multiplierExponent = 4;
  }
  while (power != 0) {
    if (power & 1) f.Exponent += multiplierExponent + Multiply(f.Mantissa, multiplier);
    power >>= 1;
    if (power != 0) {
      const TMantissa copy = multiplier;
      multiplierExponent = 2 * multiplierExponent + Multiply(multiplier, copy);
    }
  }
}

[[noreturn]] void InvalidCharacter(const std::string& text, char c) {
  throw EStringToFloat("Invalid character in floating-point constant " + text + ": '" + std::string(1, c) + "'");
}

bool IsWordCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' ||
         c == '@' || c == '.';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// Decimal exponent text after "e" or "p": optional sign, digits, clamped.
int64_t ReadExponent(const std::string& text, size_t& p, int64_t limit) {
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  int64_t value = 0;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c < '0' || c > '9') InvalidCharacter(text, c);
    if (value < limit) value = std::min(limit, value * 10 + (c - '0'));
  }
  return negative ? -value : value;
}

TWorkFloat ReadBinaryRadix(const std::string& text, size_t p, int bitsPerDigit) {
  TWorkFloat f;
  int64_t stored = 0;       // significant bits placed so far
  int64_t exponent = 0;     // binary exponent of the point relative to the stored bits
  bool seenPoint = false, seenSignificant = false, sticky = false;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '.') {
      if (seenPoint) throw EStringToFloat("Too many periods in floating-point constant");
      seenPoint = true;
      continue;
    }
    if (c == 'p' || c == 'P') {
      ++p;
      exponent += ReadExponent(text, p, 20000);
      break;
    }
    const int digit = DigitValue(c);
    if (digit >= (1 << bitsPerDigit)) InvalidCharacter(text, c);
    if (!seenSignificant && digit == 0) {
      if (seenPoint) exponent -= bitsPerDigit;
      continue;
    }
    if (!seenSignificant) {
      seenSignificant = true;
      // Leading zero bits of the first digit belong to no stored bit.
      int length = 0;
      while ((digit >> length) != 0) ++length;
      exponent += length - bitsPerDigit;
    }
    for (int bit = bitsPerDigit - 1; bit >= 0; --bit) {
      const bool one = (digit >> bit) & 1;
      if (!one && stored == 0) continue;
      if (stored < MantissaBitCount) {
        if (one) SetBit(f.Mantissa, stored);
      } else {
        sticky = sticky || one;
      }
      ++stored;
    }
    if (!seenPoint) exponent += bitsPerDigit;
  }
  if (sticky) f.Mantissa[Limbs - 1] |= 1;
  f.Exponent = exponent;
  return f;
}

// A little-endian unsigned big integer for the exact decimal conversion.
class TBigUnsigned {
 public:
  void MultiplyAdd(uint32_t factor, uint32_t addend) {
    uint64_t carry = addend;
    for (uint32_t& w : Words) {
      const uint64_t cur = static_cast<uint64_t>(w) * factor + carry;
      w = static_cast<uint32_t>(cur);
      carry = cur >> 32;
    }
    if (carry != 0) Words.push_back(static_cast<uint32_t>(carry));
  }

  // Divides in place and returns the remainder.
  uint32_t Divide(uint32_t divisor) {
    uint64_t rest = 0;
    for (size_t i = Words.size(); i-- > 0;) {
      const uint64_t cur = (rest << 32) | Words[i];
      Words[i] = static_cast<uint32_t>(cur / divisor);
      rest = cur % divisor;
    }
    while (!Words.empty() && Words.back() == 0) Words.pop_back();
    return static_cast<uint32_t>(rest);
  }

  void ShiftLeft(int64_t bits) {
    if (Words.empty() || bits <= 0) return;
    const size_t words = static_cast<size_t>(bits / 32);
    const int rest = static_cast<int>(bits % 32);
    Words.insert(Words.begin(), words, 0);
    if (rest != 0) {
      uint32_t carry = 0;
      for (size_t i = words; i < Words.size(); ++i) {
        const uint32_t w = Words[i];
        Words[i] = (w << rest) | carry;
        carry = w >> (32 - rest);
      }
      if (carry != 0) Words.push_back(carry);
    }
  }

  int64_t BitLength() const {
    if (Words.empty()) return 0;
    return static_cast<int64_t>(Words.size() - 1) * 32 + 32 - __builtin_clz(Words.back());
  }

  bool Bit(int64_t index) const {
    return index >= 0 && static_cast<size_t>(index / 32) < Words.size() && ((Words[index / 32] >> (index % 32)) & 1);
  }

  // The top 768 bits as a mantissa; any one bit below them sets the lowest bit.
  TMantissa TopBits(int64_t length, bool sticky) const {
    TMantissa m{};
    for (int i = 0; i < MantissaBitCount; ++i)
      if (Bit(length - 1 - i)) SetBit(m, i);
    for (int64_t i = length - 1 - MantissaBitCount; i >= 0 && !sticky; --i) sticky = Bit(i);
    if (sticky) m[Limbs - 1] |= 1;
    return m;
  }

 private:
  std::vector<uint32_t> Words;
};

constexpr uint32_t Power5Of13 = 1220703125u;

uint32_t Power5(int k) {
  uint32_t p = 1;
  while (k-- > 0) p *= 5;
  return p;
}

TWorkFloat ReadDecimal(const std::string& text, size_t p) {
  std::vector<uint8_t> digits;
  int64_t power = 0;
  bool seenPoint = false, dropped = false;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '.') {
      if (seenPoint) throw EStringToFloat("Too many periods in floating-point constant");
      seenPoint = true;
      continue;
    }
    if (c == 'e' || c == 'E') {
      ++p;
      power += ReadExponent(text, p, 5000);
      break;
    }
    if (c < '0' || c > '9') InvalidCharacter(text, c);
    if (digits.empty() && c == '0') {
      if (seenPoint) --power;
      continue;
    }
    if (digits.size() < MaxDecimalDigits) {
      digits.push_back(static_cast<uint8_t>(c - '0'));
    } else {
      dropped = dropped || c != '0';
    }
    if (!seenPoint) ++power;
  }
  TWorkFloat f;
  if (digits.empty()) return f;
  // value = D × 10^E with D the stored digits as an integer. Both directions
  // are done exactly on a big integer (10^E = 5^E × 2^E), so every literal,
  // ties included, rounds correctly; only the sticky bit remembers what lies
  // below the 768 kept bits.
  TBigUnsigned n;
  for (uint8_t d : digits) n.MultiplyAdd(10, d);
  const int64_t e = power - static_cast<int64_t>(digits.size());
  int64_t binaryExponent;
  bool sticky = dropped;
  if (e > ExactPowerLimit || e < -ExactPowerLimit) {
    // Only a literal with that many digits gets here; the exact path would
    // take time quadratic in its length.
    const int64_t length = n.BitLength();
    f.Mantissa = n.TopBits(length, sticky);
    f.Exponent = length;
    ScaleByPowerOfTen(f, e);
    return f;
  }
  if (e >= 0) {
    for (int64_t k = e; k > 0; k -= 13) n.MultiplyAdd(k >= 13 ? Power5Of13 : Power5(static_cast<int>(k)), 0);
    binaryExponent = e;
  } else {
    const int64_t k = -e;
    // Enough extra bits that the quotient keeps more than the 768 mantissa bits.
    const int64_t shift = std::max<int64_t>(0, MantissaBitCount + 40 + (k * 2322) / 1000 - n.BitLength());
    n.ShiftLeft(shift);
    for (int64_t r = k; r > 0; r -= 13) sticky = n.Divide(r >= 13 ? Power5Of13 : Power5(static_cast<int>(r))) != 0 || sticky;
    binaryExponent = -shift - k;
  }
  const int64_t length = n.BitLength();
  f.Mantissa = n.TopBits(length, sticky);
  f.Exponent = length + binaryExponent;
  return f;
}

void WriteBytes(const TMantissa& m, uint8_t* bytes, int byteCount) {
  const int total = byteCount * 8;
  for (int i = 0; i < byteCount; ++i) {
    uint8_t b = 0;
    for (int bit = 0; bit < 8; ++bit) b = static_cast<uint8_t>((b << 1) | GetBit(m, total - 8 * i - 8 + bit));
    bytes[i] = b;
  }
}

// Writes `value` into the bits [first, first + width) counted from the top.
void PutField(TMantissa& m, int first, int width, uint64_t value) {
  for (int i = 0; i < width; ++i) {
    const int position = first + width - 1 - i;
    m[position / 32] &= ~(1u << (31 - position % 32));
    if ((value >> i) & 1) SetBit(m, position);
  }
}

void PackBCD(const std::string& text, size_t p, bool negative, uint8_t* bytes, const TIEEEFormat& format) {
  if (format.ByteCount != 10 || format.ExplicitOne != 1) throw EStringToFloat("Packed BCD requires an 80-bit format");
  std::string digits;
  for (; p < text.size(); ++p) {
    if (text[p] < '0' || text[p] > '9')
      throw EStringToFloat("Invalid character in packed BCD constant " + text + ": '" + std::string(1, text[p]) + "'");
    digits.push_back(text[p]);
  }
  std::fill(bytes, bytes + 10, 0);
  int nibble = 0;
  for (size_t i = digits.size(); i-- > 0 && nibble < 18; ++nibble) {
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    bytes[nibble / 2] |= static_cast<uint8_t>(nibble % 2 == 0 ? d : d << 4);
  }
  bytes[9] = negative ? 0x80 : 0;
}

enum class TSpecial { None, Infinity, QuietNaN, SignallingNaN };

void Pack(TWorkFloat f, TSpecial special, bool negative, uint8_t* bytes, const TIEEEFormat& format, bool flushDenormals,
          int roundingMode) {
  const int64_t expmax = int64_t{1} << (format.ExponentBits - 1);
  const int onePosition = format.ExponentBits + format.ExplicitOne;
  const int endPosition = format.ByteCount * 8;
  const int fractionFirst = onePosition + 1;
  TMantissa& m = f.Mantissa;
  uint64_t field = 0;
  if (special == TSpecial::None && !IsZero(m) && (m[0] >> 31) != 0) {
    const int64_t e = f.Exponent - 1;
    // The largest normal exponent is expmax - 1; anything above overflows to
    // infinity rather than leaving a fraction under an all-ones exponent.
    if (e > expmax - 1) {
      special = TSpecial::Infinity;
    } else if (e >= 2 - expmax) {
      field = static_cast<uint64_t>(e + expmax - 1);
      ShiftRight(m, onePosition);
      RoundAt(m, endPosition, roundingMode, negative);
      if (GetBit(m, onePosition - 1)) {
        ShiftRight(m, 1);
        ++field;
      }
      if (field >= static_cast<uint64_t>(2 * expmax - 1)) {
        special = TSpecial::Infinity;
      } else if (format.ExplicitOne == 0) {
        m[onePosition / 32] &= ~(1u << (31 - onePosition % 32));
      }
    } else {
      ShiftRight(m, onePosition - e - expmax + 2);
      RoundAt(m, endPosition, roundingMode, negative);
      if (GetBit(m, onePosition)) {
        field = 1;
        if (format.ExplicitOne == 0) m[onePosition / 32] &= ~(1u << (31 - onePosition % 32));
      } else if (flushDenormals || IsZero(m)) {
        m.fill(0);
      }
    }
  } else if (special == TSpecial::None) {
    m.fill(0);
  }
  if (special != TSpecial::None) {
    m.fill(0);
    field = static_cast<uint64_t>(2 * expmax - 1);
    if (format.ExplicitOne != 0) SetBit(m, onePosition);
    if (special == TSpecial::QuietNaN) SetBit(m, fractionFirst);
    if (special == TSpecial::SignallingNaN) SetBit(m, endPosition - 1);
  }
  PutField(m, 1, format.ExponentBits, field);
  m[0] = (m[0] & 0x7FFFFFFFu) | (negative ? 0x80000000u : 0);
  WriteBytes(m, bytes, format.ByteCount);
}

bool StartsWithWord(const std::string& text, size_t p, const char* word) {
  const std::string w(word);
  if (text.compare(p, w.size(), w) != 0) return false;
  return p + w.size() >= text.size() || !IsWordCharacter(text[p + w.size()]);
}

}  // namespace

const TIEEEFormat* IEEEFormatOfByteCount(int byteCount) {
  static constexpr const TIEEEFormat* formats[] = {&IEEEFormat8,  &IEEEFormat16,  &IEEEFormat32,  &IEEEFormat64,
                                                   &IEEEFormat80, &IEEEFormat128, &IEEEFormat256, &IEEEFormat512};
  for (const TIEEEFormat* f : formats)
    if (f->ByteCount == byteCount) return f;
  return nullptr;
}

bool StringToFloat(const std::string& text, uint8_t* bytes, const TIEEEFormat& format, bool flushDenormals,
                   int roundingMode) {
  size_t p = 0;
  while (p < text.size() && static_cast<unsigned char>(text[p]) >= 1 && static_cast<unsigned char>(text[p]) <= 32) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  // A special name counts only as a whole word, so "Information" is not infinity.
  TSpecial special = TSpecial::None;
  if (StartsWithWord(text, p, "Inf")) special = TSpecial::Infinity;
  else if (StartsWithWord(text, p, "NaN") || StartsWithWord(text, p, "QNaN")) special = TSpecial::QuietNaN;
  else if (StartsWithWord(text, p, "SNaN")) special = TSpecial::SignallingNaN;
  if (special != TSpecial::None) {
    Pack(TWorkFloat{}, special, negative, bytes, format, flushDenormals, roundingMode);
    return true;
  }
  auto at = [&](size_t i) -> char { return i < text.size() ? text[i] : '\0'; };
  int bitsPerDigit = 0;
  const char c0 = at(p), c1 = at(p + 1);
  if (c0 == '$') {
    bitsPerDigit = 4, p += 1;
  } else if (c0 == '&') {
    bitsPerDigit = 3, p += 1;
  } else if (c0 == '%') {
    bitsPerDigit = 1, p += 1;
  } else if (c0 == '0') {
    switch (c1) {
      case 'x': case 'X': case 'h': case 'H': bitsPerDigit = 4, p += 2; break;
      case 'o': case 'O': case 'q': case 'Q': bitsPerDigit = 3, p += 2; break;
      case 'b': case 'B': case 'y': case 'Y': bitsPerDigit = 1, p += 2; break;
      case 'd': case 'D': case 't': case 'T': p += 2; break;
      case 'p': case 'P':
        PackBCD(text, p + 2, negative, bytes, format);
        return true;
      default: break;
    }
  }
  const TWorkFloat f = bitsPerDigit != 0 ? ReadBinaryRadix(text, p, bitsPerDigit) : ReadDecimal(text, p);
  Pack(f, TSpecial::None, negative, bytes, format, flushDenormals, roundingMode);
  return true;
}

std::string FloatToText(const uint8_t* bytes, const TIEEEFormat& format) {
  const int total = format.ByteCount * 8;
  auto bit = [&](int index) { return (bytes[index / 8] >> (index % 8)) & 1; };  // from the least significant
  std::string text = bit(total - 1) ? "-" : "";
  const int64_t expmax = int64_t{1} << (format.ExponentBits - 1);
  int64_t field = 0;
  for (int i = 0; i < format.ExponentBits; ++i) field |= static_cast<int64_t>(bit(total - 1 - format.ExponentBits + i)) << i;
  // Significand bits, most significant first: the explicit one (if stored), then the fraction.
  const int significandBits = format.MantissaBits + format.ExplicitOne;
  std::vector<int> significand(significandBits);
  for (int i = 0; i < significandBits; ++i) significand[i] = bit(significandBits - 1 - i);
  std::vector<int> fraction(significand.begin() + format.ExplicitOne, significand.end());
  const bool fractionZero = std::none_of(fraction.begin(), fraction.end(), [](int b) { return b != 0; });
  if (field == 2 * expmax - 1) {
    if (fractionZero) return text + "Inf";
    return text + (fraction[0] ? "QNaN" : "SNaN");
  }
  std::vector<int> digits;  // significand bits after the leading one
  int64_t exponent;
  if (field == 0 || (format.ExplicitOne != 0 && significand[0] == 0)) {
    const bool allZero = std::none_of(significand.begin(), significand.end(), [](int b) { return b != 0; });
    if (allZero) return text + "0";
    if (field == 0 && format.ExplicitOne != 0) {
      std::string groups;
      for (int g = significandBits / 4 - 1; g >= 0; --g) {
        const int value = bit(4 * g) | bit(4 * g + 1) << 1 | bit(4 * g + 2) << 2 | bit(4 * g + 3) << 3;
        if (groups.empty() && value == 0) continue;
        groups.push_back(static_cast<char>('0' + value));
      }
      return text + "0p" + groups;
    }
    exponent = (field == 0 ? 2 - expmax : field - expmax + 1);
    const std::vector<int>& source = format.ExplicitOne != 0 ? significand : fraction;
    size_t lead = 0;
    if (format.ExplicitOne != 0) {
      // An unnormal: the stored leading bit is clear, so the value is 0.b1b2... x 2^exponent.
      while (source[lead] == 0) ++lead;
      exponent -= static_cast<int64_t>(lead);
    } else {
      while (source[lead] == 0) ++lead;
      exponent -= static_cast<int64_t>(lead) + 1;
    }
    digits.assign(source.begin() + static_cast<long>(lead) + 1, source.end());
  } else {
    exponent = field - expmax + 1;
    digits = fraction;
  }
  while (!digits.empty() && digits.back() == 0) digits.pop_back();
  text += "0b1.";
  if (digits.empty()) text += "0";
  for (int d : digits) text.push_back(static_cast<char>('0' + d));
  return text + "p" + std::to_string(exponent);
}
