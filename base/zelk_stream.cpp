/*
 * Keeps the bytes in one malloc'd block of capacity_ bytes, of which the first size_ are valid,
 * while position_ may lie past size_. All of the typed, string and line helpers go through the
 * virtual Read, Write, Seek, GetPosition and GetSize, and the bit reader and writer reach the
 * stream through ReadByte and WriteByte, which use the same calls. A subclass that overrides these
 * gets the helpers working on its own storage. The bit reader and writer share bitBuffer_ and
 * bitCount_, which byte-level calls never touch, so pending bits stay there until FlushBits or
 * ResetBits.
 */
#include "base/zelk_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

TZelkStream::~TZelkStream() {
  std::free(data_);
}

void TZelkStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  position_ = 0;
  size_ = 0;
  capacity_ = 0;
}

int64_t TZelkStream::Read(void* buffer, int64_t count) {
  // Nothing is read from a negative position, for a count of zero or less, or at or past the end.
  if (position_ < 0 || count <= 0 || size_ - position_ <= 0) {
    return 0;
  }
  // e.g. size 10, position 7 and count 5 copy 3 bytes.
  const int64_t n = std::min(size_ - position_, count);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TZelkStream::ReadAt(void* buffer, int64_t position, int64_t count) {
  // The exact position must be reached; Seek turns -5 into 0, which does not match, so nothing is
  // read.
  if (SetPosition(position) != position) {
    return 0;
  }
  return Read(buffer, count);
}

int64_t TZelkStream::Write(const void* buffer, int64_t count) {
  // This guard keeps position_ + count from overflowing int64_t.
  if (position_ < 0 || count <= 0 || count > std::numeric_limits<int64_t>::max() - position_) {
    return 0;
  }
  if (position_ + count > size_) {
    // A position left past the end by Seek: the gap becomes zero bytes.
    const int64_t oldSize = size_;
    // The new size is at least position_ + count, so SetSize leaves position_ unchanged.
    SetSize(position_ + count);
    if (position_ > oldSize) {
      std::memset(data_ + oldSize, 0, static_cast<size_t>(position_ - oldSize));
    }
  }
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TZelkStream::Seek(int64_t position) {
  // Negative positions become 0, but no upper limit is applied: a memory stream may sit past its
  // end.
  position_ = std::max<int64_t>(position, 0);
  return position_;
}

int64_t TZelkStream::GetPosition() {
  return position_;
}

int64_t TZelkStream::GetSize() {
  return size_;
}

int64_t TZelkStream::SeekFrom(int64_t offset, int origin) {
  switch (origin) {
    // Origin 1 is relative to the current position, 2 to the end, and any other value to the
    // start.
    case 1: return Seek(GetPosition() + offset);
    case 2: return Seek(GetSize() + offset);
    default: return Seek(offset);
  }
}

void TZelkStream::SetCapacity(int64_t capacity) {
  if (capacity > 0) {
    // This check keeps the rounding below from overflowing.
    if (capacity > std::numeric_limits<int64_t>::max() - kCapacityStep) {
      throw std::bad_alloc();
    }
    // Rounds up to whole steps, e.g. 1 becomes 65536 and 65537 becomes 131072.
    capacity = (capacity + kCapacityStep - 1) / kCapacityStep * kCapacityStep;
  } else {
    capacity = 0;
  }
  if (capacity == capacity_) {
    return;
  }
  if (capacity == 0) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    return;
  }
  // realloc keeps the old contents, and on failure the old block stays in data_ while bad_alloc is
  // thrown.
  auto* block = static_cast<uint8_t*>(std::realloc(data_, static_cast<size_t>(capacity)));
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  if (capacity > capacity_) {
    // Newly gained capacity is zeroed.
    std::memset(block + capacity_, 0, static_cast<size_t>(capacity - capacity_));
  }
  data_ = block;
  capacity_ = capacity;
}

void TZelkStream::SetSize(int64_t size) {
  size = std::max<int64_t>(size, 0);
  // SetCapacity can also shrink, so a smaller size releases whole steps.
  SetCapacity(size);
  // Bytes that come back into the stream after a shrink read as zero, not as
  // whatever was there before.
  if (size > size_) {
    std::memset(data_ + size_, 0, static_cast<size_t>(size - size_));
  }
  size_ = size;
  // The position is pulled back so it never lies past a shrunken end.
  position_ = std::min(position_, size);
}

// Allocates exactly size bytes, with no rounding to kCapacityStep.
void TZelkStream::SetSizeExact(int64_t size) {
  size = std::max<int64_t>(size, 0);
  if (size == 0) {
    std::free(data_);
    data_ = nullptr;
  } else if (size != capacity_) {
    auto* block = static_cast<uint8_t*>(std::realloc(data_, static_cast<size_t>(size)));
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    data_ = block;
  }
  if (size > size_) {
    std::memset(data_ + size_, 0, static_cast<size_t>(size - size_));
  }
  capacity_ = size;
  size_ = size;
  position_ = std::min(position_, size);
}

int64_t TZelkStream::CopyFrom(TZelkStream& source, int64_t count) {
  // Copies in stack chunks of 4096 bytes through the virtual Read and Write, so file streams work
  // too.
  constexpr int64_t kTransfer = 4096;
  uint8_t buffer[kTransfer];
  int64_t total = 0;
  while (count >= kTransfer) {
    const int64_t n = source.Read(buffer, kTransfer);
    total += Write(buffer, n);
    // The full transfer size is counted off even after a short read, so a
    // source that ends early cannot keep the loop going.
    count -= kTransfer;
  }
  // The remainder below one chunk is copied here; it is 0 when count is an exact multiple.
  const int64_t n = source.Read(buffer, count);
  total += Write(buffer, n);
  return total;
}

int64_t TZelkStream::Assign(TZelkStream& source) {
  // Clear rewinds this stream, and the source is rewound too, so the whole source is copied.
  Clear();
  const int64_t count = source.GetSize();
  if (SetPosition(0) != 0 || source.SetPosition(0) != 0) {
    return 0;
  }
  return CopyFrom(source, count);
}

int64_t TZelkStream::Append(TZelkStream& source) {
  const int64_t count = source.GetSize();
  // Bytes are written at this stream's current position, which is the end only if the caller left
  // it there.
  if (source.SetPosition(0) != 0) {
    return 0;
  }
  return CopyFrom(source, count);
}

int64_t TZelkStream::AppendFrom(TZelkStream& source, int64_t count) {
  // Starts at the source's current position rather than rewinding it.
  return CopyFrom(source, count);
}

uint8_t TZelkStream::ReadByte() {
  uint8_t value = 0;
  // A failed read yields 0, so a short stream cannot be told apart from a zero byte.
  if (Read(&value, 1) != 1) {
    return 0;
  }
  return value;
}

uint16_t TZelkStream::ReadWord() {
  // The low byte is read in its own statement, which fixes the little-endian order for the 32-bit
  // case, where the operands of | are not sequenced.
  const uint16_t low = ReadByte();
  return static_cast<uint16_t>(low | (ReadByte() << 8));
}

uint32_t TZelkStream::ReadDWord() {
  const uint32_t low = ReadWord();
  return low | (static_cast<uint32_t>(ReadWord()) << 16);
}

int64_t TZelkStream::WriteByte(uint8_t value) {
  return Write(&value, 1);
}

int64_t TZelkStream::WriteWord(uint16_t value) {
  // Written little-endian, low byte first.
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Write(bytes, 2);
}

int64_t TZelkStream::WriteDWord(uint32_t value) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return Write(bytes, 4);
}

