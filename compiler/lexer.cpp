/*
 * Turns the source held in the compile context into tokens, one per call. OstirNextToken skips
 * blanks and comments, reports each line end as tkNEWLINE, and hands strings, numbers, words and
 * inline-assembly lines to their own readers. Each reader leaves the token kind and its value in
 * the context, in Text, StringValue, IntValue or FloatValue. Position is a 1-based index into
 * Source, and Line and Column are kept in step with it. OstirBuildKeywordTable must fill Keywords
 * and KeywordNames before any word is read.
 */
#include "compiler/lexer.h"

#include <charconv>
#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "compiler/messages.h"

namespace {

bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsWordChar(int c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Byte at a 1-based position, or -1 outside the text.
int At(const TOstirCompileContext& context, int32_t position) {
  if (position < 1 || position > context.Length) return -1;
  return static_cast<unsigned char>(context.Source[position - 1]);
}

// This only moves Position and Column; callers that pass a line break update Line themselves.
void Advance(TOstirCompileContext& context, int32_t count = 1) {
  context.Position += count;
  context.Column += count;
}

// At a LF or CR: consumes it and its partner of a LF CR or CR LF pair and
// moves to the next line.
void ConsumeLineBreak(TOstirCompileContext& context) {
  const int c = At(context, context.Position);
  const int partner = c == 10 ? 13 : 10;
  ++context.Position;
  if (At(context, context.Position) == partner) ++context.Position;
  ++context.Line;
  context.Column = 0;
}

bool AtLineBreak(const TOstirCompileContext& context) {
  const int c = At(context, context.Position);
  return c == 10 || c == 13;
}

bool AtTextEnd(const TOstirCompileContext& context) {
  const int c = At(context, context.Position);
  // At gives -1 past the end and 0 for a NUL byte, so both count as the end of the text.
  return c <= 0;
}

// The rest of the line as one inline-assembly token; its line break goes
// with it.
void ReadAsmLine(TOstirCompileContext& context) {
  const int32_t start = context.Position;
  while (!AtTextEnd(context) && !AtLineBreak(context)) Advance(context);
  // Text holds the line without its line break.
  context.Text.assign(context.Source.substr(start - 1, context.Position - start));
  if (AtLineBreak(context)) ConsumeLineBreak(context);
  context.Token = tkASM;
}

void ReadString(TOstirCompileContext& context) {
  const int32_t startLine = context.Line;
  // Skips the opening quote.
  Advance(context);
  std::string value;
  for (;;) {
    // A string left open names the line it began on, where the fault is.
    if (AtTextEnd(context)) OstirSyntaxError(context, "Unterminated string", startLine, context.TokenColumn);
    const int c = At(context, context.Position);
    if (c == '"') {
      Advance(context);
      break;
    }
    if (c == 10 || c == 13) {
      // Line breaks are part of the string, and still count as lines so
      // that later messages name the right one.
      const int32_t before = context.Position;
      ConsumeLineBreak(context);
      // The break bytes go into the string as written, both halves of a CR LF pair included.
      value.append(context.Source.substr(before - 1, context.Position - before));
      continue;
    }
    if (c != '\\') {
      value.push_back(static_cast<char>(c));
      Advance(context);
      continue;
    }
    Advance(context);
    if (AtTextEnd(context)) OstirSyntaxError(context, "Unterminated string", startLine, context.TokenColumn);
    const int e = At(context, context.Position);
    switch (e) {
      // These escapes map to control codes 7 to 13.
      case 'a': value.push_back(7); Advance(context); break;
      case 'b': value.push_back(8); Advance(context); break;
      case 't': value.push_back(9); Advance(context); break;
      case 'n': value.push_back(10); Advance(context); break;
      case 'v': value.push_back(11); Advance(context); break;
      case 'f': value.push_back(12); Advance(context); break;
      case 'r': value.push_back(13); Advance(context); break;
      case '\\': case '"': case '\'': case '?':
        value.push_back(static_cast<char>(e));
        Advance(context);
        break;
      // Exactly two hex digits must follow the x, so \x41 gives 0x41. Position is still on the x,
      // which is why the digits are read at +1 and +2 and the cursor then moves by 3.
      case 'x': {
        const int h1 = At(context, context.Position + 1);
        const int h2 = At(context, context.Position + 2);
        if (h1 <= 0 || h2 <= 0 || OstirHexDigitValue(static_cast<char>(h1)) < 0 ||
            OstirHexDigitValue(static_cast<char>(h2)) < 0)
          OstirErrorAtLexer(context, "Unrecognized string escape sequence");
        value.push_back(static_cast<char>(OstirHexDigitValue(static_cast<char>(h1)) * 16 +
                                          OstirHexDigitValue(static_cast<char>(h2))));
        Advance(context, 3);
        break;
      }
      default: {
        // An octal escape reads any number of octal digits and keeps the low 8 bits at each step.
        // \101 gives 65, and \777 gives 511 & 0xFF = 255.
        if (e < '0' || e > '7') OstirErrorAtLexer(context, "Unrecognized string escape sequence");
        unsigned octal = 0;
        while (At(context, context.Position) >= '0' && At(context, context.Position) <= '7') {
          octal = (octal * 8 + static_cast<unsigned>(At(context, context.Position) - '0')) & 0xFF;
          Advance(context);
        }
        value.push_back(static_cast<char>(octal));
        break;
      }
    }
  }
  context.StringValue = std::move(value);
  context.Token = tkSTRING;
}

// Digits after a 0x, 0o or 0b prefix, in 64 bits; a value that needs more
// bits is refused rather than silently cut.
void ReadPrefixedNumber(TOstirCompileContext& context, unsigned bitsPerDigit) {
  // Skips the two-character prefix.
  Advance(context, 2);
  uint64_t value = 0;
  int digits = 0;
  for (;;) {
    const int c = At(context, context.Position);
    if (c <= 0) break;
    const int v = OstirHexDigitValue(static_cast<char>(c));
    // A digit at or above the radix ends the literal: an 8 in octal, or a 2 or any letter in
    // binary.
    if (v < 0 || v >= (1 << bitsPerDigit)) break;
    // The test runs before the shift: if any of the top bitsPerDigit bits is already set, shifting
    // would push it out.
    if (value >> (64 - bitsPerDigit)) OstirErrorAtLexer(context, "Invalid number literal");
    value = (value << bitsPerDigit) | static_cast<uint64_t>(v);
    ++digits;
    Advance(context);
  }
  if (digits == 0) OstirErrorAtLexer(context, "Invalid number literal");
  // Values above the int64 range come out negative, so 0xFFFFFFFFFFFFFFFF becomes -1.
  context.IntValue = static_cast<int64_t>(value);
  context.Token = tkINT;
}

void ReadNumber(TOstirCompileContext& context) {
  const int c = At(context, context.Position);
  const int next = At(context, context.Position + 1);
  // Only lowercase prefixes are recognized; "0X1" reads as 0 followed by a word.
  if (c == '0' && next == 'x') return ReadPrefixedNumber(context, 4);
  if (c == '0' && next == 'o') return ReadPrefixedNumber(context, 3);
  if (c == '0' && next == 'b') return ReadPrefixedNumber(context, 1);

  const int32_t start = context.Position;
  while (IsDigit(At(context, context.Position))) Advance(context);
  bool floating = false;
  bool exponentAllowed = true;
  // Any dot after the digits makes the literal floating. The dot is consumed only before a digit,
  // an exponent letter, or an ASCII non-letter other than a second dot. So "1.5" and "1. " take
  // the dot, while in "1..2" and "1.x" the dot is left for the next token and no exponent is read.
  if (At(context, context.Position) == '.') {
    floating = true;
    const int after = At(context, context.Position + 1);
    const bool takesDot = after >= 0 && (IsDigit(after) || after == 'E' || after == 'e' ||
                                         (after < 128 && after != '.' && !IsLetter(after)));
    if (takesDot) {
      Advance(context);
      while (IsDigit(At(context, context.Position))) Advance(context);
    } else {
      exponentAllowed = false;
    }
  }
  if (exponentAllowed && (At(context, context.Position) == 'E' || At(context, context.Position) == 'e')) {
    floating = true;
    Advance(context);
    if (At(context, context.Position) == '+' || At(context, context.Position) == '-') Advance(context);
    // An exponent letter must be followed by at least one digit.
    if (!IsDigit(At(context, context.Position))) OstirErrorAtLexer(context, "Invalid number literal");
    while (IsDigit(At(context, context.Position))) Advance(context);
  }
  const std::string_view text = context.Source.substr(start - 1, context.Position - start);
  if (!floating) {
    int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Unlike the prefixed forms, a decimal integer above the int64 range is an error, for example
    // 9223372036854775808.
    if (result.ec != std::errc()) OstirErrorAtLexer(context, "Invalid number literal");
    context.IntValue = value;
    context.Token = tkINT;
    return;
  }
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // strtod_l in the C locale always reads '.' as the decimal point. It turns 1e-400 into zero or a
  // subnormal and 1e400 into infinity, which is then rejected.
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for a double is zero or a subnormal; too large is an error.
    const std::string copy(text);
    locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    if (!cLocale) throw std::bad_alloc();
    value = strtod_l(copy.c_str(), nullptr, cLocale);
    freelocale(cLocale);
    if (std::isinf(value)) OstirErrorAtLexer(context, "Invalid number literal");
  } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    OstirErrorAtLexer(context, "Invalid number literal");
  }
  context.FloatValue = value;
  context.Token = tkDOUBLE;
  // An f or F suffix makes a float token from the same double value; a d or D suffix is just
  // consumed.
  const int suffix = At(context, context.Position);
  if (suffix == 'f' || suffix == 'F') {
    context.Token = tkFLOAT;
    Advance(context);
  } else if (suffix == 'd' || suffix == 'D') {
    Advance(context);
  }
}

