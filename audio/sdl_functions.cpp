/*
 * Resolves the SDL audio functions and SDL_QuitSubSystem by name from a loaded library.
 */
#include "audio/sdl_functions.h"

bool TSDLFunctions::LookUpAll(const TDynamicLibrary& library)
{
  bool complete = true;
// LookUp is called before complete is tested, so every name is still looked up after a miss.
#define JOVRA_LOOK_UP(name) complete = LookUp(library, #name, name) && complete;
  JOVRA_SDL_FUNCTIONS(JOVRA_LOOK_UP)
#undef JOVRA_LOOK_UP
  return LookUp(library, "SDL_QuitSubSystem", SDL_QuitSubSystem) && complete;
}
