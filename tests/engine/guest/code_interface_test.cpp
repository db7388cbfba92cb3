// The call order, arguments, slots and stub data of the compiled-code
// interface as the code itself sees them.

#include <cmath>

#include "engine/code_calls.h"
#include "guest_test_fixture.h"

namespace {

// Every entry point appends (id, first argument, ESI, [ESI-8], [ESI-4],
// control word, second argument) to a log in its image and reports its id
// through HostDebugInt, so the order also shows after the unit is gone.
const char* LoggingUnit = R"(
%macro BASE 0
  call %%here
%%here:
  pop ebx
  sub ebx, %%here
%endmacro

record:
  mov edi, [ebx + count]
  shl edi, 5
  lea edi, [ebx + log + edi]
  mov [edi], edx
  mov [edi + 4], eax
  mov [edi + 8], esi
  mov eax, [esi - 8]
  mov [edi + 12], eax
  mov eax, [esi - 4]
  mov [edi + 16], eax
  fnstcw [edi + 20]
  mov [edi + 24], ecx
  inc dword [ebx + count]
  push edx
  EXTCALL f_debug
  ret

init:
  BASE
  mov edx, 129
  mov eax, [esp + 4]
  mov ecx, [esp + 8]
  call record
  ret 8
deinit:
  BASE
  mov edx, 130
  call record
  ret
reset:
  BASE
  mov edx, 131
  call record
  ret
inst_init:
  BASE
  mov edx, 133
  mov eax, [esp + 4]
  call record
  ret 4
inst_deinit:
  BASE
  mov edx, 134
  call record
  ret
inst_reset:
  BASE
  mov edx, 135
  mov eax, [esi]
  call record
  ret
note_on:
  BASE
  mov edx, 136
  mov eax, [esp + 4]
  mov ecx, [esp + 8]
  call record
  ret 8
note_off:
  BASE
  mov edx, 137
  call record
  ret
process:
  BASE
  mov edx, 138
  mov eax, [esp + 8]
  mov ecx, [esp + 4]
  call record
  mov ecx, [esp + 4]
  mov eax, [esp + 12]
  mov [ecx], eax
  mov dword [esi], 0x1234
  mov eax, [esp + 8]
  add eax, eax
  ret 12
global_process:
  ret 12

data_size: dd 12
count: dd 0
align 32
log:
  times 140 * 32 db 0
)";

// The reset and note-off entries are bound under non-standard names (one lower-case, one a single
// character). The test still expects both to be called.
std::vector<uint8_t> LoggingObject(std::map<std::string, uint32_t>* labels = nullptr) {
  return BuildTestObject(LoggingUnit, {{tfEXTERNAL, 32, 1, "f_debug", "CODE$FUNCTION$HOSTDEBUGINT", ""}},
                         {{"CODE$FUNCTION$INITIALIZE", "init"},
                          {"CODE$FUNCTION$DEINITIALIZE", "deinit"},
                          {"code$function$reset", "reset"},
                          {"CODE$FUNCTION$INSTANCEINITIALIZE", "inst_init"},
                          {"CODE$FUNCTION$INSTANCEDEINITIALIZE", "inst_deinit"},
                          {"CODE$FUNCTION$INSTANCERESET", "inst_reset"},
                          {"CODE$FUNCTION$INSTANCENOTEON", "note_on"},
                          {std::string(1, char(137)), "note_off"},
                          {"CODE$FUNCTION$INSTANCEPROCESS", "process"},
                          {"CODE$FUNCTION$PROCESS", "global_process"},
                          {"CODE$INSTANCEDATASIZE", "data_size"}},
                         0, labels);
}

// One 32-byte log record. Unused only pads it to the size record writes.
struct TLogEntry {
  uint32_t Id, Argument, Esi, StubInstance, StubChannel, ControlWord, Second, Unused;
};

