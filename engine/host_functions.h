#pragma once

// The nineteen functions compiled code may call (ids 192..210). Each is
// reached through a stdcall stub in the guest arena; the stub hands the call
// to the C++ function here, on the thread that runs the code. Every address
// the code passes in is checked against the guest arena, and every pointer
// read from the song record (which the code can overwrite) is checked
// against the record, so that no argument makes the host touch memory
// outside the arena.

#include <cstdint>

// Installs the stubs (once per process); later calls do nothing.
void InstallHostFunctions();

// Guest address of the stub of a host function id, 0 for other ids.
uint32_t HostFunctionAddress(uint8_t id);

// The denormal flush of HostKillDenormal and HostDenormalKill on a bit
// pattern: zeroes and denormals, infinities and NaNs become +0.0.
uint32_t FlushDenormalBits(uint32_t bits);
