#pragma once

// Calls into x86-32 code that lives in the guest arena. Two back-ends meet
// one contract:
//   native   - the code runs on the processor in 32-bit compatibility mode
//              (selector 0x23), with host functions reached through far jumps;
//   emulated - the code runs in an x86-32 emulator that maps the same arena
//              at the same addresses.
// A call gets the x87 control word 0x027F and an empty x87 stack, returns
// EAX, and leaves the host's floating-point state as it found it. A processor
// fault (nil or wild pointer, division by zero, invalid instruction) or a call
// past its time limit ends the call with a fault instead of taking the
// program down.
//
// Selection: at first use, a forked child tries one native call; the native
// back-end is used when that works, else the emulated one. The environment
// variable JOVRA_GUEST_CPU=native|emulated forces a choice; under valgrind
// the emulated one is taken without asking.

#include <cstddef>
#include <cstdint>

enum class TGuestBackEnd : uint8_t { Native, Emulated };

enum class TGuestFault : uint8_t {
  None,
  Access,  // unmapped or protected memory (nil and wild pointers, a lost stack)
  Divide,  // integer division by zero or overflow
  InvalidInstruction,
  TimeLimit,
  Other,  // any other processor exception
  Busy,  // a call was made from inside a running call
  NoArena,  // the guest arena or the back-end could not be set up
};

struct TGuestCallResult {
  bool Ok = false;
  uint32_t Eax = 0;
  TGuestFault Fault = TGuestFault::None;
};

// The back-end in use (decided once, on first use).
TGuestBackEnd GuestBackEnd();
// True when the probe found that this machine runs 32-bit code natively.
bool NativeGuestAvailable();
// Switches the back-end for calls that follow; false when it is not
// available. Tests use it to run every behaviour on both.
bool SelectGuestBackEnd(TGuestBackEnd backEnd);
const char* GuestBackEndName(TGuestBackEnd backEnd);

// Time limit of one call in seconds (default 1 s); a call running longer is
// ended as a TimeLimit fault.
void SetGuestTimeLimit(double seconds);
double GuestTimeLimit();

// Calls the code at `entry` (stdcall): pushes `count` arguments, the last one
// first, sets ESI and EBP as the compiled-code interface asks, and runs it
// on the calling thread's guest stack.
TGuestCallResult GuestCall(uint32_t entry, uint32_t esi, const uint32_t* arguments, int count);

// Must be called after code in [address, address + size) was written,
// re-linked or freed: the emulator drops its translations of that range
// before its next call.
void GuestCodeChanged(uint32_t address, uint32_t size);

// Host functions. Each id gets a 32-bit stub in the arena that compiled code
// calls with stdcall; the stub hands the call to the dispatcher, which gets
// the id, the caller's ESI and its arguments (already checked to lie inside
// the arena). A float result goes to ST(0), any other to EAX.
struct TGuestHostFunction {
  uint8_t Id;
  uint8_t ArgumentCount;
  bool ReturnsFloat;
};

struct TGuestHostResult {
  uint32_t Value = 0;  // EAX, or the bits of the single-precision result
  bool Fault = false;  // end the running call as a fault
};

using TGuestHostDispatch = TGuestHostResult (*)(uint8_t id, uint32_t esi, const uint32_t* arguments);

// Installs the stubs once per process; later calls are ignored.
void InstallGuestHostFunctions(const TGuestHostFunction* functions, size_t count, TGuestHostDispatch dispatch);
// Guest address of the stub for `id`, or 0 when it has none.
uint32_t GuestHostFunctionAddress(uint8_t id);
