/*
 * Moves bytes through a ring of size_ bytes with one index per side. CopyIn writes at writeIndex_
 * and advances it, and CopyOut reads at readIndex_ and advances it; each splits a copy that runs
 * past the end into two parts. The public forms only check counts against AvailableForRead or
 * AvailableForWrite before calling the copy routine, so each form must run on its own side's
 * thread.
 */
#include "base/threading/mulvo_spsc_ring_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/threading/mulvo_interlocked.h"

TMulvoSingleProducerSingleConsumerRingBuffer::TMulvoSingleProducerSingleConsumerRingBuffer(int32_t size)
    : data_(static_cast<size_t>(std::max(size, 1))), size_(std::max(size, 1)) {}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::AvailableForRead() const {
  const int32_t available = writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire);
  // With size 16, write 3 and read 12, the count is 3 - 12 + 16 = 7 bytes.
  return available < 0 ? available + size_ : available;
}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::AvailableForWrite() const {
  const int32_t read = readIndex_.load(std::memory_order_acquire);
  const int32_t write = writeIndex_.load(std::memory_order_acquire);
  const int32_t room = read - write - 1;
  return read <= write ? room + size_ : room;
}

void TMulvoSingleProducerSingleConsumerRingBuffer::CopyOut(void* buffer, int32_t count) {
  const int32_t index = readIndex_.load(std::memory_order_relaxed);
  // With size 16, index 12 and count 6, first is 4 bytes from offsets 12 to 15 and the other 2
  // come from offset 0. The index then moves to 18 - 16 = 2. When nothing wraps, the second memcpy
  // copies 0 bytes.
  const int32_t first = std::min(count, size_ - index);
  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out, data_.data() + index, static_cast<size_t>(first));
  std::memcpy(out + first, data_.data(), static_cast<size_t>(count - first));
  int32_t next = index + count;
  if (next >= size_) {
    next -= size_;
  }
  // A sequentially consistent store is a full barrier followed by the store:
  // the producer never sees the index move before the bytes are out.
  readIndex_.store(next, std::memory_order_seq_cst);
}

void TMulvoSingleProducerSingleConsumerRingBuffer::CopyIn(const void* buffer, int32_t count) {
  const int32_t index = writeIndex_.load(std::memory_order_relaxed);
  const int32_t first = std::min(count, size_ - index);
  const auto* in = static_cast<const uint8_t*>(buffer);
  std::memcpy(data_.data() + index, in, static_cast<size_t>(first));
  std::memcpy(data_.data(), in + first, static_cast<size_t>(count - first));
  int32_t next = index + count;
  if (next >= size_) {
    next -= size_;
  }
  // A sequentially consistent store is a full barrier followed by the store:
  // the consumer never sees the index move before the bytes are in.
  writeIndex_.store(next, std::memory_order_seq_cst);
}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::Read(void* buffer, int32_t count) {
  // The available count is read only once. Only the consumer moves readIndex_, and the producer
  // can only add bytes, so count bytes stay available for CopyOut.
  if (count <= 0 || count >= size_ || AvailableForRead() < count) {
    return 0;
  }
  CopyOut(buffer, count);
  return count;
}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::ReadAsMuchAsPossible(void* buffer, int32_t count) {
  if (count <= 0) {
    return 0;
  }
  // Clamps to what is there; with 0 bytes available nothing is copied.
  count = std::min(count, AvailableForRead());
  if (count > 0) {
    CopyOut(buffer, count);
  }
  return count;
}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::ReadWait(void* buffer, int32_t count) {
  if (count <= 0 || count >= size_) {
    return 0;
  }
  // Polls, yielding between checks, until the producer has written enough.
  while (AvailableForRead() < count) {
    TMulvoInterlocked::SelectYield();
  }
  CopyOut(buffer, count);
  return count;
}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::Write(const void* buffer, int32_t count) {
  if (count <= 0 || count >= size_ || AvailableForWrite() < count) {
    return 0;
  }
  CopyIn(buffer, count);
  return count;
}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::WriteAsMuchAsPossible(const void* buffer, int32_t count) {
  if (count <= 0) {
    return 0;
  }
  // Clamps to the free space, which is at most size_ - 1 bytes.
  count = std::min(count, AvailableForWrite());
  if (count > 0) {
    CopyIn(buffer, count);
  }
  return count;
}

int32_t TMulvoSingleProducerSingleConsumerRingBuffer::WriteWait(const void* buffer, int32_t count) {
  if (count <= 0 || count >= size_) {
    return 0;
  }
  while (AvailableForWrite() < count) {
    TMulvoInterlocked::SelectYield();
  }
  CopyIn(buffer, count);
  return count;
}
