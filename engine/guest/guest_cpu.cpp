/*
 * Sets up a shared stub page of guest code, per-thread guest state and the back-end choice, and
 * routes each guest call to the native or emulated runner. Stubs() builds the page lazily, and
 * InstallGuestHostFunctions later fills it with host-function stubs. DispatchHostCall reads a
 * stub's arguments off the guest stack and hands them to the installed dispatcher. Code changes
 * are numbered by a generation counter with a ring of recent ranges that CodeChangesSince replays
 * for an emulator. The back-end is seeded once from the environment and a probe, and
 * SelectGuestBackEnd may switch it later.
 */
#include "engine/guest/guest_cpu.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu_internal.h"

namespace guest_detail {

namespace {

// Only GuestCodeChanged advances it, under ChangesMutex; its release store pairs with the acquire
// loads here, so a reader that sees a generation also sees that generation's slot in Changes.
std::atomic<uint64_t> CodeGenerationCounter{1};

// The most recent code changes, by generation number.
constexpr size_t RememberedChanges = 256;
std::mutex ChangesMutex;
// A ring indexed by generation % RememberedChanges: generation 300 lands in slot 44, overwriting
// generation 44's range.
TCodeRange Changes[RememberedChanges];

void Put8(uint8_t*& p, uint8_t value) { *p++ = value; }
// memcpy stores in host byte order with no alignment requirement; the caller's cursor advances by
// the value's size.
void Put16(uint8_t*& p, uint16_t value) {
  std::memcpy(p, &value, 2);
  p += 2;
}
void Put32(uint8_t*& p, uint32_t value) {
  std::memcpy(p, &value, 4);
  p += 4;
}
void Put64(uint8_t*& p, uint64_t value) {
  std::memcpy(p, &value, 8);
  p += 8;
}

// 32-bit far jump to selector:offset.
void PutFarJump(uint8_t* p, uint32_t offset, uint16_t selector) {
  // Seven bytes: opcode, 4-byte offset, 2-byte selector, the size a host stub reserves for its far
  // jump.
  Put8(p, 0xEA);
  Put32(p, offset);
  Put16(p, selector);
}

// 64-bit jmp [rip + 0] followed by the absolute target.
void PutAbsoluteJump64(uint8_t* p, uint64_t target) {
  Put8(p, 0xFF);
  Put8(p, 0x25);
  // A zero displacement makes the jump read its target from the 8 bytes right after the 6-byte
  // instruction, 14 bytes in all, within the 16 between stub offsets.
  Put32(p, 0);
  Put64(p, target);
}

TStubPage* CreateStubs() {
  // One page-aligned page inside the arena, so 32-bit code can reach the stubs by 32-bit
  // addresses.
  auto* base = static_cast<uint8_t*>(GuestAlloc(4096, 4096));
  if (base == nullptr) return nullptr;
  auto* page = new TStubPage;
  page->Base = base;
  page->Address = GuestAddress(base);
  // Unwritten bytes are filled first, so a jump onto them traps instead of running whatever the
  // page held.
  std::memset(base, 0xCC, 4096);
  // GuestCall pushes this return stub as the callee's return address; it far-jumps into 64-bit
  // code at the exit stub, which jumps on to the native exit routine.
  PutFarJump(base + ReturnStubOffset, page->Address + Exit64StubOffset, HostCodeSelector);
  PutAbsoluteJump64(base + Exit64StubOffset, NativeExitAddress());
  PutAbsoluteJump64(base + Dispatch64StubOffset, NativeDispatchAddress());
  // mov eax, ProbeValue; ret, which the native probe calls and compares against ProbeValue.
  uint8_t* probe = base + ProbeStubOffset;
  Put8(probe, 0xB8);
  Put32(probe, ProbeValue);
  Put8(probe, 0xC3);
  return page;
}

}  // namespace

TStubPage* Stubs() {
  // The static initializer runs once; a failed allocation stays cached as nullptr and is never
  // retried, so every caller checks for nullptr.
  static TStubPage* page = CreateStubs();
  return page;
}

uint64_t CodeGeneration() { return CodeGenerationCounter.load(std::memory_order_acquire); }

// Appends one range per generation from seen + 1 through now, oldest first; seen == now gives an
// empty list and true. With seen = 10 and the counter at 300, 290 changes exceed the 256
// remembered, so false is returned.
bool CodeChangesSince(uint64_t seen, uint64_t now, std::vector<TCodeRange>& ranges) {
  ranges.clear();
  std::lock_guard lock(ChangesMutex);
  // Slots of generations seen + 1 .. now are intact as long as no more than
  // the remembered number of changes happened since `seen`.
  if (CodeGenerationCounter.load(std::memory_order_acquire) - seen > RememberedChanges) return false;
  for (uint64_t generation = seen + 1; generation <= now; ++generation) {
    ranges.push_back(Changes[generation % RememberedChanges]);
  }
  return true;
}

namespace {

// Destroyed at thread exit. The watch is unregistered first so the watchdog can no longer call
// InterruptGuestThread on this thread while its back-ends and stack are being released.
struct TGuestThreadOwner {
  std::unique_ptr<TGuestThread> Thread;
  ~TGuestThreadOwner() {
    if (!Thread) return;
    UnregisterGuestWatch(&Thread->Watch);
    ReleaseEmulatedThread(*Thread);
    ReleaseNativeThread(*Thread);
    GuestFree(Thread->Stack);
  }
};

thread_local TGuestThreadOwner ThreadOwner;

// Runs on the watchdog thread with the watch mutex held; GuestCall sets RunningBackEnd before each
// call, so the interrupt reaches the back-end actually running it.
void InterruptGuestThread(TGuestWatch& watch) {
  auto& thread = *static_cast<TGuestThread*>(watch.Context);
  if (thread.RunningBackEnd == TGuestBackEnd::Native) {
    InterruptNativeCall(thread);
  } else {
    InterruptEmulatedCall(thread);
  }
}

}  // namespace

// On first use, allocates a stack in the arena and registers a watch. If the stack or the stub
// page is missing, nothing is kept, so a later call tries again.
TGuestThread* CurrentGuestThread() {
  if (ThreadOwner.Thread) return ThreadOwner.Thread.get();
  auto* stack = static_cast<uint8_t*>(GuestAlloc(GuestStackSize, 4096));
  if (stack == nullptr || Stubs() == nullptr) {
    GuestFree(stack);
    return nullptr;
  }
  ThreadOwner.Thread = std::make_unique<TGuestThread>();
  ThreadOwner.Thread->Stack = stack;
  ThreadOwner.Thread->Watch.Interrupt = InterruptGuestThread;
  ThreadOwner.Thread->Watch.Context = ThreadOwner.Thread.get();
  RegisterGuestWatch(&ThreadOwner.Thread->Watch);
  return ThreadOwner.Thread.get();
}

bool DispatchHostCall(uint8_t id, uint32_t esp, uint32_t esi, uint32_t& value, bool& returnsFloat) {
  TStubPage* page = Stubs();
  // Ids below FirstHostStubId wrap to a large unsigned index and fail the range check, as do ids
  // with no installed stub.
  const uint32_t index = uint32_t(id) - FirstHostStubId;
  if (page == nullptr || index >= HostStubCount || !page->Present[index]) return false;
  const TGuestHostFunction& function = page->Functions[index];
  const void* frame = GuestPointer(esp);
  // The frame is the return address plus n argument words: id 200 with 2 arguments needs 12 bytes
  // at esp and copies the words at esp + 4 and esp + 8.
  if (frame == nullptr || !GuestContains(frame, 4 + 4 * size_t(function.ArgumentCount))) return false;
  uint32_t arguments[8] = {};
  std::memcpy(arguments, static_cast<const uint8_t*>(frame) + 4, 4 * size_t(function.ArgumentCount));
  const TGuestHostResult result = page->Dispatch(id, esi, arguments);
  value = result.Value;
  returnsFloat = function.ReturnsFloat;
  // value and returnsFloat are set even when the dispatcher faults; only the return value tells
  // the cases apart.
  return !result.Fault;
}

}  // namespace guest_detail

