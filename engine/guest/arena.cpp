#include "engine/guest/arena.h"

#include <sys/mman.h>

#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

constexpr size_t Granule = 16;
// Blocks of at least this size give their pages back to the system when they
// are freed, so that a long session of loading songs does not keep its peak.
constexpr size_t ReleaseThreshold = 256 * 1024;
constexpr size_t PageSize = 4096;

// Everything must stay below 2 GiB (compiled code may compare addresses as
// signed numbers) and below the shadow memory of the address sanitizer, which
// starts at 0x7FFF8000.
constexpr uintptr_t AddressLimit = 0x7FFF0000;

struct TArenaCandidate {
  uintptr_t Base;
  size_t Size;
};

constexpr TArenaCandidate Candidates[] = {
    {0x10000000, size_t(1) << 30}, {0x20000000, size_t(1) << 30}, {0x30000000, size_t(1) << 30},
    {0x40000000, size_t(1) << 30}, {0x10000000, size_t(512) << 20}, {0x50000000, size_t(512) << 20},
    {0x60000000, size_t(256) << 20}, {0x04000000, size_t(256) << 20}, {0x01000000, size_t(128) << 20},
};

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

class TArena {
 public:
  TArena() { Reserve(); }

  uint8_t* Base() const { return Base_; }
  size_t Size() const { return Size_; }

  bool Contains(const void* p, size_t size) const {
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(Base_);
    if (Base_ == nullptr || address < base || address >= base + Size_) return false;
    return size <= base + Size_ - address;
  }

  void* Alloc(size_t size, size_t alignment) {
    if (size == 0 || Base_ == nullptr || size > Size_) return nullptr;
    if (alignment < Granule) alignment = Granule;
    if ((alignment & (alignment - 1)) != 0 || alignment > Size_) return nullptr;
    const size_t need = AlignUp(size, Granule);
    size_t offset;
    {
      std::lock_guard lock(Mutex_);
      if (!Take(need, alignment, offset)) return nullptr;
      Live_.emplace(offset, need);
      FreeBytes_ -= need;
    }
    uint8_t* block = Base_ + offset;
    Zero(block, size);
    return block;
  }

  void Free(void* block) {
    if (block == nullptr || !Contains(block, 0)) return;
    const size_t offset = static_cast<uint8_t*>(block) - Base_;
    size_t size;
    {
      std::lock_guard lock(Mutex_);
      const auto live = Live_.find(offset);
      if (live == Live_.end()) return;
      size = live->second;
      Live_.erase(live);
      FreeBytes_ += size;
      Insert(offset, size);
    }
    if (size >= ReleaseThreshold) ReleasePages(Base_ + offset, size);
  }

  size_t BlockSize(const void* p) {
    if (!Contains(p, 0)) return 0;
    std::lock_guard lock(Mutex_);
    const auto live = Live_.find(static_cast<const uint8_t*>(p) - Base_);
    return live == Live_.end() ? 0 : live->second;
  }

  size_t FreeBytes() {
    std::lock_guard lock(Mutex_);
    return FreeBytes_;
  }

