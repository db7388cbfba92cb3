#include "engine/module_code_links.h"

#include <cstdlib>

#include "engine/code_data.h"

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

void WriteCompactModuleCodeObject(const TJovraTrackerCodeData*, std::vector<uint8_t>&) {}