using namespace guest_detail;

namespace {

struct TSelection {
  bool NativeAvailable = false;
  TGuestBackEnd Current = TGuestBackEnd::Emulated;
};

TSelection& Selection() {
  // Decided once per process. A forced "emulated" skips the probe. Otherwise, valgrind's preload
  // selects emulated unless "native" is forced. Else the probe decides, so a forced "native" still
  // falls back to emulated when the probe fails.
  static TSelection selection = [] {
    TSelection result;
    const char* forced = std::getenv("JOVRA_GUEST_CPU");
    const std::string_view choice = forced != nullptr ? forced : "";
    if (choice == "emulated") return result;
    // Valgrind cannot follow a switch to 32-bit code; its preloaded helpers
    // give it away.
    const char* preload = std::getenv("LD_PRELOAD");
    if (choice != "native" && preload != nullptr && std::string_view(preload).find("vgpreload") != std::string_view::npos) {
      return result;
    }
    result.NativeAvailable = Stubs() != nullptr && ProbeNativeCall();
    result.Current = result.NativeAvailable ? TGuestBackEnd::Native : TGuestBackEnd::Emulated;
    return result;
  }();
  return selection;
}

// The live choice, seeded from Selection exactly once by ActiveBackEnd and overwritten by
// SelectGuestBackEnd.
std::atomic<TGuestBackEnd> CurrentBackEnd{TGuestBackEnd::Emulated};
std::once_flag BackEndChosen;

TGuestBackEnd ActiveBackEnd() {
  std::call_once(BackEndChosen, [] { CurrentBackEnd.store(Selection().Current); });
  return CurrentBackEnd.load(std::memory_order_relaxed);
}

}  // namespace

