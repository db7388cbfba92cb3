/*
 * Converts, searches and splits text, combines paths, reads locked files, formats hexadecimal
 * numbers and hashes strings. Text positions passed in and out are 1-based, and FindText uses 0 to
 * mean not found. Path helpers first turn backslashes into forward slashes and build results from
 * the directory and file parts. The helpers keep no state between calls.
 */
#include "assembler/text_helpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "assembler/unicode_text.h"
#include "base/handle_io.h"

namespace {

// The characters "$", "@", "_", ASCII letters and digits count as word characters for whole-word
// search.
bool IsWordCharacter(unsigned char c) {
  return c == '$' || (c >= '0' && c <= '9') || c == '@' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Keeps the trailing slash, so "a/b.inc" gives "a/", and a name without a slash gives an empty
// string.
std::string DirectoryPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FilePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Upper-case and fixed width, keeping only the lowest digits: HexDigits(0x12345, 4) is "2345".
std::string HexDigits(uint32_t value, int digits) {
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = "0123456789ABCDEF"[value & 15];
  return text;
}

// Opens for reading with writes by others refused, as far as this system
// can say so: a shared lock keeps cooperating writers out meanwhile.
int OpenForReading(const std::string& fileName) {
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  // Directories are refused. LOCK_NB makes a file held under an exclusive lock fail at once
  // instead of waiting, and closing the descriptor releases the shared lock.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint64_t Product(uint32_t a, uint32_t b) { return static_cast<uint64_t>(a) * b; }

}  // namespace

std::string EscapeString(const std::string& text) {
  std::string out;
  int64_t pos = 1;
  while (pos <= static_cast<int64_t>(text.size())) {
    const int32_t cp = Utf8ReadCodePoint(text, pos);
    switch (cp) {
      case 0: out += "\\0"; break;
      case 7: out += "\\a"; break;
      case 8: out += "\\b"; break;
      case 9: out += "\\t"; break;
      case 10: out += "\\n"; break;
      case 11: out += "\\v"; break;
      case 12: out += "\\f"; break;
      case 13: out += "\\r"; break;
      case 34: out += "\\\""; break;
      case 39: out += "\\'"; break;
      case 63: out += "\\?"; break;
      case 92: out += "\\\\"; break;
      default:
        if (cp > 0xFFFF) out += "\\U" + HexDigits(static_cast<uint32_t>(cp), 8);
        else if (cp >= 128) out += "\\u" + HexDigits(static_cast<uint32_t>(cp), 4);
        else out += CodePointToUtf8(cp);
    }
  }
  return out;
}

// Returns the text from position up to the first character in set, moving position past that
// delimiter, or past the whole run with skipRun. For example, "ab,,c" from 1 with set "," and
// skipRun gives "ab" and leaves position at 5. With no delimiter the rest is returned and position
// ends at length + 1.
std::string ScanToken(const std::string& text, const TCharacterSet& set, int64_t& position, bool skipRun) {
  const int64_t length = static_cast<int64_t>(text.size());
  if (position < 1) position = 1;
  const int64_t start = position;
  int64_t end = length + 1;
  while (position <= length) {
    if (set.test(static_cast<unsigned char>(text[position - 1]))) {
      end = position;
      ++position;
      while (skipRun && position <= length && set.test(static_cast<unsigned char>(text[position - 1]))) ++position;
      break;
    }
    ++position;
  }
  // A start past the end, or a delimiter right at the start, gives an empty token while position
  // still moves on.
  if (start > length || end <= start) return std::string();
  return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(end - start));
}

// Appends to lines without clearing them and drops carriage returns anywhere. A last line without
// a newline is kept only when it is non-empty, so "a\n" and "a" both give one line.
void TextToLines(const std::string& text, std::vector<std::string>& lines) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
}

// Joins with "\n" and adds no final newline, so TextToLines followed by LinesToText drops a
// trailing newline.
void LinesToText(const std::vector<std::string>& lines, std::string& text) {
  text.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += lines[i];
  }
}