int64_t TZelkStream::WriteQWord(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return Write(bytes, 8);
}

int64_t TZelkStream::WriteBoolean(bool value) {
  return WriteByte(value ? 1 : 0);
}

int64_t TZelkStream::WriteByteRepeated(uint8_t value, int64_t count) {
  int64_t total = 0;
  // Writes one byte per Write call, so the count also counts failures as zero.
  for (int64_t i = 0; i < count; ++i) {
    total += Write(&value, 1);
  }
  return total;
}

bool TZelkStream::ReadString(std::string& s) {
  s.clear();
  // The length word is read before the check, so on failure the position stays just after it.
  const int64_t length = ReadDWord();
  // e.g. a length of 100 with 40 bytes left returns false before any buffer is sized.
  if (length > GetSize() - GetPosition()) {
    return false;
  }
  s.resize(static_cast<size_t>(length));
  if (length > 0) {
    // A short read shrinks s, so the comparison below returns false.
    s.resize(static_cast<size_t>(std::max<int64_t>(Read(s.data(), length), 0)));
  }
  return static_cast<int64_t>(s.size()) == length;
}

int64_t TZelkStream::WriteString(const std::string& s) {
  // Lengths above 32 bits are truncated in the prefix.
  int64_t total = WriteDWord(static_cast<uint32_t>(s.size()));
  if (!s.empty()) {
    total += Write(s.data(), static_cast<int64_t>(s.size()));
  }
  return total;
}

int64_t TZelkStream::WriteText(const std::string& s) {
  return s.empty() ? 0 : Write(s.data(), static_cast<int64_t>(s.size()));
}

