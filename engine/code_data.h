#pragma once

// One unit of compiled code: the song's global code or the code of one
// instrument (a code instrument or a synth sample). The record itself lives
// in host memory; its instance slots live in the guest arena, because
// compiled code addresses them through ESI.

#include <cstddef>
#include <cstdint>

struct TJovraTrackerInstance;
struct TTRIInstance;
struct TCodeUnitHeap;

struct TJovraTrackerCodeData {
  int32_t HasInstances;  // 32-bit Boolean: per-channel voice entry points (code instruments)
  int32_t InstanceSlotCount;  // 65 with instances, else 1; set by LoadCodeData
  // UTF-8 source with a terminating NUL that SourceLength counts; allocated
  // with std::malloc and released by UnloadCodeData.
  uint8_t* Source;
  int32_t SourceCapacity;
  int32_t SourceLength;
  // The TRI code object as the assembler wrote it or a module stored it;
  // allocated with std::malloc and released by UnloadCodeData.
  uint8_t* CodeObject;
  int32_t CodeObjectSize;
  TTRIInstance* TRIInstance;  // the linked image; nullptr while not linked
  TJovraTrackerInstance* Instance;  // the song record the unit is linked for
  uint8_t* InstanceData;  // InstanceSlotCount slots of InstanceStride bytes, in the guest arena
  int32_t InstanceDataSize;
  int32_t InstanceStride;  // InstanceDataSize + 8
  // Entry points as guest addresses inside the linked image; 0 = none.
  uint32_t ProcInitialize;
  uint32_t ProcDeinitialize;
  uint32_t ProcReset;
  uint32_t SynthProcInstanceInitialize;
  uint32_t SynthProcInstanceDeinitialize;
  uint32_t SynthProcInstanceReset;
  uint32_t SynthProcInstanceNoteOn;
  uint32_t SynthProcInstanceNoteOff;
  uint32_t SynthProcInstanceProcess;
  uint32_t SampleProcProcess;
  uint32_t GlobalProcProcess;
  uint32_t GlobalProcProcessPatternNote;
  // Host-side state of the linked unit. A unit whose code faulted or ran past
  // its time limit is not called again until it is linked anew.
  int32_t Faulted;
  TCodeUnitHeap* Heap;  // blocks the code took with HostGetMemory; freed with the unit
};

using PJovraTrackerCodeData = TJovraTrackerCodeData*;

// The eight bytes in front of every instance slot, which compiled code and
// the host functions read at ESI - 8. The host writes both fields before
// every call into the slot.
struct TJovraTrackerInstanceStubData {
  uint32_t Instance;  // guest address of the song record
  uint32_t Channel;  // guest address of the TJovraTrackerChannel the call concerns, or 0
};
static_assert(sizeof(TJovraTrackerInstanceStubData) == 8);
static_assert(offsetof(TJovraTrackerInstanceStubData, Channel) == 4);

// A new, unlinked unit (zero-filled); UnloadCodeData releases it.
TJovraTrackerCodeData* CreateCodeData(bool hasInstances);
