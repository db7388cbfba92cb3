#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Byte-string helpers: one byte is one character, no encoding is assumed, and
// a "space" is any byte <= 32.

// Copies source up to its NUL or maxLength characters, then a NUL; dest holds
// maxLength + 1 bytes.
char* StringToPCharLimited(char* dest, const char* source, int64_t maxLength);
// dest holds s.size() + 1 bytes.
char* StringToPChar(char* dest, const std::string& s);

// token receives the text before the first delimiter; that text and the
// delimiter leave s. Without a delimiter the whole of s is the token. With
// skipRepeats, delimiters that follow at the start of s go too.
void SplitToken(std::string& s, bool skipRepeats, char delimiter, std::string& token);
// As SplitToken, every byte of delimiters counting as a delimiter.
void SplitTokenBySet(std::string& s, std::string_view delimiters, bool skipRepeats, std::string& token);

std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::string UpperCaseASCII(std::string s);
std::string LowerCaseASCII(std::string s);
char UpCaseASCIIChar(char c);
char LowCaseASCIIChar(char c);

// Replaces the first find in s; refuses (false) when find is empty, absent,
// or part of replacement, so that ReplaceAll always ends.
bool ReplaceFirst(std::string& s, const std::string& find, const std::string& replacement);
bool ReplaceAll(std::string& s, const std::string& find, const std::string& replacement);

bool SameBytes(const void* a, const void* b, int64_t count);
