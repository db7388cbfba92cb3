#include "engine/code_bridge.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/code_data.h"
#include "engine/code_runtime.h"
#include "engine/engine_lifecycle.h"
#include "engine/engine_memory.h"
#include "engine/prepare_sample.h"

// Code units are not linked in this build yet: every unit stays silent and
// the engine plays sample instruments only (see the calls below).

void CreateGlobalCodeUnit(PJovraTrackerInstance instance) {
  TJovraTrackerCodeData* unit = CreateCodeData(false);
  // Stored with its terminating NUL, which SourceLength counts, as every
  // other unit's source is.
  const size_t length = std::strlen(DefaultGlobalCode) + 1;
  unit->Source = static_cast<uint8_t*>(std::malloc(length));
  if (unit->Source == nullptr) {
    throw std::bad_alloc();
  }
  std::memcpy(unit->Source, DefaultGlobalCode, length);
  unit->SourceCapacity = unit->SourceLength = static_cast<int32_t>(length);
  instance->CodeData = unit;
}

void ReleaseAllCode(PJovraTrackerInstance instance) {
  for (int i = 1; i <= JovraInstrumentCount; ++i) {
    TJovraTrackerInstrument& instrument = instance->Instruments[i];
    EngineRelease(instrument.SampleData);
    instrument.SampleData = nullptr;
    FreePreparedSample(&instrument);
    // Resynthesis data and code units that a loaded module attached.
    std::free(instrument.WRSData);
    instrument.WRSData = nullptr;
    instrument.WRSDataSize = 0;
    UnloadCodeData(instance, instrument.CodeData);
  }
  UnloadCodeData(instance, instance->CodeData);
}

void ResetAllCode(PJovraTrackerInstance) {}

bool CodeHasNoteOn(const TJovraTrackerInstrument*) { return false; }

void CodeNoteOn(PJovraTrackerInstance, TJovraTrackerInstrument*, PJovraTrackerChannel, uint32_t, uint32_t) {}

void CodeNoteOff(PJovraTrackerInstance, TJovraTrackerInstrument*, PJovraTrackerChannel) {}

void CodeCopyInstanceSlot(TJovraTrackerInstrument*, int, int) {}

bool CodeHasProcess(PJovraTrackerInstance, const TJovraTrackerInstrument*) { return false; }

bool CodeInstanceProcess(PJovraTrackerInstance, TJovraTrackerInstrument*, PJovraTrackerChannel, float*, int32_t,
                         float) {
  return false;
}

bool GlobalCodeHasProcess(PJovraTrackerInstance) { return false; }

bool CodeGlobalProcess(PJovraTrackerInstance, float*, int32_t) { return false; }

bool GlobalCodeHasPatternNote(PJovraTrackerInstance) { return false; }

void CodeGlobalPatternNote(PJovraTrackerInstance, int, int, int, int, const TJovraTrackerPatternNote&) {}
