/*
 * Tests the process-wide queue that carries debug messages from guest code to the host.
 * PushCodeDebugMessage never blocks and returns false when the queue is full; PopCodeDebugMessage
 * takes the next message or reports empty; CodeDebugMessageText turns a message into a line.
 * Because the queue is shared by every test, each one drains it first. The checks cover
 * per-producer order under concurrent pushes, a capacity of 4096 with a running drop count, and
 * the text for integers, floats and faults.
 */
#include "engine/host_functions_debug.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/code_runtime_symbols.h"
#include "engine/guest/guest_cpu.h"

namespace {

// Pops until the queue reports empty, discarding whatever earlier tests left.
void Drain() {
  TCodeDebugMessage message;
  while (PopCodeDebugMessage(message)) {
  }
}

}  // namespace

TEST(CodeDebugQueue, ProducersOnManyThreadsArriveInTheirOwnOrderWithoutLoss) {
  Drain();
  constexpr int Producers = 4;
  constexpr int PerProducer = 20000;
  std::atomic<int> running{Producers};
  std::vector<std::thread> threads;
  for (int p = 0; p < Producers; ++p) {
    threads.emplace_back([p, &running] {
      for (int i = 0; i < PerProducer; ++i) {
        TCodeDebugMessage message;
        // The producer number goes in the top 8 bits and the index in the low 24 (20000 fits
        // easily), so the consumer can split them again.
        message.Value = uint32_t(p) << 24 | uint32_t(i);
        while (!PushCodeDebugMessage(message)) std::this_thread::yield();
      }
      running.fetch_sub(1);
    });
  }
  std::vector<int> next(Producers, 0);
  int received = 0;
  TCodeDebugMessage message;
  // The main thread consumes while producers still run; producers may interleave, but each
  // producer's indices must arrive as 0, 1, 2, ... with none lost or repeated.
  while (received < Producers * PerProducer) {
    if (!PopCodeDebugMessage(message)) {
      std::this_thread::yield();
      continue;
    }
    const int producer = int(message.Value >> 24);
    ASSERT_LT(producer, Producers);
    ASSERT_EQ(int(message.Value & 0xFFFFFF), next[producer]) << "producer " << producer;
    ++next[producer];
    ++received;
  }
  for (auto& thread : threads) thread.join();
  // With every producer joined and every message received, nothing may remain.
  EXPECT_FALSE(PopCodeDebugMessage(message));
}

TEST(CodeDebugQueue, AFullQueueDropsAndCountsInsteadOfWaiting) {
  Drain();
  // The drop count is cumulative over the process, so only its growth is checked.
  const uint64_t droppedBefore = DroppedCodeDebugMessages();
  TCodeDebugMessage message;
  int accepted = 0;
  for (int i = 0; i < 5000; ++i) accepted += PushCodeDebugMessage(message) ? 1 : 0;
  // 4096 pushes fit; the other 904 are refused at once and counted as dropped.
  EXPECT_EQ(accepted, 4096);
  EXPECT_EQ(DroppedCodeDebugMessages() - droppedBefore, 5000u - 4096u);
  Drain();
}

TEST(CodeDebugQueue, LinesAreSignedDecimalEightDecimalsOrAFaultSentence) {
  // Builds a message of the given kind and formats it; by default the fault and entry are 0 and
  // the channel is -1.
  const auto text = [](TCodeDebugKind kind, uint32_t value, uint8_t fault = 0, uint8_t entry = 0, int8_t channel = -1) {
    TCodeDebugMessage message;
    message.Kind = kind;
    message.Value = value;
    message.Fault = fault;
    message.EntryId = entry;
    message.Channel = channel;
    return CodeDebugMessageText(message);
  };
  // Integers print as signed, so the most negative value keeps its minus sign.
  EXPECT_EQ(text(TCodeDebugKind::Int, uint32_t(-2147483647 - 1)), "-2147483648");
  // Floats print with exactly eight decimals, which shows single-precision rounding, as in
  // -123.45600128.
  EXPECT_EQ(text(TCodeDebugKind::Float, 0x3EAAAAAB), "0.33333334");
  EXPECT_EQ(text(TCodeDebugKind::Float, 0xC2F6E979), "-123.45600128");
  // A fault line names the entry point, the channel and the fault, and says the code stays off.
  EXPECT_EQ(text(TCodeDebugKind::Fault, 0, uint8_t(TGuestFault::Divide), CodeSymbolInstanceProcess, 7),
            "Code stopped in INSTANCEPROCESS of channel 7: division by zero; it stays off until it is compiled or "
            "loaded again");
}