// An empty pattern matches nothing: replacing it would never advance.
int64_t FindText(const std::string& text, const std::string& pattern, int64_t start, bool ignoreCase, bool wholeWord) {
  const int64_t n = static_cast<int64_t>(text.size()), m = static_cast<int64_t>(pattern.size());
  if (m == 0) return 0;
  // Tries each start from max(start, 1) up to the last position where the whole pattern fits, so a
  // pattern longer than the text finds nothing.
  for (int64_t i = std::max<int64_t>(start, 1); i <= n - m + 1; ++i) {
    bool match = true;
    for (int64_t k = 0; k < m && match; ++k) {
      unsigned char a = static_cast<unsigned char>(text[i - 1 + k]), b = static_cast<unsigned char>(pattern[k]);
      if (ignoreCase) a = Fold(a), b = Fold(b);
      match = a == b;
    }
    if (!match) continue;
    // A whole-word match needs a non-word character or the end of the text on both sides: "AX" is
    // found in "MOV AX,1" but not in "EAX".
    if (wholeWord && ((i > 1 && IsWordCharacter(text[i - 2])) || (i + m <= n && IsWordCharacter(text[i + m - 1])))) continue;
    return i;
  }
  return 0;
}

std::string ReplaceText(const std::string& text, const std::string& pattern, const std::string& replacement,
                        bool ignoreCase, bool wholeWord) {
  std::string result = text;
  int64_t p = 1;
  while (p <= static_cast<int64_t>(result.size())) {
    const int64_t i = FindText(result, pattern, p, ignoreCase, wholeWord);
    if (i < 1) break;
    result = result.substr(0, static_cast<size_t>(i - 1)) + replacement + result.substr(static_cast<size_t>(i - 1) + pattern.size());
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again: replacing "a" with "aa" in "aa" gives "aaaa".
    p = i + static_cast<int64_t>(replacement.size());
  }
  return result;
}

