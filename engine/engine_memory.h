#pragma once

// Memory that compiled code may reach: the song record, sample data and the
// buffers handed to code all come from here.

#include <cstddef>
#include <cstdint>

// Zero-filled; throws std::bad_alloc when the memory is exhausted.
void* EngineAllocate(size_t size, size_t alignment = 16);
void EngineRelease(void* p);
// The 32-bit address under which compiled code sees p.
uint32_t EngineGuestAddress(const void* p);
