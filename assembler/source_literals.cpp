/*
 * Reads literal values from the character stream: quoted strings into StringValue as bytes or into
 * WideStringValue as UTF-16, and numbers into NumberValue, or into FloatValue when they are
 * floating point. Each reader consumes characters through NextChar and leaves CurrentChar on the
 * first character after the literal. Each reports problems through Owner, and the loops stop once
 * Failed() is true. ReadNumber accepts radix prefixes and suffixes, '_' separators and quoted
 * character constants. Real numbers are rewritten into a normalised text that StringToFloat
 * converts according to the current FloatFormat.
 */
#include "assembler/source_parser.h"
#include "assembler/text_helpers.h"
#include "assembler/unicode_text.h"

namespace {

// Returns -1 for anything that is not a hex digit, which callers use both as the error check and
// as the stop condition.
int HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsOctal(uint8_t c) { return c >= '0' && c <= '7'; }
bool IsDecimal(uint8_t c) { return c >= '0' && c <= '9'; }

void AppendUtf16(std::u16string& target, uint32_t codePoint) {
  // Code points above U+FFFF become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
  // 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00. Values over 0x10FFFF become U+FFFD, and
  // smaller values are stored as one unit.
  if (codePoint >= 0x10000 && codePoint <= 0x10FFFF) {
    codePoint -= 0x10000;
    target += static_cast<char16_t>(0xD800 + (codePoint >> 10));
    target += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
  } else if (codePoint > 0x10FFFF) {
    target += static_cast<char16_t>(0xFFFD);
  } else {
    target += static_cast<char16_t>(codePoint);
  }
}

}  // namespace

// Reads `count` hex digits (or, with upTo, one to `count`); a missing first
// digit, or any missing digit without upTo, records the syntax error.
bool TSourceParser::ReadHexDigits(int count, bool upTo, uint32_t& value) {
  value = 0;
  // With count 4 and upTo set, "\x41g" reads 0x41 and stops at 'g'. Without upTo, the same input
  // records the error. At most 8 digits are read, so the value fits in 32 bits.
  for (int i = 0; i < count; ++i) {
    const int digit = HexDigitValue(CurrentChar);
    if (digit < 0) {
      if (upTo && i > 0) return true;
      Owner.AddError(48);
      return false;
    }
    value = value * 16 + static_cast<uint32_t>(digit);
    NextChar();
  }
  return true;
}

// Literals may run across lines, because a line end arrives as 10 and is stored like any other
// byte. Only the end of text or an error stops the loop early.
void TSourceParser::ReadString() {
  StringValue.clear();
  SkipBlanks();
  if (CurrentChar != '"' && CurrentChar != '\'') {
    Owner.AddError(11);
    return;
  }
  const uint8_t quote = CurrentChar;
  NextChar();
  while (CurrentChar != quote && CurrentChar != 0 && !Failed()) {
    if (CurrentChar != '\\') {
      StringValue += static_cast<char>(CurrentChar);
      NextChar();
      continue;
    }
    const uint8_t e = NextChar();
    // Octal escapes take up to three digits, so "\101" gives 'A' (65). A fourth octal digit right
    // after is an error, and values above 255 keep only the low byte ("\777" gives 0xFF).
    if (IsOctal(e)) {
      uint32_t value = 0;
      for (int i = 0; i < 3 && IsOctal(CurrentChar); ++i) {
        value = value * 8 + (CurrentChar - '0');
        NextChar();
      }
      if (IsOctal(CurrentChar)) {
        Owner.AddError(48);
        return;
      }
      StringValue += static_cast<char>(value & 0xFF);
      continue;
    }
    uint32_t value = 0;
    switch (e) {
      case 'a': StringValue += '\a'; NextChar(); break;
      case 'b': StringValue += '\b'; NextChar(); break;
      case 't': StringValue += '\t'; NextChar(); break;
      case 'n': StringValue += '\n'; NextChar(); break;
      case 'v': StringValue += '\v'; NextChar(); break;
      case 'f': StringValue += '\f'; NextChar(); break;
      case 'r': StringValue += '\r'; NextChar(); break;
      case 'e': StringValue += '\x1B'; NextChar(); break;
      case 'x':
        NextChar();
        // \x takes exactly two hex digits and stores the byte as is.
        if (ReadHexDigits(2, false, value)) StringValue += static_cast<char>(value);
        break;
      case 'u':
      case 'U':
        NextChar();
        if (ReadHexDigits(e == 'u' ? 4 : 8, false, value)) StringValue += EncodeUtf8CodePoint(value);
        break;
      // A backslash at the end of the text adds nothing, and the loop then ends on the 0.
      case 0:
        break;
      default:
        StringValue += static_cast<char>(e);
        NextChar();
        break;
    }
  }
  // The check for Failed comes first, so an earlier error is not followed by a second
  // "Unterminated string".
  if (Failed()) return;
  // An unterminated literal would swallow the rest of the source silently.
  if (CurrentChar != quote) {
    Owner.AddErrorText("Unterminated string");
    return;
  }
  NextChar();
}

