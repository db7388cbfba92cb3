/*
 * Hands out zero-filled, 16-byte-aligned pieces of guest arena blocks, keeping each block's pieces
 * in a doubly linked chain of in-band headers. The chain runs from a header in the block's first
 * 16 bytes to one in its last 16 bytes. AllocateMemory tries the blocks in list order with a
 * first-fit walk of each chain and adds a new page-rounded block only when none fits. FreeMemory
 * unlinks a piece and returns its block to the arena once the last piece is gone. Every link is
 * checked before it is followed, and the three public calls take the same mutex before touching
 * the block list or the counters.
 */
#include "engine/native_code_memory.h"

#include <algorithm>
#include <cstring>

#include "engine/guest/arena.h"

namespace {

// Links hold 32-bit guest addresses, not host pointers, and are turned back into pointers through
// Pointer; Size is the data size the caller asked for, and 0 in the two boundary headers.
struct TChunkHeader {
  uint32_t Signature;
  uint32_t Previous;
  uint32_t Next;
  uint32_t Size;
};
static_assert(sizeof(TChunkHeader) == TNativeCodeMemoryManager::HeaderSize);

TChunkHeader* Header(uint8_t* p) { return reinterpret_cast<TChunkHeader*>(p); }
uint32_t Address(const uint8_t* p) { return GuestAddress(p); }
uint8_t* Pointer(uint32_t address) { return static_cast<uint8_t*>(GuestPointer(address)); }

// A header link is followed only when it stays inside the block, on the
// 16-byte grid of the block, and leads to a live header.
bool IsHeaderOf(const TNativeCodeMemoryManager::TBlock& block, const uint8_t* p) {
  if (p < block.FirstChunk || p > block.LastChunk) return false;
  if ((p - block.Memory) % 16 != 0) return false;
  return Header(const_cast<uint8_t*>(p))->Signature == TNativeCodeMemoryManager::LiveSignature;
}

}  // namespace

// The alignment must be a power of two, since the result is masked; for example AlignUp(4097,
// 4096) adds 4095 and clears the low twelve bits, giving 8192.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Doubles from 1 and stops at 0x80000000, so any value above that yields 0; value 0 yields 1 and
// value 5 yields 8.
uint32_t NextPowerOfTwo32(uint32_t value) {
  uint32_t result = 1;
  while (result < value && result != 0x80000000u) result <<= 1;
  return result < value ? 0 : result;
}

// Each FreeBlock call unlinks the head, so First advances until the list is empty and every block
// goes back to the arena.
TNativeCodeMemoryManager::~TNativeCodeMemoryManager() {
  while (First != nullptr) FreeBlock(First);
}

TNativeCodeMemoryManager::TBlock* TNativeCodeMemoryManager::AllocateBlock(uint32_t size) {
  // Whole pages only: a request of 100 bytes becomes 4096, and anything rounding above 0x40000000
  // bytes is refused.
  const uint64_t rounded = AlignUp(size, PageSize);
  if (rounded > 0x40000000u) return nullptr;
  auto* memory = static_cast<uint8_t*>(GuestAlloc(rounded, PageSize));
  if (memory == nullptr) return nullptr;
  auto* block = new TBlock;
  block->Memory = memory;
  block->Size = static_cast<uint32_t>(rounded);
  block->FirstChunk = memory;
  // The two boundary headers are linked only to each other, so a new block's chain is valid and
  // the whole space between them is one gap; Used starts at their 32 bytes.
  block->LastChunk = memory + block->Size - HeaderSize;
  *Header(block->FirstChunk) = {LiveSignature, 0, Address(block->LastChunk), 0};
  *Header(block->LastChunk) = {LiveSignature, Address(block->FirstChunk), 0, 0};
  block->Used = 2 * HeaderSize;
  // The block joins the tail of the list and counts as empty until AllocateIn places something in
  // it.
  block->Previous = Last;
  (Last != nullptr ? Last->Next : First) = block;
  Last = block;
  ++BlockCount;
  ++EmptyBlockCount;
  return block;
}