std::string ToForwardSlashes(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string WithTrailingSlash(const std::string& path) {
  std::string out = ToForwardSlashes(path);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

// Appends relative's components to the directory one by one, so the result ends with "/" unless it
// is empty. For example, "/x/y" with "../z" gives "/x/z/".
std::string CombinePath(const std::string& directory, const std::string& relative) {
  std::string result = WithTrailingSlash(directory);
  std::string rest = relative;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string part = slash == std::string::npos ? rest : rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (part == "..") {
      // Removes the last directory; at the root, or with nothing left of a
      // relative directory, the ".." has nothing to remove and is dropped.
      std::string parent = result;
      if (!parent.empty() && parent.back() == '/') parent.pop_back();
      const size_t cut = parent.rfind('/');
      if (cut != std::string::npos) result = parent.substr(0, cut + 1);
      else if (result != "/") result.clear();
    } else if (part == ".") {
      result = WithTrailingSlash(result);
    } else {
      result += part + "/";
    }
  }
  return result;
}

std::string ExpandRelativePath(const std::string& baseFileName, const std::string& fileName) {
  const std::string base = ToForwardSlashes(baseFileName), name = ToForwardSlashes(fileName);
  if (!name.empty() && name[0] == '/') return name;
  // For example, base "src/main.asm" with "../inc/defs.inc" combines "src/" and "../inc/" into
  // "inc/" and then appends "defs.inc".
  return CombinePath(DirectoryPart(base), DirectoryPart(name)) + FilePart(name);
}

std::string ExpandRelativeToDirectory(const std::string& directory, const std::string& fileName) {
  const std::string dir = WithTrailingSlash(directory), name = ToForwardSlashes(fileName);
  if (!name.empty() && name[0] == '/') return name;
  return CombinePath(dir, DirectoryPart(name)) + FilePart(name);
}

// Readable means OpenForReading succeeds, so a directory or an exclusively locked file counts as
// unreadable.
bool FileIsReadable(const std::string& fileName) {
  const int fd = OpenForReading(fileName);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void LoadFileAsString(const std::string& fileName, std::string& content) {
  const int fd = OpenForReading(fileName);
  if (fd < 0) throw std::runtime_error("Cannot open file " + fileName);
  struct stat info;
  fstat(fd, &info);
  content.assign(static_cast<size_t>(info.st_size), '\0');
  const int64_t got = ReadHandleFully(fd, content.data(), static_cast<int64_t>(content.size()));
  close(fd);
  // A read that fails at once (a directory) is an error; one that stops short
  // keeps only the bytes that arrived.
  if (got < 0) throw std::runtime_error("Cannot read file " + fileName);
  content.resize(static_cast<size_t>(got));
}

std::string IntegerToString(int32_t value) { return std::to_string(value); }

std::string Int64ToString(int64_t value) { return std::to_string(value); }

std::string DWordToHex(uint32_t value) { return HexDigits(value, 8); }

// Mixes 8-byte blocks as two little-endian words, then one 4-byte block, then the 1 to 3 remaining
// bytes into two halves seeded from the length, and folds both halves together at the end.
uint32_t StringHash32(const std::string& text) {
  constexpr uint32_t K1 = 0x5052ACDB, K2 = 0x57559429;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  auto word = [](const unsigned char* q) {
    return static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
  };
  uint32_t a = static_cast<uint32_t>(n), b = static_cast<uint32_t>(n) + K1 + 1;
  while (n >= 8) {
    const uint64_t P = Product(K1, word(p)), Q = Product(K2, word(p + 4));
    a ^= static_cast<uint32_t>(P), b ^= static_cast<uint32_t>(P >> 32);
    b ^= static_cast<uint32_t>(Q), a ^= static_cast<uint32_t>(Q >> 32);
    p += 8, n -= 8;
  }
  if (n >= 4) {
    const uint64_t P = Product(K1, word(p));
    a ^= static_cast<uint32_t>(P), b ^= static_cast<uint32_t>(P >> 32);
    p += 4, n -= 4;
  }
  if (n >= 1) {
    uint32_t v = n >= 2 ? static_cast<uint32_t>(p[0] | p[1] << 8) : 0;
    if (n == 3) v |= static_cast<uint32_t>(p[2]) << 16;
    else if (n == 1) v |= static_cast<uint32_t>(p[0]) << 16;
    const uint64_t Q = Product(K2, v);
    b ^= static_cast<uint32_t>(Q), a ^= static_cast<uint32_t>(Q >> 32);
  }
  const uint32_t c = a ^ (b + K1);
  const uint64_t P = Product(K1, c);
  const uint32_t h = a ^ b ^ static_cast<uint32_t>(P) ^ static_cast<uint32_t>(P >> 32);
  // Mapping 0 to 0xFFFFFFFF means the hash is never 0.
  return h == 0 ? 0xFFFFFFFFu : h;
}

// Clears the first count bits, most significant bit of each byte first, so a count of 10 clears
// byte 0 and the top two bits of byte 1.
void ClearLeadingBits(uint8_t* buffer, int64_t count) {
  for (int64_t i = 0; i < count; ++i) buffer[i / 8] &= static_cast<uint8_t>(~(0x80u >> (i % 8)));
}

// Continues the UTF-8 lead-byte pattern to five and six bytes for values above 0x1FFFFF, and turns
// values with the top bit set into a fixed three-byte sequence.
std::string EncodeUtf8CodePoint(uint32_t c) {
  std::string out;
  auto cont = [&out](uint32_t bits) { out.push_back(static_cast<char>(0x80 | (bits & 0x3F))); };
  if (c == 0) return std::string(1, '\0');
  if (c <= 0x7F) {
    out.push_back(static_cast<char>(c));
  } else if (c <= 0x7FF) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    cont(c);
  } else if (c <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    cont(c >> 6), cont(c);
  } else if (c <= 0x1FFFFF) {
    out.push_back(static_cast<char>(0xF0 | ((c >> 18) & 7)));
    cont(c >> 12), cont(c >> 6), cont(c);
  } else if (c <= 0x3FFFFFF) {
    out.push_back(static_cast<char>(0xF8 | ((c >> 24) & 3)));
    cont(c >> 18), cont(c >> 12), cont(c >> 6), cont(c);
  } else if ((c & 0x80000000u) != 0) {
    out = "\xEF\xBF\xBD";
  } else {
    out.push_back(static_cast<char>(0xFC | ((c >> 30) & 1)));
    cont(c >> 24), cont(c >> 18), cont(c >> 12), cont(c >> 6), cont(c);
  }
  return out;
}
