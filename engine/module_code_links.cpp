#include "engine/module_code_links.h"

#include <cstdlib>

#include "engine/code_data.h"
#include "engine/guest/arena.h"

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

void PrepareModuleSample(PJovraTrackerInstance, TJovraTrackerInstrument&) {}

void ReleaseInstrumentCode(PJovraTrackerInstance, TJovraTrackerInstrument& instrument) {
  if (instrument.CodeData) ReleaseModuleCodeData(instrument.CodeData);
}

void ReleaseInstrumentSample(PJovraTrackerInstance, TJovraTrackerInstrument& instrument) {
  GuestFree(instrument.SampleData);
  instrument.SampleData = nullptr;
  std::free(instrument.WRSData);
  instrument.WRSData = nullptr;
  instrument.WRSDataSize = 0;
}

void WriteCompactModuleCodeObject(const TJovraTrackerCodeData*, std::vector<uint8_t>&) {}
