/*
 * Fetches each listed function, still trying the rest after one is missing.
 */
#include "audio/alsa_functions.h"

bool TALSAFunctions::LookUpAll(const TDynamicLibrary& library)
{
  bool complete = true;
#define JOVRA_LOOK_UP(name) complete = LookUp(library, #name, name) && complete;
  JOVRA_ALSA_FUNCTIONS(JOVRA_LOOK_UP)
#undef JOVRA_LOOK_UP
  return complete;
}
