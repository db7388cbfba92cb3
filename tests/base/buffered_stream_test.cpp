/*
 * Tests two write-back caching streams that sit over an inner stream: how bucket sizes are
 * rounded, least-recently-used replacement, deferred write-back, truncation, and seeking past the
 * end. TRecordingStream is an in-memory inner stream that logs the start offset of every write, so
 * a test can see exactly when and where the cache writes back. RunRandomOperations drives either
 * cache type over a real file with a seeded mix of operations. It mirrors each operation on a
 * second file through pread/pwrite, then requires every read and the final bytes to match.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/file_stream.h"
#include "base/stream_error.h"
#include "base/zelk_buffered_stream.h"
#include "base/zelk_simple_buffered_stream.h"
#include "temp_path.h"

namespace {

// An in-memory inner stream that records where each write went.
class TRecordingStream : public TStream {
public:
  // std::string::resize fills new bytes with '\0', so growing reads back zeros.
  void SetSize(int64_t newSize) override { data.resize(static_cast<size_t>(newSize)); }
  int64_t Read(void* buffer, int64_t count) override {
    // Bytes left after position, limited to count and never negative; for example, 48 bytes at
    // position 40 with count 16 gives 8, and a position past the end gives 0.
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(data.size()) - position, 0, count);
    std::copy_n(data.begin() + position, n, static_cast<char*>(buffer));
    position += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    // The offset is logged before writing, so each entry is where that write began, which lets a
    // test match entries against bucket start offsets.
    writes.push_back(position);
    // Writing beyond the end grows the string first, so any gap between the old end and position
    // is zero-filled.
    if (position + count > static_cast<int64_t>(data.size())) {
      data.resize(static_cast<size_t>(position + count));
    }
    std::copy_n(static_cast<const char*>(buffer), count, data.begin() + position);
    position += count;
    return count;
  }
  int64_t Seek(int64_t offset, int origin) override {
    // Origin 1 is relative to the current position and 2 to the end; any other origin counts from
    // the start, and the result is not clamped.
    position = origin == 1 ? position + offset : origin == 2 ? static_cast<int64_t>(data.size()) + offset : offset;
    return position;
  }

  std::string data;
  int64_t position = 0;
  std::vector<int64_t> writes;
};

// Reads the whole file as raw bytes for the final byte-for-byte comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// 1000000 rounds up to 2^20 = 1048576; 65536 is already a power of two and stays as it is.
TEST(ZelkBufferedStream, BucketSizeIsRoundedToAPowerOfTwo) {
  TRecordingStream inner;
  TZelkBufferedStream a(&inner, false, 1000000, 1);
  EXPECT_EQ(a.BucketSize(), 1048576);
  EXPECT_EQ(a.BucketBits(), 20);
  TZelkBufferedStream b(&inner, false, 65536, 1);
  EXPECT_EQ(b.BucketSize(), 65536);
  EXPECT_EQ(b.BucketBits(), 16);
}

TEST(ZelkBufferedStream, ReplacesTheLeastRecentlyUsedBucket) {
  TRecordingStream inner;
  inner.data.assign(48, 'x');
  // Two 16-byte buckets over 48 bytes of data, so only two of the three data buckets can be held
  // at once.
  TZelkBufferedStream cache(&inner, false, 16, 2);
  const char byte = 'y';
  // Writes touch bucket 0, then bucket 1, then bucket 0 again, which leaves bucket 1 the least
  // recently used; both buckets are dirty, but neither is written back yet.
  for (int64_t position : {0, 16, 0}) {
    cache.Seek(position, 0);
    cache.Write(&byte, 1);
  }
  EXPECT_TRUE(inner.writes.empty());
  // Offset 32 lies in bucket 2, so reading it forces a bucket out.
  cache.Seek(32, 0);
  char c;
  cache.Read(&c, 1);
  // Bucket 1 was used less recently than bucket 0, so it alone went back.
  EXPECT_EQ(inner.writes, std::vector<int64_t>{16});
  EXPECT_EQ(inner.data[16], 'y');
  EXPECT_EQ(inner.data[0], 'x');
  // Bucket 0 was still dirty in the cache, and only the flush puts its 'y' into the inner stream.
  cache.Flush();
  EXPECT_EQ(inner.data[0], 'y');
}

TEST(ZelkBufferedStream, WritesBackOnlyOnFlushOrDestruction) {
  TRecordingStream inner;
  {
    TZelkBufferedStream cache(&inner, false, 65536, 4);
    cache.Write("0123456789", 10);
    // Nothing reaches the inner stream until the cache is destroyed at the end of this block.
    EXPECT_EQ(inner.data.size(), 0u);
    EXPECT_EQ(cache.GetSize(), 10);
    // A seek beyond the end is clamped to the size (10), while an origin of 3 is rejected with
    // EStreamError.
    EXPECT_EQ(cache.Seek(cache.Size() + 100, 0), 10);
    EXPECT_THROW(cache.Seek(0, 3), EStreamError);
  }
  EXPECT_EQ(inner.data, "0123456789");
}

TEST(ZelkBufferedStream, TruncationDropsDirtyBucketsBeyondTheNewEnd) {
  TRecordingStream inner;
  TZelkBufferedStream cache(&inner, false, 16, 4);
  const std::string text(60, 'a');
  // 60 bytes across 16-byte buckets dirties buckets 0 to 3.
  cache.Write(text.data(), 60);
  // The new end falls inside bucket 1, so buckets 2 and 3 lie wholly beyond it and must not be
  // written back by the flush.
  cache.SetSize(20);
  cache.Flush();
  EXPECT_EQ(inner.data, std::string(20, 'a'));
  // Growing again reads zeros, not the dropped bytes.
  cache.SetSize(40);
  cache.Seek(0, 0);
  char buffer[64] = {};
  EXPECT_EQ(cache.Read(buffer, 64), 40);
  EXPECT_EQ(std::string(buffer, 40), std::string(20, 'a') + std::string(20, '\0'));
}

// The same seeded operations on the cache (over a file) and on a plain file
// with positions clamped the way the cache clamps them; every read and the
// final files must agree byte for byte.
template <typename TCache>
void RunRandomOperations(uint32_t seed, int64_t bucketSize, int32_t bucketCount, bool allowSetSize) {
  // Each seed gets its own pair of files, so the calls below never share paths.
  const std::string cachedPath = UniqueTempPath("cached_" + std::to_string(seed));
  const std::string plainPath = UniqueTempPath("plain_" + std::to_string(seed));
  std::mt19937 random(seed);
  // Both files start from the same 1000 seeded random bytes.
  std::string initial(1000, '\0');
  for (char& c : initial) {
    c = static_cast<char>(random());
  }
  std::ofstream(cachedPath, std::ios::binary) << initial;
  std::ofstream(plainPath, std::ios::binary) << initial;

  // The plain file is reached only through pread/pwrite at plainPosition, so its own file offset
  // never matters; plainSize and plainPosition model what the cache should report.
  const int plain = open(plainPath.c_str(), O_RDWR);
  ASSERT_GE(plain, 0);
  int64_t plainSize = static_cast<int64_t>(initial.size());
  int64_t plainPosition = 0;
  {
    std::unique_ptr<TCache> cache;
    // Only TZelkBufferedStream takes a bucket count; the simple variant takes a bucket size alone.
    if constexpr (std::is_same_v<TCache, TZelkBufferedStream>) {
      cache = std::make_unique<TCache>(new TFileStream(cachedPath, TFileStream::TMode::OpenReadWrite), true,
                                       bucketSize, bucketCount);
    } else {
      cache = std::make_unique<TCache>(new TFileStream(cachedPath, TFileStream::TMode::OpenReadWrite), true,
                                       bucketSize);
    }
    std::vector<char> data(300);
    std::vector<char> expected(300);
    for (int step = 0; step < 4000; ++step) {
      // Out of 100: 40 writes, 30 reads and 22 seeks; then 5 SetSize calls when allowSetSize is
      // set, and the rest are flushes (3, or 8 when SetSize is off).
      const int operation = static_cast<int>(random() % 100);
      if (operation < 40) {
        // The count can be 0, so an empty write is exercised too.
        const int64_t count = random() % 300;
        for (int64_t i = 0; i < count; ++i) {
          data[static_cast<size_t>(i)] = static_cast<char>(random());
        }
        ASSERT_EQ(cache->Write(data.data(), count), count);
        ASSERT_EQ(pwrite(plain, data.data(), static_cast<size_t>(count), plainPosition), count);
        plainPosition += count;
        plainSize = std::max(plainSize, plainPosition);
      } else if (operation < 70) {
        const int64_t count = random() % 300;
        const int64_t got = cache->Read(data.data(), count);
        const int64_t want = pread(plain, expected.data(),
                                   static_cast<size_t>(std::min(count, plainSize - plainPosition)), plainPosition);
        ASSERT_EQ(got, want) << "step " << step;
        ASSERT_TRUE(std::equal(data.begin(), data.begin() + got, expected.begin())) << "step " << step;
        plainPosition += want;
      } else if (operation < 92) {
        const int origin = static_cast<int>(random() % 3);
        // The target lies in [0, plainSize], and the offset is chosen per origin so that all three
        // origins land on it; for example, with size 1000, position 400, target 250 and origin 2,
        // the offset is -750.
        const int64_t target = static_cast<int64_t>(random() % static_cast<uint32_t>(plainSize + 1));
        const int64_t offset = origin == 0 ? target : origin == 1 ? target - plainPosition : target - plainSize;
        ASSERT_EQ(cache->Seek(offset, origin), target);
        plainPosition = target;
      } else if (operation < 97 && allowSetSize) {
        // Sizes up to 2999 both shrink the file and grow it past its first 1000 bytes, and growing
        // adds zeros.
        const int64_t newSize = static_cast<int64_t>(random() % 3000);
        cache->SetSize(newSize);
        ASSERT_EQ(ftruncate(plain, newSize), 0);
        plainSize = newSize;
        // Shrinking below the position pulls the position back to the new end, and the cache must
        // report the same.
        plainPosition = std::min(plainPosition, newSize);
        ASSERT_EQ(cache->GetPosition(), plainPosition);
      } else {
        cache->Flush();
      }
      // The size must agree after every step, not only at the end.
      ASSERT_EQ(cache->Size(), plainSize) << "step " << step;
    }
  }
  // The cache's block has ended, so its destructor has already written back any dirty buckets
  // before the files are compared.
  close(plain);
  EXPECT_EQ(ReadFile(cachedPath), ReadFile(plainPath));
  std::remove(cachedPath.c_str());
  std::remove(plainPath.c_str());
}

TEST(ZelkBufferedStream, RandomOperationsMatchAPlainFile) {
  // With 16-byte buckets and one bucket, any move to another bucket evicts; 1000 is rounded up to
  // 1024.
  RunRandomOperations<TZelkBufferedStream>(1, 16, 3, true);
  RunRandomOperations<TZelkBufferedStream>(2, 64, 1, true);
  RunRandomOperations<TZelkBufferedStream>(3, 1000, 4, true);
}

TEST(ZelkSimpleBufferedStream, RandomOperationsMatchAPlainFile) {
  RunRandomOperations<TZelkSimpleBufferedStream>(4, 16, 1, true);
  RunRandomOperations<TZelkSimpleBufferedStream>(5, 100, 1, true);
}

TEST(ZelkSimpleBufferedStream, SeekingPastTheEndLeavesZerosBeforeTheNextWrite) {
  TRecordingStream inner;
  inner.data = "abc";
  {
    // One 8-byte bucket over a 3-byte stream.
    TZelkSimpleBufferedStream cache(&inner, false, 8);
    // Unlike TZelkBufferedStream, this stream accepts a seek past the end, and its size grows to
    // the new position.
    EXPECT_EQ(cache.Seek(13, 0), 13);
    EXPECT_EQ(cache.Size(), 13);
    cache.Write("z", 1);
    EXPECT_THROW(cache.Seek(0, 7), EStreamError);
  }
  // The ten bytes between the old end and the write come out as zeros.
  EXPECT_EQ(inner.data, std::string("abc") + std::string(10, '\0') + "z");
}

}  // namespace
