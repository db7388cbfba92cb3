/*
 * Supplies the default file-name lists for PortAudio, SDL2 and ALSA.
 */
#include "audio/audio_library_names.h"

TAudioLibraryNames TAudioLibraryNames::Default()
{
  return TAudioLibraryNames{
      {"libportaudio.so.2", "libportaudio.so"},
      {"libSDL2-2.0.so.0", "libSDL2.so"},
      {"libasound.so.2", "libasound.so"},
  };
}
