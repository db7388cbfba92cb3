#include "base/wildcard_match.h"

namespace {

enum class TStep { Match, NoMatch, Malformed };

// Matches one set at pattern (just past its "[") against c; on success
// pattern moves past the closing "]".
TStep MatchSet(const char*& pattern, char c) {
  const char* p = pattern;
  if (*p == '\0' || *p == '[' || *p == ']') {
    return TStep::Malformed;
  }
  bool negated = false;
  if (*p == '^') {
    negated = true;
    p++;
  }
  bool inSet = false;
  const auto value = static_cast<unsigned char>(c);
  while (*p != ']') {
    if (*p == '\0') {
      return TStep::Malformed;
    }
    const auto low = static_cast<unsigned char>(*p);
    if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
      const auto high = static_cast<unsigned char>(p[2]);
      inSet = inSet || (value >= low && value <= high);
      p += 3;
    } else {
      inSet = inSet || value == low;
      p++;
    }
  }
  pattern = p + 1;
  return c != '\0' && inSet != negated ? TStep::Match : TStep::NoMatch;
}

}  // namespace

bool WildcardMatch(const char* text, const char* pattern) {
  // Every element but "*" consumes exactly one character, so trying the last
  // star at each later text position is enough: no deeper backtracking can
  // find a match that this misses, and the time stays polynomial.
  const char* starPattern = nullptr;
  const char* starText = nullptr;
  for (;;) {
    if (*pattern == '*') {
      while (*pattern == '*') {
        pattern++;
      }
      if (*pattern == '\0') {
        return true;
      }
      starPattern = pattern;
      starText = text;
      continue;
    }
    TStep step;
    const char* next = pattern + 1;
    if (*pattern == '\0') {
      step = *text == '\0' ? TStep::Match : TStep::NoMatch;
      if (step == TStep::Match) {
        return true;
      }
    } else if (*pattern == '?') {
      step = *text != '\0' ? TStep::Match : TStep::NoMatch;
    } else if (*pattern == '[') {
      step = MatchSet(next, *text);
    } else {
      step = *text != '\0' && *pattern == *text ? TStep::Match : TStep::NoMatch;
    }
    if (step == TStep::Malformed) {
      return false;
    }
    if (step == TStep::Match) {
      pattern = next;
      text++;
      continue;
    }
    if (starPattern == nullptr || *starText == '\0') {
      return false;
    }
    starText++;
    text = starText;
    pattern = starPattern;
  }
}
