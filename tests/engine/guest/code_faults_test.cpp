// Faults and time limits in compiled code, the code heap's ownership, and
// calls from two threads.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/code_calls.h"
#include "guest_test_fixture.h"

namespace {

// The entry point counts its calls in its image before it runs `body`.
std::vector<uint8_t> CountingObject(const std::string& body, std::map<std::string, uint32_t>* labels = nullptr) {
  // The call/pop pair yields the runtime address of .here, and subtracting its link offset leaves
  // the image base in ebx. The counter in the image is incremented and returned in eax before
  // `body` runs, so a faulting body still counts its call. ret 4 pops the one argument.
  const std::string source = R"(
entry:
  call .here
.here:
  pop ebx
  sub ebx, .here
  inc dword [ebx + counter]
  mov eax, [ebx + counter]
)" + body + R"(
  ret 4
counter: dd 0
)";
  return BuildTestObject(source, {}, {{"CODE$FUNCTION$SAMPLEPROCESS", "entry"}}, 0, labels);
}

// Reads the counter straight out of the unit's loaded code image at its label offset.
uint32_t Counter(TJovraTrackerCodeData* unit, const std::map<std::string, uint32_t>& labels) {
  uint32_t value;
  std::memcpy(&value, unit->TRIInstance->Code + labels.at("counter"), 4);
  return value;
}

// fnstcw stores the x87 control word. The fault test compares it before and after each call.
uint16_t HostControlWord() {
  uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

class Faults : public GuestBackEndTest {};

}  // namespace

TEST_P(Faults, AFaultOrTimeLimitEndsTheCallSwitchesTheUnitOffAndOtherUnitsPlayOn) {
  // A quarter-second limit keeps the endless-loop case short, and the 5-second check below catches
  // a limit that does not fire.
  SetGuestTimeLimit(0.25);
  TJovraTrackerCodeData* good = Unit(false, CountingObject(""));
  const struct {
    const char* What;
    const char* Body;
    const char* Text;
  } cases[] = {
      {"nil pointer", "mov eax, [0]", "invalid memory access"},
      {"wild pointer", "mov dword [0xFFFFFFF0], 1", "invalid memory access"},
      {"division by zero", "xor ecx, ecx\n cdq\n idiv ecx", "division by zero"},
      {"invalid instruction", "ud2", "invalid instruction"},
      {"endless loop", "jmp $", "time limit exceeded"},
      {"lost stack", "xor esp, esp\n push eax", "invalid memory access"},
  };
  int32_t goodCalls = 0;
  for (const auto& c : cases) {
    std::map<std::string, uint32_t> labels;
    TJovraTrackerCodeData* unit = Unit(false, CountingObject(c.Body, &labels));
    ASSERT_NE(unit->TRIInstance, nullptr) << c.What;
    const uint16_t controlWord = HostControlWord();
    const auto start = std::chrono::steady_clock::now();
    // A faulted call returns 0 instead of the counter.
    EXPECT_EQ(CallSampleProcess(Engine, unit, nullptr), 0) << c.What;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.What;
    // The host's control word must come back as it was, whatever state the fault left behind.
    EXPECT_EQ(HostControlWord(), controlWord) << c.What;
    EXPECT_EQ(unit->Faulted, 1) << c.What;
    const auto lines = DebugLines();
    ASSERT_EQ(lines.size(), 1u) << c.What;
    EXPECT_EQ(lines[0], std::string("Code stopped in SAMPLEPROCESS: ") + c.Text +
                            "; it stays off until it is compiled or loaded again")
        << c.What;
    // The good unit's counter keeps rising by one per case, so faults in other units do not
    // disturb it.
    EXPECT_EQ(CallSampleProcess(Engine, good, nullptr), ++goodCalls) << "after " << c.What;
    EXPECT_EQ(CallSampleProcess(Engine, unit, nullptr), 0) << c.What;
    // The counter stays at 1, so the second call never entered the code.
    EXPECT_EQ(Counter(unit, labels), 1u) << c.What << ": a faulted unit is not called again";
    ASSERT_TRUE(LoadCodeData(Engine, unit));
    EXPECT_EQ(unit->Faulted, 0);
    // Re-linking reloads the image with the counter at 0. This call runs from the start, counts to
    // 1 and faults again, so it still returns 0.
    EXPECT_EQ(CallSampleProcess(Engine, unit, nullptr), 0) << c.What;
    EXPECT_EQ(Counter(unit, labels), 1u) << c.What << ": re-linking makes it callable again";
    // Drains the fault line from the call after re-linking, so the next case starts with an empty
    // log.
    DebugLines();
  }
}

