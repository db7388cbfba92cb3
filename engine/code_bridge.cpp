/*
 * Sits between the sequencer and mixer and the calls into compiled code. Each function finds the
 * instrument's code unit, or the song's global unit, and hands the call to the CallInstance or
 * CallGlobal functions with the channel's index as the slot. The Has predicates check that a unit
 * has instance slots, has not faulted and binds the entry point. Callers use them to choose
 * between running code and their own path. The global unit is created with the default source and
 * unlinked. ReleaseAllCode and ResetAllCode both walk instruments 1 through JovraInstrumentCount.
 */
#include "engine/code_bridge.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/code_calls.h"
#include "engine/code_data.h"
#include "engine/code_runtime.h"
#include "engine/engine_lifecycle.h"
#include "engine/engine_memory.h"

namespace {

// A unit takes calls at an entry point once it is linked, has its instance
// slots and has not faulted.
bool Callable(const TJovraTrackerCodeData* unit, uint32_t entry) {
  // InstanceData is non-null only after a link succeeded, because LoadCodeData releases it
  // whenever linking or slot allocation fails. A zero entry means the linker reported no such
  // symbol.
  return unit != nullptr && entry != 0 && unit->InstanceData != nullptr && unit->Faulted == 0;
}

TJovraTrackerCodeData* UnitOf(const TJovraTrackerInstrument* instrument) {
  return instrument != nullptr ? instrument->CodeData : nullptr;
}

}  // namespace

void CreateGlobalCodeUnit(PJovraTrackerInstance instance) {
  // The global unit has no per-channel slots, so it gets one slot and binds the global entry
  // points.
  TJovraTrackerCodeData* unit = CreateCodeData(false);
  // Stored with its terminating NUL, which SourceLength counts, as every
  // other unit's source is.
  const size_t length = std::strlen(DefaultGlobalCode) + 1;
  unit->Source = static_cast<uint8_t*>(std::malloc(length));
  // On failure the half-built unit is deleted before throwing, and instance->CodeData is left as
  // it was.
  if (unit->Source == nullptr) {
    delete unit;
    throw std::bad_alloc();
  }
  std::memcpy(unit->Source, DefaultGlobalCode, length);
  // Capacity equals length, so the buffer has no spare room beyond the NUL.
  unit->SourceCapacity = unit->SourceLength = static_cast<int32_t>(length);
  instance->CodeData = unit;
}

void ReleaseAllCode(PJovraTrackerInstance instance) {
  // Instrument slot 0 is not visited; the range is 1..JovraInstrumentCount inclusive.
  for (int i = 1; i <= JovraInstrumentCount; ++i) {
    FreeInstrumentCode(instance, &instance->Instruments[i]);
  }
  // UnloadCodeData takes the pointer by reference, so instance->CodeData ends as nullptr.
  UnloadCodeData(instance, instance->CodeData);
}

void ResetAllCode(PJovraTrackerInstance instance) {
  // The global unit is reset before the instruments. ResetCodeData returns at once for a null or
  // unlinked unit, so instruments without code cost nothing here.
  ResetCodeData(instance, instance->CodeData);
  for (int i = 1; i <= JovraInstrumentCount; ++i) {
    ResetCodeData(instance, instance->Instruments[i].CodeData);
  }
}

bool CodeHasNoteOn(const TJovraTrackerInstrument* instrument) {
  const TJovraTrackerCodeData* unit = UnitOf(instrument);
  return unit != nullptr && Callable(unit, unit->SynthProcInstanceNoteOn);
}

void CodeNoteOn(PJovraTrackerInstance instance, TJovraTrackerInstrument* instrument, PJovraTrackerChannel channel,
                uint32_t note, uint32_t velocity) {
  // This does no check of its own. CallCodeEntry refuses unlinked, faulted or unbound units
  // anyway, so this returns quietly without a CodeHasNoteOn test.
  CallInstanceNoteOn(instance, UnitOf(instrument), channel->Index, note, velocity);
}

void CodeNoteOff(PJovraTrackerInstance instance, TJovraTrackerInstrument* instrument, PJovraTrackerChannel channel) {
  TJovraTrackerCodeData* unit = UnitOf(instrument);
  if (unit != nullptr && Callable(unit, unit->SynthProcInstanceNoteOff)) {
    CallInstanceNoteOff(instance, unit, channel->Index);
  }
}

void CodeCopyInstanceSlot(TJovraTrackerInstrument* instrument, int fromChannel, int toChannel) {
  TJovraTrackerCodeData* unit = UnitOf(instrument);
  // Indices at or past the slot count are ignored, so a bad channel copies nothing.
  if (unit == nullptr || unit->InstanceData == nullptr || unit->InstanceStride <= 0 ||
      toChannel >= unit->InstanceSlotCount || fromChannel >= unit->InstanceSlotCount) {
    return;
  }
  // The whole slot is moved, including its 8-byte stub header, which CallCodeEntry rewrites before
  // the next call. For example, with an InstanceDataSize of 16 the stride is 24, and channel 3
  // sits at offset 72. memmove copes with fromChannel == toChannel.
  const size_t stride = size_t(unit->InstanceStride);
  std::memmove(unit->InstanceData + stride * toChannel, unit->InstanceData + stride * fromChannel, stride);
}

bool CodeHasProcess(PJovraTrackerInstance, const TJovraTrackerInstrument* instrument) {
  const TJovraTrackerCodeData* unit = UnitOf(instrument);
  return unit != nullptr && Callable(unit, unit->SynthProcInstanceProcess);
}

bool CodeInstanceProcess(PJovraTrackerInstance instance, TJovraTrackerInstrument* instrument,
                         PJovraTrackerChannel channel, float* buffer, int32_t frames, float phaseStep) {
  // A nonzero frame count from the code means the voice is still sounding. Zero, from the code or
  // from a failed call, ends it.
  return CallInstanceProcess(instance, UnitOf(instrument), channel->Index, buffer, frames, phaseStep) != 0;
}

bool GlobalCodeHasProcess(PJovraTrackerInstance instance) {
  const TJovraTrackerCodeData* unit = instance->CodeData;
  return unit != nullptr && Callable(unit, unit->GlobalProcProcess);
}

bool CodeGlobalProcess(PJovraTrackerInstance instance, float* buffer, int32_t frames) {
  // The code gets the channel buffers as one guest address, so ChannelsBuffers must lie in the
  // guest arena.
  return CallGlobalProcess(instance, instance->CodeData, buffer, EngineGuestAddress(instance->ChannelsBuffers), frames);
}

bool GlobalCodeHasPatternNote(PJovraTrackerInstance instance) {
  const TJovraTrackerCodeData* unit = instance->CodeData;
  return unit != nullptr && Callable(unit, unit->GlobalProcProcessPatternNote);
}

void CodeGlobalPatternNote(PJovraTrackerInstance instance, int pattern, int row, int tick, int channel,
                           const TJovraTrackerPatternNote& cell) {
  CallGlobalProcessPatternNote(instance, instance->CodeData, pattern, row, tick, channel, cell);
}
