/*
 * Runs the life of a code unit. LoadCodeData releases any earlier link, links through
 * ResolveHostImport and BindInstrumentEntryPoints, and allocates slots of InstanceDataSize plus an
 * 8-byte stub. It then runs Initialize on the last slot and InstanceInitialize on each channel.
 * Every call goes through CallCodeEntry, which writes the stub, sets the thread-local context the
 * host functions read, and runs GuestCall. On failure it marks the unit faulted. UnloadCodeData
 * runs the de-initialisers in reverse order before freeing. Blocks the code allocates are tracked
 * per unit and freed when its link is released.
 */
#include "engine/code_runtime.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "engine/code_runtime_symbols.h"
#include "engine/guest/arena.h"
#include "engine/guest/guest_cpu.h"
#include "engine/host_functions.h"
#include "engine/host_functions_debug.h"
#include "engine/song_record.h"

// The mutex guards Blocks against the code allocating and freeing while the host walks the set.
struct TCodeUnitHeap {
  std::mutex Mutex;
  std::unordered_set<void*> Blocks;
};

namespace {

// Unit-wide calls use the last slot. With 65 slots that is slot 64, after the per-channel slots
// 0..63.
constexpr int LastSlotOf(const TJovraTrackerCodeData* codeData) { return codeData->InstanceSlotCount - 1; }

// Each thread has its own context, so host functions called from guest code find the unit that is
// running on their thread.
thread_local TCodeCallContext CallContext;

// Ids that are not entry points, such as CodeSymbolInstanceDataSize, map to nullptr.
uint32_t* EntryField(TJovraTrackerCodeData* codeData, uint8_t id) {
  switch (id) {
    case CodeSymbolInitialize:
      return &codeData->ProcInitialize;
    case CodeSymbolDeinitialize:
      return &codeData->ProcDeinitialize;
    case CodeSymbolReset:
      return &codeData->ProcReset;
    case CodeSymbolSampleProcess:
      return &codeData->SampleProcProcess;
    case CodeSymbolInstanceInitialize:
      return &codeData->SynthProcInstanceInitialize;
    case CodeSymbolInstanceDeinitialize:
      return &codeData->SynthProcInstanceDeinitialize;
    case CodeSymbolInstanceReset:
      return &codeData->SynthProcInstanceReset;
    case CodeSymbolInstanceNoteOn:
      return &codeData->SynthProcInstanceNoteOn;
    case CodeSymbolInstanceNoteOff:
      return &codeData->SynthProcInstanceNoteOff;
    case CodeSymbolInstanceProcess:
      return &codeData->SynthProcInstanceProcess;
    case CodeSymbolProcess:
      return &codeData->GlobalProcProcess;
    case CodeSymbolProcessPatternNote:
      return &codeData->GlobalProcProcessPatternNote;
    default:
      return nullptr;
  }
}

void ClearEntryPoints(TJovraTrackerCodeData* codeData) {
  // Every id from CodeSymbolInitialize through CodeSymbolProcessPatternNote must be one EntryField
  // knows, because the result is written without a null check.
  for (uint8_t id = CodeSymbolInitialize; id <= CodeSymbolProcessPatternNote; ++id) *EntryField(codeData, id) = 0;
}

// Releases the image, the instance slots and the code's heap blocks.
void ReleaseLinkedState(TJovraTrackerCodeData* codeData) {
  if (codeData->TRIInstance != nullptr) {
    FreeTRIInstance(codeData->TRIInstance);
    codeData->TRIInstance = nullptr;
  }
  if (codeData->InstanceData != nullptr) {
    GuestFree(codeData->InstanceData);
    codeData->InstanceData = nullptr;
  }
  // The code's heap blocks go with the image they were allocated for.
  ReleaseCodeHeap(codeData);
}

// Needs TRIInstance and InstanceData together, since a failed slot allocation leaves the unit
// unlinked.
bool IsCallable(const TJovraTrackerCodeData* codeData) {
  return codeData != nullptr && codeData->Faulted == 0 && codeData->TRIInstance != nullptr &&
         codeData->InstanceData != nullptr;
}

void CallPerChannel(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, uint8_t entryId, bool withIndex) {
  if (engine == nullptr || codeData->HasInstances == 0) return;
  // The loop stops as soon as one channel's call faults the unit, so the remaining channels are
  // not called. Units without instances are skipped entirely.
  for (int channel = 0; channel < JovraChannelCount && IsCallable(codeData); ++channel) {
    const uint32_t argument = static_cast<uint32_t>(channel);
    // With withIndex the code receives the channel number as its one argument; otherwise it gets
    // none.
    CallCodeEntry(engine, codeData, entryId, channel, &engine->Channels[channel], &argument, withIndex ? 1 : 0);
  }
}

}  // namespace