class CodeInterface : public GuestBackEndTest {
 protected:
  const TLogEntry* Log(TJovraTrackerCodeData* unit) {
    return reinterpret_cast<const TLogEntry*>(unit->TRIInstance->Code + Labels["log"]);
  }
  uint32_t Count(TJovraTrackerCodeData* unit) {
    uint32_t count;
    std::memcpy(&count, unit->TRIInstance->Code + Labels["count"], 4);
    return count;
  }
  // ESI points 8 bytes into a slot. The two words in front of it hold the engine's and the
  // channel's guest addresses, logged as StubInstance and StubChannel.
  uint32_t SlotAddress(TJovraTrackerCodeData* unit, int slot) { return GuestAddress(SlotOf(unit, slot)) + 8; }

  std::map<std::string, uint32_t> Labels;
};

}  // namespace

TEST_P(CodeInterface, LoadResetCallAndUnloadInTheOrderAndWithTheArgumentsOfTheInterface) {
  TJovraTrackerCodeData* unit = Unit(true, LoggingObject(&Labels));
  ASSERT_NE(unit->TRIInstance, nullptr);
  // Instrument code gets 64 channel slots plus one for its global calls.
  EXPECT_EQ(unit->InstanceSlotCount, 65);
  EXPECT_EQ(unit->InstanceDataSize, 12);
  // The stride is the 8 stub bytes plus the 12 bytes from data_size.
  EXPECT_EQ(unit->InstanceStride, 20);
  EXPECT_EQ(unit->GlobalProcProcess, 0u) << "instrument code keeps PROCESS unbound";
  const uint32_t engine = GuestAddress(Engine);

  // ProcInitialize first, on the last slot, with the sample rate twice and the
  // control word 0x027F; then 64 instance initialisers with 0..63.
  ASSERT_EQ(Count(unit), 65u);
  const TLogEntry* log = Log(unit);
  EXPECT_EQ(log[0].Id, 129u);
  // init receives 44100 as both of its arguments.
  EXPECT_EQ(log[0].Argument, 44100u);
  EXPECT_EQ(log[0].Second, 44100u);
  EXPECT_EQ(log[0].Esi, SlotAddress(unit, 64));
  EXPECT_EQ(log[0].StubInstance, engine);
  EXPECT_EQ(log[0].StubChannel, 0u);
  // Only the low 16 bits are compared, because fnstcw stored 2 bytes into the 4-byte field.
  EXPECT_EQ(log[0].ControlWord & 0xFFFF, 0x027Fu);
  for (uint32_t i = 0; i < 64; ++i) {
    const TLogEntry& entry = log[1 + i];
    EXPECT_EQ(entry.Id, 133u);
    EXPECT_EQ(entry.Argument, i);
    EXPECT_EQ(entry.Esi, SlotAddress(unit, int(i)));
    EXPECT_EQ(entry.StubInstance, engine);
    EXPECT_EQ(entry.StubChannel, GuestAddress(&Engine->Channels[i]));
    EXPECT_EQ(entry.ControlWord & 0xFFFF, 0x027Fu);
  }

  auto* buffer = static_cast<float*>(GuestAlloc(64 * 8));
  EXPECT_TRUE(CallInstanceNoteOn(Engine, unit, 5, 60, 64));
  // The guest returns 2 * 32 = 64 and has written its third argument, 0.25f, into buffer[0].
  EXPECT_EQ(CallInstanceProcess(Engine, unit, 5, buffer, 32, 0.25f), 64);
  EXPECT_EQ(buffer[0], 0.25f);
  EXPECT_TRUE(CallInstanceNoteOff(Engine, unit, 5));
  EXPECT_FALSE(CallInstanceNoteOff(Engine, unit, 64)) << "there is no channel 64";
  // PROCESS is unbound for instrument code, so the call is refused and logs nothing.
  EXPECT_FALSE(CallGlobalProcess(Engine, unit, buffer, 0, 32));
  // Only note on, process and note off were logged. The refused note-off on channel 64 never
  // reached the code.
  ASSERT_EQ(Count(unit), 68u);
  EXPECT_EQ(log[65].Id, 136u);
  EXPECT_EQ(log[65].Argument, 60u);
  EXPECT_EQ(log[65].Second, 64u);
  EXPECT_EQ(log[65].Esi, SlotAddress(unit, 5));
  EXPECT_EQ(log[65].StubChannel, GuestAddress(&Engine->Channels[5]));
  EXPECT_EQ(log[66].Id, 138u);
  EXPECT_EQ(log[66].Argument, 32u);
  EXPECT_EQ(log[66].Second, GuestAddress(buffer));
  EXPECT_EQ(log[67].Id, 137u);
  uint32_t variable;
  std::memcpy(&variable, SlotOf(unit, 5) + 8, 4);
  EXPECT_EQ(variable, 0x1234u);

  // Reset zeroes every slot (the last one too), then ProcReset and the 64
  // instance resets run; the instance initialisers are not repeated.
  std::memset(SlotOf(unit, 64) + 8, 0x55, 12);
  ResetCodeData(Engine, unit);
  EXPECT_EQ(SlotOf(unit, 64)[8], 0);
  ASSERT_EQ(Count(unit), 68u + 65u);
  EXPECT_EQ(log[68].Id, 131u);
  EXPECT_EQ(log[68].Esi, SlotAddress(unit, 64));
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(log[69 + i].Id, 135u);
    // Slot 5 still held 0x1234 before the reset, so a zero here shows the clearing ran first.
    EXPECT_EQ(log[69 + i].Argument, 0u) << "instance variables are zero when the reset runs";
  }
  GuestFree(buffer);

  // Unload: 64 instance de-initialisers, then ProcDeinitialize.
  DebugLines();
  UnloadCodeData(Engine, Units[0]);
  EXPECT_EQ(Units[0], nullptr);
  const auto lines = DebugLines();
  ASSERT_EQ(lines.size(), 65u);
  // The 64 instance de-initialisers log 134, then ProcDeinitialize logs 130 last.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(lines[i], "134");
  EXPECT_EQ(lines[64], "130");
}

