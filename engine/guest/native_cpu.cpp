// The native back-end: x86-32 code runs on the processor in the 32-bit user
// code segment of Linux (selector 0x23).
//
// A call: JovraNativeEnter saves the host's registers, flags, control word,
// MXCSR, DS and ES and its stack pointer (in thread-local JovraNativeSlot), loads DS
// and ES with 0x2B and the control word 0x027F, switches to the guest stack
// (which already holds the return address and the arguments) and far-returns
// into the entry point. The guest returns to the return stub, which
// far-jumps to a 64-bit stub that jumps to JovraNativeExit: the host stack,
// registers, flags (guest code may have set the direction or alignment-check
// flag) and floating-point state come back and the x87 stack is left empty.
//
// A host function: its 32-bit stub loads the id into ECX and far-jumps to
// JovraNativeHostDispatch, which saves the guest's x87 state, gives the C++
// dispatcher the host's floating-point environment on the host stack, then
// restores the guest state, loads a float result into ST(0) and far-returns
// to the stub's "ret 4 * n".
//
// A processor fault in guest code, or the watchdog's signal once the time
// limit has passed, is turned into a return through JovraNativeFaultExit by
// rewriting the interrupted context in the signal handler.

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <mutex>

#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu_internal.h"

struct TNativeThreadSlot {
  uint64_t HostRsp;
};

// Offsets below are used by the assembly: keep them in step.
struct TNativeHostFrame {
  uint32_t Id;
  uint32_t Esp;
  uint32_t Esi;
  uint32_t Value;
  uint32_t ReturnsFloat;
  uint32_t Resume;  // 0: end the call as a fault
};
static_assert(sizeof(TNativeHostFrame) == 24);

extern "C" {
__attribute__((tls_model("initial-exec"))) __thread TNativeThreadSlot JovraNativeSlot;
uint64_t JovraNativeEnter(uint32_t entry, uint32_t esp, uint32_t esi, uint32_t ebp);
void JovraNativeHostCall(TNativeHostFrame* frame);
extern char JovraNativeCodeBegin[];
extern char JovraNativeCodeEnd[];
extern char JovraNativeExit[];
extern char JovraNativeFaultExit[];
extern char JovraNativeHostDispatch[];
}

asm(R"(
  .text
  .p2align 4
  .globl JovraNativeCodeBegin
JovraNativeCodeBegin:

  .globl JovraNativeEnter
  .type JovraNativeEnter, @function
JovraNativeEnter:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $24, %rsp
  fnstcw (%rsp)
  stmxcsr 4(%rsp)
  movw %ds, 8(%rsp)
  movw %es, 10(%rsp)
  pushfq
  popq %rax
  movq %rax, 16(%rsp)
  movq JovraNativeSlot@gottpoff(%rip), %rax
  movq %rsp, %fs:(%rax)
  movl $0x2b, %eax
  movl %eax, %ds
  movl %eax, %es
  fninit
  pushq $0x27f
  fldcw (%rsp)
  addq $8, %rsp
  movl %edi, %eax
  movl %esi, %r9d
  movl %edx, %esi
  movl %ecx, %ebp
  leaq -16(%r9), %rsp
  movq %rax, (%rsp)
  movq $0x23, 8(%rsp)
  xorl %eax, %eax
  xorl %ebx, %ebx
  xorl %ecx, %ecx
  xorl %edx, %edx
  xorl %edi, %edi
  lretq

  .globl JovraNativeExit
JovraNativeExit:
  movq JovraNativeSlot@gottpoff(%rip), %rcx
  movq %fs:(%rcx), %rsp
  xorl %edx, %edx
JovraNativeLeave:
  pushq 16(%rsp)
  popfq
  fninit
  fldcw (%rsp)
  ldmxcsr 4(%rsp)
  movw 8(%rsp), %cx
  movw %cx, %ds
  movw 10(%rsp), %cx
  movw %cx, %es
  addq $24, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  movl %eax, %eax
  shlq $32, %rdx
  orq %rdx, %rax
  ret

  .globl JovraNativeFaultExit
JovraNativeFaultExit:
  movq JovraNativeSlot@gottpoff(%rip), %rcx
  movq %fs:(%rcx), %rsp
  movl $1, %edx
  xorl %eax, %eax
  jmp JovraNativeLeave

  .globl JovraNativeHostDispatch
JovraNativeHostDispatch:
  movl %esp, %r10d
  movq JovraNativeSlot@gottpoff(%rip), %rax
  movq %fs:(%rax), %r11
  leaq -608(%r11), %rsp
  fxsave (%rsp)
  movq %rbx, 512(%rsp)
  movq %rbp, 520(%rsp)
  movq %rsi, 528(%rsp)
  movq %rdi, 536(%rsp)
  movq %r10, 544(%rsp)
  fninit
  fldcw (%r11)
  ldmxcsr 4(%r11)
  pushq 16(%r11)
  popfq
  movl %ecx, 560(%rsp)
  movl %r10d, 564(%rsp)
  movl %esi, 568(%rsp)
  leaq 560(%rsp), %rdi
  call JovraNativeHostCall@PLT
  fxrstor (%rsp)
  movl 580(%rsp), %ecx
  testl %ecx, %ecx
  jz JovraNativeFaultExit
  movl 576(%rsp), %edx
  testl %edx, %edx
  jz 1f
  flds 572(%rsp)
1:
  movl 572(%rsp), %eax
  movq 512(%rsp), %rbx
  movq 520(%rsp), %rbp
  movq 528(%rsp), %rsi
  movq 536(%rsp), %rdi
  movq 544(%rsp), %r10
  leaq -16(%r10), %rsp
  movq %rcx, (%rsp)
  movq $0x23, 8(%rsp)
  lretq

  .globl JovraNativeCodeEnd
JovraNativeCodeEnd:
)");