const TCodeCallContext& CurrentCodeCall() { return CallContext; }

TJovraTrackerCodeData* CreateCodeData(bool hasInstances) {
  auto* codeData = new TJovraTrackerCodeData{};
  codeData->HasInstances = hasInstances ? 1 : 0;
  // LoadCodeData recomputes the slot count from HasInstances on every link.
  codeData->InstanceSlotCount = hasInstances ? 65 : 1;
  return codeData;
}

void* CodeHeapAllocate(TJovraTrackerCodeData* codeData, uint32_t size) {
  if (codeData == nullptr || size == 0) return nullptr;
  // The heap is created lazily, on the unit's first allocation.
  if (codeData->Heap == nullptr) codeData->Heap = new TCodeUnitHeap;
  void* block = GuestAlloc(size);
  // A failed allocation is not recorded, so the set holds only live blocks.
  if (block == nullptr) return nullptr;
  std::lock_guard lock(codeData->Heap->Mutex);
  codeData->Heap->Blocks.insert(block);
  return block;
}

bool CodeHeapFree(TJovraTrackerCodeData* codeData, void* block) {
  if (codeData == nullptr || codeData->Heap == nullptr || block == nullptr) return false;
  {
    std::lock_guard lock(codeData->Heap->Mutex);
    // Only blocks this unit recorded are freed. An unknown or already-freed block returns false
    // without touching the arena.
    if (codeData->Heap->Blocks.erase(block) == 0) return false;
  }
  GuestFree(block);
  return true;
}

void ReleaseCodeHeap(TJovraTrackerCodeData* codeData) {
  if (codeData == nullptr || codeData->Heap == nullptr) return;
  // No lock is taken. This runs from ReleaseLinkedState, while no call into the unit is running.
  for (void* block : codeData->Heap->Blocks) GuestFree(block);
  delete codeData->Heap;
  codeData->Heap = nullptr;
}

uint32_t ResolveHostImport(void* context, const char* name) {
  if (context == nullptr) return 0;
  const uint8_t id = ResolveCodeSymbolId(name);
  // The id picks the host-function stub. Names with no such stub resolve to 0, and the linker
  // leaves those fields as stored.
  return HostFunctionAddress(id);
}

void BindInstrumentEntryPoints(void* context, const char* name, uint32_t address) {
  auto* codeData = static_cast<TJovraTrackerCodeData*>(context);
  if (codeData == nullptr) return;
  const uint8_t id = ResolveCodeSymbolId(name);
  // This symbol's address points at an int32 in the patched image. A size of zero or less, or an
  // address outside the arena, leaves InstanceDataSize at 0.
  if (id == CodeSymbolInstanceDataSize) {
    const void* p = GuestPointer(address);
    if (p == nullptr || !GuestContains(p, 4)) return;
    int32_t size;
    std::memcpy(&size, p, 4);
    if (size > 0) codeData->InstanceDataSize = size;
    return;
  }
  const bool instanceEntry = id >= CodeSymbolInstanceInitialize && id <= CodeSymbolInstanceProcess;
  const bool globalEntry = id == CodeSymbolProcess || id == CodeSymbolProcessPatternNote;
  // Per-channel entries bind only on units with instances, and global entries only on units
  // without. Initialize, Deinitialize, Reset and SampleProcess bind on either kind.
  if (instanceEntry && codeData->HasInstances == 0) return;
  if (globalEntry && codeData->HasInstances != 0) return;
  if (uint32_t* field = EntryField(codeData, id)) *field = address;
}