// A block freed while it still has allocations leaves EmptyBlockCount alone; only the destructor
// frees such blocks.
void TNativeCodeMemoryManager::FreeBlock(TBlock* block) {
  --BlockCount;
  if (block->AllocationCount == 0) --EmptyBlockCount;
  (block->Previous != nullptr ? block->Previous->Next : First) = block->Next;
  (block->Next != nullptr ? block->Next->Previous : Last) = block->Previous;
  GuestFree(block->Memory);
  delete block;
}

void TNativeCodeMemoryManager::FreeEmptyBlocks() {
  // A lone block is kept even when empty; with two or more, every block without allocations is
  // released, which can leave the list empty. next is read first because FreeBlock deletes the
  // block.
  if (BlockCount <= 1) return;
  for (TBlock* block = First; block != nullptr;) {
    TBlock* next = block->Next;
    if (block->AllocationCount == 0) FreeBlock(block);
    block = next;
  }
}

void* TNativeCodeMemoryManager::AllocateIn(TBlock* block, uint32_t size) {
  const uint64_t need = uint64_t(size) + HeaderSize;
  // Used counts every byte taken by headers and data, so this rejects blocks that could not hold
  // the request even as a single gap; passing it does not promise a gap large enough.
  if (block->Used + need > block->Size) return nullptr;
  uint8_t* current = block->FirstChunk;
  // The walk stops at the end header or at any header that fails the checks; a link that goes
  // backwards or reaches a bad header gives up on the whole block, so a damaged chain is never
  // written through.
  while (IsHeaderOf(*block, current) && current != block->LastChunk) {
    uint8_t* next = Pointer(Header(current)->Next);
    if (next <= current || !IsHeaderOf(*block, next)) return nullptr;
    // The new header goes at the first 16-byte boundary past current's data that also puts the new
    // data on a 16-byte boundary. With current at A and Size 20, AlignUp(A + 52, 16) - 16 is A +
    // 48, past data that ends at A + 36; for a boundary header (Size 0) it is A + 16.
    const uint64_t candidateAddress = AlignUp(uint64_t(Address(current)) + Header(current)->Size + 32, Alignment) - 16;
    // The offset is worked out in guest addresses and applied to the host pointer, so candidate
    // and its address stay in step.
    uint8_t* candidate = current + (candidateAddress - Address(current));
    // The gap up to next must hold the new header and all of its data.
    if (next >= candidate && uint64_t(next - candidate) >= need) {
      *Header(candidate) = {LiveSignature, Address(current), Address(next), size};
      Header(current)->Next = Address(candidate);
      Header(next)->Previous = Address(candidate);
      block->Used += static_cast<uint32_t>(need);
      // The first allocation makes the block non-empty.
      if (block->AllocationCount++ == 0) --EmptyBlockCount;
      std::memset(candidate + HeaderSize, 0, size);
      return candidate + HeaderSize;
    }
    current = next;
  }
  return nullptr;
}

void* TNativeCodeMemoryManager::AllocateLocked(uint32_t size) {
  // A size of 0 gets nullptr without touching any block.
  if (size == 0) return nullptr;
  for (TBlock* block = First; block != nullptr; block = block->Next) {
    if (void* p = AllocateIn(block, size)) return p;
  }
  // Empty blocks are released before a new one is added, unless there is only one block.
  FreeEmptyBlocks();
  // The extra 48 bytes pay for the two boundary headers and the new header, so the request always
  // fits a fresh block: 4048 bytes makes a 4096-byte block whose gap from 16 to 4080 is exactly
  // the 4064 needed.
  TBlock* block = AllocateBlock(static_cast<uint32_t>(std::min<uint64_t>(uint64_t(size) + HeaderSize + 32, 0xFFFFFFFFu)));
  return block != nullptr ? AllocateIn(block, size) : nullptr;
}

void* TNativeCodeMemoryManager::AllocateMemory(uint32_t size) {
  std::lock_guard lock(Mutex_);
  return AllocateLocked(size);
}