int64_t TZelkStream::WriteLine(const std::string& s) {
  // Lines end in CR LF (13, 10).
  static const uint8_t kLineEnd[2] = {13, 10};
  return WriteText(s) + Write(kLineEnd, 2);
}

void TZelkStream::ReadLine(std::string& s) {
  s.clear();
  // At the end of the stream the text read so far is returned without a terminator.
  while (GetPosition() < GetSize()) {
    const uint8_t c = ReadByte();
    if (c != 13 && c != 10) {
      s.push_back(static_cast<char>(c));
      continue;
    }
    const int64_t position = GetPosition();
    if (position < GetSize()) {
      // e.g. for "a\r\nb" the LF after the CR is skipped and the next call starts at 'b', while
      // "a\r\rb" yields two lines.
      const uint8_t next = PeekByte(position);
      if ((c == 13 && next == 10) || (c == 10 && next == 13)) {
        SetPosition(position + 1);
      }
    }
    return;
  }
}

void TZelkStream::GetAsString(std::string& s) {
  // Reads everything from offset 0 and leaves the position at the end.
  SetPosition(0);
  const int64_t size = GetSize();
  if (size <= 0) {
    s.clear();
    return;
  }
  s.resize(static_cast<size_t>(size));
  s.resize(static_cast<size_t>(std::max<int64_t>(Read(s.data(), size), 0)));
}

void TZelkStream::SetAsString(const std::string& s) {
  // After Clear the position is 0, so the text becomes the whole stream.
  Clear();
  if (!s.empty()) {
    Write(s.data(), static_cast<int64_t>(s.size()));
  }
}

uint8_t TZelkStream::PeekByte(int64_t position) {
  // The caller's position is put back after the one-byte read, whether it succeeded or not.
  const int64_t saved = GetPosition();
  SetPosition(position);
  const uint8_t value = ReadByte();
  SetPosition(saved);
  return value;
}

void TZelkStream::PokeByte(uint8_t value, int64_t position) {
  const int64_t saved = GetPosition();
  SetPosition(position);
  WriteByte(value);
  SetPosition(saved);
}

void TZelkStream::ResetBits() {
  bitBuffer_ = 0;
  bitCount_ = 0;
}

uint32_t TZelkStream::ReadBits(int n) {
  if (n <= 0) {
    return 0;
  }
  // The cap of 25 keeps refills within 32 bits: at most 24 bits are left over before the last
  // 8-bit refill.
  n = std::min(n, 25);
  while (bitCount_ < n) {
    // Bytes enter at the low end and older bits shift out of the top; the mask below keeps only
    // what is needed.
    bitBuffer_ = (bitBuffer_ << 8) | ReadByte();
    bitCount_ += 8;
  }
  // Takes the top n of the pending bits, e.g. byte 0xB4 read with n = 3 gives 5 and leaves 5 bits.
  const uint32_t result = (bitBuffer_ >> (bitCount_ - n)) & ((1u << n) - 1);
  bitCount_ -= n;
  return result;
}

bool TZelkStream::ReadBit() {
  return ReadBits(1) != 0;
}

int32_t TZelkStream::ReadSignedBits(int n) {
  // n of 0 or 1 has no room for a magnitude, so nothing is read.
  if (n <= 1) {
    return 0;
  }
  const bool negative = ReadBits(1) != 0;
  const auto magnitude = static_cast<int32_t>(ReadBits(n - 1));
  // Minus zero is read as 0.
  return negative ? -magnitude : magnitude;
}

void TZelkStream::WriteBits(uint32_t value, int n) {
  if (n <= 0) {
    return;
  }
  n = std::min(n, 25);
  // e.g. WriteBits(5, 3) followed by WriteBits(31, 5) emits the byte 0xBF.
  bitBuffer_ = (bitBuffer_ << n) | value;
  bitCount_ += n;
  while (bitCount_ >= 8) {
    WriteByte(static_cast<uint8_t>(bitBuffer_ >> (bitCount_ - 8)));
    bitCount_ -= 8;
  }
}

void TZelkStream::WriteBit(bool value) {
  WriteBits(value ? 1 : 0, 1);
}

void TZelkStream::WriteSignedBits(int32_t value, int n) {
  if (n <= 1) {
    return;
  }
  WriteBits(value < 0 ? 1 : 0, 1);
  // The magnitude is negated in unsigned arithmetic, so INT32_MIN does not overflow.
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  WriteBits(magnitude, n - 1);
}

void TZelkStream::FlushBits() {
  if (bitCount_ > 0) {
    // Leftover bits are placed at the top of the byte and padded with zeros, e.g. 3 bits 101 give
    // 0xA0.
    WriteByte(static_cast<uint8_t>(bitBuffer_ << (8 - bitCount_)));
  }
  ResetBits();
}