bool CallCodeEntry(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, uint8_t entryId, int slot,
                   TJovraTrackerChannel* channel, const uint32_t* arguments, int count, uint32_t* result) {
  if (!IsCallable(codeData) || engine == nullptr) return false;
  uint32_t* field = EntryField(codeData, entryId);
  if (field == nullptr || *field == 0) return false;
  // A negative slot selects the last slot, so unit-wide calls do not disturb any channel's voice
  // state.
  if (slot < 0) slot = LastSlotOf(codeData);
  if (slot >= codeData->InstanceSlotCount) return false;
  // Slot offsets are slot times stride. For example, with a stride of 24, slot 3 starts at byte
  // 72.
  uint8_t* slotData = codeData->InstanceData + size_t(slot) * size_t(codeData->InstanceStride);
  const TJovraTrackerInstanceStubData stub{GuestAddress(engine), GuestAddress(channel)};
  // The stub is rewritten before every call, because a reset or slot copy may have overwritten it.
  std::memcpy(slotData, &stub, sizeof(stub));

  const TCodeCallContext saved = CallContext;
  // The previous context is restored after the call, so the outer call's context is back in place
  // when a nested one returns.
  CallContext = {engine, codeData};
  // The code gets the address just past the stub, and reads the stub at that address minus 8.
  const TGuestCallResult outcome = GuestCall(*field, GuestAddress(slotData) + 8, arguments, count);
  CallContext = saved;
  if (outcome.Ok) {
    if (result != nullptr) *result = outcome.Eax;
    return true;
  }
  // A call refused because another one runs on this thread says nothing
  // about this unit's code.
  if (outcome.Fault == TGuestFault::Busy) return false;
  // The flag stays set until LoadCodeData clears it on the next link, which blocks every entry
  // point of the unit.
  codeData->Faulted = 1;
  TCodeDebugMessage message;
  message.Kind = TCodeDebugKind::Fault;
  message.Fault = static_cast<uint8_t>(outcome.Fault);
  message.EntryId = entryId;
  // A channel is named only for instance units called on a channel. Global and unit-wide faults
  // report -1.
  message.Channel = static_cast<int8_t>(channel != nullptr && codeData->HasInstances != 0 ? slot : -1);
  PushCodeDebugMessage(message);
  return false;
}

