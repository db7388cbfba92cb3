/*
 * Caches a TStream in a fixed number of equal, power-of-two buckets taken from one allocation and
 * kept in a most-recently-used list. GetBucket maps a position to its bucket. On a miss it reloads
 * the least recently used bucket from the stream, writing it back first if dirty. Read and Write
 * copy through the bucket and move it to the front. A bitmap marks which low bucket numbers are
 * cached, so a miss skips the list scan. Flush writes dirty buckets back, and SetSize trims the
 * cache before resizing the stream.
 */
#include "base/zelk_buffered_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/stream_error.h"
#include "base/threading/mulvo_math.h"

TZelkBufferedStream::TZelkBufferedStream(TStream* stream, bool ownsStream, int64_t bucketSize,
                                         int32_t bucketCount)
    : stream_(stream), size_(stream->GetSize()), ownsStream_(ownsStream) {
  // The size is clamped to 2 through 2^40 and rounded up to a power of two, so a position splits
  // into a bucket base and offset by mask and shift.
  bucketSize_ = static_cast<int64_t>(
      TMulvoMath::RoundUpToPowerOfTwo(static_cast<uint64_t>(std::clamp<int64_t>(bucketSize, 2, int64_t(1) << 40))));
  bucketMask_ = bucketSize_ - 1;
  bucketNotMask_ = ~bucketMask_;
  bucketBits_ = TMulvoMath::BitScanReverse(static_cast<uint64_t>(bucketSize_));
  bucketCount_ = std::max(bucketCount, 1);
  // Checked before multiplying, so bucketSize_ * bucketCount_ cannot overflow.
  if (bucketSize_ > std::numeric_limits<int64_t>::max() / bucketCount_) {
    throw std::bad_alloc();
  }
  memory_.reset(new uint8_t[static_cast<size_t>(bucketSize_ * bucketCount_)]);
  bitmap_.assign(kBitmapBuckets / 8, 0);
  buckets_.resize(static_cast<size_t>(bucketCount_));
  for (int32_t i = 0; i < bucketCount_; ++i) {
    TZelkBufferedStreamBucket& bucket = buckets_[static_cast<size_t>(i)];
    bucket.Data = memory_.get() + static_cast<int64_t>(i) * bucketSize_;
    // The list starts in array order. first_ is the most recently used bucket and last_ the next
    // to be evicted.
    bucket.Previous = i > 0 ? &buckets_[static_cast<size_t>(i - 1)] : nullptr;
    bucket.Next = i + 1 < bucketCount_ ? &buckets_[static_cast<size_t>(i + 1)] : nullptr;
  }
  first_ = &buckets_.front();
  last_ = &buckets_.back();
}

TZelkBufferedStream::~TZelkBufferedStream() {
  try {
    Flush();
  } catch (const EStreamError&) {
    // Nobody is left to tell; callers that must know call Flush themselves.
  }
  if (ownsStream_) {
    delete stream_;
  }
}

bool TZelkBufferedStream::Present(int64_t bucketNumber) const {
  return (bitmap_[static_cast<size_t>(bucketNumber >> 3)] >> (bucketNumber & 7)) & 1;
}

void TZelkBufferedStream::SetPresent(int64_t bucketNumber, bool present) {
  // Bucket numbers past the bitmap are not tracked; GetBucket scans the list for them.
  if (bucketNumber < 0 || bucketNumber >= kBitmapBuckets) {
    return;
  }
  uint8_t& byte = bitmap_[static_cast<size_t>(bucketNumber >> 3)];
  const auto bit = static_cast<uint8_t>(1u << (bucketNumber & 7));
  byte = present ? byte | bit : byte & static_cast<uint8_t>(~bit);
}

void TZelkBufferedStream::WriteBack(TZelkBufferedStreamBucket& bucket) {
  if (stream_->Seek(bucket.Position, 0) != bucket.Position) {
    throw EStreamError("Seek error");
  }
  if (stream_->Write(bucket.Data, bucket.Count) != bucket.Count) {
    throw EStreamError("Write error");
  }
  bucket.Dirty = false;
}

void TZelkBufferedStream::Drop(TZelkBufferedStreamBucket& bucket) {
  if (bucket.Position >= 0) {
    SetPresent(bucket.Position >> bucketBits_, false);
  }
  bucket.Position = -1;
  bucket.Count = 0;
  bucket.Dirty = false;
}

void TZelkBufferedStream::Flush() {
  for (TZelkBufferedStreamBucket& bucket : buckets_) {
    if (bucket.Dirty) {
      WriteBack(bucket);
    }
  }
}

void TZelkBufferedStream::MoveToFront(PZelkBufferedStreamBucket bucket) {
  // Any bucket other than first_ has a Previous, so the unlink below may dereference it.
  if (bucket == first_) {
    return;
  }
  bucket->Previous->Next = bucket->Next;
  if (bucket->Next != nullptr) {
    bucket->Next->Previous = bucket->Previous;
  } else {
    last_ = bucket->Previous;
  }
  bucket->Previous = nullptr;
  bucket->Next = first_;
  first_->Previous = bucket;
  first_ = bucket;
}

