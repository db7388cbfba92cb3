/*
 * Parameterised fixture that runs each test against one guest CPU back-end. SetUp selects the
 * back-end, builds an engine record in the guest arena with every channel wired to it, sets the
 * guest time limit and drains the debug queue. Unit creates code data from an object, records it
 * for TearDown and loads it if asked. TearDown unloads every recorded unit before freeing the
 * engine record. INSTANTIATE_FOR_BOTH_BACK_ENDS instantiates a suite for both back-ends, naming
 * each run after its back-end.
 */
#pragma once

// Runs every test of compiled-code behaviour once per guest back-end; the
// native one is skipped with a message where the machine cannot run 32-bit
// code in a 64-bit process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/code_runtime.h"
#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu.h"
#include "engine/host_functions_debug.h"
#include "engine/song_record.h"
#include "tri_test_builder.h"

class GuestBackEndTest : public ::testing::TestWithParam<TGuestBackEnd> {
 protected:
  void SetUp() override {
    // When SelectGuestBackEnd refuses the requested back-end, the test is skipped rather than
    // failed.
    if (!SelectGuestBackEnd(GetParam())) {
      GTEST_SKIP() << "native guest CPU not available here: this kernel does not run 32-bit code in a 64-bit "
                      "process (far return to selector 0x23 faults), so only the emulated back-end runs";
    }
    // The engine record lives in the guest arena, 64-byte aligned, so guest code and host
    // functions reach it by guest address.
    Engine = static_cast<TJovraTrackerInstance*>(GuestAlloc(sizeof(TJovraTrackerInstance), 64));
    ASSERT_NE(Engine, nullptr);
    Engine->SampleRate = 44100;
    // Each channel points back to the engine and to its own value memory. Channels from 32 on take
    // channel i - 32 as master (channel 40 gets 8), and the first 32 have none.
    for (int i = 0; i < JovraChannelCount; ++i) {
      TJovraTrackerChannel& channel = Engine->Channels[i];
      channel.Instance = Engine;
      channel.Index = i;
      channel.ValueMemory = Engine->ChannelValueMemories[i];
      channel.MasterChannel = i >= 32 ? &Engine->Channels[i - 32] : nullptr;
    }
    // Set to 1.0 here and again in TearDown, so a limit changed by one test never reaches the
    // next.
    SetGuestTimeLimit(1.0);
    // Discards messages from earlier tests so each test reads only its own debug lines.
    DebugLines();
  }

  void TearDown() override {
    // Units are unloaded while the engine record still exists, hence before GuestFree.
    for (TJovraTrackerCodeData*& unit : Units) UnloadCodeData(Engine, unit);
    GuestFree(Engine);
    SetGuestTimeLimit(1.0);
  }

  // A unit holding the object (not yet linked when `load` is false).
  TJovraTrackerCodeData* Unit(bool hasInstances, const std::vector<uint8_t>& object, bool load = true) {
    // Recording every unit lets TearDown unload it even when an assertion ends the test early.
    TJovraTrackerCodeData* unit = CreateCodeData(hasInstances);
    SetObject(unit, object);
    Units.push_back(unit);
    if (load) LoadCodeData(Engine, unit);
    return unit;
  }

  static void SetObject(TJovraTrackerCodeData* unit, const std::vector<uint8_t>& object) {
    // Any earlier object is released with free, and a malloc'd copy of the new bytes takes its
    // place.
    std::free(unit->CodeObject);
    unit->CodeObject = static_cast<uint8_t*>(std::malloc(object.size()));
    std::memcpy(unit->CodeObject, object.data(), object.size());
    unit->CodeObjectSize = static_cast<int32_t>(object.size());
  }

  // Drains the debug queue into text lines.
  static std::vector<std::string> DebugLines() {
    std::vector<std::string> lines;
    TCodeDebugMessage message;
    while (PopCodeDebugMessage(message)) lines.push_back(CodeDebugMessageText(message));
    return lines;
  }

  uint8_t* SlotOf(TJovraTrackerCodeData* unit, int slot) {
    // Instance data holds per-slot records InstanceStride bytes apart, so slot 5 starts at 5 *
    // stride; size_t keeps the product from overflowing int.
    return unit->InstanceData + size_t(slot) * size_t(unit->InstanceStride);
  }

  TJovraTrackerInstance* Engine = nullptr;
  std::vector<TJovraTrackerCodeData*> Units;
};

// Names each instantiation after its back-end through GuestBackEndName.
inline std::string BackEndTestName(const ::testing::TestParamInfo<TGuestBackEnd>& info) {
  return GuestBackEndName(info.param);
}

#define INSTANTIATE_FOR_BOTH_BACK_ENDS(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(BackEnds, suite, ::testing::Values(TGuestBackEnd::Native, TGuestBackEnd::Emulated), \
                           BackEndTestName)
