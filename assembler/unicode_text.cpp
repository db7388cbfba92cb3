/*
 * Decodes, measures, edits and converts Unicode text in UTF-8, UTF-16 and code-point-array form.
 * Strict UTF-8 decoding runs a table-driven automaton built at compile time, and the counting,
 * position and read routines all sit on top of it. Conversions out of UTF-8 use a separate lenient
 * decoder that only checks the byte shape. Encoding goes through AppendUtf8Plain,
 * AppendUtf8Replacing or AppendUtf16Replacing, which differ in which values they replace with
 * U+FFFD. String forms take 1-based positions and forward to the 0-based buffer forms.
 */
#include "assembler/unicode_text.h"

#include <algorithm>

#include "assembler/unicode_properties.h"

namespace {

constexpr int32_t ReplacementCharacter = 0xFFFD;

// Byte classes of the UTF-8 automaton.
constexpr uint8_t ClassOf(uint8_t b) {
  // The class number doubles as a right shift of 0xFF in Step, masking the payload bits of a lead
  // byte. For example, class 2 gives mask 0x3F, and classes 10 and 11 give mask 0, since E0 and F0
  // carry no payload.
  if (b < 0x80) return 0;
  if (b < 0x90) return 1;
  if (b < 0xA0) return 9;
  if (b < 0xC0) return 7;
  if (b < 0xC2) return 8;
  if (b < 0xE0) return 2;
  if (b == 0xE0) return 10;
  if (b == 0xED) return 4;
  if (b < 0xF0) return 3;
  if (b == 0xF0) return 11;
  if (b < 0xF4) return 6;
  if (b == 0xF4) return 5;
  return 8;
}

// Transitions is indexed by state plus byte class. States are multiples of 16, so every class 0 to
// 11 fits beside each state.
struct TAutomaton {
  uint8_t Classes[256];
  uint8_t Transitions[256];
  uint8_t LeadLengths[256];
};

// State 0 is both start and accept, and 16 is reject. 32 and 48 await one and two continuation
// bytes. 64, 80, 96 and 128 follow E0, ED, F0 and F4 and admit only the continuation ranges that
// exclude over-long forms, surrogates and values above U+10FFFF. 112 follows F1 to F3.
constexpr TAutomaton MakeAutomaton() {
  TAutomaton a{};
  for (int b = 0; b < 256; ++b) {
    a.Classes[b] = ClassOf(static_cast<uint8_t>(b));
    // LeadLengths gives 1 for ASCII, continuation bytes, C0, C1 and F5 upward, so position walkers
    // always advance at least one byte.
    a.LeadLengths[b] = b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
    // Every entry not set below is 16, so reject is absorbing, and any byte that does not fit the
    // current state rejects.
    a.Transitions[b] = 16;
  }
  auto set = [&a](int from, int cls, int to) { a.Transitions[from + cls] = static_cast<uint8_t>(to); };
  set(0, 0, 0), set(0, 2, 32), set(0, 3, 48), set(0, 4, 80), set(0, 5, 128), set(0, 6, 112), set(0, 10, 64), set(0, 11, 96);
  set(32, 1, 0), set(32, 7, 0), set(32, 9, 0);
  set(48, 1, 32), set(48, 7, 32), set(48, 9, 32);
  set(64, 7, 32);
  set(80, 1, 32), set(80, 9, 32);
  set(96, 7, 48), set(96, 9, 48);
  set(112, 1, 48), set(112, 7, 48), set(112, 9, 48);
  set(128, 1, 48);
  return a;
}

constexpr TAutomaton Automaton = MakeAutomaton();

inline void Step(uint32_t& state, uint32_t& value, uint8_t b) {
  const uint8_t c = Automaton.Classes[b];
  // Example: C3 A9. C3 has class 2, so value = 0x3F & 0xC3 = 0x03 and the state becomes 32. A9 has
  // class 7, so value = 0x29 | 0x03 << 6 = 0xE9 and Transitions[39] = 0, giving U+00E9.
  value = state != 0 ? (b & 0x3Fu) | (value << 6) : (0xFFu >> c) & b;
  state = Automaton.Transitions[state + c];
}

// Runs the automaton from `offset` until a code point completes or fails.
// `end` receives the offset after the last byte examined.
bool DecodeAt(const uint8_t* p, int64_t count, int64_t offset, int32_t& cp, int64_t& end) {
  // Stops at the first accept or reject. If the input ends mid-sequence, the state is neither, so
  // the call reports failure with end equal to count.
  uint32_t state = 0, value = 0;
  int64_t i = offset;
  while (i < count) {
    Step(state, value, p[i++]);
    if (state == 0 || state == 16) break;
  }
  end = i;
  cp = static_cast<int32_t>(value);
  // Success needs an accepting state after at least one byte. On rejection, end already includes
  // the byte that broke the sequence.
  return state == 0 && i > offset;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int64_t Size(const std::string& s) { return static_cast<int64_t>(s.size()); }
bool IsContinuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }
int LeadLength(uint8_t b) { return Automaton.LeadLengths[b]; }

// Surrogates become U+FFFD here, while every other value, valid or not, is left to the plain
// encoder.
void AppendUtf8Replacing(std::string& out, int32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF)) cp = ReplacementCharacter;
  AppendUtf8Plain(out, cp);
}

