// Every host function called from guest code, with the results read back
// from memory the code wrote them to.

#include <cmath>

#include "engine/code_calls.h"
#include "engine/host_functions.h"
#include "guest_test_fixture.h"

namespace {

// Writes guest source line by line; every host call gets its own labelled
// field and a matching external fix-up.
struct TSource {
  // Assembler text of the whole program, one indented instruction per line plus unindented labels.
  std::string Text;
  // One relative 32-bit external fix-up per host call, placed at the label of that call's field.
  std::vector<TTestFixUp> FixUps;

  // Appends one indented instruction, and chaining lets several lines go in one statement.
  TSource& operator<<(const std::string& line) {
    Text += "  " + line + "\n";
    return *this;
  }
  // Labels are numbered by the fix-ups made so far (call_0, call_1, ...), so they never repeat;
  // the fix-up names CODE$FUNCTION$ plus the function.
  TSource& Call(const std::string& function) {
    const std::string label = "call_" + std::to_string(FixUps.size());
    Text += "  EXTCALL " + label + "\n";
    FixUps.push_back({tfEXTERNAL, 32, 1, label, "CODE$FUNCTION$" + function, ""});
    return *this;
  }
  // Store writes EAX to the 4-byte slot at EDI + 4 * slot, and StoreFloat pops the x87 top into
  // that slot.
  TSource& Store(int slot) { return *this << "mov [edi + " + std::to_string(4 * slot) + "], eax"; }
  TSource& StoreFloat(int slot) { return *this << "fstp dword [edi + " + std::to_string(4 * slot) + "]"; }
};

// init stores two results into init_result, which is last in the source and so fills the last 8
// stored bytes. process calls each host function in turn and writes each answer to a slot of the
// buffer passed as its first stack argument.
std::vector<uint8_t> HostFunctionObject() {
  TSource s;
  s.Text += "init:\n";
  // Arguments are pushed last-first and the caller never pops them, so each host function removes
  // its own; the closing ret 8 and ret 12 rely on that.
  s << "push 64";
  s.Call("HOSTGETVALUE");
  s << "mov edi, eax";
  s.Call("HOSTGETCURRENTMASTERCHANNELDATA");
  // base returns the load address in ECX: it calls the next instruction and subtracts that label's
  // offset from the return address, so init reaches init_result without a fix-up.
  s << "call base" << "mov [ecx + init_result], edi" << "mov [ecx + init_result + 4], eax" << "ret 8";
  s.Text += "base:\n";
  s << "call .here";
  s.Text += ".here:\n";
  s << "pop ecx" << "sub ecx, .here" << "ret";

  s.Text += "process:\n";
  // EBX gets a marker value, stored at the end to check that host calls keep it.
  s << "mov edi, [esp + 4]" << "mov ebx, 0x0BADBEEF";
  s.Call("HOSTGETSAMPLERATE").Store(0);
  s << "push 64";
  s.Call("HOSTGETVALUE").Store(1);
  // Pushing 0x1FF and then 3 calls HOSTSETVALUE(3, 0x1FF); ValueMemory[3] ends as 0xFF, cut to one
  // byte.
  s << "push 0x1FF" << "push 3";
  s.Call("HOSTSETVALUE");
  s << "push 3";
  s.Call("HOSTGETVALUE").Store(2);
  // The set at index 200 has no effect, and the get there gives 0.
  s << "push 7" << "push 200";
  s.Call("HOSTSETVALUE");
  s << "push 200";
  s.Call("HOSTGETVALUE").Store(3);
  // HOSTGETCHANNELVALUE(70, 64) gives 0, while (70, 10) gives 55 from the engine's
  // ValueMemory[10].
  s << "push 64" << "push 70";
  s.Call("HOSTGETCHANNELVALUE").Store(4);
  s << "push 10" << "push 70";
  s.Call("HOSTGETCHANNELVALUE").Store(5);
  // HOSTSETCHANNELVALUE(9, 65, 0x1AB) sets ChannelValueMemories[9][1] to 0xAB: index 65 maps to
  // entry 1 of the channel's memory, and the value is cut to a byte.
  s << "push 0x1AB" << "push 65" << "push 9";
  s.Call("HOSTSETCHANNELVALUE");
  // HOSTDENORMALKILL returns its float on the x87 stack, and only the last pattern comes back
  // unchanged.
  for (const auto& [bits, slot] : {std::pair{"0x00000001", 6}, {"0x7F800000", 7}, {"0x3F800000", 8}}) {
    s << std::string("push ") + bits;
    s.Call("HOSTDENORMALKILL").StoreFloat(slot);
  }
  // The guest's own x87 stack survives host calls; a float result adds one.
  s << "fld1";
  s.Call("HOSTRANDOM");
  // FNSTSW copies the x87 status word to AX; bits 11 to 13 hold the stack top, which the test
  // reads.
  s << "fnstsw ax" << "movzx eax, ax";
  s.Store(9).StoreFloat(10);
  // Slot 11 takes the second random number and slot 12 the 1.0 from fld1, which empties the x87
  // stack again.
  s.Call("HOSTRANDOM").StoreFloat(11).StoreFloat(12);
  s << "fnstsw ax" << "movzx eax, ax";
  s.Store(13);
  // HOSTKILLDENORMAL takes a pointer and flushes the float in place: slot 14 is cleared and slot
  // 15 keeps its value.
  s << "lea eax, [edi + 56]" << "push eax";
  s.Call("HOSTKILLDENORMAL");
  s << "lea eax, [edi + 60]" << "push eax";
  s.Call("HOSTKILLDENORMAL");
  // A 1000-byte request is served, while 0x7FFFFFFF cannot be and gives 0.
  s << "push 1000";
  s.Call("HOSTGETMEMORY").Store(16);
  s << "push 0x7FFFFFFF";
  s.Call("HOSTGETMEMORY").Store(17);
  // Frees the dword 8 bytes below ESI, which HostGetMemory never handed out, so nothing may be
  // released.
  s << "push dword [esi - 8]";
  s.Call("HOSTFREEMEMORY");
  // Address 0x1000 lies outside the arena, so this zeroing is ignored; the next call clears slots
  // 18 and 19.
  s << "push 16" << "push 0x1000";
  s.Call("HOSTZEROMEMORY");
  s << "push 8" << "lea eax, [edi + 72]" << "push eax";
  s.Call("HOSTZEROMEMORY");
  // HOSTCOPYMEMORY(source, destination, count) copies 12 bytes from slot 20 to slot 21. The ranges
  // overlap, and slots 20..23 go from 1,2,3,4 to 1,1,2,3, as memmove would leave them.
  s << "push 12" << "lea eax, [edi + 84]" << "push eax" << "lea eax, [edi + 80]" << "push eax";
  s.Call("HOSTCOPYMEMORY");
  // A source at 0x1000, outside the arena, leaves slot 24 at 0x99.
  s << "push 4" << "lea eax, [edi + 96]" << "push eax" << "push 0x1000";
  s.Call("HOSTCOPYMEMORY");
  // Instrument 1 has 10 samples of data. Instrument 2 has a header length of 5 but no data, so its
  // size reads 0, and instrument 100 gives 0.
  s << "push 1";
  s.Call("HOSTGETSAMPLEDATA").Store(25);
  s << "push 1";
  s.Call("HOSTGETSAMPLESIZE").Store(26);
  s << "push 2";
  s.Call("HOSTGETSAMPLESIZE").Store(27);
  s << "push 100";
  s.Call("HOSTGETSAMPLEDATA").Store(28);
  // Each debug call queues one message, read back as the lines -5 and 0.50000000.
  s << "push -5";
  s.Call("HOSTDEBUGINT");
  s << "push 0x3F000000";
  s.Call("HOSTDEBUGFLOAT");
  // Channel 32 is a background channel with no data block of its own, so it gives 0.
  s << "push 3";
  s.Call("HOSTGETCHANNELDATA").Store(29);
  s << "push 32";
  s.Call("HOSTGETCHANNELDATA").Store(30);
  s.Call("HOSTGETCURRENTCHANNELDATA").Store(31);
  s.Call("HOSTGETCURRENTMASTERCHANNELDATA").Store(32);
  // Slots 33 and 34 record EBX and ESI after all host calls, and ret 12 drops the caller's 12
  // bytes of arguments.
  s << "mov [edi + 132], ebx" << "mov [edi + 136], esi" << "mov eax, 1" << "ret 12";
  // Sentinel words that init overwrites.
  s.Text += "init_result: dd 0xFFFFFFFF, 0xFFFFFFFF\n";
  return BuildTestObject(s.Text, s.FixUps,
                         {{"CODE$FUNCTION$INITIALIZE", "init"}, {"CODE$FUNCTION$INSTANCEPROCESS", "process"}});
}

// Bits and FromBits reinterpret a float as uint32_t and back through memcpy.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

// The generator's outputs, computed here from its definition.
std::vector<uint32_t> RandomSequence(size_t count) {
  std::vector<uint32_t> values;
  uint32_t state = 0x321277DA;
  for (size_t i = 0; i < count; ++i) {
    // Linear congruential step modulo 2^32. Bits 9 to 31 of the new state become a float mantissa
    // under a fixed exponent, and the rescaling puts the result in [0, 1).
    state = state * 1664525u + 1013904223u;
    const float f = FromBits(((state >> 9) & 0x7FFFFF) | 0x40000000);
    values.push_back(Bits(((f - 3.0f) + 1.0f) * 0.5f));
  }
  return values;
}

// Binds the fixture so INSTANTIATE_FOR_BOTH_BACK_ENDS can run this suite on both back-ends.
class HostFunctions : public GuestBackEndTest {};

}  // namespace

