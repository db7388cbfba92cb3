/*
 * Routes what the module reader and writer need to the code runtime, the guest allocator and
 * sample preparation, so those callers include none of the runtime headers. Most functions forward
 * to one runtime call. The synth sample renderer runs a unit's sample process twice: first to
 * learn the frame count, then to fill the block.
 */
#include "engine/module_code_links.h"

#include <cstdlib>

#include "engine/code_calls.h"
#include "engine/code_data.h"
#include "engine/code_linker.h"
#include "engine/code_runtime.h"
#include "engine/code_runtime_symbols.h"
#include "engine/engine_memory.h"
#include "engine/guest/arena.h"
#include "engine/prepare_sample.h"

void ReleaseModuleCodeData(PJovraTrackerInstance engine, PJovraTrackerCodeData& codeData) {
  UnloadCodeData(engine, codeData);
}

void LinkModuleCodeData(PJovraTrackerInstance engine, PJovraTrackerCodeData codeData) {
  LoadCodeData(engine, codeData);
}

void RenderSynthSample(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument, TModuleSampleBudget& budget) {
  TJovraTrackerCodeData* code = instrument.CodeData;
  if (!code || code->SampleProcProcess == 0) return;
  // The first call passes no buffer, and its result is taken as the frame count; 1000 frames
  // charge 16000 bytes, 16 per frame, to the budget.
  int32_t frames = CallSampleProcess(engine, code, nullptr);
  // The code writes its frames into a block of twice their size, of which
  // the first half is the sample.
  if (frames > 0 && budget.Take(uint64_t(frames) * 16))
    instrument.SampleData = static_cast<float*>(GuestAlloc(size_t(frames) * 16));
  if (instrument.SampleData) {
    instrument.Header.Length = frames;
    CallSampleProcess(engine, code, instrument.SampleData);
  } else {
    // Without a block, a single frame of two floats is allocated instead; if that allocation also
    // fails, the instrument has no sample data and is not prepared.
    instrument.Header.Length = 1;
    instrument.SampleData = static_cast<float*>(GuestAlloc(2 * sizeof(float)));
  }
  if (instrument.SampleData) PrepareSample(&instrument);
}

void PrepareModuleSample(PJovraTrackerInstance, TJovraTrackerInstrument& instrument) { PrepareSample(&instrument); }

void ReleaseInstrumentCode(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument) {
  UnloadCodeData(engine, instrument.CodeData);
}

void ReleaseInstrumentSample(PJovraTrackerInstance, TJovraTrackerInstrument& instrument) {
  // Pointers and the size are cleared after release, so the instrument reads as having no sample
  // and no resynthesis data.
  EngineRelease(instrument.SampleData);
  instrument.SampleData = nullptr;
  FreePreparedSample(&instrument);
  std::free(instrument.WRSData);
  instrument.WRSData = nullptr;
  instrument.WRSDataSize = 0;
}

std::vector<uint8_t> WriteCompactModuleCodeObject(const TJovraTrackerCodeData* codeData) {
  return WriteCompactCodeObject(codeData->CodeObject, codeData->CodeObjectSize, ResolveCodeSymbolId);
}
