#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// A wait-free byte ring for exactly one producer thread and one consumer
// thread. Each side owns one index on its own cache line and only reads the
// other's. The ring holds at most Size - 1 bytes, so full and empty never
// look alike.
class TMulvoSingleProducerSingleConsumerRingBuffer {
public:
  explicit TMulvoSingleProducerSingleConsumerRingBuffer(int32_t size);
  TMulvoSingleProducerSingleConsumerRingBuffer(const TMulvoSingleProducerSingleConsumerRingBuffer&) = delete;
  TMulvoSingleProducerSingleConsumerRingBuffer& operator=(
      const TMulvoSingleProducerSingleConsumerRingBuffer&) = delete;

  int32_t AvailableForRead() const;
  int32_t AvailableForWrite() const;

  // All forms return the number of bytes moved. Read and Write move all
  // count bytes or none. The waiting forms poll until they can move all of
  // them; a count of Size or more could never fit, so these forms (and Read
  // and Write) refuse it at once, as they refuse a count below 1.
  int32_t Read(void* buffer, int32_t count);
  int32_t ReadAsMuchAsPossible(void* buffer, int32_t count);
  int32_t ReadWait(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  int32_t WriteAsMuchAsPossible(const void* buffer, int32_t count);
  int32_t WriteWait(const void* buffer, int32_t count);

  int32_t Size() const { return size_; }
  int32_t ReadIndex() const { return readIndex_.load(std::memory_order_acquire); }
  int32_t WriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }

private:
  void CopyOut(void* buffer, int32_t count);
  void CopyIn(const void* buffer, int32_t count);

  alignas(64) std::atomic<int32_t> readIndex_{0};
  alignas(64) std::atomic<int32_t> writeIndex_{0};
  alignas(64) std::vector<uint8_t> data_;
  int32_t size_;
};