 private:
  void Reserve() {
    for (const auto& candidate : Candidates) {
      if (candidate.Base + candidate.Size > AddressLimit) continue;
      void* p = mmap(reinterpret_cast<void*>(candidate.Base), candidate.Size, PROT_READ | PROT_WRITE | PROT_EXEC,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
      if (p == MAP_FAILED) continue;
      // Kernels without MAP_FIXED_NOREPLACE treat the address as a hint only.
      if (reinterpret_cast<uintptr_t>(p) != candidate.Base) {
        munmap(p, candidate.Size);
        continue;
      }
      Base_ = static_cast<uint8_t*>(p);
      Size_ = candidate.Size;
      FreeBytes_ = Size_;
      Insert(0, Size_);
      return;
    }
  }

  // Whole pages inside [p, p + size) go back to the system and read as zero
  // afterwards; returns the page-aligned range that was released.
  static std::pair<uint8_t*, uint8_t*> ReleasePages(uint8_t* p, size_t size) {
    auto* first = reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(p), PageSize));
    auto* last = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p + size) & ~(PageSize - 1));
    if (last <= first || madvise(first, last - first, MADV_DONTNEED) != 0) return {p, p};
    return {first, last};
  }

  // Large blocks are zeroed by dropping their pages rather than writing them,
  // which also keeps untouched parts of big sample buffers out of memory.
  static void Zero(uint8_t* p, size_t size) {
    if (size < ReleaseThreshold) {
      std::memset(p, 0, size);
      return;
    }
    const auto [first, last] = ReleasePages(p, size);
    if (first == last) {
      std::memset(p, 0, size);
      return;
    }
    std::memset(p, 0, first - p);
    std::memset(last, 0, p + size - last);
  }

  // Best fit: the smallest free range that holds the block at its alignment.
  bool Take(size_t need, size_t alignment, size_t& result) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(Base_);
    for (auto it = BySize_.lower_bound({need, 0}); it != BySize_.end(); ++it) {
      const auto [rangeSize, rangeOffset] = *it;
      const size_t start = AlignUp(base + rangeOffset, alignment) - base;
      const size_t lead = start - rangeOffset;
      if (lead > rangeSize || rangeSize - lead < need) continue;
      Remove(rangeOffset, rangeSize);
      if (lead > 0) Insert(rangeOffset, lead);
      const size_t tail = rangeSize - lead - need;
      if (tail > 0) Insert(start + need, tail);
      result = start;
      return true;
    }
    return false;
  }

  // Adds a free range and merges it with free neighbours.
  void Insert(size_t offset, size_t size) {
    auto next = ByOffset_.lower_bound(offset);
    if (next != ByOffset_.end() && next->first == offset + size) {
      size += next->second;
      BySize_.erase({next->second, next->first});
      next = ByOffset_.erase(next);
    }
    if (next != ByOffset_.begin()) {
      const auto previous = std::prev(next);
      if (previous->first + previous->second == offset) {
        offset = previous->first;
        size += previous->second;
        BySize_.erase({previous->second, previous->first});
        ByOffset_.erase(previous);
      }
    }
    ByOffset_.emplace(offset, size);
    BySize_.emplace(size, offset);
  }

  void Remove(size_t offset, size_t size) {
    ByOffset_.erase(offset);
    BySize_.erase({size, offset});
  }

  uint8_t* Base_ = nullptr;
  size_t Size_ = 0;
  std::mutex Mutex_;
  std::map<size_t, size_t> ByOffset_;           // free ranges: offset -> size
  std::set<std::pair<size_t, size_t>> BySize_;  // free ranges: (size, offset)
  std::unordered_map<size_t, size_t> Live_;     // blocks handed out: offset -> size
  size_t FreeBytes_ = 0;
};

// Never destroyed: images, samples and song records may be released by other
// static objects' destructors at exit, after this one would have gone.
TArena& Arena() {
  static TArena* arena = new TArena;
  return *arena;
}

}  // namespace

void* GuestAlloc(size_t size, size_t alignment) { return Arena().Alloc(size, alignment); }

void GuestFree(void* block) { Arena().Free(block); }

bool GuestContains(const void* p, size_t size) { return Arena().Contains(p, size); }

uint32_t GuestAddress(const void* p) {
  return Arena().Contains(p, 0) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) : 0;
}

void* GuestPointer(uint32_t address) {
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  return address != 0 && Arena().Contains(p, 0) ? p : nullptr;
}

size_t GuestBlockSize(const void* p) { return Arena().BlockSize(p); }

uint8_t* GuestArenaBase() { return Arena().Base(); }

size_t GuestArenaSize() { return Arena().Size(); }

size_t GuestArenaFreeBytes() { return Arena().FreeBytes(); }
