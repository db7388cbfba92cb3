#include "engine/code_bridge.h"

#include "engine/engine_memory.h"

// Code units are not linked in this build yet: every unit stays silent and
// the engine plays sample instruments only.

void CreateGlobalCodeUnit(PJovraTrackerInstance instance) { instance->CodeData = nullptr; }

void ReleaseAllCode(PJovraTrackerInstance instance) {
  for (int i = 1; i <= JovraInstrumentCount; ++i) {
    TJovraTrackerInstrument& instrument = instance->Instruments[i];
    EngineRelease(instrument.SampleData);
    EngineRelease(instrument.PreparedLeft);
    instrument.SampleData = instrument.PreparedLeft = instrument.PreparedRight = nullptr;
    instrument.PreparedLength = 0;
  }
}

void ResetAllCode(PJovraTrackerInstance) {}

bool InstrumentHasNoteOn(const TJovraTrackerInstrument*) { return false; }

void CallNoteOn(PJovraTrackerInstance, TJovraTrackerInstrument*, PJovraTrackerChannel, uint32_t, uint32_t) {}

void CallNoteOff(PJovraTrackerInstance, TJovraTrackerInstrument*, PJovraTrackerChannel) {}

void CopyInstanceSlot(TJovraTrackerInstrument*, int, int) {}

bool InstrumentHasProcess(PJovraTrackerInstance, const TJovraTrackerInstrument*) { return false; }

bool CallInstanceProcess(PJovraTrackerInstance, TJovraTrackerInstrument*, PJovraTrackerChannel, float*, int32_t,
                         float) {
  return false;
}

bool GlobalCodeHasProcess(PJovraTrackerInstance) { return false; }

void CallGlobalCodeProcess(PJovraTrackerInstance, float*, int32_t) {}

bool GlobalCodeHasPatternNote(PJovraTrackerInstance) { return false; }

void CallGlobalCodePatternNote(PJovraTrackerInstance, int, int, int, int, const TJovraTrackerPatternNote&) {}
