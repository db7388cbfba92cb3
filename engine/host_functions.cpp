/*
 * Routes calls from compiled guest code to host work by id. InstallHostFunctions hands the id
 * table and Dispatch to the guest CPU, and each call then reaches Dispatch with the caller's ESI
 * and its 32-bit arguments. Dispatch first recovers the calling song record and channel through
 * Caller, then lets the id read or write song values, guest memory, the code heap or the debug
 * queue. When a check fails, the result keeps its default-constructed value, and an id with no
 * case sets Fault.
 */
#include "engine/host_functions.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "engine/code_runtime.h"
#include "engine/code_runtime_symbols.h"
#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu.h"
#include "engine/host_functions_debug.h"
#include "engine/song_record.h"

namespace {

// The second field of each entry equals the number of arguments Dispatch reads for that id,
// counting up from arguments[0]; HostSetChannelValue, for example, reads three.
constexpr TGuestHostFunction HostFunctions[] = {
    {192, 0, false},  // HostGetSampleRate
    {193, 1, false},  // HostGetValue(Slot)
    {194, 2, false},  // HostSetValue(Slot, Value)
    {195, 2, false},  // HostGetChannelValue(Channel, Slot)
    {196, 3, false},  // HostSetChannelValue(Channel, Slot, Value)
    {197, 1, false},  // HostKillDenormal(P)
    {198, 1, true},  // HostDenormalKill(X)
    {199, 0, true},  // HostRandom
    {200, 1, false},  // HostGetMemory(Size)
    {201, 1, false},  // HostFreeMemory(P)
    {202, 2, false},  // HostZeroMemory(P, Size)
    {203, 3, false},  // HostCopyMemory(Source, Destination, Count)
    {204, 1, false},  // HostGetSampleData(Instrument)
    {205, 1, false},  // HostGetSampleSize(Instrument)
    {206, 1, false},  // HostDebugInt(Value)
    {207, 1, false},  // HostDebugFloat(Value)
    {208, 1, false},  // HostGetChannelData(Channel)
    {209, 0, false},  // HostGetCurrentChannelData
    {210, 0, false},  // HostGetCurrentMasterChannelData
};

// Process-wide generator state, never reseeded.
std::atomic<uint32_t> RandomState{0x321277DA};

// The channel record that `address` names, when it is one of the record's.
TJovraTrackerChannel* ChannelAt(TJovraTrackerInstance* engine, const void* p) {
  // Only the start of a record is accepted: first + 2 * sizeof(TJovraTrackerChannel) gives
  // Channels[2], while an address inside a record or past the array gives nullptr.
  const auto* first = reinterpret_cast<const uint8_t*>(&engine->Channels[0]);
  const auto* q = static_cast<const uint8_t*>(p);
  if (q < first || q >= first + sizeof(engine->Channels)) return nullptr;
  if ((q - first) % sizeof(TJovraTrackerChannel) != 0) return nullptr;
  return &engine->Channels[(q - first) / sizeof(TJovraTrackerChannel)];
}

// The caller's stub data (at ESI - 8), believed only where it names the song
// record of the running call and one of its channel records.
struct TCaller {
  TJovraTrackerInstance* Engine = nullptr;
  TJovraTrackerChannel* Channel = nullptr;
};

TCaller Caller(uint32_t esi) {
  TCaller caller;
  TJovraTrackerInstance* engine = CurrentCodeCall().Instance;
  // The stub data is copied out by value only after GuestContains has confirmed the whole
  // structure lies in the arena, and memcpy reads it at any alignment.
  const void* stub = GuestPointer(esi - 8);
  if (engine == nullptr || stub == nullptr || !GuestContains(stub, sizeof(TJovraTrackerInstanceStubData))) {
    return caller;
  }
  TJovraTrackerInstanceStubData data;
  std::memcpy(&data, stub, sizeof(data));
  // A stub naming any other record leaves both fields null, so every case below that needs the
  // engine or the caller's channel does nothing.
  if (data.Instance != GuestAddress(engine)) return caller;
  caller.Engine = engine;
  if (void* channel = GuestPointer(data.Channel)) caller.Channel = ChannelAt(engine, channel);
  return caller;
}

// The 64 value bytes of a channel record, when its pointer still points at
// its own row of the record's value memories.
uint8_t* ChannelValues(TJovraTrackerInstance* engine, TJovraTrackerChannel* channel) {
  if (channel == nullptr) return nullptr;
  // Any pointer that starts a row is accepted: first + 2 * JovraValueBytes passes, while first +
  // JovraValueBytes + 1 fails the modulo test.
  const auto* first = &engine->ChannelValueMemories[0][0];
  const uint8_t* p = channel->ValueMemory;
  if (p < first || p >= first + sizeof(engine->ChannelValueMemories)) return nullptr;
  if ((p - first) % JovraValueBytes != 0) return nullptr;
  return const_cast<uint8_t*>(p);
}

// Value addressing: slot 0..63 the global bytes, 64..127 the channel's.
uint8_t* ValueByte(TJovraTrackerInstance* engine, TJovraTrackerChannel* channel, uint32_t slot) {
  if (engine == nullptr) return nullptr;
  // Slots are unsigned, so a negative guest value lands far above 127 and gives nullptr; slot 70
  // maps to byte 6 of the channel's values.
  if (slot < 64) return &engine->ValueMemory[slot];
  if (slot < 128) {
    uint8_t* values = ChannelValues(engine, channel);
    return values != nullptr ? values + (slot - 64) : nullptr;
  }
  return nullptr;
}

uint32_t ChannelDataAddress(TJovraTrackerInstance* engine, uint32_t index) {
  // The modulo keeps an Index read from the record inside ChannelData even when the record has
  // been overwritten; case 208 checks its argument first, so there the modulo changes nothing.
  return GuestAddress(engine->ChannelData[index % JovraPatternChannels]);
}

uint32_t FloatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

TGuestHostResult Dispatch(uint8_t id, uint32_t esi, const uint32_t* arguments) {
  TGuestHostResult result;
  const TCaller caller = Caller(esi);
  TJovraTrackerInstance* engine = caller.Engine;
  switch (id) {
    case 192:  // HostGetSampleRate
      if (engine != nullptr) result.Value = static_cast<uint32_t>(engine->SampleRate);
      break;
    case 193:  // HostGetValue
      if (uint8_t* p = ValueByte(engine, caller.Channel, arguments[0])) result.Value = *p;
      break;
    case 194:  // HostSetValue
      if (uint8_t* p = ValueByte(engine, caller.Channel, arguments[0])) *p = static_cast<uint8_t>(arguments[1]);
      break;
    case 195:  // HostGetChannelValue
    case 196: {  // HostSetChannelValue
      // Here the channel comes from the argument, not from the caller; when there is no valid
      // channel, slots 0..63 still reach the global bytes.
      TJovraTrackerChannel* channel = engine != nullptr && arguments[0] < JovraChannelCount
                                          ? &engine->Channels[arguments[0]]
                                          : nullptr;
      uint8_t* p = ValueByte(engine, channel, arguments[1]);
      if (p == nullptr) break;
      if (id == 195) {
        result.Value = *p;
      } else {
        *p = static_cast<uint8_t>(arguments[2]);
      }
      break;
    }
    case 197:  // HostKillDenormal
      // The 4 bytes are moved with memcpy because a guest address may have any alignment.
      if (void* p = GuestPointer(arguments[0]); p != nullptr && GuestContains(p, 4)) {
        uint32_t bits;
        std::memcpy(&bits, p, 4);
        bits = FlushDenormalBits(bits);
        std::memcpy(p, &bits, 4);
      }
      break;
    case 198:  // HostDenormalKill
      result.Value = FlushDenormalBits(arguments[0]);
      break;
    case 199: {  // HostRandom
      uint32_t state = RandomState.load(std::memory_order_relaxed);
      uint32_t next;
      do {
        next = state * 1664525u + 1013904223u;
      } while (!RandomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
      float f;
      // The top 23 bits of the new state become the mantissa of a float whose other bits are
      // 0x40000000, so it lies in [2, 4); subtracting 3, adding 1 and halving maps it to [0, 1).
      // Mantissa 0 gives 2.0 and so 0.0.
      const uint32_t bits = ((next >> 9) & 0x7FFFFF) | 0x40000000;
      std::memcpy(&f, &bits, 4);
      result.Value = FloatBits(((f - 3.0f) + 1.0f) * 0.5f);
      break;
    }
    case 200:  // HostGetMemory
      result.Value = GuestAddress(CodeHeapAllocate(CurrentCodeCall().CodeData, arguments[0]));
      break;
    case 201:  // HostFreeMemory
      CodeHeapFree(CurrentCodeCall().CodeData, GuestPointer(arguments[0]));
      break;
    case 202: {  // HostZeroMemory
      // The size is read as signed, so zero and any value of 0x80000000 or more are ignored
      // instead of being passed on.
      const auto size = static_cast<int32_t>(arguments[1]);
      void* p = GuestPointer(arguments[0]);
      if (size > 0 && p != nullptr && GuestContains(p, size_t(size))) std::memset(p, 0, size_t(size));
      break;
    }
    case 203: {  // HostCopyMemory
      const auto count = static_cast<int32_t>(arguments[2]);
      void* source = GuestPointer(arguments[0]);
      void* destination = GuestPointer(arguments[1]);
      if (count > 0 && source != nullptr && destination != nullptr && GuestContains(source, size_t(count)) &&
          GuestContains(destination, size_t(count))) {
        std::memmove(destination, source, size_t(count));
      }
      break;
    }
    case 204:  // HostGetSampleData
      if (TJovraTrackerInstrument* instrument = engine != nullptr ? InstrumentByNumber(engine, arguments[0]) : nullptr) {
        result.Value = GuestAddress(instrument->SampleData);
      }
      break;
    case 205:  // HostGetSampleSize
      if (TJovraTrackerInstrument* instrument = engine != nullptr ? InstrumentByNumber(engine, arguments[0]) : nullptr) {
        if (instrument->SampleData != nullptr) result.Value = static_cast<uint32_t>(instrument->Header.Length);
      }
      break;
    case 206:  // HostDebugInt
    case 207: {  // HostDebugFloat
      TCodeDebugMessage message;
      message.Kind = id == 206 ? TCodeDebugKind::Int : TCodeDebugKind::Float;
      // The raw 32 bits are queued; for HostDebugFloat they are the float's bits, decoded only
      // when the text is made. A full queue drops the message.
      message.Value = arguments[0];
      PushCodeDebugMessage(message);
      break;
    }
    case 208:  // HostGetChannelData
      if (engine != nullptr && arguments[0] < JovraPatternChannels) result.Value = ChannelDataAddress(engine, arguments[0]);
      break;
    case 209:  // HostGetCurrentChannelData
      // A channel that has a MasterChannel gets the default result here;
      // HostGetCurrentMasterChannelData covers that channel.
      if (caller.Channel != nullptr && caller.Channel->MasterChannel == nullptr) {
        result.Value = ChannelDataAddress(engine, static_cast<uint32_t>(caller.Channel->Index));
      }
      break;
    case 210: {  // HostGetCurrentMasterChannelData
      TJovraTrackerChannel* channel = caller.Channel;
      // The master pointer is read from the record, so ChannelAt has to match it; if it names no
      // channel record, no address is returned. A channel without a master returns its own data.
      if (channel != nullptr && channel->MasterChannel != nullptr) channel = ChannelAt(engine, channel->MasterChannel);
      if (channel != nullptr) result.Value = ChannelDataAddress(engine, static_cast<uint32_t>(channel->Index));
      break;
    }
    default:
      result.Fault = true;
      break;
  }
  return result;
}

}  // namespace

uint32_t FlushDenormalBits(uint32_t bits) {
  // Adding 1 to the exponent field wraps 255 to 0, and subtracting 2 then goes negative exactly
  // when the exponent was 0 or 255. That sign bit makes the mask 0; otherwise the mask is all
  // ones. So 0x00000001 becomes 0, and 0x3F800000 is kept.
  const uint32_t m = (((bits & 0x7F800000u) + 0x00800000u) & 0x7F800000u) - 0x01000000u;
  return bits & ((m >> 31) - 1u);
}

void InstallHostFunctions() { InstallGuestHostFunctions(HostFunctions, std::size(HostFunctions), Dispatch); }

uint32_t HostFunctionAddress(uint8_t id) {
  // Ids outside the host-function range give 0 without installing anything; for every other id the
  // stubs are installed before the address is looked up.
  if (id < CodeSymbolFirstHostFunction || id > CodeSymbolLastHostFunction) return 0;
  InstallHostFunctions();
  return GuestHostFunctionAddress(id);
}
