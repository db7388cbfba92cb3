#pragma once

// Shared between the two guest back-ends: the stub page, the per-thread
// guest state and the host-function dispatch.

#include <cstdint>
#include <vector>

#include "engine/guest/guest_cpu.h"
#include "engine/guest/guest_watchdog.h"

struct uc_struct;
struct uc_context;

namespace guest_detail {

// Layout of the stub page (one page of the arena, made once per process).
constexpr uint32_t ReturnStubOffset = 0x00;  // 32-bit: far jump to the native exit
constexpr uint32_t Exit64StubOffset = 0x10;  // 64-bit: jump to the host's exit routine
constexpr uint32_t Dispatch64StubOffset = 0x20;  // 64-bit: jump to the host-function dispatcher
constexpr uint32_t ProbeStubOffset = 0x30;  // 32-bit: mov eax, ProbeValue; ret
constexpr uint32_t HostStubsOffset = 0x40;
constexpr uint32_t HostStubSize = 32;
constexpr uint32_t HostStubCount = 64;  // ids 192..255
constexpr uint8_t FirstHostStubId = 192;
// Inside a host stub: mov ecx, id (5 bytes); far jump to the dispatcher
// (7 bytes, where the emulator takes over); fld dword [esp - 4] for float
// results (4 bytes); ret 4 * n.
constexpr uint32_t HostStubTrapOffset = 5;
constexpr uint32_t HostStubLoadFloatOffset = 12;
constexpr uint32_t HostStubReturnOffset = 16;
constexpr uint32_t ProbeValue = 0x600DCAFE;

constexpr uint16_t GuestCodeSelector = 0x23;
constexpr uint16_t GuestDataSelector = 0x2B;
constexpr uint16_t HostCodeSelector = 0x33;
constexpr uint16_t GuestControlWord = 0x027F;

constexpr uint32_t GuestStackSize = 512 * 1024;

struct TStubPage {
  uint8_t* Base = nullptr;
  uint32_t Address = 0;
  TGuestHostFunction Functions[HostStubCount] = {};
  bool Present[HostStubCount] = {};
  TGuestHostDispatch Dispatch = nullptr;
};

// Created on first use; nullptr when the arena is missing.
TStubPage* Stubs();

// Per-thread state of guest calls, created on the thread's first call and
// released when the thread ends.
struct TGuestThread {
  uint8_t* Stack = nullptr;  // GuestStackSize bytes in the arena
  bool InCall = false;
  TGuestBackEnd RunningBackEnd = TGuestBackEnd::Emulated;  // of the current call
  TGuestWatch Watch;
  uint64_t SeenCodeGeneration = 0;
  // Emulated back-end.
  uc_struct* Engine = nullptr;
  uc_context* CleanContext = nullptr;
  TGuestFault EngineFault = TGuestFault::None;
  // Native back-end.
  bool NativeReady = false;
  void* AlternateStack = nullptr;
  int ThreadId = 0;
};

TGuestThread* CurrentGuestThread();

// Code changes are numbered; an emulator that has seen changes up to
// `seen` asks for the ranges changed since. False when too many changes
// happened since to remember them all (then everything must go).
uint64_t CodeGeneration();
struct TCodeRange {
  uint32_t Begin;
  uint32_t End;
};
bool CodeChangesSince(uint64_t seen, uint64_t now, std::vector<TCodeRange>& ranges);

// Runs one host function for a stub: reads its arguments from the guest
// stack at `esp` (the return address is at esp, the arguments follow).
// False when the stack is not inside the arena or the dispatcher faulted.
bool DispatchHostCall(uint8_t id, uint32_t esp, uint32_t esi, uint32_t& value, bool& returnsFloat);

// Back-end entry points; the stack already holds the return address and the
// arguments at esp, and ebp is the stack pointer before the arguments.
TGuestCallResult EmulatedCall(TGuestThread& thread, uint32_t entry, uint32_t esp, uint32_t esi, uint32_t ebp);
void ReleaseEmulatedThread(TGuestThread& thread);
// Called by the watchdog (with the thread's watch mutex held) to end a call
// that ran past the time limit.
void InterruptEmulatedCall(TGuestThread& thread);
void InterruptNativeCall(TGuestThread& thread);
TGuestCallResult NativeCall(TGuestThread& thread, uint32_t entry, uint32_t esp, uint32_t esi, uint32_t ebp);
void ReleaseNativeThread(TGuestThread& thread);
// Addresses of the native routines the 64-bit stubs jump to.
uint64_t NativeExitAddress();
uint64_t NativeDispatchAddress();
// Tries one native call in a forked child.
bool ProbeNativeCall();

}  // namespace guest_detail
