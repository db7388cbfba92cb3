#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Text routines over the three Unicode forms the assembler meets: byte
// strings holding UTF-8, UTF-16 strings, and arrays of code points.
// Malformed text is never an error: every routine answers with U+FFFD, the
// byte's own value, 0, -1 or an empty result and goes on. String forms count
// positions from 1, buffer forms take 0-based offsets.

using TVexuUTF32String = std::vector<int32_t>;

// Counting and checking.
int64_t Utf8CharCount(const std::string& s);
int64_t Utf8CharCountBuffer(const uint8_t* buffer, int64_t count);
bool Utf8IsValid(const std::string& s);
bool Utf8IsValidMultibyte(const std::string& s);
int Utf8Classify(const std::string& s);
int Utf8ClassifyBuffer(const uint8_t* buffer, int64_t count);
int64_t Utf8Length(const std::string& s);
int64_t Utf8LengthOrBytes(const std::string& s);

// Positions.
void Utf8NextCharPos(const std::string& s, int64_t& pos);
void Utf8NextCharPosBuffer(const uint8_t* buffer, int64_t count, int64_t& offset);
void Utf8SkipChar(const std::string& s, int64_t& pos);
void Utf8SkipCharBuffer(const uint8_t* buffer, int64_t count, int64_t& offset);
void Utf8PrevCharPos(const std::string& s, int64_t& pos);
void Utf8PrevCharPosBuffer(const uint8_t* buffer, int64_t count, int64_t& offset);
void Utf8DeleteChar(std::string& s, int64_t pos);
int Utf8CharByteLength(const std::string& s, int64_t pos);
int64_t Utf8BytePosToCharIndex(const std::string& s, int64_t pos);
int64_t Utf8BytePosToCharIndexBuffer(const uint8_t* buffer, int64_t count, int64_t offset);
int64_t Utf8CharIndexToBytePos(const std::string& s, int64_t index);
int64_t Utf8CharIndexToBytePosClamped(const std::string& s, int64_t index);

// Decoding one code point.
int32_t Utf8CodePointAt(const std::string& s, int64_t pos);
int32_t Utf8CodePointAtBuffer(const uint8_t* buffer, int64_t count, int64_t offset);
int32_t Utf8CodePointAtOrByte(const std::string& s, int64_t pos);
int32_t Utf8CodePointAtOrByteBuffer(const uint8_t* buffer, int64_t count, int64_t offset);
int32_t Utf8ReadCodePointStrict(const std::string& s, int64_t& pos);
int32_t Utf8ReadCodePointStrictBuffer(const uint8_t* buffer, int64_t count, int64_t& offset);
int32_t Utf8ReadCodePoint(const std::string& s, int64_t& pos);
int32_t Utf8ReadCodePointBuffer(const uint8_t* buffer, int64_t count, int64_t& offset);
int32_t Utf8CodePointAtCharIndex(const std::string& s, int64_t index);

// Whole strings.
int64_t Utf8Pos(const std::string& sub, const std::string& s);
int64_t Utf8LastPos(const std::string& sub, const std::string& s);
std::string Utf8Copy(const std::string& s, int64_t index, int64_t count);
std::string Utf8UpperCase(const std::string& s);
std::string Utf8LowerCase(const std::string& s);
std::string Utf8Trim(const std::string& s);
std::string Utf8TrimLeft(const std::string& s);
std::string Utf8TrimRight(const std::string& s);
std::string Utf8Sanitize(const std::string& s);
std::string EnsureUtf8(const std::string& s);
int64_t Utf8LevenshteinDistance(const std::string& a, const std::string& b);
int64_t Utf8DamerauLevenshteinDistance(const std::string& a, const std::string& b);

std::u16string Utf16Sanitize(const std::u16string& s);
std::u16string Utf16UpperCase(const std::u16string& s);
std::u16string Utf16LowerCase(const std::u16string& s);

// Encoders and conversions.
std::string CodePointToUtf8(int32_t cp);
int Utf8PutCodePoint(int32_t cp, std::string& s, int64_t pos);
int Utf8CodePointSize(int32_t cp);
TVexuUTF32String Utf8ToUtf32(const std::string& s);
std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf32ToUtf8(const TVexuUTF32String& s);
std::u16string Utf32ToUtf16(const TVexuUTF32String& s);
std::string Utf16ToUtf8(const std::u16string& s);
TVexuUTF32String Utf16ToUtf32(const std::u16string& s);
std::u16string CodePointToUtf16(int32_t cp);
int Utf16CodePointSize(int32_t cp);

// The plain UTF-8 encoder (surrogates written like any other value), used by
// the conversions from UTF-16 and UTF-32.
void AppendUtf8Plain(std::string& out, int32_t cp);
