#pragma once

// Case-sensitive match of text against a pattern of "*" (any run of
// characters), "?" (one character), "[set]" / "[^set]" with "x-y" ranges,
// and literal characters. A malformed set never matches.
bool WildcardMatch(const char* text, const char* pattern);
