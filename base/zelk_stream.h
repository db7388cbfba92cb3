#pragma once

#include <cstdint>
#include <string>

// A growable in-memory byte stream with little-endian typed readers and
// writers, a line reader and an MSB-first bit reader/writer. Everything but
// the seven virtual operations works through them, so TZelkFileStream gets
// the typed and bit I/O unchanged.
//
// Reading or seeking never grows a memory stream: a position past the end
// reads nothing, and a write there first fills the gap with zero bytes.
class TZelkStream {
public:
  // Granularity of the data block; Capacity is always 0 or a multiple of it.
  static constexpr int64_t kCapacityStep = 65536;

  TZelkStream() = default;
  TZelkStream(const TZelkStream&) = delete;
  TZelkStream& operator=(const TZelkStream&) = delete;
  virtual ~TZelkStream();

  virtual void Clear();
  virtual int64_t Read(void* buffer, int64_t count);
  virtual int64_t ReadAt(void* buffer, int64_t position, int64_t count);
  virtual int64_t Write(const void* buffer, int64_t count);
  virtual int64_t Seek(int64_t position);
  virtual int64_t GetPosition();
  virtual int64_t GetSize();

  int64_t SetPosition(int64_t position) { return Seek(position); }
  int64_t SeekFrom(int64_t offset, int origin);
  void SetCapacity(int64_t capacity);
  void SetSize(int64_t size);
  void SetSizeExact(int64_t size);

  int64_t Assign(TZelkStream& source);
  int64_t Append(TZelkStream& source);
  int64_t AppendFrom(TZelkStream& source, int64_t count);

  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDWord();
  int64_t WriteByte(uint8_t value);
  int64_t WriteWord(uint16_t value);
  int64_t WriteDWord(uint32_t value);
  int64_t WriteQWord(uint64_t value);
  int64_t WriteBoolean(bool value);
  int64_t WriteByteRepeated(uint8_t value, int64_t count);

  // Reads a 32-bit length and that many bytes. A length larger than what is
  // left in the stream marks the data as corrupt: s becomes empty, nothing
  // past the length is consumed and the result is false.
  bool ReadString(std::string& s);
  int64_t WriteString(const std::string& s);
  int64_t WriteText(const std::string& s);
  int64_t WriteLine(const std::string& s);
  // Reads up to the next CR, LF, CR LF or LF CR (consumed, not returned).
  void ReadLine(std::string& s);
  void GetAsString(std::string& s);
  void SetAsString(const std::string& s);
  // PeekByte returns 0 where nothing can be read.
  uint8_t PeekByte(int64_t position);
  void PokeByte(uint8_t value, int64_t position);

  void ResetBits();
  // n is 0..25: the accumulator is 32 bits wide.
  uint32_t ReadBits(int n);
  bool ReadBit();
  // Sign and magnitude: a sign bit, then n - 1 bits of magnitude.
  int32_t ReadSignedBits(int n);
  // value must be below 2^n; it is not masked.
  void WriteBits(uint32_t value, int n);
  void WriteBit(bool value);
  void WriteSignedBits(int32_t value, int n);
  void FlushBits();

  int64_t Capacity() const { return capacity_; }
  const uint8_t* Data() const { return data_; }

protected:
  int64_t position_ = 0;

private:
  int64_t CopyFrom(TZelkStream& source, int64_t count);

  int64_t size_ = 0;
  int64_t capacity_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t bitBuffer_ = 0;
  uint8_t bitCount_ = 0;
};
