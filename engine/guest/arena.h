#pragma once

// The guest arena: one block of address space below 2 GiB that holds every
// byte compiled x86-32 code can address (linked images, instance slots, guest
// stacks, the code heap, the song record, sample data). A guest address is
// the low 32 bits of the host address, so host code reaches guest memory with
// ordinary pointers. The first page of the address space is never part of the
// arena, so guest address 0 always faults.
//
// The allocator keeps its bookkeeping in host memory, out of the reach of
// compiled code: whatever a guest program scribbles over, GuestAlloc and
// GuestFree stay sound. All functions are thread-safe.

#include <cstddef>
#include <cstdint>

// Zero-filled block of at least `size` bytes aligned to `alignment` (a power
// of two; values below 16 mean 16); nullptr when the arena is exhausted or
// could not be reserved, or for a size of 0.
void* GuestAlloc(size_t size, size_t alignment = 16);

// Returns a block from GuestAlloc; nullptr and pointers that are not the start
// of a live block are ignored.
void GuestFree(void* block);

// True when [p, p + size) lies inside the arena (size 0: p inside the arena).
bool GuestContains(const void* p, size_t size);

// The guest address of p, or 0 when p is not inside the arena.
uint32_t GuestAddress(const void* p);

// The host pointer for a guest address; nullptr for 0 or outside the arena.
void* GuestPointer(uint32_t address);

// Size in bytes of the live block that starts at p; 0 when p starts none.
size_t GuestBlockSize(const void* p);

// The reserved range; base nullptr and size 0 when no arena could be reserved.
uint8_t* GuestArenaBase();
size_t GuestArenaSize();

// Bytes not handed out (free space, including fragments).
size_t GuestArenaFreeBytes();