TEST_P(HostFunctions, AnswerGuestCodeAsSpecifiedAndIgnoreWhatLiesOutsideTheArena) {
  // Values the code reads back: entry 0 of channels 5 and 40, and the engine's entry 10.
  Engine->ChannelValueMemories[5][0] = 77;
  Engine->ChannelValueMemories[40][0] = 41;
  Engine->ValueMemory[10] = 55;
  auto* sample = static_cast<float*>(GuestAlloc(10 * 8));
  Engine->Instruments[1].SampleData = sample;
  Engine->Instruments[1].Header.Length = 10;
  Engine->Instruments[2].Header.Length = 5;
  // Size of the engine record's guest block before the code runs; it must not change when the code
  // frees memory it never got.
  const size_t recordSize = GuestBlockSize(Engine);

  TJovraTrackerCodeData* unit = Unit(true, HostFunctionObject());
  ASSERT_NE(unit->TRIInstance, nullptr);
  EXPECT_EQ(unit->Faulted, 0);
  uint32_t initResult[2];
  // Loading ran init without a current channel, and init wrote both results over the sentinels at
  // the end of the stored image.
  std::memcpy(initResult, unit->TRIInstance->Code + unit->TRIInstance->StoredSize - 8, 8);
  EXPECT_EQ(initResult[0], 0u) << "HostGetValue(64) without a current channel";
  EXPECT_EQ(initResult[1], 0u) << "HostGetCurrentMasterChannelData without a current channel";

  // The output buffer is pre-filled where calls work on existing contents: a denormal and 1.0 to
  // flush in place, a pattern to zero, four words for the overlapping copy, and a value the
  // ignored copy must keep.
  auto* out = static_cast<uint32_t*>(GuestAlloc(64 * 4));
  out[14] = 0x00000001;
  out[15] = Bits(1.0f);
  out[18] = out[19] = 0xAAAAAAAA;
  out[20] = 1, out[21] = 2, out[22] = 3, out[23] = 4;
  out[24] = 0x99;
  DebugLines();
  // process runs for channel 5 and must return 1.
  ASSERT_EQ(CallInstanceProcess(Engine, unit, 5, reinterpret_cast<float*>(out), 1, 0.0f), 1);

  EXPECT_EQ(out[0], 44100u);
  EXPECT_EQ(out[1], 77u);
  EXPECT_EQ(out[2], 0xFFu);
  EXPECT_EQ(Engine->ValueMemory[3], 0xFF);
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(out[4], 0u);
  EXPECT_EQ(out[5], 55u);
  EXPECT_EQ(Engine->ChannelValueMemories[9][1], 0xAB);
  EXPECT_EQ(out[6], 0u);
  EXPECT_EQ(out[7], 0u);
  EXPECT_EQ(out[8], Bits(1.0f));
  // Two x87 pushes onto an empty stack move the top field from 0 to 6.
  EXPECT_EQ((out[9] >> 11) & 7, 6u) << "fld1 and one float result on the x87 stack";
  EXPECT_EQ(out[12], Bits(1.0f)) << "the guest's ST(1) survived the host call";
  EXPECT_EQ((out[13] >> 11) & 7, 0u) << "x87 stack empty again";
  // The generator state is shared, so the number of earlier draws is unknown; 100000 outputs are
  // searched for the two results in a row.
  const auto sequence = RandomSequence(100000);
  bool consecutive = false;
  for (size_t i = 0; i + 1 < sequence.size() && !consecutive; ++i) {
    consecutive = sequence[i] == out[10] && sequence[i + 1] == out[11];
  }
  EXPECT_TRUE(consecutive) << "two HostRandom results follow the generator";
  EXPECT_GE(FromBits(out[10]), 0.0f);
  EXPECT_LT(FromBits(out[10]), 1.0f);
  EXPECT_EQ(out[14], 0u);
  EXPECT_EQ(out[15], Bits(1.0f));
  EXPECT_TRUE(GuestContains(GuestPointer(out[16]), 1000));
  EXPECT_EQ(out[17], 0u) << "HostGetMemory gives nil when the heap cannot serve it";
  EXPECT_EQ(GuestBlockSize(Engine), recordSize) << "HostFreeMemory ignores blocks it did not hand out";
  EXPECT_EQ(out[18], 0u);
  EXPECT_EQ(out[19], 0u);
  EXPECT_EQ(out[20], 1u);
  EXPECT_EQ(out[21], 1u);
  EXPECT_EQ(out[22], 2u);
  EXPECT_EQ(out[23], 3u);
  EXPECT_EQ(out[24], 0x99u);
  EXPECT_EQ(out[25], GuestAddress(sample));
  EXPECT_EQ(out[26], 10u);
  EXPECT_EQ(out[27], 0u) << "no sample data, whatever the header says";
  EXPECT_EQ(out[28], 0u);
  EXPECT_EQ(out[29], GuestAddress(Engine->ChannelData[3]));
  EXPECT_EQ(out[30], 0u);
  EXPECT_EQ(out[31], GuestAddress(Engine->ChannelData[5]));
  EXPECT_EQ(out[32], GuestAddress(Engine->ChannelData[5]));
  EXPECT_EQ(out[33], 0x0BADBEEFu) << "host functions keep EBX";
  // During process, ESI points 8 bytes into slot 5's instance data.
  EXPECT_EQ(out[34], GuestAddress(SlotOf(unit, 5)) + 8) << "host functions keep ESI";
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"-5", "0.50000000"}));

  // A background channel has no data block of its own, only its master's.
  std::memset(out, 0, 64 * 4);
  // Channel 40 reads its own value memory (41), but its data request gives 0 and the master
  // request gives channel 8's block.
  ASSERT_EQ(CallInstanceProcess(Engine, unit, 40, reinterpret_cast<float*>(out), 1, 0.0f), 1);
  EXPECT_EQ(out[1], 41u);
  EXPECT_EQ(out[31], 0u);
  EXPECT_EQ(out[32], GuestAddress(Engine->ChannelData[8]));
  GuestFree(out);
  // The sample is detached before it is freed, so the engine record holds no pointer to freed
  // memory.
  Engine->Instruments[1].SampleData = nullptr;
  GuestFree(sample);
}

