#pragma once

// The outcome of every wait of the threading library.
enum class TWaitResult { Signaled, Timeout, Abandoned, Error };

// 0 is signalled, ETIMEDOUT a timeout, EINVAL abandoned, anything else
// (a negative return included) an error.
TWaitResult WaitResultFromPosix(int result);
