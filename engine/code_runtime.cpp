#include "engine/code_data.h"

TJovraTrackerCodeData* CreateCodeData(bool hasInstances) {
  auto* codeData = new TJovraTrackerCodeData{};
  codeData->HasInstances = hasInstances ? 1 : 0;
  codeData->InstanceSlotCount = hasInstances ? 65 : 1;
  return codeData;
}
