// The emulated back-end: x86-32 code runs in the Unicorn engine, which maps
// the whole guest arena at the same addresses, so guest and host share every
// byte. One engine per thread. Host-function stubs are caught by a code hook
// on their far jump; an unmapped access, a processor exception or an invalid
// instruction ends the call as a fault; the watchdog stops an engine whose
// call runs past the time limit.

#include <unicorn/unicorn.h>

#include <cstring>
#include <vector>

#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu_internal.h"

namespace guest_detail {

namespace {

void HostStubHook(uc_engine* engine, uint64_t address, uint32_t, void* userData) {
  auto& thread = *static_cast<TGuestThread*>(userData);
  TStubPage* page = Stubs();
  const uint64_t offset = address - (page->Address + HostStubsOffset);
  if (offset % HostStubSize != HostStubTrapOffset) return;
  const uint64_t index = offset / HostStubSize;
  uint32_t esp = 0;
  uint32_t esi = 0;
  uc_reg_read(engine, UC_X86_REG_ESP, &esp);
  uc_reg_read(engine, UC_X86_REG_ESI, &esi);
  uint32_t value = 0;
  bool returnsFloat = false;
  if (!DispatchHostCall(static_cast<uint8_t>(FirstHostStubId + index), esp, esi, value, returnsFloat)) {
    thread.EngineFault = TGuestFault::Access;
    uc_emu_stop(engine);
    return;
  }
  uint32_t resume = page->Address + HostStubsOffset + uint32_t(index) * HostStubSize;
  if (returnsFloat) {
    // The stub loads the result from just below the return address; the
    // stack was checked by the dispatch.
    void* slot = GuestPointer(esp - 4);
    if (slot == nullptr) {
      thread.EngineFault = TGuestFault::Access;
      uc_emu_stop(engine);
      return;
    }
    std::memcpy(slot, &value, 4);
    resume += HostStubLoadFloatOffset;
  } else {
    uc_reg_write(engine, UC_X86_REG_EAX, &value);
    resume += HostStubReturnOffset;
  }
  uc_reg_write(engine, UC_X86_REG_EIP, &resume);
}

void InterruptHook(uc_engine* engine, uint32_t number, void* userData) {
  auto& thread = *static_cast<TGuestThread*>(userData);
  switch (number) {
    case 0:  // divide error
      thread.EngineFault = TGuestFault::Divide;
      break;
    case 6:  // invalid opcode
      thread.EngineFault = TGuestFault::InvalidInstruction;
      break;
    case 13:  // general protection
    case 14:  // page fault
    case 12:  // stack fault
      thread.EngineFault = TGuestFault::Access;
      break;
    default:
      thread.EngineFault = TGuestFault::Other;
      break;
  }
  uc_emu_stop(engine);
}

bool OpenEngine(TGuestThread& thread) {
  TStubPage* page = Stubs();
  uc_engine* engine = nullptr;
  if (page == nullptr || uc_open(UC_ARCH_X86, UC_MODE_32, &engine) != UC_ERR_OK) return false;
  uc_hook hook;
  const uint64_t stubsBegin = page->Address + HostStubsOffset;
  const uint64_t stubsEnd = stubsBegin + HostStubCount * HostStubSize - 1;
  if (uc_mem_map_ptr(engine, reinterpret_cast<uintptr_t>(GuestArenaBase()), GuestArenaSize(), UC_PROT_ALL,
                     GuestArenaBase()) != UC_ERR_OK ||
      uc_hook_add(engine, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(HostStubHook), &thread, stubsBegin,
                  stubsEnd) != UC_ERR_OK ||
      uc_hook_add(engine, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), &thread, 1, 0) !=
          UC_ERR_OK) {
    uc_close(engine);
    return false;
  }
  // The processor state of a fresh engine, restored after every fault: a
  // fault leaves exception state behind that would turn the next fault into
  // a different one.
  uc_context* clean = nullptr;
  if (uc_context_alloc(engine, &clean) != UC_ERR_OK || uc_context_save(engine, clean) != UC_ERR_OK) {
    uc_context_free(clean);
    uc_close(engine);
    return false;
  }
  {
    std::lock_guard lock(thread.Watch.Mutex);
    thread.Engine = engine;
  }
  thread.CleanContext = clean;
  thread.SeenCodeGeneration = CodeGeneration();
  return true;
}

TGuestFault FaultOfError(uc_err error) {
  switch (error) {
    case UC_ERR_INSN_INVALID:
      return TGuestFault::InvalidInstruction;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED:
      return TGuestFault::Access;
    default:
      return TGuestFault::Other;
  }
}

}  // namespace

