/*
 * Header-only templates that work on any type meeting TByteStream, so different streams share one
 * set of encoders. Multi-byte values go out and come in least significant byte first, except in
 * WriteWordBigEndian; strings are a 32-bit count followed by bytes or UTF-16 units. The plain
 * readers and writers move the stream position, while the ...At variants seek to a given position,
 * act there and seek back. Short reads yield zero bits rather than an error.
 */
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <string>

// Little-endian readers and writers over any byte stream of the assembler:
// the emitters and the output writers put their bytes through these. A
// stream offers Write and Read of a buffer at its position, Seek to an
// absolute position (returning where it landed), GetPosition and GetSize.

template <typename T>
concept TByteStream = requires(T stream, const void* source, void* target, int64_t n) {
  { stream.Write(source, n) } -> std::convertible_to<int64_t>;
  { stream.Read(target, n) } -> std::convertible_to<int64_t>;
  { stream.Seek(n) } -> std::convertible_to<int64_t>;
  { stream.GetPosition() } -> std::convertible_to<int64_t>;
  { stream.GetSize() } -> std::convertible_to<int64_t>;
};

// The multi-byte integer writers go through this single-byte write.
template <TByteStream S>
void WriteByte(S& stream, uint8_t value) {
  stream.Write(&value, 1);
}

template <TByteStream S>
void WriteByte(S& stream, int8_t value) {
  WriteByte(stream, static_cast<uint8_t>(value));
}

// Writes count copies one byte at a time; a zero or negative count writes nothing.
template <TByteStream S>
void WriteByteRepeated(S& stream, uint8_t value, int64_t count) {
  for (int64_t i = 0; i < count; ++i) WriteByte(stream, value);
}

// Non-positive counts skip the stream call altogether.
template <TByteStream S>
void WriteBytes(S& stream, const void* buffer, int64_t count) {
  if (count > 0) stream.Write(buffer, count);
}

template <TByteStream S>
void WriteWord(S& stream, uint16_t value) {
  WriteByte(stream, static_cast<uint8_t>(value));
  WriteByte(stream, static_cast<uint8_t>(value >> 8));
}

template <TByteStream S>
void WriteWord(S& stream, int16_t value) {
  WriteWord(stream, static_cast<uint16_t>(value));
}

template <TByteStream S>
void WriteDWord(S& stream, uint32_t value) {
  // Least significant byte first: 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) WriteByte(stream, static_cast<uint8_t>(value >> (8 * i)));
}

template <TByteStream S>
void WriteQWord(S& stream, uint64_t value) {
  for (int i = 0; i < 8; ++i) WriteByte(stream, static_cast<uint8_t>(value >> (8 * i)));
}

template <TByteStream S>
void WriteRawString(S& stream, const std::string& text) {
  if (!text.empty()) stream.Write(text.data(), static_cast<int64_t>(text.size()));
}

template <TByteStream S>
void WriteWordBigEndian(S& stream, uint16_t value) {
  // Most significant byte first, so 0x1234 is written as 12 34.
  WriteByte(stream, static_cast<uint8_t>(value >> 8));
  WriteByte(stream, static_cast<uint8_t>(value));
}

template <TByteStream S>
void WriteBool(S& stream, bool value) {
  WriteByte(stream, static_cast<uint8_t>(value ? 1 : 0));
}

template <TByteStream S>
void WriteLineCRLF(S& stream, const std::string& text) {
  WriteRawString(stream, text);
  WriteRawString(stream, std::string("\r\n"));
}

// A 32-bit little-endian byte count precedes the bytes, so a two-character text becomes 02 00 00
// 00 followed by its two bytes.
template <TByteStream S>
void WriteLengthString(S& stream, const std::string& text) {
  WriteDWord(stream, static_cast<uint32_t>(text.size()));
  WriteRawString(stream, text);
}

template <TByteStream S>
void WriteLengthWideString(S& stream, const std::u16string& text) {
  // The count is in UTF-16 units, not bytes.
  WriteDWord(stream, static_cast<uint32_t>(text.size()));
  for (char16_t unit : text) WriteWord(stream, static_cast<uint16_t>(unit));
}

template <TByteStream S>
uint8_t ReadStreamByte(S& stream) {
  uint8_t value = 0;
  // A short read gives 0, so reading past the end yields zero bytes instead of failing.
  if (stream.Read(&value, 1) != 1) return 0;
  return value;
}