void TSourceParser::ReadWideString() {
  WideStringValue.clear();
  SkipBlanks();
  if (CurrentChar != '"' && CurrentChar != '\'') {
    Owner.AddError(11);
    return;
  }
  const uint8_t quote = CurrentChar;
  NextChar();
  // Plain text is UTF-8 and is converted in runs; escapes add their units
  // between the runs.
  std::string run;
  // Each run of plain bytes is converted as UTF-8 before an escape's units are appended, so the
  // output keeps source order.
  auto flush = [&]() {
    WideStringValue += Utf8ToUtf16(run);
    run.clear();
  };
  while (CurrentChar != quote && CurrentChar != 0 && !Failed()) {
    if (CurrentChar != '\\') {
      run += static_cast<char>(CurrentChar);
      NextChar();
      continue;
    }
    flush();
    const uint8_t e = NextChar();
    uint32_t value = 0;
    // Unlike ReadString, up to three octal digits go in as one UTF-16 unit without masking, so
    // "\777" gives 0x01FF.
    if (IsOctal(e)) {
      for (int i = 0; i < 3 && IsOctal(CurrentChar); ++i) {
        value = value * 8 + (CurrentChar - '0');
        NextChar();
      }
      WideStringValue += static_cast<char16_t>(value);
      continue;
    }
    switch (e) {
      case 'a': WideStringValue += u'\a'; NextChar(); break;
      case 'b': WideStringValue += u'\b'; NextChar(); break;
      case 't': WideStringValue += u'\t'; NextChar(); break;
      case 'n': WideStringValue += u'\n'; NextChar(); break;
      case 'v': WideStringValue += u'\v'; NextChar(); break;
      case 'f': WideStringValue += u'\f'; NextChar(); break;
      case 'r': WideStringValue += u'\r'; NextChar(); break;
      case 'e': WideStringValue += u'\x1B'; NextChar(); break;
      case 'x':
        NextChar();
        // \x here takes one to four hex digits and stores them as a single unit.
        if (ReadHexDigits(4, true, value)) WideStringValue += static_cast<char16_t>(value);
        break;
      case 'u':
      case 'U':
        NextChar();
        if (ReadHexDigits(e == 'u' ? 4 : 8, false, value)) AppendUtf16(WideStringValue, value);
        break;
      case 0:
        break;
      default:
        // A plain escaped character joins the UTF-8 run and is converted with the text around it.
        run += static_cast<char>(e);
        NextChar();
        break;
    }
  }
  flush();
  if (Failed()) return;
  if (CurrentChar != quote) {
    Owner.AddErrorText("Unterminated string");
    return;
  }
  NextChar();
}