// Returns the first block whose range could hold data at p, but only if the header 16 bytes before
// p is a live inner header whose neighbours are live and point back to it; header is written even
// when the checks then fail.
TNativeCodeMemoryManager::TBlock* TNativeCodeMemoryManager::FindBlock(void* p, uint8_t*& header) {
  auto* data = static_cast<uint8_t*>(p);
  for (TBlock* block = First; block != nullptr; block = block->Next) {
    // Data must leave room for a header before it and for the end header after it.
    if (data < block->Memory + HeaderSize || data + HeaderSize >= block->Memory + block->Size) continue;
    header = data - HeaderSize;
    if (header == block->FirstChunk || header == block->LastChunk || !IsHeaderOf(*block, header)) return nullptr;
    uint8_t* previous = Pointer(Header(header)->Previous);
    uint8_t* next = Pointer(Header(header)->Next);
    if (!IsHeaderOf(*block, previous) || !IsHeaderOf(*block, next)) return nullptr;
    if (Pointer(Header(previous)->Next) != header || Pointer(Header(next)->Previous) != header) return nullptr;
    return block;
  }
  return nullptr;
}

void TNativeCodeMemoryManager::FreeLocked(void* p) {
  uint8_t* header = nullptr;
  TBlock* block = p != nullptr ? FindBlock(p, header) : nullptr;
  if (block == nullptr) return;
  TChunkHeader* chunk = Header(header);
  Header(Pointer(chunk->Previous))->Next = chunk->Next;
  Header(Pointer(chunk->Next))->Previous = chunk->Previous;
  const uint32_t size = chunk->Size;
  // Clearing the signature makes a second free of the same pointer fail the header check and be
  // ignored.
  chunk->Signature = 0;
  // Used drops by the data size plus the header, but never below the 32 bytes of the boundary
  // headers, even if Size was overwritten.
  block->Used -= std::min(block->Used - 2 * HeaderSize, size + HeaderSize);
  // A block goes back to the arena as soon as its last allocation does, so empty blocks arise only
  // from AllocateBlock; this increment pairs with the decrement in FreeBlock.
  if (--block->AllocationCount == 0) {
    ++EmptyBlockCount;
    FreeBlock(block);
  }
}

void TNativeCodeMemoryManager::FreeMemory(void* p) {
  std::lock_guard lock(Mutex_);
  FreeLocked(p);
}

void* TNativeCodeMemoryManager::ReallocateMemory(void* p, uint32_t size) {
  std::lock_guard lock(Mutex_);
  // A null pointer allocates and a size of 0 frees and returns nullptr; a pointer FindBlock
  // rejects yields nullptr and is left alone.
  if (p == nullptr) return AllocateLocked(size);
  if (size == 0) {
    FreeLocked(p);
    return nullptr;
  }
  uint8_t* header = nullptr;
  TBlock* block = FindBlock(p, header);
  if (block == nullptr) return nullptr;
  const uint32_t oldSize = Header(header)->Size;
  // Room reaches up to the next header, so resizing in place can use the alignment slack and any
  // gap after this piece; bytes gained this way are not zeroed.
  const uint64_t room = Pointer(Header(header)->Next) - header;
  if (room >= uint64_t(size) + HeaderSize) {
    block->Used = block->Used - oldSize + size;
    Header(header)->Size = size;
    return p;
  }
  // Otherwise the data moves. It is copied before the old piece is freed, because freeing can
  // return the whole block to the arena, and the old piece is freed even when the new allocation
  // fails.
  void* result = AllocateLocked(size);
  if (result != nullptr) std::memcpy(result, p, std::min(oldSize, size));
  FreeLocked(p);
  return result;
}

// A function-local static is built on first call, with initialisation that C++ makes thread-safe,
// and its destructor frees every block at exit.
TNativeCodeMemoryManager& NativeCodeMemory() {
  static TNativeCodeMemoryManager manager;
  return manager;
}
