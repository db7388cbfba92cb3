#pragma once

// Reading a module image: a byte block with a read position. A read copies
// what is left of the requested count; the callers treat a short read as
// the file being cut short.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

class TModuleReader {
 public:
  TModuleReader(const uint8_t* data, size_t size) : data(data), size(size) {}

  size_t Size() const { return size; }
  size_t Position() const { return position; }
  void Seek(uint64_t to) { position = to < size ? size_t(to) : size; }
  size_t Left() const { return size - position; }
  const uint8_t* Here() const { return data + position; }
  const uint8_t* At(size_t offset) const { return data + offset; }

  // True when all count bytes were there; copies what there is either way.
  bool Read(void* to, size_t count) {
    size_t n = std::min(count, Left());
    if (n > 0) std::memcpy(to, data + position, n);
    position += n;
    return n == count;
  }
  bool ReadUInt16(uint16_t& value) { return Read(&value, 2); }
  bool ReadUInt32(uint32_t& value) { return Read(&value, 4); }
  void Skip(size_t count) { position += std::min(count, Left()); }

 private:
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};
