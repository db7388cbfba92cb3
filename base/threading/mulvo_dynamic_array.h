#pragma once

#include <cstdint>
#include <stdexcept>

#include "base/threading/mulvo_reader_writer_spin_lock.h"

// A growable array of fixed-size items that many threads may read, write,
// push and pop at once. Storage is up to 30 buckets of 8, 16, 32, ... items,
// so growing never moves an item. Each item carries its own reader-writer
// spin lock word behind its data; the array's own lock is taken for reading
// by item accesses and for writing by size changes.
//
// The item hooks are virtual, but C++ calls the base versions from the
// constructor and destructor: items made there are zero-filled without
// InitializeItem, and a subclass whose items need FinalizeItem calls Clear in
// its own destructor.
class TMulvoThreadSafeDynamicArray {
public:
  static constexpr int32_t kMaximalBuckets = 30;

  explicit TMulvoThreadSafeDynamicArray(int32_t dataSize);
  TMulvoThreadSafeDynamicArray(const TMulvoThreadSafeDynamicArray&) = delete;
  TMulvoThreadSafeDynamicArray& operator=(const TMulvoThreadSafeDynamicArray&) = delete;
  virtual ~TMulvoThreadSafeDynamicArray();

  virtual void InitializeItem(void* item);
  virtual void FinalizeItem(void* item);
  virtual void CopyItem(const void* source, void* destination);
  virtual void Clear() { SetCount(0); }

  // False for an index outside 0..Count - 1.
  bool GetItem(int32_t index, void* data);
  bool SetItem(int32_t index, const void* data);
  // Returns the new item's index, or -1 when the array cannot grow further.
  int32_t Push(const void* data);
  bool Pop(void* data);
  // A negative count counts as 0.
  void SetCount(int32_t newCount);

  int32_t Count() const { return __atomic_load_n(&count_, __ATOMIC_ACQUIRE); }
  int32_t DataSize() const { return dataSize_; }
  int32_t AlignedDataSize() const { return alignedDataSize_; }
  int32_t ItemSize() const { return itemSize_; }
  int32_t Allocated() const { return allocated_; }
  int32_t BucketCount() const { return bucketCount_; }

private:
  uint8_t* ItemAt(int32_t index) const;
  int32_t* ItemLock(uint8_t* item) const;
  void AddBucket();
  void RemoveBucket();
  void SetBuckets(int32_t wanted);
  void ReleaseItem(uint8_t* item);

  int32_t count_ = 0;
  int32_t dataSize_;
  int32_t alignedDataSize_;
  int32_t itemSize_;
  int32_t allocated_ = 8;
  int32_t bucketCount_ = 0;
  TMulvoMultipleReaderSingleWriterSpinLock lock_;
  uint8_t* buckets_[kMaximalBuckets] = {};
};

// Stores raw item bytes.
class TMulvoDynamicArray : public TMulvoThreadSafeDynamicArray {
public:
  explicit TMulvoDynamicArray(int32_t dataSize) : TMulvoThreadSafeDynamicArray(dataSize) {}
  void CopyItem(const void* source, void* destination) override;
};

class EMulvoDynamicArrayOutOfBounds : public std::out_of_range {
public:
  using std::out_of_range::out_of_range;
};