PZelkBufferedStreamBucket TZelkBufferedStream::GetBucket(int64_t position) {
  const int64_t base = position & bucketNotMask_;
  const int64_t number = base >> bucketBits_;
  PZelkBufferedStreamBucket bucket = nullptr;
  // A clear bit below kBitmapBuckets proves the bucket is not cached, so the scan is skipped.
  if (number >= kBitmapBuckets || Present(number)) {
    for (PZelkBufferedStreamBucket b = first_; b != nullptr; b = b->Next) {
      if (b->Position == base) {
        bucket = b;
        break;
      }
    }
  }
  if (bucket == nullptr) {
    bucket = last_;
    if (bucket->Dirty) {
      WriteBack(*bucket);
    }
    Drop(*bucket);
    if (stream_->Seek(base, 0) != base) {
      throw EStreamError("Seek error");
    }
    // A short read near the end of the stream leaves Count below the bucket size.
    const int64_t count = stream_->Read(bucket->Data, bucketSize_);
    if (count < 0 || count > bucketSize_) {
      throw EStreamError("Read error");
    }
    bucket->Position = base;
    bucket->Count = count;
    SetPresent(number, true);
  }
  MoveToFront(bucket);
  return bucket;
}

int64_t TZelkBufferedStream::Read(void* buffer, int64_t count) {
  if (buffer == nullptr) {
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0 && position_ < size_) {
    const PZelkBufferedStreamBucket bucket = GetBucket(position_);
    const int64_t offset = position_ - bucket->Position;
    // n is the least of the cached bytes past offset, the bytes asked for and the bytes left
    // before size_. A bucket holding fewer bytes than size_ implies ends the loop.
    const int64_t n = std::min({bucket->Count - offset, count, size_ - position_});
    if (n <= 0) {
      break;
    }
    std::memcpy(out, bucket->Data + offset, static_cast<size_t>(n));
    position_ += n;
    out += n;
    total += n;
    count -= n;
  }
  return total;
}

int64_t TZelkBufferedStream::Write(const void* buffer, int64_t count) {
  if (buffer == nullptr) {
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    const PZelkBufferedStreamBucket bucket = GetBucket(position_);
    const int64_t offset = position_ - bucket->Position;
    int64_t n = bucket->Count - offset;
    const bool extending = n <= 0;
    if (extending) {
      // Example: with Count 100 and offset 150, bytes 100 to 149 are zeroed and up to bucketSize -
      // 150 bytes are written.
      n = bucketSize_ - offset;
      if (offset > bucket->Count) {
        std::memset(bucket->Data + bucket->Count, 0, static_cast<size_t>(offset - bucket->Count));
      }
    }
    n = std::min(n, count);
    if (n <= 0) {
      break;
    }
    bucket->Dirty = true;
    std::memcpy(bucket->Data + offset, in, static_cast<size_t>(n));
    position_ += n;
    in += n;
    total += n;
    count -= n;
    // Writing past the end grows the stream's size.
    size_ = std::max(size_, position_);
    if (extending && offset + n > bucket->Count) {
      bucket->Count = offset + n;
    }
  }
  return total;
}

int64_t TZelkBufferedStream::Seek(int64_t offset, int origin) {
  // Seek(0, 1) only reports the position.
  if (origin == 1 && offset == 0) {
    return position_;
  }
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = position_ + offset; break;
    case 2: target = size_ + offset; break;
    default: throw EStreamError("Unknown seek origin");
  }
  // Example: with size_ 10, Seek(5, 2) lands on 10 and Seek(-20, 0) lands on 0.
  position_ = std::clamp<int64_t>(target, 0, size_);
  return position_;
}

void TZelkBufferedStream::SetSize(int64_t newSize) {
  newSize = std::max<int64_t>(newSize, 0);
  // Cached bytes beyond the new end are discarded, dirty or not: writing them
  // back later would grow the stream again behind the caller's back.
  for (TZelkBufferedStreamBucket& bucket : buckets_) {
    if (bucket.Position < 0) {
      continue;
    }
    if (bucket.Position >= newSize) {
      Drop(bucket);
    } else if (bucket.Position + bucket.Count > newSize) {
      // Trimmed before the Flush below, so no byte beyond newSize is written back.
      bucket.Count = newSize - bucket.Position;
    }
  }
  Flush();
  stream_->SetSize(newSize);
  // Leaves the underlying stream positioned at its new end.
  if (stream_->Seek(newSize, 0) != newSize) {
    throw EStreamError("Seek error");
  }
  size_ = newSize;
  position_ = std::min(position_, newSize);
  // A partly filled bucket no longer knows where the data ends once the size
  // has changed; all are clean now, so they are simply read again.
  for (TZelkBufferedStreamBucket& bucket : buckets_) {
    if (bucket.Position >= 0 && bucket.Count < bucketSize_) {
      Drop(bucket);
    }
  }
}
