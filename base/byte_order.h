#pragma once

#include <cstdint>

// The host is little-endian x86: the little-endian conversions are
// identities, and each big-endian pair reverses the bytes both ways.

inline uint16_t LittleEndianToHost16(uint16_t value) { return value; }
inline uint32_t LittleEndianToHost32(uint32_t value) { return value; }
inline void HostToLittleEndian16(uint16_t&) {}
inline void HostToLittleEndian32(uint32_t&) {}

inline uint16_t HostToBigEndian16(uint16_t value) { return __builtin_bswap16(value); }
inline uint16_t BigEndian16ToHost(uint16_t value) { return __builtin_bswap16(value); }
inline uint32_t HostToBigEndian32(uint32_t value) { return __builtin_bswap32(value); }
inline uint32_t BigEndian32ToHost(uint32_t value) { return __builtin_bswap32(value); }
// The names the MIDI reader uses for the same two conversions.
inline uint16_t BigEndianToHost16(uint16_t value) { return __builtin_bswap16(value); }
inline uint32_t BigEndianToHost32(uint32_t value) { return __builtin_bswap32(value); }

inline void SwapBytes16InPlace(uint16_t& value) { value = __builtin_bswap16(value); }
inline void SwapBytes32InPlace(uint32_t& value) { value = __builtin_bswap32(value); }
