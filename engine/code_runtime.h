#pragma once

// Code units: linking, binding of entry points by symbol id, instance slots,
// initialisers and de-initialisers, reset, and release. All operations run on
// the thread that holds SongLock. Compiled code that faults or runs past its
// time limit ends that call; the unit is marked faulted, a line saying so
// goes to the debug log, and none of its entry points is called again until
// it is linked anew.

#include <cstdint>

#include "engine/code_data.h"
#include "engine/code_linker.h"

struct TJovraTrackerInstance;
struct TJovraTrackerInstrument;
struct TJovraTrackerChannel;

// Instance data sizes above this are refused (the link fails): a size field
// from a song file must not claim the arena 65 times over.
constexpr int32_t MaxInstanceDataSize = 16 * 1024 * 1024;

// Resolver handed to the linker: the address of a host-function stub for ids
// 192..210, 0 for every other name and for a nil context.
uint32_t ResolveHostImport(void* context, const char* name);

// Symbol callback handed to the linker: binds entry points and the
// instance-data size into the TJovraTrackerCodeData given as context.
void BindInstrumentEntryPoints(void* codeData, const char* name, uint32_t address);

// (Re)links a unit and runs its initialisers; true when it is linked.
bool LoadCodeData(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData);
// Runs the de-initialisers, frees the unit and sets the pointer to nullptr.
void UnloadCodeData(TJovraTrackerInstance* engine, TJovraTrackerCodeData*& codeData);
// Zeroes the instance data and runs the reset entry points.
void ResetCodeData(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData);
// Frees the instrument's sample data and prepared copy (guest arena), its
// resynthesis data (std::malloc) and unloads its code.
void FreeInstrumentCode(TJovraTrackerInstance* engine, TJovraTrackerInstrument* instrument);
// Frees the instrument's sample data and prepared copy; code is kept.
void FreeInstrumentSample(TJovraTrackerInstance* engine, TJovraTrackerInstrument* instrument);

// Calls one entry point of a unit on one slot (the last slot when `slot` is
// negative) with the given stub channel; the unit must be linked and not
// faulted. On a fault the unit is switched off and false is returned.
bool CallCodeEntry(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, uint8_t entryId, int slot,
                   TJovraTrackerChannel* channel, const uint32_t* arguments, int count, uint32_t* result = nullptr);

// What the host functions know about the call that is running on this thread.
struct TCodeCallContext {
  TJovraTrackerInstance* Instance = nullptr;
  TJovraTrackerCodeData* CodeData = nullptr;
};
const TCodeCallContext& CurrentCodeCall();

// Blocks a unit took with HostGetMemory; owned by the unit and freed with it.
void* CodeHeapAllocate(TJovraTrackerCodeData* codeData, uint32_t size);
bool CodeHeapFree(TJovraTrackerCodeData* codeData, void* block);
void ReleaseCodeHeap(TJovraTrackerCodeData* codeData);
