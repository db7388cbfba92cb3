/*
 * Passes debug messages from running code through a fixed ring of 4096 cells shared by all
 * threads, reached through the Push, Pop and Dropped wrappers, and turns each message into a line
 * of text. Producers claim positions by advancing Tail_ and consumers by advancing Head_. Each
 * cell's sequence number decides which side may use it, so neither side takes a lock. Fault
 * messages are worded from their fault code, entry-point name and channel.
 */
#include "engine/host_functions_debug.h"

#include <atomic>
#include <charconv>
#include <cstring>

#include "engine/code_runtime_symbols.h"
#include "engine/guest/guest_cpu.h"

namespace {

// Bounded multi-producer queue: each cell carries a sequence number that
// says whether it is free for the producer of a given position or filled for
// the consumer of it.
class TDebugQueue {
 public:
  static constexpr uint32_t Capacity = 4096;

  TDebugQueue() {
    // Cell i starts with sequence i, which marks it free for the producer of position i.
    for (uint32_t i = 0; i < Capacity; ++i) Cells_[i].Sequence.store(i, std::memory_order_relaxed);
  }

  bool Push(const TCodeDebugMessage& message) {
    uint64_t position = Tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = Cells_[position % Capacity];
      const uint64_t sequence = cell.Sequence.load(std::memory_order_acquire);
      // A sequence equal to position means the cell is free on this lap. Advancing Tail_ first
      // keeps two producers off the same cell, and the release store of position + 1 publishes the
      // message to Pop.
      if (sequence == position) {
        if (Tail_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          cell.Message = message;
          cell.Sequence.store(position + 1, std::memory_order_release);
          return true;
        }
      } else if (sequence < position) {
        Dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
      } else {
        // A higher sequence means another producer took this position, so the loop starts again
        // from the current tail.
        position = Tail_.load(std::memory_order_relaxed);
      }
    }
  }

  bool Pop(TCodeDebugMessage& message) {
    uint64_t position = Head_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = Cells_[position % Capacity];
      const uint64_t sequence = cell.Sequence.load(std::memory_order_acquire);
      if (sequence == position + 1) {
        if (Head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
          message = cell.Message;
          // Storing position + Capacity frees the cell for the producer one lap later: consuming
          // position 0 releases cell 0 for position 4096.
          cell.Sequence.store(position + Capacity, std::memory_order_release);
          return true;
        }
      } else if (sequence < position + 1) {
        return false;
      } else {
        position = Head_.load(std::memory_order_relaxed);
      }
    }
  }

  uint64_t Dropped() const { return Dropped_.load(std::memory_order_relaxed); }

 private:
  struct Cell {
    std::atomic<uint64_t> Sequence;
    TCodeDebugMessage Message;
  };
  Cell Cells_[Capacity];
  // Each counter sits on its own 64-byte line, so producers and the consumer do not contend for
  // one cache line.
  alignas(64) std::atomic<uint64_t> Tail_{0};
  alignas(64) std::atomic<uint64_t> Head_{0};
  alignas(64) std::atomic<uint64_t> Dropped_{0};
};

TDebugQueue& Queue() {
  static TDebugQueue queue;
  return queue;
}

const char* FaultText(uint8_t fault) {
  switch (static_cast<TGuestFault>(fault)) {
    case TGuestFault::Access:
      return "invalid memory access";
    case TGuestFault::Divide:
      return "division by zero";
    case TGuestFault::InvalidInstruction:
      return "invalid instruction";
    case TGuestFault::TimeLimit:
      return "time limit exceeded";
    case TGuestFault::Busy:
      return "called while other code was running";
    case TGuestFault::NoArena:
      return "no guest memory";
    default:
      return "processor exception";
  }
}

}  // namespace

bool PushCodeDebugMessage(const TCodeDebugMessage& message) { return Queue().Push(message); }

bool PopCodeDebugMessage(TCodeDebugMessage& message) { return Queue().Pop(message); }

uint64_t DroppedCodeDebugMessages() { return Queue().Dropped(); }

std::string CodeDebugMessageText(const TCodeDebugMessage& message) {
  char buffer[64];
  switch (message.Kind) {
    case TCodeDebugKind::Int: {
      const auto end = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<int32_t>(message.Value)).ptr;
      return std::string(buffer, end);
    }
    case TCodeDebugKind::Float: {
      float value;
      std::memcpy(&value, &message.Value, 4);
      const auto end = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value),
                                     std::chars_format::fixed, 8);
      // A conversion error gives "nan" instead of partial text.
      return end.ec == std::errc() ? std::string(buffer, end.ptr) : std::string("nan");
    }
    case TCodeDebugKind::Fault:
      break;
  }
  std::string entry = CodeSymbolName(message.EntryId);
  // The prefix is stripped: an entry named CODE$FUNCTION$Tick on channel 3 with a division fault
  // reads "Code stopped in Tick of channel 3: division by zero; ...". An empty name reads "code".
  if (entry.rfind("CODE$FUNCTION$", 0) == 0) entry.erase(0, 14);
  std::string text = "Code stopped in " + (entry.empty() ? std::string("code") : entry);
  if (message.Channel >= 0) text += " of channel " + std::to_string(message.Channel);
  text += ": ";
  text += FaultText(message.Fault);
  text += "; it stays off until it is compiled or loaded again";
  return text;
}