TGuestBackEnd GuestBackEnd() { return ActiveBackEnd(); }

bool NativeGuestAvailable() { return Selection().NativeAvailable; }

bool SelectGuestBackEnd(TGuestBackEnd backEnd) {
  // Seeds CurrentBackEnd first, so the one-time seeding cannot later overwrite the choice stored
  // here.
  ActiveBackEnd();
  if (backEnd == TGuestBackEnd::Native && !NativeGuestAvailable()) return false;
  CurrentBackEnd.store(backEnd);
  return true;
}

const char* GuestBackEndName(TGuestBackEnd backEnd) {
  return backEnd == TGuestBackEnd::Native ? "native" : "emulated";
}

void SetGuestTimeLimit(double seconds) { SetGuestWatchLimit(seconds); }

double GuestTimeLimit() { return GuestWatchLimit(); }

void GuestCodeChanged(uint32_t address, uint32_t size) {
  // The slot is written before the counter is published, both under ChangesMutex, so
  // CodeChangesSince never sees a counted generation without its range. Ranges are half-open:
  // address 0x1000 with size 0x20 gives [0x1000, 0x1020).
  std::lock_guard lock(ChangesMutex);
  const uint64_t generation = CodeGenerationCounter.load(std::memory_order_relaxed) + 1;
  Changes[generation % RememberedChanges] = {address, address + size};
  CodeGenerationCounter.store(generation, std::memory_order_release);
}