// True when the current character opens a single-quoted literal that is a
// whole data value by itself: nothing but a separator, the end of the
// statement or DUP follows its closing quote on the line.
bool TSourceParser::QuotedLiteralStandsAlone() const {
  // CurrentChar is the opening quote and LinePos has already moved past it, so LinePos-1 indexes
  // the byte just after the quote. The scan skips escaped characters and works on the raw line
  // without consuming anything. For 'ab', 1 the result is true, and for 'a'+1 it is false.
  if (CurrentChar != '\'') return false;
  const std::string& line = CurrentLine;
  size_t i = LinePos >= 1 ? static_cast<size_t>(LinePos - 1) : line.size();
  while (i < line.size() && line[i] != '\'') i += line[i] == '\\' ? 2 : 1;
  // With no closing quote on the line, the literal is not treated as standing alone.
  if (i >= line.size()) return false;
  ++i;
  while (i < line.size() && static_cast<uint8_t>(line[i]) >= 1 && static_cast<uint8_t>(line[i]) <= 32) ++i;
  if (i >= line.size()) return true;
  const char c = line[i];
  return c == ',' || c == ';' || c == ')' || c == '[' || c == '}' || c == '_' || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

void TSourceParser::ReadNumber() {
  FloatSize = 0;
  NumberIsFloat = false;
  SkipBlanks();
  bool negative = false;
  if (CurrentChar == '+') {
    NextChar();
  } else if (CurrentChar == '-') {
    negative = true;
    NextChar();
  }
  // A quoted character constant packs its bytes first-to-last into an integer, so 'AB' gives
  // 0x41*256+0x42 = 0x4142.
  if (CurrentChar == '\'') {
    ReadString();
    TIntegerValue value = IntegerFromInt64(0);
    for (unsigned char byte : StringValue) {
      value = IntegerAdd(IntegerShl(value, 8), IntegerFromInt64(byte));
    }
    NumberValue = negative ? IntegerNeg(value) : value;
    return;
  }
  if (!IsDecimal(CurrentChar)) return;
  char radix = 0;  // 0 open, 'b' binary, 'd' decimal, 'h' hexadecimal, 'o' octal, 'p' packed BCD
  std::string digits;
  // A leading 0 followed by a radix letter sets the radix (for example 0x1F or 0b101). Otherwise
  // the 0 is kept as an ordinary digit.
  if (CurrentChar == '0') {
    NextChar();
    switch (CurrentChar) {
      case 'B': case 'b': case 'Y': case 'y': radix = 'b'; break;
      case 'D': case 'd': case 'T': case 't': radix = 'd'; break;
      case 'H': case 'h': case 'X': case 'x': radix = 'h'; break;
      case 'O': case 'o': case 'Q': case 'q': radix = 'o'; break;
      case 'P': case 'p': radix = 'p'; break;
      default: digits.push_back('0'); break;
    }
    if (radix != 0) NextChar();
  }
  auto isRadixDigit = [](char r, uint8_t c) {
    switch (r) {
      case 'b': return c == '0' || c == '1';
      case 'o': return IsOctal(c);
      case 'd': case 'p': return IsDecimal(c);
      // With the radix still open, hex digits are collected, so that suffix forms such as "1Fh" or
      // "101b" can be read before their radix is known.
      default: return HexDigitValue(c) >= 0;
    }
  };
  auto collect = [&](char r, std::string& target) {
    // Underscores separate digits and are dropped, so 1_000 gives 1000.
    while (isRadixDigit(r, CurrentChar) || CurrentChar == '_') {
      if (CurrentChar != '_') target += static_cast<char>(CurrentChar);
      NextChar();
    }
  };
  collect(radix, digits);
  // Every float form ends up here. The converter only ever sees a positive number, and a leading
  // minus is applied afterwards by toggling the top bit of the last result byte.
  auto convertFloat = [&](const std::string& text) {
    if (FloatFormat == nullptr) {
      Owner.AddErrorText("Syntax error");
      return;
    }
    try {
      FloatValue = {};
      if (!StringToFloat(text, FloatValue.Bytes, *FloatFormat)) {
        Owner.AddErrorText("Syntax error");
        return;
      }
    } catch (const EStringToFloat& e) {
      Owner.AddErrorText(e.what());
      return;
    }
    FloatValue.Count = FloatFormat->ByteCount;
    FloatSize = FloatFormat->ByteCount;
    NumberIsFloat = true;
    if (negative) FloatValue.Bytes[FloatValue.Count - 1] ^= 0x80;
  };
  // The prefix gives the converter the radix explicitly, and decimal or unprefixed numbers both
  // get "0d".
  const char* prefix = radix == 'h' ? "0x" : radix == 'o' ? "0o" : radix == 'b' ? "0b" : radix == 'p' ? "0p" : "0d";
  // After hex, octal or binary digits, a 'P' starts an exponent whose digits are read as decimal,
  // so 0x1p+3 becomes the text "0x1p+3".
  if ((radix == 0 || radix == 'h' || radix == 'o' || radix == 'b') && (CurrentChar == 'P' || CurrentChar == 'p')) {
    std::string text = std::string(radix == 0 ? "0p" : prefix) + digits + static_cast<char>(CurrentChar);
    if (radix != 0) {
      NextChar();
      if (CurrentChar == '+' || CurrentChar == '-') {
        text += static_cast<char>(CurrentChar);
        NextChar();
      }
      collect('d', text);
    }
    convertFloat(text);
    return;
  }
  // The fraction uses the number's radix, or decimal when none was given. Decimal numbers take an
  // 'E' exponent and the others take a 'P' exponent, so 1.5e3 becomes "0d1.5e3". Packed BCD takes
  // no exponent.
  if (CurrentChar == '.') {
    std::string text = std::string(prefix) + digits + ".";
    NextChar();
    const char fractionRadix = radix == 0 ? 'd' : radix;
    collect(fractionRadix, text);
    const bool decimal = radix == 0 || radix == 'd';
    if (radix != 'p' && ((decimal && (CurrentChar == 'E' || CurrentChar == 'e')) ||
                         (!decimal && (CurrentChar == 'P' || CurrentChar == 'p')))) {
      text += static_cast<char>(CurrentChar);
      NextChar();
      if (CurrentChar == '+' || CurrentChar == '-') {
        text += static_cast<char>(CurrentChar);
        NextChar();
      }
      // Exponent digits are decimal for hex and decimal numbers, and octal or binary for those two
      // radixes.
      collect(radix == 'h' || decimal ? 'd' : fractionRadix, text);
    }
    convertFloat(text);
    return;
  }
  if (radix == 'p') {
    // Packed BCD is accepted only when the current float format is 10 bytes wide.
    if (FloatFormat == nullptr || FloatFormat->ByteCount != 10) {
      Owner.AddErrorText("Packed BCD isn't allowed in this case");
      return;
    }
    convertFloat(std::string("0p") + digits);
    return;
  }
  // Without a prefix, a suffix letter picks the radix: "1Fh" gives 31. Because B and D are
  // themselves hex digits, a trailing b or d is taken off the collected digits, so "101b" gives 5
  // and "12d" gives 12. A number with no suffix is decimal.
  if (radix == 0) {
    switch (CurrentChar) {
      case 'H': case 'h': case 'X': case 'x': radix = 'h'; NextChar(); break;
      case 'O': case 'o': case 'Q': case 'q': radix = 'o'; NextChar(); break;
      case 'T': case 't': radix = 'd'; NextChar(); break;
      case 'Y': case 'y': radix = 'b'; NextChar(); break;
      default:
        if (!digits.empty() && (digits.back() == 'B' || digits.back() == 'b')) {
          radix = 'b';
          digits.pop_back();
        } else if (!digits.empty() && (digits.back() == 'D' || digits.back() == 'd')) {
          radix = 'd';
          digits.pop_back();
        } else {
          radix = 'd';
        }
        break;
    }
  }
  const int base = radix == 'h' ? 16 : radix == 'o' ? 8 : radix == 'b' ? 2 : 10;
  TIntegerValue value = IntegerFromInt64(0);
  const TIntegerValue baseValue = IntegerFromInt64(base);
  for (char c : digits) {
    const int digit = HexDigitValue(static_cast<uint8_t>(c));
    // A digit outside the radix ("1F" without a suffix) is a mistake, not
    // something to skip quietly.
    if (digit < 0 || digit >= base) {
      Owner.AddErrorText("Invalid digit in number");
      return;
    }
    value = IntegerAdd(IntegerMul(value, baseValue), IntegerFromInt64(digit));
  }
  NumberValue = negative ? IntegerNeg(value) : value;
}