void AppendUtf16Replacing(std::u16string& out, int32_t cp) {
  if (cp >= 0x10000 && cp <= 0x10FFFF) {
    // Example: U+1F600 minus 0x10000 is 0xF600, giving high 0xD83D and low 0xDE00.
    out.push_back(static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  } else if (cp < 0 || cp > 0xFFFD || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // Negatives, 0xFFFE, 0xFFFF, values above U+10FFFF and surrogates all become one U+FFFD unit.
    out.push_back(static_cast<char16_t>(ReplacementCharacter));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Mirrors the pair branch of AppendUtf16Replacing, so the reserve counts in the conversions match
// what is appended.
int Utf16ReplacingSize(int32_t cp) { return cp >= 0x10000 && cp <= 0x10FFFF ? 2 : 1; }

int Utf8PlainSize(int32_t cp) {
  // Mirrors AppendUtf8Plain, where out-of-range values become the three bytes of U+FFFD.
  if (cp < 0 || cp > 0x1FFFFF) return 3;
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// The lenient decoder: well-formed shapes of two to four bytes pass whatever
// their value (over-long forms and surrogates included); anything else is
// U+FFFD for one byte.
int32_t LenientDecode(const uint8_t* p, int64_t count, int64_t& i) {
  const uint8_t b = p[i];
  auto cont = [&](int64_t k) { return i + k < count && IsContinuation(p[i + k]); };
  if (b < 0x80) {
    i += 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    // The masks drop the marker bits, so the over-long C0 80 decodes to 0. A lead from F0 to F7
    // can yield up to 0x1FFFFF, as in F7 BF BF BF.
    const int32_t v = ((b << 6) & 0x7FF) | (p[i + 1] & 0x3F);
    i += 2;
    return v;
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    const int32_t v = ((b << 12) & 0xFFFF) | ((p[i + 1] << 6) & 0xFFF) | (p[i + 2] & 0x3F);
    i += 3;
    return v;
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    const int32_t v = ((b << 18) & 0x1FFFFF) | ((p[i + 1] << 12) & 0x3FFFF) | ((p[i + 2] << 6) & 0xFFF) | (p[i + 3] & 0x3F);
    i += 4;
    return v;
  }
  i += 1;
  return ReplacementCharacter;
}

// UTF-16 input: a high surrogate directly followed by a low one is a pair;
// a lone surrogate passes as its own value.
int32_t Utf16Decode(const std::u16string& s, size_t& i) {
  // Example: D83D DE00 gives ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600. A surrogate that is not
  // part of a pair is returned as its own value.
  const char16_t u = s[i++];
  if (u >= 0xD800 && u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    const char16_t low = s[i++];
    return (((u & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000;
  }
  return u;
}

// Reserves four bytes per input byte up front and shrinks at the end.
std::string MapUtf8(const std::string& s, int mode) {  // 0 sanitize, 1 upper, 2 lower
  std::string out;
  out.reserve(s.size() * 4);
  const uint8_t* p = Bytes(s);
  const int64_t n = Size(s);
  int64_t i = 0;
  while (i < n) {
    int32_t cp;
    int64_t end;
    if (DecodeAt(p, n, i, cp, end)) {
      i = end;
    } else {
      // A byte that does not start a valid sequence is taken as the code point of its own value.
      // For example, a stray E9 comes out as C3 A9, and case mapping applies to it as well.
      cp = p[i];
      i += 1;
    }
    if (mode != 0 && cp <= 0x10FFFF) cp = mode == 1 ? UnicodeToUpper(cp) : UnicodeToLower(cp);
    AppendUtf8Replacing(out, cp);
  }
  out.shrink_to_fit();
  return out;
}

std::u16string MapUtf16(const std::u16string& s, int mode) {  // 0 sanitize, 1 upper, 2 lower
  std::u16string out;
  out.reserve(s.size() * 2);
  size_t i = 0;
  while (i < s.size()) {
    int32_t cp = Utf16Decode(s, i);
    if (mode != 0 && cp <= 0x10FFFF) cp = mode == 1 ? UnicodeToUpper(cp) : UnicodeToLower(cp);
    AppendUtf16Replacing(out, cp);
  }
  out.shrink_to_fit();
  return out;
}

bool MatchAt(const std::string& s, int64_t pos, const std::string& sub) {
  // Checks the length first so compare never reads past the end. An empty sub matches at any
  // position up to Size(s) + 1.
  return pos - 1 + Size(sub) <= Size(s) && s.compare(static_cast<size_t>(pos - 1), sub.size(), sub) == 0;
}

// Trimming bounds: [start, last] in 1-based positions.
int64_t TrimStart(const std::string& s) {
  // Undecodable bytes read as U+FFFD, which is not whitespace, so trimming stops there. An
  // all-whitespace string gives Size(s) + 1.
  int64_t start = 1;
  while (start <= Size(s) && UnicodeIsWhiteSpace(Utf8CodePointAt(s, start))) start += LeadLength(Bytes(s)[start - 1]);
  return start;
}

int64_t LastCharEnd(const std::string& s, int64_t last) {
  // Turns the start of the last character into the position of its final byte, clamped to the
  // string so a truncated sequence cannot overrun.
  if (last >= 1 && last <= Size(s)) last += LeadLength(Bytes(s)[last - 1]) - 1;
  return std::min(last, Size(s));
}

int64_t TrimEnd(const std::string& s) {
  // Starts one past the end so the first Utf8PrevCharPos lands on the last character. Returns 0
  // for empty or all-whitespace text, which makes Slice return an empty string.
  int64_t last = Size(s) + 1;
  do {
    Utf8PrevCharPos(s, last);
  } while (last >= 1 && UnicodeIsWhiteSpace(Utf8CodePointAt(s, last)));
  if (last < 1) return 0;
  return LastCharEnd(s, last);
}

std::string Slice(const std::string& s, int64_t start, int64_t last) {
  if (start > last) return std::string();
  return s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(last - start + 1));
}

// n and m count code points. Utf8Length answers 0 for malformed text, which sends such input
// straight to the early returns below. The common prefix and suffix are stripped before the matrix
// is filled, so the matrix covers only the differing middle.
int64_t EditDistance(const std::string& a, const std::string& b, bool transpositions) {
  int64_t n = Utf8Length(a), m = Utf8Length(b);
  int64_t pa = 1, pb = 1;
  while (n > 0 && m > 0 && pa <= Size(a) && pb <= Size(b) && Utf8CodePointAt(a, pa) == Utf8CodePointAt(b, pb)) {
    pa += LeadLength(Bytes(a)[pa - 1]);
    pb += LeadLength(Bytes(b)[pb - 1]);
    --n, --m;
  }
  // The byte comparison is a quick test before walking back over the common suffix by code points.
  // n and m being positive guarantees both strings are non-empty here.
  if (n > 0 && m > 0 && a.back() == b.back()) {
    int64_t qa = Size(a) + 1, qb = Size(b) + 1;
    Utf8PrevCharPos(a, qa);
    Utf8PrevCharPos(b, qb);
    while (n > 0 && m > 0 && Utf8CodePointAt(a, qa) == Utf8CodePointAt(b, qb)) {
      Utf8PrevCharPos(a, qa);
      Utf8PrevCharPos(b, qb);
      --n, --m;
    }
  }
  if (n == 0) return m;
  if (m == 0) return n;
  // (n + 1) by (m + 1) matrix in row-major order. Row 0 and column 0 hold the costs of pure
  // insertions and deletions.
  std::vector<int32_t> d(static_cast<size_t>((n + 1) * (m + 1)));
  auto at = [&](int64_t i, int64_t j) -> int32_t& { return d[static_cast<size_t>(i * (m + 1) + j)]; };
  for (int64_t i = 0; i <= n; ++i) at(i, 0) = static_cast<int32_t>(i);
  for (int64_t j = 0; j <= m; ++j) at(0, j) = static_cast<int32_t>(j);
  std::vector<int32_t> codesB(static_cast<size_t>(m));
  // b's remaining code points are decoded once, while a's are decoded row by row as i advances.
  for (int64_t j = 0, p = pb; j < m; ++j) codesB[j] = Utf8ReadCodePointStrict(b, p);
  int32_t previousA = 0;
  for (int64_t i = 1, p = pa; i <= n; ++i) {
    const int32_t ca = Utf8ReadCodePointStrict(a, p);
    for (int64_t j = 1; j <= m; ++j) {
      const int32_t cb = codesB[j - 1];
      const int32_t cost = ca == cb ? 0 : 1;
      if (!transpositions) {
        at(i, j) = ca == cb ? at(i - 1, j - 1) : 1 + std::min({at(i - 1, j), at(i, j - 1), at(i - 1, j - 1)});
      } else {
        at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
        // Adjacent swap: a's current and previous code points equal b's previous and current ones.
        // For "ab" against "ba" this gives 1 instead of 2, with each cell checked once as in
        // optimal string alignment.
        if (i > 1 && j > 1 && ca == codesB[j - 2] && cb == previousA) at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + cost);
      }
    }
    previousA = ca;
  }
  return at(n, m);
}

}  // namespace

void AppendUtf8Plain(std::string& out, int32_t cp) {
  const uint32_t v = static_cast<uint32_t>(cp);
  // Only negatives and values above 0x1FFFFF are replaced, with the bytes of U+FFFD. Surrogates
  // and values up to 0x1FFFFF are encoded in the usual 3 or 4 byte shape.
  if (cp < 0 || v > 0x1FFFFF) {
    out += "\xEF\xBF\xBD";
  } else if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (v >> 18)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

int64_t Utf8CharCountBuffer(const uint8_t* buffer, int64_t count) {
  int64_t n = 0;
  // Counts bytes that are not continuation bytes, with no validation, so malformed text is counted
  // too.
  for (int64_t i = 0; i < count; ++i) n += IsContinuation(buffer[i]) ? 0 : 1;
  return n;
}

int64_t Utf8CharCount(const std::string& s) { return Utf8CharCountBuffer(Bytes(s), Size(s)); }

bool Utf8IsValid(const std::string& s) {
  uint32_t state = 0, value = 0;
  for (unsigned char b : s) {
    Step(state, value, b);
    if (state == 16) return false;
  }
  // Rejects on state 16 and also on a sequence cut off at the end. An empty string is valid.
  return state == 0;
}

int Utf8ClassifyBuffer(const uint8_t* buffer, int64_t count) {
  uint32_t state = 0, value = 0;
  bool multibyte = false;
  for (int64_t i = 0; i < count; ++i) {
    multibyte = multibyte || buffer[i] >= 0x80;
    Step(state, value, buffer[i]);
    if (state == 16) return 0;
  }
  // Answers 0 for malformed text, 1 for valid pure ASCII (including empty text) and 2 for valid
  // text with a multibyte sequence.
  if (state != 0) return 0;
  return multibyte ? 2 : 1;
}

int Utf8Classify(const std::string& s) { return Utf8ClassifyBuffer(Bytes(s), Size(s)); }

bool Utf8IsValidMultibyte(const std::string& s) { return Utf8Classify(s) == 2; }

int64_t Utf8Length(const std::string& s) {
  uint32_t state = 0, value = 0;
  int64_t n = 0;
  for (unsigned char b : s) {
    Step(state, value, b);
    if (state == 16) return 0;
    // Counts each completed code point. A truncated sequence at the end is not counted, but it
    // does not zero the result the way a rejection does.
    if (state == 0) ++n;
  }
  return n;
}

int64_t Utf8LengthOrBytes(const std::string& s) { return Utf8IsValidMultibyte(s) ? Utf8CharCount(s) : Size(s); }

void Utf8NextCharPosBuffer(const uint8_t* buffer, int64_t count, int64_t& offset) {
  if (offset < 0 || offset >= count) return;
  int32_t cp;
  int64_t end;
  // On failure the position moves one byte, not to where DecodeAt stopped. A position out of range
  // is left unchanged.
  offset = DecodeAt(buffer, count, offset, cp, end) ? end : offset + 1;
}

void Utf8NextCharPos(const std::string& s, int64_t& pos) {
  if (pos <= 0) return;
  int64_t offset = pos - 1;
  Utf8NextCharPosBuffer(Bytes(s), Size(s), offset);
  pos = offset + 1;
}

void Utf8SkipCharBuffer(const uint8_t* buffer, int64_t count, int64_t& offset) {
  // Trusts the lead byte without checking the continuation bytes, unlike Utf8NextCharPos.
  if (offset >= 0 && offset < count) offset += LeadLength(buffer[offset]);
}

void Utf8SkipChar(const std::string& s, int64_t& pos) {
  if (pos >= 1 && pos <= Size(s)) pos += LeadLength(Bytes(s)[pos - 1]);
}

void Utf8PrevCharPosBuffer(const uint8_t* buffer, int64_t count, int64_t& offset) {
  if (offset < 1 || offset > count) return;
  --offset;
  while (offset >= 0 && IsContinuation(buffer[offset])) --offset;
}

void Utf8PrevCharPos(const std::string& s, int64_t& pos) {
  // Accepts Size(s) + 1 so callers can step back from the end. Example: for "aé" (61 C3 A9), 4
  // becomes 3 and then 2, the start of é.
  if (pos < 1 || pos > Size(s) + 1) return;
  --pos;
  while (pos > 0 && IsContinuation(Bytes(s)[pos - 1])) --pos;
}

void Utf8DeleteChar(std::string& s, int64_t pos) {
  if (pos < 1 || pos > Size(s)) return;
  const size_t at = static_cast<size_t>(pos - 1);
  // Removes the byte at pos and every continuation byte after it. At a character start, this
  // deletes exactly that character.
  s.erase(at, 1);
  while (at < s.size() && IsContinuation(static_cast<uint8_t>(s[at]))) s.erase(at, 1);
}

int Utf8CharByteLength(const std::string& s, int64_t pos) {
  if (pos < 1 || pos > Size(s)) return 0;
  return LeadLength(Bytes(s)[pos - 1]);
}

int64_t Utf8BytePosToCharIndexBuffer(const uint8_t* buffer, int64_t count, int64_t offset) {
  if (offset < 0) return -1;
  int64_t p = 0, index = 0;
  while (p < offset && p < count) {
    p += LeadLength(buffer[p]);
    ++index;
  }
  // An offset at a character start yields its 0-based index. An offset inside a character or past
  // the end yields the total character count, so for "aé" offset 1 gives 1 and offset 2 gives 2.
  if (p == offset) return index;
  while (p < count) {
    p += LeadLength(buffer[p]);
    ++index;
  }
  return index;
}

int64_t Utf8BytePosToCharIndex(const std::string& s, int64_t pos) {
  if (pos < 1) return -1;
  return Utf8BytePosToCharIndexBuffer(Bytes(s), Size(s), pos - 1);
}

int64_t Utf8CharIndexToBytePos(const std::string& s, int64_t index) {
  if (index < 0) return 0;
  int64_t p = 1;
  // Can return Size(s) + 1 when index is at or beyond the character count.
  for (int64_t i = 0; i < index && p <= Size(s); ++i) p += LeadLength(Bytes(s)[p - 1]);
  return p;
}

int64_t Utf8CharIndexToBytePosClamped(const std::string& s, int64_t index) {
  if (index < 0) return -1;
  int64_t p = 1;
  // Stops stepping once p reaches the last byte, so for "ab" any index of 1 or more gives 2, and
  // empty text gives 1.
  for (int64_t i = 0; i < index && p < Size(s); ++i) p += LeadLength(Bytes(s)[p - 1]);
  return p;
}

int32_t Utf8CodePointAtBuffer(const uint8_t* buffer, int64_t count, int64_t offset) {
  // Out-of-range positions give 0, and undecodable bytes (including a lone continuation byte) give
  // U+FFFD.
  if (offset < 0 || offset >= count) return 0;
  int32_t cp;
  int64_t end;
  return DecodeAt(buffer, count, offset, cp, end) ? cp : ReplacementCharacter;
}

int32_t Utf8CodePointAt(const std::string& s, int64_t pos) { return Utf8CodePointAtBuffer(Bytes(s), Size(s), pos - 1); }

int32_t Utf8CodePointAtOrByteBuffer(const uint8_t* buffer, int64_t count, int64_t offset) {
  if (offset < 0 || offset >= count) return 0;
  int32_t cp;
  int64_t end;
  return DecodeAt(buffer, count, offset, cp, end) ? cp : buffer[offset];
}

int32_t Utf8CodePointAtOrByte(const std::string& s, int64_t pos) {
  return Utf8CodePointAtOrByteBuffer(Bytes(s), Size(s), pos - 1);
}

int32_t Utf8ReadCodePointStrictBuffer(const uint8_t* buffer, int64_t count, int64_t& offset) {
  if (offset < 0 || offset >= count) return 0;
  int32_t cp;
  int64_t end;
  const bool ok = DecodeAt(buffer, count, offset, cp, end);
  // The offset moves to wherever DecodeAt stopped, whether or not decoding succeeded, while
  // Utf8ReadCodePointBuffer moves only one byte on failure.
  offset = end;
  return ok ? cp : ReplacementCharacter;
}

int32_t Utf8ReadCodePointStrict(const std::string& s, int64_t& pos) {
  int64_t offset = pos - 1;
  const int32_t cp = Utf8ReadCodePointStrictBuffer(Bytes(s), Size(s), offset);
  pos = offset + 1;
  return cp;
}

int32_t Utf8ReadCodePointBuffer(const uint8_t* buffer, int64_t count, int64_t& offset) {
  if (offset < 0 || offset >= count) return 0;
  int32_t cp;
  int64_t end;
  if (DecodeAt(buffer, count, offset, cp, end)) {
    offset = end;
    return cp;
  }
  // A byte that cannot be decoded is returned as its own value and consumed alone.
  return buffer[offset++];
}

int32_t Utf8ReadCodePoint(const std::string& s, int64_t& pos) {
  int64_t offset = pos - 1;
  const int32_t cp = Utf8ReadCodePointBuffer(Bytes(s), Size(s), offset);
  pos = offset + 1;
  return cp;
}

int32_t Utf8CodePointAtCharIndex(const std::string& s, int64_t index) {
  return Utf8CodePointAt(s, Utf8CharIndexToBytePos(s, index));
}

int64_t Utf8Pos(const std::string& sub, const std::string& s) {
  // Steps by lead length, so matches are tried only at character starts, and 0 means not found. An
  // empty sub is found at 1 in any non-empty string.
  for (int64_t p = 1; p <= Size(s); p += LeadLength(Bytes(s)[p - 1]))
    if (MatchAt(s, p, sub)) return p;
  return 0;
}

int64_t Utf8LastPos(const std::string& sub, const std::string& s) {
  int64_t found = 0;
  for (int64_t p = 1; p <= Size(s); p += LeadLength(Bytes(s)[p - 1]))
    if (MatchAt(s, p, sub)) found = p;
  return found;
}

std::string Utf8Copy(const std::string& s, int64_t index, int64_t count) {
  if (index < 0 || count <= 0) return std::string();
  int64_t p = 1, i = 0;
  // index and count are in characters, with index 0-based. A start at or past the end gives an
  // empty string, and std::min keeps a truncated final sequence inside the string.
  while (i < index && p <= Size(s)) {
    p += LeadLength(Bytes(s)[p - 1]);
    ++i;
  }
  if (p > Size(s)) return std::string();
  int64_t q = p;
  for (int64_t k = 0; k < count && q <= Size(s); ++k) q += LeadLength(Bytes(s)[q - 1]);
  return s.substr(static_cast<size_t>(p - 1), static_cast<size_t>(std::min(q, Size(s) + 1) - p));
}

std::string Utf8UpperCase(const std::string& s) { return MapUtf8(s, 1); }
std::string Utf8LowerCase(const std::string& s) { return MapUtf8(s, 2); }

std::string Utf8Trim(const std::string& s) { return Slice(s, TrimStart(s), TrimEnd(s)); }

std::string Utf8TrimLeft(const std::string& s) {
  int64_t last = Size(s) + 1;
  Utf8PrevCharPos(s, last);
  return Slice(s, TrimStart(s), LastCharEnd(s, last));
}

std::string Utf8TrimRight(const std::string& s) { return Slice(s, 1, TrimEnd(s)); }

std::string Utf8Sanitize(const std::string& s) {
  // Valid text is returned as is. Otherwise MapUtf8 keeps valid sequences and re-encodes each
  // stray byte as the code point of its value.
  if (s.empty() || Utf8IsValid(s)) return s;
  return MapUtf8(s, 0);
}

std::string EnsureUtf8(const std::string& s) {
  if (Utf8IsValid(s)) return s;
  std::string out;
  out.reserve(s.size() * 2);
  // Unlike Utf8Sanitize, every byte is re-encoded as its own code point, so valid multibyte
  // sequences in invalid text are re-encoded byte by byte too.
  for (unsigned char b : s) out += CodePointToUtf8(b);
  return out;
}

int64_t Utf8LevenshteinDistance(const std::string& a, const std::string& b) { return EditDistance(a, b, false); }

int64_t Utf8DamerauLevenshteinDistance(const std::string& a, const std::string& b) { return EditDistance(a, b, true); }

std::u16string Utf16Sanitize(const std::u16string& s) { return MapUtf16(s, 0); }
std::u16string Utf16UpperCase(const std::u16string& s) { return MapUtf16(s, 1); }
std::u16string Utf16LowerCase(const std::u16string& s) { return MapUtf16(s, 2); }

std::string CodePointToUtf8(int32_t cp) {
  std::string out;
  if (cp == 0) return std::string(1, '\0');
  AppendUtf8Replacing(out, cp);
  return out;
}

int Utf8PutCodePoint(int32_t cp, std::string& s, int64_t pos) {
  if (cp == 0 || pos < 1) return 0;
  std::string bytes;
  AppendUtf8Replacing(bytes, cp);
  const int64_t n = Size(bytes);
  // Overwrites the bytes at pos rather than inserting. The string grows with NUL bytes when the
  // encoding runs past the end. Example: "ab" at pos 2 with U+00E9 becomes 61 C3 A9, and the
  // return value is 2.
  if (Size(s) < pos + n - 1) s.resize(static_cast<size_t>(pos + n - 1));
  s.replace(static_cast<size_t>(pos - 1), bytes.size(), bytes);
  return static_cast<int>(n);
}

int Utf8CodePointSize(int32_t cp) {
  if (cp >= 0 && cp <= 0x7F) return 1;
  if (cp >= 0 && cp <= 0x7FF) return 2;
  // Every other value, including negatives, surrogates and anything above 0x1FFFFF, is 3 bytes: a
  // surrogate after replacement and the rest via AppendUtf8Plain, whose replacement for
  // out-of-range values is three bytes.
  if (cp >= 0x10000 && cp <= 0x1FFFFF) return 4;
  return 3;
}

TVexuUTF32String Utf8ToUtf32(const std::string& s) {
  const uint8_t* p = Bytes(s);
  const int64_t n = Size(s);
  int64_t count = 0;
  // The first pass only counts code points so that the second pass can fill an exactly reserved
  // array.
  for (int64_t i = 0; i < n; ++count) LenientDecode(p, n, i);
  TVexuUTF32String out;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < n;) out.push_back(LenientDecode(p, n, i));
  return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  const uint8_t* p = Bytes(s);
  const int64_t n = Size(s);
  int64_t count = 0;
  // Values from the lenient decoder that UTF-16 cannot hold, such as surrogates, 0xFFFE, 0xFFFF or
  // those above U+10FFFF, come out as U+FFFD.
  for (int64_t i = 0; i < n;) count += Utf16ReplacingSize(LenientDecode(p, n, i));
  std::u16string out;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < n;) AppendUtf16Replacing(out, LenientDecode(p, n, i));
  return out;
}

std::string Utf32ToUtf8(const TVexuUTF32String& s) {
  int64_t count = 0;
  // Uses the plain encoder, so surrogates in the array are written as three-byte forms and not
  // replaced.
  for (int32_t cp : s) count += Utf8PlainSize(cp);
  std::string out;
  out.reserve(static_cast<size_t>(count));
  for (int32_t cp : s) AppendUtf8Plain(out, cp);
  return out;
}

std::u16string Utf32ToUtf16(const TVexuUTF32String& s) {
  int64_t count = 0;
  for (int32_t cp : s) count += Utf16ReplacingSize(cp);
  std::u16string out;
  out.reserve(static_cast<size_t>(count));
  for (int32_t cp : s) AppendUtf16Replacing(out, cp);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  int64_t count = 0;
  // Lone surrogates pass through Utf16Decode as their own value and are written in the plain
  // three-byte form.
  for (size_t i = 0; i < s.size();) count += Utf8PlainSize(Utf16Decode(s, i));
  std::string out;
  out.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < s.size();) AppendUtf8Plain(out, Utf16Decode(s, i));
  return out;
}

TVexuUTF32String Utf16ToUtf32(const std::u16string& s) {
  TVexuUTF32String out;
  // Each UTF-16 unit yields at most one code point, so the unit count is an upper bound, and the
  // surplus is released after the loop.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(Utf16Decode(s, i));
  out.shrink_to_fit();
  return out;
}

std::u16string CodePointToUtf16(int32_t cp) {
  std::u16string out;
  AppendUtf16Replacing(out, cp);
  return out;
}

int Utf16CodePointSize(int32_t cp) { return cp >= 0x10000 && cp <= 0x10FFFF ? 2 : 1; }