TGuestCallResult EmulatedCall(TGuestThread& thread, uint32_t entry, uint32_t esp, uint32_t esi, uint32_t ebp) {
  TGuestCallResult result;
  if (thread.Engine == nullptr && !OpenEngine(thread)) {
    result.Fault = TGuestFault::NoArena;
    return result;
  }
  uc_engine* engine = thread.Engine;
  const uint64_t generation = CodeGeneration();
  if (generation != thread.SeenCodeGeneration) {
    // Code in the arena changed since this engine last ran: drop the
    // translations of what changed so that no stale code runs. (Flushing
    // everything costs the engine a pass over its whole translation buffer,
    // so that is kept for when the changes are too many to replay.)
    std::vector<TCodeRange> ranges;
    if (CodeChangesSince(thread.SeenCodeGeneration, generation, ranges)) {
      for (const TCodeRange& range : ranges) uc_ctl_remove_cache(engine, uint64_t(range.Begin), uint64_t(range.End));
    } else {
      uc_ctl_flush_tlb(engine);
    }
    thread.SeenCodeGeneration = generation;
  }
  const uint32_t zero = 0;
  const uint32_t flags = 0x202;
  const uint32_t controlWord = GuestControlWord;
  const uint32_t emptyTags = 0xFFFF;
  for (int reg : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EDI}) {
    uc_reg_write(engine, reg, &zero);
  }
  uc_reg_write(engine, UC_X86_REG_ESP, &esp);
  uc_reg_write(engine, UC_X86_REG_EBP, &ebp);
  uc_reg_write(engine, UC_X86_REG_ESI, &esi);
  uc_reg_write(engine, UC_X86_REG_EFLAGS, &flags);
  uc_reg_write(engine, UC_X86_REG_FPSW, &zero);
  uc_reg_write(engine, UC_X86_REG_FPTAG, &emptyTags);
  uc_reg_write(engine, UC_X86_REG_FPCW, &controlWord);

  const uint32_t until = Stubs()->Address + ReturnStubOffset;
  thread.EngineFault = TGuestFault::None;
  BeginGuestWatch(thread.Watch);
  const uc_err error = uc_emu_start(engine, entry, until, 0, 0);
  const bool expired = EndGuestWatch(thread.Watch);

  uint32_t eip = 0;
  uc_reg_read(engine, UC_X86_REG_EIP, &eip);
  if (expired) {
    result.Fault = TGuestFault::TimeLimit;
  } else if (thread.EngineFault != TGuestFault::None) {
    result.Fault = thread.EngineFault;
  } else if (error != UC_ERR_OK) {
    result.Fault = FaultOfError(error);
  } else if (eip != until) {
    result.Fault = TGuestFault::Other;  // halted or stopped anywhere else
  } else {
    result.Ok = true;
    uc_reg_read(engine, UC_X86_REG_EAX, &result.Eax);
  }
  if (!result.Ok) uc_context_restore(engine, thread.CleanContext);
  return result;
}

void ReleaseEmulatedThread(TGuestThread& thread) {
  if (thread.Engine == nullptr) return;
  uc_engine* engine;
  {
    std::lock_guard lock(thread.Watch.Mutex);
    engine = thread.Engine;
    thread.Engine = nullptr;
  }
  uc_context_free(thread.CleanContext);
  thread.CleanContext = nullptr;
  uc_close(engine);
}

void InterruptEmulatedCall(TGuestThread& thread) {
  if (thread.Engine != nullptr) uc_emu_stop(thread.Engine);
}

}  // namespace guest_detail
