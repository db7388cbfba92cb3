/*
 * Implements a growable array over buckets of 8 << k items, located through index + 8, so items
 * never move as the array grows. Push, Pop and SetCount change the size under the array's write
 * lock and add or free buckets through SetBuckets. GetItem and SetItem work under its read lock
 * plus the item's own lock word. The count is also published with release stores for readers that
 * take no lock.
 */
#include "base/threading/mulvo_dynamic_array.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/threading/mulvo_math.h"
#include "base/threading/mulvo_memory.h"

namespace {

// Gives the index of the highest set bit, so 8 gives 3 and 23 gives 4.
int32_t HighestBit(int64_t value) {
  return TMulvoMath::BitScanReverse(static_cast<uint64_t>(value));
}

// Buckets that hold every index below count, plus one spare when count + 8
// is a power of two.
int32_t BucketsFor(int32_t count) {
  // This is the number of buckets needed to reach index count. For count 7, 15 has highest bit 3,
  // which gives 1 bucket. For count 8, 16 has highest bit 4, which gives 2.
  return HighestBit(int64_t{count} + 8) - 2;
}

}  // namespace

// The data size is rounded up to 4 bytes for the int32 lock word behind it, and data plus lock is
// rounded up to 64-byte lines. A data size of 10 gives 12 and an item size of 64, and 61 gives 64
// and 128. A negative size counts as 0.
TMulvoThreadSafeDynamicArray::TMulvoThreadSafeDynamicArray(int32_t dataSize)
    : dataSize_(std::max(dataSize, 0)),
      alignedDataSize_((dataSize_ + 3) & ~3),
      itemSize_((alignedDataSize_ + 4 + 63) & ~63) {
  // Bucket 0, with 8 items, exists until destruction, because SetBuckets never goes below one
  // bucket.
  AddBucket();
}

TMulvoThreadSafeDynamicArray::~TMulvoThreadSafeDynamicArray() {
  // Drops buckets from the last one down and finalizes every slot in each, whether or not it was
  // in use.
  while (bucketCount_ > 0) {
    RemoveBucket();
  }
}

// The base hooks do nothing. The base CopyItem copies no bytes, so TMulvoDynamicArray supplies its
// own.
void TMulvoThreadSafeDynamicArray::InitializeItem(void*) {}

void TMulvoThreadSafeDynamicArray::FinalizeItem(void*) {}

void TMulvoThreadSafeDynamicArray::CopyItem(const void*, void*) {}

// Copies DataSize bytes only, leaving the slot's lock word and padding alone.
void TMulvoDynamicArray::CopyItem(const void* source, void* destination) {
  std::memcpy(destination, source, static_cast<size_t>(DataSize()));
}

// Index plus 8 places the item: its highest bit b picks bucket b - 3, and the rest is the offset.
// Index 8 gives 16, bucket 1, slot 0; index 30 gives 38, bucket 2, slot 6.
uint8_t* TMulvoThreadSafeDynamicArray::ItemAt(int32_t index) const {
  const int64_t j = int64_t{index} + 8;
  const int32_t b = HighestBit(j);
  // The acquire load pairs with the publishing store in AddBucket, so the bucket's items are seen
  // fully initialized.
  uint8_t* bucket = __atomic_load_n(&buckets_[b - 3], __ATOMIC_ACQUIRE);
  return bucket + (j - (int64_t{1} << b)) * itemSize_;
}

int32_t* TMulvoThreadSafeDynamicArray::ItemLock(uint8_t* item) const {
  return reinterpret_cast<int32_t*>(item + alignedDataSize_);
}

void TMulvoThreadSafeDynamicArray::AddBucket() {
  const int32_t k = bucketCount_;
  const int64_t items = int64_t{8} << k;
  void* memory = nullptr;
  TMulvoMemory::AllocateAligned(memory, items * itemSize_, 64);
  // bucketCount_ stays unchanged when allocation fails, so the array is left as it was.
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  auto* bucket = static_cast<uint8_t*>(memory);
  for (int64_t i = 0; i < items; ++i) {
    InitializeItem(bucket + i * itemSize_);
  }
  // Published only once every item in it is ready.
  __atomic_store_n(&buckets_[k], bucket, __ATOMIC_SEQ_CST);
  bucketCount_ = k + 1;
}

void TMulvoThreadSafeDynamicArray::RemoveBucket() {
  const int32_t k = bucketCount_ - 1;
  // The bucket is unpublished before its items are finalized and its memory is freed.
  uint8_t* bucket = __atomic_exchange_n(&buckets_[k], nullptr, __ATOMIC_SEQ_CST);
  const int64_t items = int64_t{8} << k;
  for (int64_t i = 0; i < items; ++i) {
    FinalizeItem(bucket + i * itemSize_);
  }
  TMulvoMemory::FreeAligned(bucket);
  bucketCount_ = k;
}

void TMulvoThreadSafeDynamicArray::SetBuckets(int32_t wanted) {
  // Never fewer than one bucket and never more than kMaximalBuckets.
  wanted = std::clamp(wanted, 1, kMaximalBuckets);
  while (bucketCount_ < wanted) {
    AddBucket();
  }
  while (bucketCount_ > wanted) {
    RemoveBucket();
  }
}

void TMulvoThreadSafeDynamicArray::ReleaseItem(uint8_t* item) {
  FinalizeItem(item);
  // Zeroes the data and its lock word, so a slot used again later in the same bucket starts from
  // zero bytes.
  std::memset(item, 0, static_cast<size_t>(itemSize_));
}

