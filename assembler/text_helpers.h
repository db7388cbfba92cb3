#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

// Text and path services of the assembler. Positions in strings count from 1.

using TCharacterSet = std::bitset<256>;

// Escapes a UTF-8 text for a stringified macro argument ("\t", "\u00E9", ...).
std::string EscapeString(const std::string& text);
// Reads up to the next delimiter of `set` and moves `position` past it (and
// past the whole run of delimiters when `skipRun` is set).
std::string ScanToken(const std::string& text, const TCharacterSet& set, int64_t& position, bool skipRun);
void TextToLines(const std::string& text, std::vector<std::string>& lines);
void LinesToText(const std::vector<std::string>& lines, std::string& text);
int64_t FindText(const std::string& text, const std::string& pattern, int64_t start, bool ignoreCase, bool wholeWord);
std::string ReplaceText(const std::string& text, const std::string& pattern, const std::string& replacement,
                        bool ignoreCase, bool wholeWord);

std::string ToForwardSlashes(const std::string& path);
std::string WithTrailingSlash(const std::string& path);
std::string CombinePath(const std::string& directory, const std::string& relative);
std::string ExpandRelativePath(const std::string& baseFileName, const std::string& fileName);
std::string ExpandRelativeToDirectory(const std::string& directory, const std::string& fileName);

bool FileIsReadable(const std::string& fileName);
// Raises std::runtime_error when the file cannot be opened.
void LoadFileAsString(const std::string& fileName, std::string& content);

std::string IntegerToString(int32_t value);
std::string Int64ToString(int64_t value);
std::string DWordToHex(uint32_t value);
uint32_t StringHash32(const std::string& text);
// Clears `count` bits from bit 7 of the first byte downwards, byte by byte.
void ClearLeadingBits(uint8_t* buffer, int64_t count);
std::string EncodeUtf8CodePoint(uint32_t codePoint);