namespace guest_detail {

namespace {

constexpr size_t AlternateStackSize = 64 * 1024;

__attribute__((tls_model("initial-exec"))) thread_local TGuestThread* NativeThreadInCall = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local TGuestFault NativeFault = TGuestFault::None;

constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
struct sigaction PreviousActions[65];
int TimerSignal = 0;

TGuestFault FaultOfSignal(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
      return TGuestFault::Access;
    case SIGFPE:
      return TGuestFault::Divide;
    case SIGILL:
      return TGuestFault::InvalidInstruction;
    default:
      return TGuestFault::Other;
  }
}

// A fault outside guest code is the host's own: hand it to whoever handled
// it before, or let the default action happen when the instruction repeats.
void ChainSignal(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = PreviousActions[signal];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    return;
  }
  previous.sa_handler(signal);
}

void SignalHandler(int signal, siginfo_t* info, void* context) {
  auto* machine = static_cast<ucontext_t*>(context);
  greg_t* registers = machine->uc_mcontext.gregs;
  TGuestThread* thread = NativeThreadInCall;
  const auto selector = static_cast<uint16_t>(registers[REG_CSGSFS] & 0xFFFF);
  const auto rip = static_cast<uintptr_t>(registers[REG_RIP]);
  const bool inGuestCode =
      thread != nullptr &&
      (selector == GuestCodeSelector ||
       (rip >= reinterpret_cast<uintptr_t>(JovraNativeCodeBegin) &&
        rip < reinterpret_cast<uintptr_t>(JovraNativeCodeEnd)) ||
       GuestContains(reinterpret_cast<void*>(rip), 1));
  if (signal == TimerSignal) {
    // Inside a host function the call goes on; the watchdog signals again.
    if (!inGuestCode || !thread->Watch.Expired.load()) return;
    NativeFault = TGuestFault::TimeLimit;
  } else if (!inGuestCode) {
    ChainSignal(signal, info, context);
    return;
  } else {
    NativeFault = FaultOfSignal(signal);
  }
  registers[REG_RIP] = reinterpret_cast<greg_t>(JovraNativeFaultExit);
  registers[REG_CSGSFS] = (registers[REG_CSGSFS] & ~greg_t(0xFFFF)) | HostCodeSelector;
  registers[REG_RSP] = static_cast<greg_t>(JovraNativeSlot.HostRsp);
}

void InstallSignalHandlers() {
  TimerSignal = SIGRTMIN + 3;
  struct sigaction action {};
  action.sa_sigaction = SignalHandler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : FaultSignals) sigaction(signal, &action, &PreviousActions[signal]);
  sigaction(TimerSignal, &action, &PreviousActions[TimerSignal]);
}

