#pragma once

#include "audio/dynamic_library.h"

#include <SDL2/SDL.h>

// The library's single-device audio interface, fetched by name.
#define JOVRA_SDL_FUNCTIONS(X) \
  X(SDL_LockAudio) X(SDL_UnlockAudio) X(SDL_CloseAudio) X(SDL_OpenAudio) X(SDL_PauseAudio)

struct TSDLFunctions {
#define JOVRA_DECLARE(name) decltype(&::name) name = nullptr;
  JOVRA_SDL_FUNCTIONS(JOVRA_DECLARE)
#undef JOVRA_DECLARE
  // Opening the device starts the library's audio subsystem, and closing it
  // does not stop it again; the driver's own threads would then outlive the
  // library once it is unloaded.
  decltype(&::SDL_QuitSubSystem) SDL_QuitSubSystem = nullptr;

  // Fetches every function; false when one is missing.
  bool LookUpAll(const TDynamicLibrary& library);
};
