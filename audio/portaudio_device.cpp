/*
 * Opens PortAudio from a dynamically loaded library, plays through its default output stream and
 * reports that stream's clock to the output host. Open loads the library and looks up its
 * functions, initialises it, then opens and starts a stream whose callback hands each block to the
 * host's RenderBlock; Release undoes those steps in reverse order. Run only sleeps until the host
 * asks to stop, because the library's own thread does the rendering. ResetStreamClock and
 * ClockResetTaken record a stream time, and StreamPlayPosition subtracts it to count the frames
 * played since the last reset.
 */
#include "audio/audio_device.h"
#include "audio/portaudio_functions.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Each flag and pointer records how far Open got, so Release undoes exactly those steps, whether
// Open failed midway or the device is being destroyed.
class TPortAudioDevice final : public TAudioDevice {
public:
  TPortAudioDevice(const TAudioFormat& format, TAudioDeviceHost& host) : Format(format), Host(host) {}
  ~TPortAudioDevice() override { Release(); }

  bool Open(const std::vector<std::string>& libraryNames);

  TAudioBackend Backend() const override { return TAudioBackend::PortAudio; }
  int32_t BufferFrames() const override { return Format.BufferFrames; }
  void Run() override;
  void ResetStreamClock() override { StreamTimeAtReset.store(Functions.Pa_GetStreamTime(Stream)); }
  void ClockResetTaken() override;
  std::optional<int64_t> StreamPlayPosition(int64_t& latencyFrames) const override;

private:
  static int Callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* timeInfo,
                      PaStreamCallbackFlags statusFlags, void* userData);
  // Undoes whatever Open got to, newest first: a stream that was opened is
  // closed and an initialised library terminated before it is unloaded, or
  // its host threads would run on in unmapped code.
  void Release();

  TAudioFormat Format;
  TAudioDeviceHost& Host;
  TDynamicLibrary Library;
  TPortAudioFunctions Functions;
  bool Initialized = false;
  PaStream* Stream = nullptr;
  bool Started = false;
  const PaStreamInfo* StreamInfo = nullptr;
  std::atomic<double> StreamTimeAtReset{0.0};
  // Only valid during a callback, on the callback's thread.
  const PaStreamCallbackTimeInfo* CallbackTimeInfo = nullptr;
};

bool TPortAudioDevice::Open(const std::vector<std::string>& libraryNames)
{
  // A library that lacks any looked-up function is rejected before Pa_Initialize runs, so
  // Initialized stays false and Release only unloads it.
  if (!Library.Open(libraryNames) || !Functions.LookUpAll(Library)) return false;
  if (Functions.Pa_Initialize() != paNoError) return false;
  Initialized = true;
  // The reset mark starts at zero, so positions count from the stream's own time origin until a
  // reset is taken.
  StreamTimeAtReset.store(0.0);
  const PaSampleFormat sampleFormat = PortAudioSampleFormat(Format.Bits);
  // No input channels are opened; this device is passed as userData, which Callback casts back to
  // reach the host.
  if (Functions.Pa_OpenDefaultStream(&Stream, 0, Format.Channels, sampleFormat, Format.SampleRate,
                                     static_cast<unsigned long>(Format.BufferFrames), &Callback, this) != paNoError) {
    // Clears whatever the failed open may have left, so Release neither stops nor closes a stream
    // that was never opened.
    Stream = nullptr;
    return false;
  }
  // When the start fails, Stream stays set and Started stays false, so Release closes the stream
  // without stopping it.
  if (Functions.Pa_StartStream(Stream) != paNoError) return false;
  Started = true;
  // StreamPlayPosition checks StreamInfo for null before it reads the output latency.
  StreamInfo = Functions.Pa_GetStreamInfo(Stream);
  return true;
}

void TPortAudioDevice::Release()
{
  if (Stream != nullptr) {
    if (Started) Functions.Pa_StopStream(Stream);
    Functions.Pa_CloseStream(Stream);
    Stream = nullptr;
  }
  if (Initialized) {
    Functions.Pa_Terminate();
    Initialized = false;
  }
  Library.Close();
}

int TPortAudioDevice::Callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* timeInfo,
                               PaStreamCallbackFlags, void* userData)
{
  auto* device = static_cast<TPortAudioDevice*>(userData);
  // CallbackTimeInfo is set only while RenderBlock runs, so a ClockResetTaken made during the
  // render uses this block's time stamp.
  device->CallbackTimeInfo = timeInfo;
  device->Host.RenderBlock(*device, output, static_cast<int32_t>(frames));
  device->CallbackTimeInfo = nullptr;
  // The callback always continues, so the stream ends only through Release.
  return paContinue;
}

void TPortAudioDevice::ClockResetTaken()
{
  // Inside a callback the block's currentTime marks the reset; anywhere else the stream's current
  // time is read.
  StreamTimeAtReset.store(CallbackTimeInfo != nullptr ? CallbackTimeInfo->currentTime
                                                      : Functions.Pa_GetStreamTime(Stream));
}

void TPortAudioDevice::Run()
{
  // The library's own thread plays; this one only waits to be told to end.
  while (!Host.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::optional<int64_t> TPortAudioDevice::StreamPlayPosition(int64_t& latencyFrames) const
{
  const double now = Functions.Pa_GetStreamTime(Stream);
  const double atReset = StreamTimeAtReset.load();
  // A position is returned once either time is positive: at 48000 Hz, now = 2.5 s and a reset at
  // 2.0 s give 24000 frames.
  if (now > 0 || atReset > 0) return std::llround((now - atReset) * Format.SampleRate);
  // While both times are still zero, latencyFrames is filled from the stream's output latency when
  // that is known, and no position is returned.
  if (StreamInfo != nullptr && StreamInfo->outputLatency != 0)
    latencyFrames = std::llround(Format.SampleRate * StreamInfo->outputLatency);
  return std::nullopt;
}

}  // namespace

std::unique_ptr<TAudioDevice> OpenPortAudioDevice(const std::vector<std::string>& libraryNames,
                                                  const TAudioFormat& format, TAudioDeviceHost& host)
{
  // A device that fails to open is destroyed here, and the Release in its destructor undoes the
  // partial open.
  auto device = std::make_unique<TPortAudioDevice>(format, host);
  if (!device->Open(libraryNames)) return nullptr;
  return device;
}