bool LoadCodeData(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData) {
  if (codeData == nullptr) return false;
  codeData->InstanceSlotCount = codeData->HasInstances != 0 ? JovraChannelCount + 1 : 1;
  // The unit is detached from the song before anything is released, and attached again only if a
  // code object exists.
  codeData->Instance = nullptr;
  // Re-linking does not run the old code's de-initialisers.
  ReleaseLinkedState(codeData);
  codeData->Faulted = 0;
  // Without a code object the unit stays unlinked but unfaulted, and IsCallable refuses it because
  // InstanceData is null.
  if (codeData->CodeObject == nullptr) return false;
  codeData->Instance = engine;
  codeData->InstanceDataSize = 0;
  codeData->InstanceStride = 0;
  ClearEntryPoints(codeData);
  // Choosing the guest CPU forks a probe; do it here, on the loading thread,
  // rather than on the audio thread at the first call.
  GuestBackEnd();
  InstallHostFunctions();
  codeData->TRIInstance = LinkCodeObject(codeData->CodeObject, codeData->CodeObjectSize, codeData,
                                         ResolveHostImport, BindInstrumentEntryPoints);
  // The size is known only after linking, since BindInstrumentEntryPoints reads it from the image.
  const bool sizeAllowed = codeData->InstanceDataSize <= MaxInstanceDataSize;
  if (codeData->TRIInstance != nullptr && sizeAllowed) {
    // For example, an InstanceDataSize of 0 gives a stride of 8, and 65 slots take 520 bytes.
    codeData->InstanceStride = codeData->InstanceDataSize + 8;
    codeData->InstanceData = static_cast<uint8_t*>(
        GuestAlloc(size_t(codeData->InstanceSlotCount) * size_t(codeData->InstanceStride)));
  }
  // This one branch covers a failed link, an oversized instance size and a failed slot allocation.
  // It leaves the unit fully unlinked with no entry points bound.
  if (codeData->InstanceData == nullptr) {
    ReleaseLinkedState(codeData);
    ClearEntryPoints(codeData);
    codeData->Instance = nullptr;
    codeData->InstanceDataSize = 0;
    codeData->InstanceStride = 0;
    return false;
  }
  const uint32_t rate = engine != nullptr ? static_cast<uint32_t>(engine->SampleRate) : 0;
  // The sample rate is passed twice as two arguments.
  const uint32_t sampleRate[2] = {rate, rate};
  // Unit-wide Initialize runs before the per-channel initialisers, which receive their channel
  // number.
  CallCodeEntry(engine, codeData, CodeSymbolInitialize, -1, nullptr, sampleRate, 2);
  CallPerChannel(engine, codeData, CodeSymbolInstanceInitialize, true);
  return true;
}

void UnloadCodeData(TJovraTrackerInstance* engine, TJovraTrackerCodeData*& codeData) {
  if (codeData == nullptr) return;
  if (engine != nullptr) {
    // De-initialisation reverses the initialisation order: channels first, then the unit. These
    // calls are skipped when no engine is given.
    CallPerChannel(engine, codeData, CodeSymbolInstanceDeinitialize, false);
    CallCodeEntry(engine, codeData, CodeSymbolDeinitialize, -1, nullptr, nullptr, 0);
  }
  ReleaseLinkedState(codeData);
  std::free(codeData->Source);
  std::free(codeData->CodeObject);
  delete codeData;
  codeData = nullptr;
}

void ResetCodeData(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData) {
  if (codeData == nullptr || codeData->Instance == nullptr || codeData->CodeObject == nullptr ||
      codeData->TRIInstance == nullptr) {
    return;
  }
  if (codeData->InstanceData != nullptr && codeData->InstanceStride > 0) {
    // The stubs are zeroed as well, which is harmless because CallCodeEntry rewrites a stub before
    // each call.
    std::memset(codeData->InstanceData, 0, size_t(codeData->InstanceSlotCount) * size_t(codeData->InstanceStride));
  }
  CallCodeEntry(engine, codeData, CodeSymbolReset, -1, nullptr, nullptr, 0);
  CallPerChannel(engine, codeData, CodeSymbolInstanceReset, false);
}

void FreeInstrumentSample(TJovraTrackerInstance*, TJovraTrackerInstrument* instrument) {
  if (instrument == nullptr) return;
  GuestFree(instrument->SampleData);
  instrument->SampleData = nullptr;
  // PreparedRight is only cleared here. The GuestFree goes to PreparedLeft.
  GuestFree(instrument->PreparedLeft);
  instrument->PreparedLeft = nullptr;
  instrument->PreparedRight = nullptr;
  instrument->PreparedLength = 0;
}

void FreeInstrumentCode(TJovraTrackerInstance* engine, TJovraTrackerInstrument* instrument) {
  if (instrument == nullptr) return;
  // The sample and resynthesis data are released before the code unit is unloaded.
  FreeInstrumentSample(engine, instrument);
  std::free(instrument->WRSData);
  instrument->WRSData = nullptr;
  instrument->WRSDataSize = 0;
  UnloadCodeData(engine, instrument->CodeData);
}
