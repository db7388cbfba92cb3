#pragma once

// First-fit allocator of executable memory for linked code images. Its
// blocks are page-aligned pieces of the guest arena (which is readable,
// writable and executable), so every image has a 32-bit address that both
// guest CPUs can run. Allocations are chained by 16-byte headers inside the
// blocks, directly before each allocation's data:
//   signature (0xDEADC0D3 live, 0 released), previous, next, size
// with previous and next as 32-bit addresses. Compiled code can overwrite
// those headers, so every header is checked before it is followed: a block
// whose chain is damaged is no longer allocated from, and a pointer whose
// header does not check out is not freed.

#include <cstdint>
#include <mutex>

class TNativeCodeMemoryManager {
 public:
  struct TBlock {
    TBlock* Previous = nullptr;
    TBlock* Next = nullptr;
    uint8_t* Memory = nullptr;
    uint32_t Size = 0;  // bytes, a multiple of PageSize
    uint32_t Used = 0;  // 32 for the boundary headers, plus size + 16 per allocation
    uint32_t AllocationCount = 0;
    uint8_t* FirstChunk = nullptr;
    uint8_t* LastChunk = nullptr;
  };

  static constexpr uint32_t LiveSignature = 0xDEADC0D3;
  static constexpr uint32_t HeaderSize = 16;

  TNativeCodeMemoryManager() = default;
  TNativeCodeMemoryManager(const TNativeCodeMemoryManager&) = delete;
  TNativeCodeMemoryManager& operator=(const TNativeCodeMemoryManager&) = delete;
  ~TNativeCodeMemoryManager();

  // 16-byte aligned, zero-filled memory; nullptr for 0 bytes or when the
  // arena has no room.
  void* AllocateMemory(uint32_t size);
  // Pointers that no block handed out are ignored.
  void FreeMemory(void* p);
  void* ReallocateMemory(void* p, uint32_t size);

  const uint32_t PageSize = 4096;
  const uint32_t Alignment = 16;
  TBlock* First = nullptr;
  TBlock* Last = nullptr;
  uint32_t BlockCount = 0;
  uint32_t EmptyBlockCount = 0;

 private:
  TBlock* AllocateBlock(uint32_t size);
  void FreeBlock(TBlock* block);
  void FreeEmptyBlocks();
  void* AllocateIn(TBlock* block, uint32_t size);
  TBlock* FindBlock(void* p, uint8_t*& header);
  void* AllocateLocked(uint32_t size);
  void FreeLocked(void* p);

  std::recursive_mutex Mutex_;
};

// The smallest multiple of the power-of-two alignment that is >= value.
uint64_t AlignUp(uint64_t value, uint64_t alignment);
// The smallest power of two >= value, for value >= 1.
uint32_t NextPowerOfTwo32(uint32_t value);

// The one manager of the process, created on first use.
TNativeCodeMemoryManager& NativeCodeMemory();