void ReadWord(TOstirCompileContext& context) {
  const int32_t start = context.Position;
  int32_t end = start;
  while (IsWordChar(At(context, end))) ++end;
  // Keywords are looked up in lower case and identifiers are stored in upper case, so matching
  // ignores case: "end" and "END" both give tkEND, and "Foo" becomes "FOO".
  std::string word(context.Source.substr(start - 1, end - start));
  std::string lower = word;
  for (char& ch : lower) ch = Lower(ch);
  const auto keyword = context.Keywords.find(lower);
  if (keyword == context.Keywords.end()) {
    for (char& ch : word) ch = Upper(ch);
    context.Text = std::move(word);
    context.Token = tkIDENT;
    Advance(context, end - start);
    return;
  }
  const TTokenKind kind = keyword->second;
  // The keyword's name has the same length as the word that matched it, so this advances past the
  // whole word.
  Advance(context, static_cast<int32_t>(context.KeywordNames[kind].size()));
  switch (kind) {
    // true is stored as -1, with all bits set, and false as 0.
    case tkTRUE:
      context.Token = tkBOOL;
      context.IntValue = -1;
      break;
    case tkFALSE:
      context.Token = tkBOOL;
      context.IntValue = 0;
      break;
    case tkASM: {
      // The byte after "asm" is passed over unread, normally the blank. When
      // it is a line break the next line becomes the text; it still counts
      // as a line, unless it is half of a pair whose other half ends the text.
      const int skipped = At(context, context.Position);
      if (!AtTextEnd(context)) Advance(context);
      const int after = At(context, context.Position);
      const bool pairHalf = (skipped == 13 && after == 10) || (skipped == 10 && after == 13);
      if ((skipped == 10 || skipped == 13) && !pairHalf) {
        ++context.Line;
        context.Column = 0;
      }
      ReadAsmLine(context);
      break;
    }
    default:
      context.Token = kind;
      break;
  }
}

}  // namespace