bool TMulvoThreadSafeDynamicArray::GetItem(int32_t index, void* data) {
  // A quick check without the lock. The count is checked again under the read lock, since a Pop or
  // SetCount may shrink the array in between.
  if (index < 0 || index >= Count()) {
    return false;
  }
  // The array's read lock keeps the bucket in place. The item's read lock keeps a concurrent
  // SetItem from changing the bytes during the copy.
  lock_.AcquireRead();
  const bool inRange = index < count_;
  if (inRange) {
    uint8_t* item = ItemAt(index);
    ReaderWriterSpinLockAcquireRead(*ItemLock(item));
    CopyItem(item, data);
    ReaderWriterSpinLockReleaseRead(*ItemLock(item));
  }
  lock_.ReleaseRead();
  return inRange;
}

bool TMulvoThreadSafeDynamicArray::SetItem(int32_t index, const void* data) {
  if (index < 0 || index >= Count()) {
    return false;
  }
  lock_.AcquireRead();
  const bool inRange = index < count_;
  if (inRange) {
    uint8_t* item = ItemAt(index);
    // Takes a write lock on the item, since other threads may be reading it under only the array's
    // read lock.
    ReaderWriterSpinLockAcquireWrite(*ItemLock(item));
    CopyItem(data, item);
    ReaderWriterSpinLockReleaseWrite(*ItemLock(item));
  }
  lock_.ReleaseRead();
  return inRange;
}

int32_t TMulvoThreadSafeDynamicArray::Push(const void* data) {
  lock_.AcquireWrite();
  const int32_t index = count_;
  // The ceiling keeps Count + 8 within int32_t, the same limit that SetCount clamps to.
  if (BucketsFor(index) > kMaximalBuckets || index == INT32_MAX - 8) {
    lock_.ReleaseWrite();
    return -1;
  }
  try {
    // Only grows: the new index's bucket is added if it does not exist yet, so pushing index 8
    // adds bucket 1. A failed allocation releases the lock and passes the exception on.
    SetBuckets(std::max(bucketCount_, BucketsFor(index)));
  } catch (...) {
    lock_.ReleaseWrite();
    throw;
  }
  uint8_t* item = ItemAt(index);
  InitializeItem(item);
  ReaderWriterSpinLockAcquireWrite(*ItemLock(item));
  CopyItem(data, item);
  ReaderWriterSpinLockReleaseWrite(*ItemLock(item));
  // A release store after the copy, so a thread that sees the new count through Count's acquire
  // load also sees the item.
  __atomic_store_n(&count_, index + 1, __ATOMIC_RELEASE);
  // allocated_ becomes the power of two at or below Count + 8; a count of 9 gives 16.
  allocated_ = 1 << HighestBit(int64_t{count_} + 8);
  lock_.ReleaseWrite();
  return index;
}

bool TMulvoThreadSafeDynamicArray::Pop(void* data) {
  lock_.AcquireWrite();
  if (count_ == 0) {
    lock_.ReleaseWrite();
    return false;
  }
  const int32_t last = count_ - 1;
  uint8_t* item = ItemAt(last);
  ReaderWriterSpinLockAcquireRead(*ItemLock(item));
  CopyItem(item, data);
  ReaderWriterSpinLockReleaseRead(*ItemLock(item));
  ReleaseItem(item);
  // Keeps the bucket that holds index last, one past the new count. Popping from 9 to 8 keeps
  // bucket 1, and popping from 8 to 7 frees it.
  SetBuckets(BucketsFor(last));
  // The count changes only after the slot is released and the buckets are trimmed, while the write
  // lock still excludes item accesses.
  __atomic_store_n(&count_, last, __ATOMIC_RELEASE);
  allocated_ = 1 << HighestBit(int64_t{count_} + 8);
  lock_.ReleaseWrite();
  return true;
}

void TMulvoThreadSafeDynamicArray::SetCount(int32_t newCount) {
  newCount = std::clamp(newCount, 0, INT32_MAX - 8);
  // Returns without locking when the count already matches.
  if (Count() == newCount) {
    return;
  }
  lock_.AcquireWrite();
  const int32_t oldCount = count_;
  const int32_t oldBuckets = bucketCount_;
  try {
    // Releases dropped items from the top down, before their buckets can be freed.
    for (int32_t i = oldCount - 1; i >= newCount; --i) {
      ReleaseItem(ItemAt(i));
    }
    // Keeps the buckets up to index newCount, as Pop does.
    SetBuckets(BucketsFor(newCount));
    // Slots in buckets that already existed were zeroed when they were
    // released; fresh buckets were initialised as they were made.
    const int64_t initializedFrom = (int64_t{8} << oldBuckets) - 8;
    // initializedFrom counts the slots in the old buckets, 8 * (2^oldBuckets - 1). With 2 old
    // buckets, growing from 5 to 40 initializes 5..23 here, while 24..39 lie in bucket 2, which
    // AddBucket initialized.
    for (int64_t i = oldCount; i < std::min<int64_t>(newCount, initializedFrom); ++i) {
      InitializeItem(ItemAt(static_cast<int32_t>(i)));
    }
  } catch (...) {
    lock_.ReleaseWrite();
    throw;
  }
  __atomic_store_n(&count_, newCount, __ATOMIC_RELEASE);
  allocated_ = 1 << HighestBit(int64_t{count_} + 8);
  lock_.ReleaseWrite();
}