TEST_P(CodeInterface, GlobalCodeHasOneSlotAndNoInstanceEntryPoints) {
  TJovraTrackerCodeData* unit = Unit(false, LoggingObject(&Labels));
  ASSERT_NE(unit->TRIInstance, nullptr);
  EXPECT_EQ(unit->InstanceSlotCount, 1);
  EXPECT_EQ(unit->SynthProcInstanceNoteOn, 0u) << "global code keeps INSTANCENOTEON unbound";
  EXPECT_EQ(unit->SynthProcInstanceInitialize, 0u);
  EXPECT_NE(unit->GlobalProcProcess, 0u);
  ASSERT_EQ(Count(unit), 1u);
  EXPECT_EQ(Log(unit)[0].Esi, SlotAddress(unit, 0));
  EXPECT_FALSE(CallInstanceNoteOn(Engine, unit, 0, 1, 2));
  // Global code accepts PROCESS even with a null buffer. This guest ignores the buffer.
  EXPECT_TRUE(CallGlobalProcess(Engine, unit, nullptr, 0, 16));
}

TEST_P(CodeInterface, LinkFailuresAndInstanceDataSizesAreHandledSafely) {
  // No object, a damaged object: unlinked, silent, reset does nothing.
  TJovraTrackerCodeData* empty = Unit(true, {}, false);
  // The test frees the object itself and clears the pointer, leaving a unit with nothing to link.
  std::free(empty->CodeObject);
  empty->CodeObject = nullptr;
  EXPECT_FALSE(LoadCodeData(Engine, empty));
  ResetCodeData(Engine, empty);
  auto object = LoggingObject(&Labels);
  // Overwriting the first byte makes linking fail, so no image and no instance are kept.
  object[0] = 't';
  TJovraTrackerCodeData* damaged = Unit(true, object);
  EXPECT_EQ(damaged->TRIInstance, nullptr);
  EXPECT_EQ(damaged->Instance, nullptr);
  ResetCodeData(Engine, damaged);

  const auto sized = [&](int32_t size) {
    const std::string source = "init: ret 8\nsize: dd " + std::to_string(size) + "\n";
    return BuildTestObject(source, {}, {{"CODE$FUNCTION$INITIALIZE", "init"}, {"CODE$INSTANCEDATASIZE", "size"}});
  };
  TJovraTrackerCodeData* negative = Unit(true, sized(-4));
  ASSERT_NE(negative->TRIInstance, nullptr);
  // A negative data size is clamped to 0, leaving only the 8 stub bytes per slot, but instance
  // data is still allocated.
  EXPECT_EQ(negative->InstanceDataSize, 0);
  EXPECT_EQ(negative->InstanceStride, 8);
  EXPECT_NE(negative->InstanceData, nullptr);
  // One byte over 16 MiB per slot is refused, and nothing is kept.
  TJovraTrackerCodeData* tooLarge = Unit(true, sized(16 * 1024 * 1024 + 1));
  EXPECT_EQ(tooLarge->TRIInstance, nullptr);
  EXPECT_EQ(tooLarge->InstanceData, nullptr);
  EXPECT_EQ(tooLarge->Instance, nullptr);
  // Exactly 16 MiB links, here for global code with a single slot.
  TJovraTrackerCodeData* largest = Unit(false, sized(16 * 1024 * 1024));
  EXPECT_NE(largest->TRIInstance, nullptr);
}