// Gives 0 to 15 for a hex digit and -1 for anything else; callers narrow it to the radix they
// accept.
int OstirHexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void OstirBuildKeywordTable(TOstirCompileContext& context) {
  static constexpr std::pair<TTokenKind, const char*> kKeywords[] = {
      {tkEND, "end"}, {tkTYPE, "type"}, {tkSTRUCT, "struct"}, {tkVARIABLE, "variable"},
      {tkINSTANCE, "instance"}, {tkCONSTANT, "constant"}, {tkAS, "as"}, {tkFOR, "for"},
      {tkDOWN, "down"}, {tkTO, "to"}, {tkSTEP, "step"}, {tkFUNCTION, "function"},
      {tkPROCEDURE, "procedure"}, {tkCODE, "code"}, {tkIF, "if"}, {tkTHEN, "then"},
      {tkELSE, "else"}, {tkWHILE, "while"}, {tkDO, "do"}, {tkREPEAT, "repeat"},
      {tkUNTIL, "until"}, {tkBREAK, "break"}, {tkCONTINUE, "continue"}, {tkPOINTER, "pointer"},
      {tkARRAY, "array"}, {tkOF, "of"}, {tkFALSE, "false"}, {tkTRUE, "true"},
      {tkNULL, "null"}, {tkAND, "and"}, {tkOR, "or"}, {tkXOR, "xor"},
      {tkNOT, "not"}, {tkSHL, "shl"}, {tkSAR, "sar"}, {tkSHR, "shr"},
      {tkASM, "asm"}, {tkEXTERNAL, "external"}, {tkEXIT, "exit"}, {tkARCTAN, "arctan"},
      {tkARCTAN2, "arctan2"}, {tkTAN, "tan"}, {tkSIN, "sin"}, {tkCOS, "cos"},
      {tkSQRT, "sqrt"}, {tkSQR, "sqr"}, {tkSIZEOF, "sizeof"}, {tkEXP, "exp"},
      {tkLN, "ln"}, {tkFRAC, "frac"}, {tkABS, "abs"}, {tkTRUNC, "trunc"},
      {tkROUND, "round"}, {tkCEIL, "ceil"}, {tkFLOOR, "floor"}, {tkMOD, "mod"}};
  // Both tables are cleared before refilling, so building them again gives the same result.
  // KeywordNames is indexed by token kind and Keywords maps the lowercase word to its kind.
  for (auto& name : context.KeywordNames) name.clear();
  context.Keywords.clear();
  for (const auto& [kind, word] : kKeywords) {
    context.KeywordNames[kind] = word;
    context.Keywords.emplace(word, kind);
  }
}

