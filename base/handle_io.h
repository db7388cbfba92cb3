#pragma once

#include <cstdint>

// Whole-buffer reads and writes on an operating-system file handle: both
// retry after a signal interrupted them and go on until the count is done.

// Returns the bytes read (fewer at the end of the file), or -1 when an error
// came before the first byte.
int64_t ReadHandleFully(int handle, void* buffer, int64_t count);

// Returns the bytes written; fewer than count when the handle refused more.
int64_t WriteHandleFully(int handle, const void* buffer, int64_t count);
