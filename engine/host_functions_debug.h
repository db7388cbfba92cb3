#pragma once

// The hand-off of debug output from running code to the main window: a
// bounded lock-free queue that any thread may fill without blocking or
// allocating (the audio thread among them) and that the main window drains.
// When it is full, new messages are dropped and counted.

#include <cstdint>
#include <string>

enum class TCodeDebugKind : uint8_t {
  Int,  // Value: a 32-bit signed integer from HostDebugInt
  Float,  // Value: the bits of a single-precision float from HostDebugFloat
  Fault,  // a code unit was switched off; Fault, EntryId and Channel say why and where
};

struct TCodeDebugMessage {
  TCodeDebugKind Kind = TCodeDebugKind::Int;
  uint8_t Fault = 0;  // a TGuestFault
  uint8_t EntryId = 0;  // code-symbol id of the entry point that was running
  int8_t Channel = -1;  // channel of the slot, -1 for a unit-wide call
  uint32_t Value = 0;
};

bool PushCodeDebugMessage(const TCodeDebugMessage& message);
bool PopCodeDebugMessage(TCodeDebugMessage& message);
uint64_t DroppedCodeDebugMessages();

// One line of the debug log: an integer as signed decimal, a float in
// fixed-point notation with eight digits after the point, or a sentence
// about the fault.
std::string CodeDebugMessageText(const TCodeDebugMessage& message);