TGuestCallResult GuestCall(uint32_t entry, uint32_t esi, const uint32_t* arguments, int count) {
  TGuestCallResult result;
  const TGuestBackEnd backEnd = ActiveBackEnd();
  TGuestThread* thread = CurrentGuestThread();
  // More than 16 arguments or a negative count is reported as NoArena.
  if (thread == nullptr || count < 0 || count > 16) {
    result.Fault = TGuestFault::NoArena;
    return result;
  }
  // Rejects a nested call on the same thread, such as one made from a host function, because every
  // call builds its frame at the same fixed stack top.
  if (thread->InCall) {
    result.Fault = TGuestFault::Busy;
    return result;
  }
  // The stack top keeps a little room above it so that a callee that reads
  // a word past its arguments stays inside the stack.
  const uint32_t ebp = GuestAddress(thread->Stack) + GuestStackSize - 64;
  // With count 2, esp is 12 bytes below ebp: the return-stub address sits at esp and the arguments
  // at esp + 4 and esp + 8 in the order given, so arguments[0] is the first stdcall argument.
  const uint32_t esp = ebp - 4 * uint32_t(count + 1);
  auto* words = static_cast<uint32_t*>(GuestPointer(esp));
  words[0] = Stubs()->Address + ReturnStubOffset;
  for (int i = 0; i < count; ++i) words[1 + i] = arguments[i];
  thread->InCall = true;
  // Recorded before the call, so an interrupt targets this call's back-end even if
  // SelectGuestBackEnd changes the choice meanwhile.
  thread->RunningBackEnd = backEnd;
  result = backEnd == TGuestBackEnd::Native ? NativeCall(*thread, entry, esp, esi, ebp)
                                            : EmulatedCall(*thread, entry, esp, esi, ebp);
  thread->InCall = false;
  return result;
}

void InstallGuestHostFunctions(const TGuestHostFunction* functions, size_t count, TGuestHostDispatch dispatch) {
  static std::once_flag installed;
  // Only the first call's list and dispatcher take effect. Ids outside the stub range are skipped.
  // Each stub sits at HostStubsOffset + index * HostStubSize: id 194 lands at 0x40 + 2 * 32 =
  // 0x80.
  std::call_once(installed, [&] {
    TStubPage* page = Stubs();
    if (page == nullptr) return;
    for (size_t i = 0; i < count; ++i) {
      const TGuestHostFunction& function = functions[i];
      const uint32_t index = uint32_t(function.Id) - FirstHostStubId;
      if (index >= HostStubCount) continue;
      uint8_t* p = page->Base + HostStubsOffset + index * HostStubSize;
      uint8_t* stub = p;
      Put8(p, 0xB9);  // mov ecx, id
      Put32(p, function.Id);
      PutFarJump(p, page->Address + Dispatch64StubOffset, HostCodeSelector);
      // The later parts go at fixed offsets inside the stub, where both dispatch paths resume: the
      // float load at byte 12 and the return at byte 16.
      p = stub + HostStubLoadFloatOffset;
      // fld dword [esp - 4]: the emulator leaves a float result there.
      for (uint8_t byte : {0xD9, 0x44, 0x24, 0xFC}) Put8(p, byte);
      p = stub + HostStubReturnOffset;
      // A stdcall callee pops its own arguments: 3 arguments give ret 12.
      if (function.ArgumentCount == 0) {
        Put8(p, 0xC3);
      } else {
        Put8(p, 0xC2);  // ret 4 * n
        Put16(p, static_cast<uint16_t>(4 * function.ArgumentCount));
      }
      page->Functions[index] = function;
      page->Present[index] = true;
    }
    page->Dispatch = dispatch;
    // Announced as a change to the whole page, so an emulator drops any translation of the stubs
    // it already made.
    GuestCodeChanged(page->Address, 4096);
  });
}

uint32_t GuestHostFunctionAddress(uint8_t id) {
  TStubPage* page = Stubs();
  const uint32_t index = uint32_t(id) - FirstHostStubId;
  // Same index check as DispatchHostCall; 0 also when the stub page could not be created.
  if (page == nullptr || index >= HostStubCount || !page->Present[index]) return 0;
  return page->Address + HostStubsOffset + index * HostStubSize;
}