void OstirNextToken(TOstirCompileContext& context) {
  // Starting from tkEOF means the end of text or a NUL byte reports end of file.
  context.Token = tkEOF;
  while (context.Position <= context.Length) {
    // The token's start is recorded on every pass, so after blanks and comments are skipped it
    // points at the real token.
    context.TokenLine = context.Line;
    context.TokenColumn = context.Column;
    context.TokenPosition = context.Position;
    const int c = At(context, context.Position);
    const int next = At(context, context.Position + 1);
    if (c == 0) return;
    if (c == 10 || c == 13) {
      ConsumeLineBreak(context);
      context.Token = tkNEWLINE;
      return;
    }
    // Every byte up to 32, tabs and spaces included, is a blank.
    if (c <= 32) {
      Advance(context);
      continue;
    }
    if (c == '{' || (c == '/' && next == '*')) {
      const bool braces = c == '{';
      Advance(context, braces ? 1 : 2);
      for (;;) {
        const int d = At(context, context.Position);
        if (d <= 0) break;
        if (d == 10 || d == 13) {
          ConsumeLineBreak(context);
          continue;
        }
        if (braces && d == '}') {
          Advance(context);
          break;
        }
        if (!braces && d == '*' && At(context, context.Position + 1) == '/') {
          Advance(context, 2);
          break;
        }
        Advance(context);
      }
      continue;
    }
    // Line comments begin with //, #, ' or ; and end as a tkNEWLINE. A comment that runs to the
    // end of the text still advances Line.
    if ((c == '/' && next == '/') || c == '#' || c == '\'' || c == ';') {
      while (!AtTextEnd(context) && !AtLineBreak(context)) Advance(context);
      if (AtLineBreak(context)) {
        ConsumeLineBreak(context);
      } else {
        ++context.Line;
        context.Column = 0;
      }
      context.Token = tkNEWLINE;
      return;
    }
    // A ! opens an inline-assembly line just as the asm keyword does.
    if (c == '!') {
      Advance(context);
      ReadAsmLine(context);
      return;
    }
    if (c == '"') return ReadString(context);
    if (IsDigit(c)) return ReadNumber(context);
    if (IsLetter(c)) return ReadWord(context);

    TTokenKind kind = tkNONE;
    int32_t length = 1;
    switch (c) {
      case '(': kind = tkLPAR; break;
      case ')': kind = tkRPAR; break;
      case '[': kind = tkLBRA; break;
      case ']': kind = tkRBRA; break;
      case '*':
        kind = next == '*' ? tkPOWER : tkMUL;
        length = next == '*' ? 2 : 1;
        break;
      case '/': kind = tkDIV; break;
      // % gives the same token kind as the keyword mod.
      case '%': kind = tkMOD; break;
      case '+': kind = tkPLUS; break;
      case '-': kind = tkMINUS; break;
      case ':': kind = tkCOLON; break;
      case '.': kind = tkDOT; break;
      case ',': kind = tkCOMMA; break;
      case '@': kind = tkAT; break;
      case '^': kind = tkFROM; break;
      case '?': kind = tkQUESTION; break;
      case '=': kind = tkEQ; break;
      case '<':
        // <> is not-equal, and <= and >= are read as single two-character tokens.
        kind = next == '=' ? tkLTEQ : next == '>' ? tkNEQ : tkLT;
        length = (next == '=' || next == '>') ? 2 : 1;
        break;
      case '>':
        kind = next == '=' ? tkGTEQ : tkGT;
        length = next == '=' ? 2 : 1;
        break;
      default:
        // Any other byte, including every byte of 128 or above, is an invalid token.
        OstirErrorAtLexer(context, "Invalid token");
    }
    Advance(context, length);
    context.Token = kind;
    return;
  }
}

void OstirSkipLineEnds(TOstirCompileContext& context) {
  while (context.Token == tkNEWLINE) OstirNextToken(context);
}

// A statement may end at a newline or at the end of the file. The newline is consumed, but end of
// file is left in place for the caller to see.
void OstirExpectLineEnd(TOstirCompileContext& context) {
  if (context.Token == tkNEWLINE) {
    OstirNextToken(context);
    return;
  }
  if (context.Token != tkEOF) OstirErrorAtToken(context, "Newline expected");
}
