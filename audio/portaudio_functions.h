#pragma once

#include "audio/dynamic_library.h"

#include <portaudio.h>

// The library's whole public stream interface, fetched by name. Only a few of
// these are called, but a library that lacks any of them is not the one the
// output was written for and is left alone.
#define JOVRA_PORTAUDIO_FUNCTIONS(X)                                                          \
  X(Pa_GetVersion) X(Pa_GetVersionText) X(Pa_GetErrorText) X(Pa_Initialize) X(Pa_Terminate) \
  X(Pa_GetHostApiCount) X(Pa_GetDefaultHostApi) X(Pa_GetHostApiInfo)                         \
  X(Pa_HostApiTypeIdToHostApiIndex) X(Pa_HostApiDeviceIndexToDeviceIndex)                    \
  X(Pa_GetLastHostErrorInfo) X(Pa_GetDeviceCount) X(Pa_GetDefaultInputDevice)               \
  X(Pa_GetDefaultOutputDevice) X(Pa_GetDeviceInfo) X(Pa_IsFormatSupported) X(Pa_OpenStream)  \
  X(Pa_OpenDefaultStream) X(Pa_CloseStream) X(Pa_SetStreamFinishedCallback)                 \
  X(Pa_StartStream) X(Pa_StopStream) X(Pa_AbortStream) X(Pa_IsStreamStopped)                \
  X(Pa_IsStreamActive) X(Pa_GetStreamInfo) X(Pa_GetStreamTime) X(Pa_GetStreamCpuLoad)       \
  X(Pa_ReadStream) X(Pa_WriteStream) X(Pa_GetStreamReadAvailable)                           \
  X(Pa_GetStreamWriteAvailable) X(Pa_GetStreamHostApiType) X(Pa_GetSampleSize) X(Pa_Sleep)

struct TPortAudioFunctions {
#define JOVRA_DECLARE(name) decltype(&::name) name = nullptr;
  JOVRA_PORTAUDIO_FUNCTIONS(JOVRA_DECLARE)
#undef JOVRA_DECLARE

  // Fetches every function; false when one is missing.
  bool LookUpAll(const TDynamicLibrary& library);
};
