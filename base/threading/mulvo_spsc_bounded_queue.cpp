/*
 * Stores items in a flat byte vector used as a ring of maximalCount_ fixed-size slots. The
 * producer advances only writeIndex_ and the consumer only readIndex_, and each publishes its
 * index after copying, so the other side sees the data first. One slot always stays empty, so
 * equal indices mean the queue is empty.
 */
#include "base/threading/mulvo_spsc_bounded_queue.h"

#include <algorithm>
#include <cstring>

TMulvoSingleProducerSingleConsumerBoundedQueue::TMulvoSingleProducerSingleConsumerBoundedQueue(
    int32_t maximalCount, int32_t itemSize)
    : maximalCount_(std::max(maximalCount, 1)), itemSize_(std::max(itemSize, 0)) {
  data_.resize(static_cast<size_t>(maximalCount_) * static_cast<size_t>(itemSize_));
}

int32_t TMulvoSingleProducerSingleConsumerBoundedQueue::AvailableForRead() const {
  const int32_t available = writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire);
  // A negative difference means the writer has wrapped: with 8 slots, write 2 and read 6, the
  // count is 2 - 6 + 8 = 4 items.
  return available < 0 ? available + maximalCount_ : available;
}

int32_t TMulvoSingleProducerSingleConsumerBoundedQueue::AvailableForWrite() const {
  const int32_t read = readIndex_.load(std::memory_order_acquire);
  const int32_t write = writeIndex_.load(std::memory_order_acquire);
  const int32_t room = read - write - 1;
  // With 8 slots, read 6 and write 2 give 3, and read 2 and write 6 give -5 + 8 = 3; the slot just
  // before read is always kept free.
  return read <= write ? room + maximalCount_ : room;
}

bool TMulvoSingleProducerSingleConsumerBoundedQueue::Enqueue(const void* item) {
  // A relaxed load is enough for the producer's own index, which no other thread writes.
  const int32_t write = writeIndex_.load(std::memory_order_relaxed);
  int32_t next = write + 1;
  if (next >= maximalCount_) {
    next = 0;
  }
  if (next == readIndex_.load(std::memory_order_acquire)) {
    return false;
  }
  std::memcpy(data_.data() + static_cast<size_t>(write) * static_cast<size_t>(itemSize_), item,
              static_cast<size_t>(itemSize_));
  // Full barrier, then the index: the consumer never sees it before the item.
  writeIndex_.store(next, std::memory_order_seq_cst);
  return true;
}

bool TMulvoSingleProducerSingleConsumerBoundedQueue::Dequeue(void* item) {
  const int32_t read = readIndex_.load(std::memory_order_relaxed);
  if (read == writeIndex_.load(std::memory_order_acquire)) {
    return false;
  }
  std::memcpy(item, data_.data() + static_cast<size_t>(read) * static_cast<size_t>(itemSize_),
              static_cast<size_t>(itemSize_));
  int32_t next = read + 1;
  if (next >= maximalCount_) {
    next = 0;
  }
  // Full barrier, then the index: the producer never sees it before the item
  // has been copied out.
  readIndex_.store(next, std::memory_order_seq_cst);
  return true;
}