template <TByteStream S>
uint16_t ReadStreamWord(S& stream) {
  // The low byte is read in its own statement so it is taken from the stream before the high byte;
  // inside one expression the two reads would be unsequenced.
  const uint16_t low = ReadStreamByte(stream);
  return static_cast<uint16_t>(low | ReadStreamByte(stream) << 8);
}

template <TByteStream S>
uint32_t ReadStreamDWord(S& stream) {
  const uint32_t low = ReadStreamWord(stream);
  return low | static_cast<uint32_t>(ReadStreamWord(stream)) << 16;
}

template <TByteStream S>
uint64_t ReadStreamQWord(S& stream) {
  const uint64_t low = ReadStreamDWord(stream);
  return low | static_cast<uint64_t>(ReadStreamDWord(stream)) << 32;
}

// Reads up to a line feed, which is consumed but not kept; carriage returns are dropped wherever
// they appear, so CRLF and LF lines read alike.
template <TByteStream S>
void ReadStreamLine(S& stream, std::string& text) {
  text.clear();
  while (stream.GetPosition() < stream.GetSize()) {
    char c = 0;
    if (stream.Read(&c, 1) != 1) break;
    if (c == '\n') break;
    if (c != '\r') text.push_back(c);
  }
}

// A length read from the stream is trusted only as far as the stream reaches.
template <TByteStream S>
void ReadStreamString(S& stream, std::string& text) {
  const int64_t n = ReadStreamDWord(stream);
  // A length beyond the remaining bytes is cut to what remains, and a negative remainder gives an
  // empty string.
  const int64_t available = stream.GetSize() - stream.GetPosition();
  text.assign(static_cast<size_t>(std::max<int64_t>(0, std::min(n, available))), '\0');
  if (!text.empty()) stream.Read(text.data(), static_cast<int64_t>(text.size()));
}

template <TByteStream S>
void ReadStreamWideString(S& stream, std::u16string& text) {
  const int64_t n = ReadStreamDWord(stream);
  // Remaining bytes are halved to count whole UTF-16 units.
  const int64_t available = (stream.GetSize() - stream.GetPosition()) / 2;
  text.assign(static_cast<size_t>(std::max<int64_t>(0, std::min(n, available))), u'\0');
  for (char16_t& unit : text) unit = static_cast<char16_t>(ReadStreamWord(stream));
}

namespace stream_helpers_detail {

template <TByteStream S, typename T>
T ReadAt(S& stream, int64_t position) {
  const int64_t saved = stream.GetPosition();
  T value = 0;
  uint8_t bytes[sizeof(T)] = {};
  if (stream.Seek(position) == position && stream.Read(bytes, sizeof(T)) == static_cast<int64_t>(sizeof(T)))
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | static_cast<T>(bytes[i]) << (8 * i));
  stream.Seek(saved);
  return value;
}

template <TByteStream S, typename T>
void WriteAt(S& stream, T value, int64_t position) {
  const int64_t saved = stream.GetPosition();
  if (stream.Seek(position) == position) {
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    stream.Write(bytes, sizeof(T));
  }
  stream.Seek(saved);
}

}  // namespace stream_helpers_detail

template <TByteStream S>
uint8_t ReadByteAt(S& stream, int64_t position) {
  return stream_helpers_detail::ReadAt<S, uint8_t>(stream, position);
}

template <TByteStream S>
uint16_t ReadWordAt(S& stream, int64_t position) {
  return stream_helpers_detail::ReadAt<S, uint16_t>(stream, position);
}

template <TByteStream S>
uint32_t ReadDWordAt(S& stream, int64_t position) {
  return stream_helpers_detail::ReadAt<S, uint32_t>(stream, position);
}

template <TByteStream S>
void WriteByteAt(S& stream, uint8_t value, int64_t position) {
  stream_helpers_detail::WriteAt<S, uint8_t>(stream, value, position);
}

template <TByteStream S>
void WriteWordAt(S& stream, uint16_t value, int64_t position) {
  stream_helpers_detail::WriteAt<S, uint16_t>(stream, value, position);
}

template <TByteStream S>
void WriteDWordAt(S& stream, uint32_t value, int64_t position) {
  stream_helpers_detail::WriteAt<S, uint32_t>(stream, value, position);
}
