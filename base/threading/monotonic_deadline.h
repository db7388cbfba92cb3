#pragma once

#include <cstdint>
#include <time.h>

// Time-outs of the threading library are in milliseconds; this value waits
// without limit.
constexpr uint32_t kInfiniteTimeout = 0xFFFFFFFF;

// The absolute CLOCK_MONOTONIC time timeoutMs from now. Timed waits measure
// against the monotonic clock so that a change of the wall-clock time
// neither cuts them short nor stretches them.
timespec MonotonicDeadline(uint32_t timeoutMs);
