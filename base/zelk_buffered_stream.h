#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/stream.h"

struct TZelkBufferedStreamBucket;
using PZelkBufferedStreamBucket = TZelkBufferedStreamBucket*;

struct TZelkBufferedStreamBucket {
  PZelkBufferedStreamBucket Previous = nullptr;
  PZelkBufferedStreamBucket Next = nullptr;
  uint8_t* Data = nullptr;
  int64_t Count = 0;      // valid bytes
  int64_t Position = -1;  // stream offset of the first byte; -1 while empty
  bool Dirty = false;
};

using TZelkBufferedStreamBuckets = std::vector<TZelkBufferedStreamBucket>;

// A write-back cache over another stream: a fixed number of power-of-two
// sized buckets with least-recently-used replacement. Nothing is allocated
// after construction. Positions are clamped to 0..Size: the cache is never
// positioned past its end.
//
// Errors of the inner stream are raised as EStreamError ("Seek error",
// "Read error", "Write error"); a failed write-back leaves its bucket dirty.
// The destructor writes everything back but cannot report a failure, so a
// caller that must know calls Flush first.
class TZelkBufferedStream : public TStream {
public:
  // Bucket numbers below this have a presence bit, so a miss on them costs
  // one bit test instead of a walk of the bucket list.
  static constexpr int64_t kBitmapBuckets = 8388608;

  TZelkBufferedStream(TStream* stream, bool ownsStream, int64_t bucketSize, int32_t bucketCount);
  ~TZelkBufferedStream() override;

  void SetSize(int64_t newSize) override;
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

  void Flush();

  int64_t Size() const { return size_; }
  int64_t BucketSize() const { return bucketSize_; }
  int32_t BucketBits() const { return bucketBits_; }
  int32_t BucketCount() const { return bucketCount_; }

private:
  PZelkBufferedStreamBucket GetBucket(int64_t position);
  void WriteBack(TZelkBufferedStreamBucket& bucket);
  void Drop(TZelkBufferedStreamBucket& bucket);
  bool Present(int64_t bucketNumber) const;
  void SetPresent(int64_t bucketNumber, bool present);
  void MoveToFront(PZelkBufferedStreamBucket bucket);

  TStream* stream_;
  int64_t size_;
  bool ownsStream_;
  TZelkBufferedStreamBuckets buckets_;
  std::vector<uint8_t> bitmap_;
  PZelkBufferedStreamBucket first_ = nullptr;
  PZelkBufferedStreamBucket last_ = nullptr;
  std::unique_ptr<uint8_t[]> memory_;
  int64_t position_ = 0;
  int64_t bucketSize_;
  int64_t bucketMask_;
  int64_t bucketNotMask_;
  int32_t bucketBits_;
  int32_t bucketCount_;
};