TEST_P(Faults, HeapBlocksOfAUnitGoWithItOnReLinkAndUnload) {
  // Init takes two arguments (ret 8). It keeps a 100000-byte and a 200000-byte block, and frees
  // the 300000-byte one before the last request.
  const std::string source = R"(
init:
  push 100000
  EXTCALL get_a
  push 300000
  EXTCALL get_b
  push eax
  EXTCALL free_b
  push 200000
  EXTCALL get_c
  ret 8
)";
  const auto object = BuildTestObject(source,
                                      {{tfEXTERNAL, 32, 1, "get_a", "CODE$FUNCTION$HOSTGETMEMORY", ""},
                                       {tfEXTERNAL, 32, 1, "get_b", "CODE$FUNCTION$HOSTGETMEMORY", ""},
                                       {tfEXTERNAL, 32, 1, "free_b", "CODE$FUNCTION$HOSTFREEMEMORY", ""},
                                       {tfEXTERNAL, 32, 1, "get_c", "CODE$FUNCTION$HOSTGETMEMORY", ""}},
                                      {{"CODE$FUNCTION$INITIALIZE", "init"}});
  // A call gives this thread its guest stack before the baseline, so the stack is not counted as
  // the unit's memory.
  Unit(false, CountingObject(""));  // gives this thread its guest stack
  CallSampleProcess(Engine, Units[0], nullptr);
  const size_t before = GuestArenaFreeBytes();
  TJovraTrackerCodeData* unit = Unit(false, object);
  const size_t linked = GuestArenaFreeBytes();
  // Linking ran init, which keeps at least 300000 bytes of heap beyond the image.
  EXPECT_LE(linked + 300000, before);
  ASSERT_TRUE(LoadCodeData(Engine, unit));
  // Re-linking frees the old blocks before init allocates the same sizes again, so the free space
  // is unchanged.
  EXPECT_EQ(GuestArenaFreeBytes(), linked);
  // Units[1] is the unit linked just above, after the stack-giving unit at Units[0].
  UnloadCodeData(Engine, Units[1]);
  // Unloading returns the image and every heap block, restoring the baseline.
  EXPECT_EQ(GuestArenaFreeBytes(), before);
}

TEST_P(Faults, CallsAlternatingBetweenTwoThreadsShareTheUnit) {
  TJovraTrackerCodeData* unit = Unit(false, CountingObject(""));
  std::mutex songLock;
  std::condition_variable turnChanged;
  int turn = 0;
  std::vector<int32_t> seen[2];
  auto player = [&](int me) {
    for (int round = 0; round < 100; ++round) {
      std::unique_lock lock(songLock);
      // The turn variable makes the two threads alternate strictly, each call made under the lock.
      turnChanged.wait(lock, [&] { return turn == me; });
      seen[me].push_back(CallSampleProcess(Engine, unit, nullptr));
      turn = 1 - me;
      turnChanged.notify_all();
    }
  };
  std::thread first(player, 0);
  std::thread second(player, 1);
  first.join();
  second.join();
  for (int i = 0; i < 100; ++i) {
    // One counter in the shared image sees odd counts from thread 0 and even counts from thread 1.
    EXPECT_EQ(seen[0][i], 2 * i + 1);
    EXPECT_EQ(seen[1][i], 2 * i + 2);
  }
  EXPECT_EQ(unit->Faulted, 0);
}

INSTANTIATE_FOR_BOTH_BACK_ENDS(Faults);