TEST_P(CodeInterface, ReLinkingAtTheSameAddressRunsTheNewCode) {
  const auto returning = [](int value) {
    return BuildTestObject("entry: mov eax, " + std::to_string(value) + "\nret 4\n", {},
                           {{"CODE$FUNCTION$SAMPLEPROCESS", "entry"}});
  };
  TJovraTrackerCodeData* unit = Unit(false, returning(111));
  ASSERT_NE(unit->TRIInstance, nullptr);
  const uint8_t* first = unit->TRIInstance->Code;
  EXPECT_EQ(CallSampleProcess(Engine, unit, nullptr), 111);
  SetObject(unit, returning(222));
  ASSERT_TRUE(LoadCodeData(Engine, unit));
  // Re-linking puts the new image at the old address, so the test can only tell it ran the new
  // code by its return value.
  EXPECT_EQ(unit->TRIInstance->Code, first);
  EXPECT_EQ(CallSampleProcess(Engine, unit, nullptr), 222);
}

TEST_P(CodeInterface, UnbalancedStacksAndClobberedRegistersAreTolerated) {
  const char* source = R"(
too_little:
  mov eax, 7
  xor ebx, ebx
  xor esi, esi
  xor edi, edi
  ret
too_much:
  mov eax, 9
  ret 64
)";
  const auto object = BuildTestObject(source, {},
                                      {{"CODE$FUNCTION$SAMPLEPROCESS", "too_little"},
                                       {"CODE$FUNCTION$INSTANCEPROCESS", "too_much"}});
  // too_little pops none of its argument and clobbers ebx, esi and edi, and too_much pops 64
  // bytes. Three rounds show the host recovers its stack and registers after every call.
  TJovraTrackerCodeData* unit = Unit(true, object);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(CallSampleProcess(Engine, unit, nullptr), 7);
    EXPECT_EQ(CallInstanceProcess(Engine, unit, 3, nullptr, 1, 0.0f), 9);
  }
  EXPECT_EQ(unit->Faulted, 0);
}

// Each CodeInterface test runs once for each of the two back ends.
INSTANTIATE_FOR_BOTH_BACK_ENDS(CodeInterface);