bool PrepareThread(TGuestThread& thread) {
  static std::once_flag handlersInstalled;
  std::call_once(handlersInstalled, InstallSignalHandlers);
  if (thread.NativeReady) return true;
  // Faults are handled on a stack of their own: the guest may have left its
  // stack pointer anywhere.
  void* stack = mmap(nullptr, AlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return false;
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = AlternateStackSize;
  if (sigaltstack(&alternate, nullptr) != 0) {
    munmap(stack, AlternateStackSize);
    return false;
  }
  thread.AlternateStack = stack;
  thread.ThreadId = static_cast<int>(syscall(SYS_gettid));
  thread.NativeReady = true;
  return true;
}

}  // namespace

uint64_t NativeExitAddress() { return reinterpret_cast<uint64_t>(JovraNativeExit); }

uint64_t NativeDispatchAddress() { return reinterpret_cast<uint64_t>(JovraNativeHostDispatch); }

TGuestCallResult NativeCall(TGuestThread& thread, uint32_t entry, uint32_t esp, uint32_t esi, uint32_t ebp) {
  TGuestCallResult result;
  if (!PrepareThread(thread)) {
    result.Fault = TGuestFault::NoArena;
    return result;
  }
  NativeFault = TGuestFault::None;
  NativeThreadInCall = &thread;
  BeginGuestWatch(thread.Watch);
  const uint64_t outcome = JovraNativeEnter(entry, esp, esi, ebp);
  EndGuestWatch(thread.Watch);
  NativeThreadInCall = nullptr;
  if ((outcome >> 32) == 0) {
    result.Ok = true;
    result.Eax = static_cast<uint32_t>(outcome);
  } else {
    result.Fault = NativeFault != TGuestFault::None ? NativeFault : TGuestFault::Other;
  }
  return result;
}

void InterruptNativeCall(TGuestThread& thread) {
  if (thread.ThreadId != 0) syscall(SYS_tgkill, getpid(), thread.ThreadId, TimerSignal);
}

void ReleaseNativeThread(TGuestThread& thread) {
  if (!thread.NativeReady) return;
  stack_t disabled{};
  disabled.ss_flags = SS_DISABLE;
  sigaltstack(&disabled, nullptr);
  munmap(thread.AlternateStack, AlternateStackSize);
  thread.NativeReady = false;
}

bool ProbeNativeCall() {
  TStubPage* page = Stubs();
  auto* stack = static_cast<uint8_t*>(GuestAlloc(16384, 4096));
  if (page == nullptr || stack == nullptr) {
    GuestFree(stack);
    return false;
  }
  const uint32_t ebp = GuestAddress(stack) + 16384 - 64;
  const uint32_t esp = ebp - 4;
  *static_cast<uint32_t*>(GuestPointer(esp)) = page->Address + ReturnStubOffset;
  const pid_t child = fork();
  if (child == 0) {
    // A machine without 32-bit code segments faults right at the far
    // return: die quietly, without a core file or a sanitizer report.
    struct rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : FaultSignals) sigaction(signal, &action, nullptr);
    const uint64_t outcome = JovraNativeEnter(page->Address + ProbeStubOffset, esp, 0, ebp);
    _exit(outcome == ProbeValue ? 0 : 1);
  }
  bool works = false;
  if (child > 0) {
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 5000 && done == 0; ++waited) {
      done = waitpid(child, &status, WNOHANG);
      if (done == 0) usleep(1000);
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    works = done == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  GuestFree(stack);
  return works;
}

}  // namespace guest_detail

extern "C" void JovraNativeHostCall(TNativeHostFrame* frame) {
  using namespace guest_detail;
  uint32_t value = 0;
  bool returnsFloat = false;
  if (!DispatchHostCall(static_cast<uint8_t>(frame->Id), frame->Esp, frame->Esi, value, returnsFloat)) {
    NativeFault = TGuestFault::Access;
    frame->Resume = 0;
    return;
  }
  const uint32_t index = frame->Id - FirstHostStubId;
  frame->Value = value;
  frame->ReturnsFloat = returnsFloat ? 1 : 0;
  frame->Resume = Stubs()->Address + HostStubsOffset + index * HostStubSize + HostStubReturnOffset;
}