// The song record lives in the arena, so compiled code can overwrite the
// host pointers in it, and it can lose ESI; the host functions must notice.
TEST_P(HostFunctions, DistrustPointersAndStubDataTheCodeCanOverwrite) {
  // Offsets of the channel record's fields, spliced into the assembler so the code can overwrite
  // these pointers.
  const std::string values = std::to_string(offsetof(TJovraTrackerChannel, ValueMemory));
  const std::string master = std::to_string(offsetof(TJovraTrackerChannel, MasterChannel));
  TSource s;
  s.Text += "process:\n";
  // The code treats [ESI - 4] as the current channel record and writes two 32-bit halves over each
  // of its ValueMemory and MasterChannel pointers.
  s << "mov edi, [esp + 4]" << "mov eax, [esi - 4]";
  s << "mov dword [eax + " + values + "], 0x12345678" << "mov dword [eax + " + values + " + 4], 0x9ABC";
  s << "mov dword [eax + " + master + "], 0x11111111" << "mov dword [eax + " + master + " + 4], 0x2222";
  s << "push 64";
  s.Call("HOSTGETVALUE").Store(0);
  s << "push 9" << "push 64" << "push 5";
  s.Call("HOSTSETCHANNELVALUE");
  s.Call("HOSTGETCURRENTMASTERCHANNELDATA").Store(1);
  s.Call("HOSTGETCURRENTCHANNELDATA").Store(2);
  // ESI is moved to the output buffer and then to 0, so the host functions find no stub data where
  // ESI says.
  s << "mov esi, edi";
  s.Call("HOSTGETSAMPLERATE").Store(3);
  s << "xor esi, esi";
  s << "push 3";
  s.Call("HOSTGETVALUE").Store(4);
  s << "mov eax, 1" << "ret 12";
  TJovraTrackerCodeData* unit =
      Unit(true, BuildTestObject(s.Text, s.FixUps, {{"CODE$FUNCTION$INSTANCEPROCESS", "process"}}));
  auto* out = static_cast<uint32_t*>(GuestAlloc(16 * 4));
  std::memset(out, 0xEE, 16 * 4);
  // Index 3 would give 33 if the call with ESI at 0 were answered, so slot 4 must stay 0.
  Engine->ValueMemory[3] = 33;
  ASSERT_EQ(CallInstanceProcess(Engine, unit, 5, reinterpret_cast<float*>(out), 1, 0.0f), 1);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0u);
  EXPECT_EQ(out[2], 0u);
  EXPECT_EQ(out[3], 0u) << "stub data not where ESI says";
  EXPECT_EQ(out[4], 0u) << "no stub data at all";
  // The set through the damaged channel must not land in channel 5's own value memory.
  EXPECT_EQ(Engine->ChannelValueMemories[5][0], 0);
  // Restores the pointers the code overwrote before TearDown and later tests use the channel.
  Engine->Channels[5].ValueMemory = Engine->ChannelValueMemories[5];
  Engine->Channels[5].MasterChannel = nullptr;
  GuestFree(out);
}

// FlushDenormalBits works on raw bits: an exponent of all zeros (zero and denormals) or all ones
// (infinity and NaN) gives 0, and any other pattern comes back as is. 0x807FFFFF and 0x80800000
// lie on either side of the edge between denormal and normal.
TEST(HostFunctionsDenormalFlush, ClearsZeroDenormalInfinityAndNaNOnly) {
  EXPECT_EQ(FlushDenormalBits(0x00000001), 0u);
  EXPECT_EQ(FlushDenormalBits(0x807FFFFF), 0u);
  EXPECT_EQ(FlushDenormalBits(0x7F800000), 0u);
  EXPECT_EQ(FlushDenormalBits(0xFFC00000), 0u);
  EXPECT_EQ(FlushDenormalBits(0x3F800000), 0x3F800000u);
  EXPECT_EQ(FlushDenormalBits(0x80800000), 0x80800000u);
  EXPECT_EQ(FlushDenormalBits(0x7F7FFFFF), 0x7F7FFFFFu);
}

// Runs HostFunctions once with the native and once with the emulated back-end.
INSTANTIATE_FOR_BOTH_BACK_ENDS(HostFunctions);
