/*
 * Byte-wise string helpers: C-string copies, token splitting, trimming, ASCII case mapping,
 * repeated replacement and byte comparison.
 */
#include "base/text_helpers.h"

#include <cstring>

namespace {

bool IsSpace(char c) {
  // The unsigned cast keeps bytes 128..255 from counting as spaces, while NUL, tab, newline and
  // the other control bytes all count.
  return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

char* StringToPCharLimited(char* dest, const char* source, int64_t maxLength) {
  int64_t i = 0;
  while (i < maxLength && source[i] != '\0') {
    dest[i] = source[i];
    i++;
  }
  dest[i] = '\0';
  return dest;
}

char* StringToPChar(char* dest, const std::string& s) {
  // The limit of s.size() stops the copy at an embedded NUL as well as at the end of s.
  return StringToPCharLimited(dest, s.c_str(), static_cast<int64_t>(s.size()));
}

void SplitToken(std::string& s, bool skipRepeats, char delimiter, std::string& token) {
  SplitTokenBySet(s, std::string_view(&delimiter, 1), skipRepeats, token);
}

void SplitTokenBySet(std::string& s, std::string_view delimiters, bool skipRepeats, std::string& token) {
  const size_t at = s.find_first_of(delimiters);
  if (at == std::string::npos) {
    token = s;
    s.clear();
    return;
  }
  token = s.substr(0, at);
  size_t rest = at + 1;
  // With skipRepeats and the delimiter ",", "a,,b" leaves token "a" and s "b"; without it, s
  // becomes ",b".
  if (skipRepeats) {
    while (rest < s.size() && delimiters.find(s[rest]) != std::string_view::npos) {
      rest++;
    }
  }
  s.erase(0, rest);
}

std::string TrimLeft(const std::string& s) {
  size_t first = 0;
  while (first < s.size() && IsSpace(s[first])) {
    first++;
  }
  return s.substr(first);
}

std::string TrimRight(const std::string& s) {
  size_t end = s.size();
  while (end > 0 && IsSpace(s[end - 1])) {
    end--;
  }
  return s.substr(0, end);
}

std::string Trim(const std::string& s) {
  return TrimLeft(TrimRight(s));
}

char UpCaseASCIIChar(char c) {
  // Only a..z change, by the fixed ASCII distance of 32; every other byte passes through
  // unchanged.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

char LowCaseASCIIChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string UpperCaseASCII(std::string s) {
  for (char& c : s) {
    c = UpCaseASCIIChar(c);
  }
  return s;
}

std::string LowerCaseASCII(std::string s) {
  for (char& c : s) {
    c = LowCaseASCIIChar(c);
  }
  return s;
}

bool ReplaceFirst(std::string& s, const std::string& find, const std::string& replacement) {
  if (find.empty() || replacement.find(find) != std::string::npos) {
    return false;
  }
  const size_t at = s.find(find);
  if (at == std::string::npos) {
    return false;
  }
  s.replace(at, find.size(), replacement);
  return true;
}

bool ReplaceAll(std::string& s, const std::string& find, const std::string& replacement) {
  bool replaced = false;
  // Each pass searches s again from its start, so text formed by one replacement can match in the
  // next pass.
  while (ReplaceFirst(s, find, replacement)) {
    replaced = true;
  }
  return replaced;
}

bool SameBytes(const void* a, const void* b, int64_t count) {
  // A count of zero or less compares as equal without reading either pointer.
  return count <= 0 || std::memcmp(a, b, static_cast<size_t>(count)) == 0;
}
