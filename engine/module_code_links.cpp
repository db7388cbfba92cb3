#include "engine/module_code_links.h"

#include <cstdlib>

#include "engine/code_data.h"
#include "engine/engine_memory.h"
#include "engine/prepare_sample.h"

void ReleaseModuleCodeData(PJovraTrackerCodeData& codeData) {
  std::free(codeData->Source);
  std::free(codeData->CodeObject);
  delete codeData;
  codeData = nullptr;
}

bool LinkModuleCodeData(PJovraTrackerInstance engine, PJovraTrackerCodeData codeData) {
  codeData->Instance = engine;
  return true;
}

void RenderSynthSample(PJovraTrackerInstance, TJovraTrackerInstrument&, TModuleSampleBudget&) {}

void PrepareModuleSample(PJovraTrackerInstance, TJovraTrackerInstrument& instrument) { PrepareSample(&instrument); }

void ReleaseInstrumentCode(PJovraTrackerInstance, TJovraTrackerInstrument& instrument) {
  if (instrument.CodeData) ReleaseModuleCodeData(instrument.CodeData);
}

void ReleaseInstrumentSample(PJovraTrackerInstance, TJovraTrackerInstrument& instrument) {
  EngineRelease(instrument.SampleData);
  instrument.SampleData = nullptr;
  FreePreparedSample(&instrument);
  std::free(instrument.WRSData);
  instrument.WRSData = nullptr;
  instrument.WRSDataSize = 0;
}

void WriteCompactModuleCodeObject(const TJovraTrackerCodeData*, std::vector<uint8_t>&) {}
