/* A stand-in for the PortAudio library that logs the calls it receives and
 * fails the one named by JOVRA_FAKE_PORTAUDIO_FAIL ("initialize", "open",
 * "start", "stop" or "close"). The log, one name a line, goes to the file
 * named by JOVRA_FAKE_PORTAUDIO_LOG; "unloaded" ends it when the library
 * leaves the process. */

#include <portaudio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Log(const char* name)
{
  /* The file is opened per line, so each entry reaches disk immediately, including the one written
     at unload. */
  const char* path = getenv("JOVRA_FAKE_PORTAUDIO_LOG");
  if (path == NULL) return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  fprintf(file, "%s\n", name);
  fclose(file);
}

static int Fails(const char* step)
{
  const char* fail = getenv("JOVRA_FAKE_PORTAUDIO_FAIL");
  /* Returns 1 for the scripted step, and each caller maps that to its own error code. */
  return fail != NULL && strcmp(fail, step) == 0;
}

/* Runs when the library is unloaded or the process exits. */
__attribute__((destructor)) static void Unloaded(void) { Log("unloaded"); }

/* The address of TheStream serves as the one stream handle. Started records start and stop across
   calls. */
static int TheStream;
static int Started;
/* Reported for every stream: struct version 1, no input latency, 0.05 s output latency and 44,100
   Hz. */
static PaStreamInfo TheInfo = {1, 0.0, 0.05, 44100.0};

int Pa_GetVersion(void) { return 1899; }
const char* Pa_GetVersionText(void) { return "fake"; }
const char* Pa_GetErrorText(PaError errorCode) { (void)errorCode; return "fake error"; }

PaError Pa_Initialize(void)
{
  Log("Pa_Initialize");
  return Fails("initialize") ? paNotInitialized : paNoError;
}

PaError Pa_Terminate(void)
{
  Log("Pa_Terminate");
  return paNoError;
}

/* No host APIs or devices exist, so every lookup gives zero, paNoDevice or null. */
PaHostApiIndex Pa_GetHostApiCount(void) { return 0; }
PaHostApiIndex Pa_GetDefaultHostApi(void) { return paNoDevice; }
const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex hostApi) { (void)hostApi; return NULL; }
PaHostApiIndex Pa_HostApiTypeIdToHostApiIndex(PaHostApiTypeId type) { (void)type; return paNoDevice; }
PaDeviceIndex Pa_HostApiDeviceIndexToDeviceIndex(PaHostApiIndex hostApi, int hostApiDeviceIndex)
{
  (void)hostApi;
  (void)hostApiDeviceIndex;
  return paNoDevice;
}
const PaHostErrorInfo* Pa_GetLastHostErrorInfo(void) { return NULL; }
PaDeviceIndex Pa_GetDeviceCount(void) { return 0; }
PaDeviceIndex Pa_GetDefaultInputDevice(void) { return paNoDevice; }
PaDeviceIndex Pa_GetDefaultOutputDevice(void) { return paNoDevice; }
const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex device) { (void)device; return NULL; }

/* Explicit stream parameters are refused; only Pa_OpenDefaultStream opens a stream. */
PaError Pa_IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output, double rate)
{
  (void)input;
  (void)output;
  (void)rate;
  return paInvalidDevice;
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                      double rate, unsigned long frames, PaStreamFlags flags, PaStreamCallback* callback, void* data)
{
  (void)stream;
  (void)input;
  (void)output;
  (void)rate;
  (void)frames;
  (void)flags;
  (void)callback;
  (void)data;
  return paInvalidDevice;
}

/* The callback and its data are dropped, so nothing ever asks the caller for audio. */
PaError Pa_OpenDefaultStream(PaStream** stream, int inputs, int outputs, PaSampleFormat format, double rate,
                             unsigned long frames, PaStreamCallback* callback, void* data)
{
  (void)inputs;
  (void)outputs;
  (void)format;
  (void)rate;
  (void)frames;
  (void)callback;
  (void)data;
  Log("Pa_OpenDefaultStream");
  if (Fails("open")) return paInvalidDevice;
  *stream = &TheStream;
  return paNoError;
}

PaError Pa_CloseStream(PaStream* stream)
{
  (void)stream;
  Log("Pa_CloseStream");
  /* Closing does not clear Started. */
  return Fails("close") ? paInternalError : paNoError;
}

PaError Pa_SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* callback)
{
  (void)stream;
  (void)callback;
  return paNoError;
}

PaError Pa_StartStream(PaStream* stream)
{
  (void)stream;
  Log("Pa_StartStream");
  if (Fails("start")) return paDeviceUnavailable;
  /* Started is set only when the start succeeds. */
  Started = 1;
  return paNoError;
}

PaError Pa_StopStream(PaStream* stream)
{
  (void)stream;
  Log("Pa_StopStream");
  /* Stopping a stream that was never started returns paStreamIsStopped. Otherwise Started is
     cleared before any scripted failure, so the stream counts as stopped either way. */
  if (!Started) return paStreamIsStopped;
  Started = 0;
  return Fails("stop") ? paInternalError : paNoError;
}

PaError Pa_AbortStream(PaStream* stream)
{
  (void)stream;
  Log("Pa_AbortStream");
  Started = 0;
  return paNoError;
}

/* Both answer 0 or 1 from Started rather than an error code. */
PaError Pa_IsStreamStopped(PaStream* stream) { (void)stream; return !Started; }
PaError Pa_IsStreamActive(PaStream* stream) { (void)stream; return Started; }

const PaStreamInfo* Pa_GetStreamInfo(PaStream* stream)
{
  (void)stream;
  return &TheInfo;
}

PaTime Pa_GetStreamTime(PaStream* stream) { (void)stream; return 0.0; }
double Pa_GetStreamCpuLoad(PaStream* stream) { (void)stream; return 0.0; }

PaError Pa_ReadStream(PaStream* stream, void* buffer, unsigned long frames)
{
  (void)stream;
  (void)buffer;
  (void)frames;
  return paCanNotReadFromAnOutputOnlyStream;
}

PaError Pa_WriteStream(PaStream* stream, const void* buffer, unsigned long frames)
{
  (void)stream;
  (void)buffer;
  (void)frames;
  /* Written frames are discarded. */
  return paNoError;
}

signed long Pa_GetStreamReadAvailable(PaStream* stream) { (void)stream; return 0; }
signed long Pa_GetStreamWriteAvailable(PaStream* stream) { (void)stream; return 0; }
PaHostApiTypeId Pa_GetStreamHostApiType(PaStream* stream) { (void)stream; return paInDevelopment; }
/* Reports two bytes whatever the format. */
PaError Pa_GetSampleSize(PaSampleFormat format) { (void)format; return 2; }
/* Returns at once rather than sleeping. */
void Pa_Sleep(long msec) { (void)msec; }
