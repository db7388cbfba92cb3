/*
 * Plays through SDL2's single audio device, loaded from a dynamic library at run time. Open fills
 * an audio spec from the output format and opens the device paused. Run then unpauses it and
 * waits, while the library's thread calls Callback, which turns the byte count it receives into
 * frames and passes the buffer to the host's RenderBlock. Halt pauses the device again, and
 * Release closes the device, stops the audio subsystem and unloads the library.
 */
#include "audio/audio_device.h"
#include "audio/sdl_functions.h"

#include <chrono>
#include <limits>
#include <thread>

namespace {

class TSDLDevice final : public TAudioDevice {
public:
  TSDLDevice(const TAudioFormat& format, TAudioDeviceHost& host) : Format(format), Host(host) {}
  ~TSDLDevice() override { Release(); }

  bool Open(const std::vector<std::string>& libraryNames);

  TAudioBackend Backend() const override { return TAudioBackend::SDL2; }
  int32_t BufferFrames() const override { return Format.BufferFrames; }
  void Run() override;
  void Halt() override { Functions.SDL_PauseAudio(1); }

private:
  static void SDLCALL Callback(void* userData, Uint8* stream, int length);
  void Release();

  TAudioFormat Format;
  TAudioDeviceHost& Host;
  TDynamicLibrary Library;
  TSDLFunctions Functions;
  SDL_AudioSpec Spec{};
  bool SubsystemStarted = false;
  bool Opened = false;
};

bool TSDLDevice::Open(const std::vector<std::string>& libraryNames)
{
  if (!Library.Open(libraryNames) || !Functions.LookUpAll(Library)) return false;
  // The device's block size is a 16-bit field.
  if (Format.BufferFrames > std::numeric_limits<Uint16>::max()) return false;
  Spec = SDL_AudioSpec{};
  Spec.freq = Format.SampleRate;
  Spec.format = SDLAudioFormat(Format.Bits);
  Spec.channels = static_cast<Uint8>(Format.Channels);
  Spec.silence = 0;
  Spec.samples = static_cast<Uint16>(Format.BufferFrames);
  // size gives the same block in bytes that samples gives in frames.
  Spec.size = static_cast<Uint32>(BufferBytesOf(Format.BufferFrames, Format.Channels, Format.Bits));
  Spec.callback = &Callback;
  Spec.userdata = this;
  // Without an obtained record the library converts to exactly this format.
  SubsystemStarted = true;
  if (Functions.SDL_OpenAudio(&Spec, nullptr) < 0) return false;
  Opened = true;
  // Silent until the output's thread runs.
  Functions.SDL_PauseAudio(1);
  return true;
}

void TSDLDevice::Release()
{
  if (Opened) {
    Functions.SDL_CloseAudio();
    Opened = false;
  }
  if (SubsystemStarted) {
    // Opening starts the audio subsystem, also when it then fails to open a
    // device; stop it so that no driver thread outlives the library.
    Functions.SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SubsystemStarted = false;
  }
  Library.Close();
}

void SDLCALL TSDLDevice::Callback(void* userData, Uint8* stream, int length)
{
  auto* device = static_cast<TSDLDevice*>(userData);
  const int32_t frameBytes = FrameBytesOf(device->Format.Channels, device->Format.Bits);
  // SDL reports the block in bytes, so dividing by the frame size gives frames; for example, 4096
  // bytes of 4-byte frames are 1024 frames.
  device->Host.RenderBlock(*device, stream, length / frameBytes);
}

void TSDLDevice::Run()
{
  // Unpauses the device that Open left paused; from here the library's thread renders, and this
  // thread only checks for a stop request every 10 ms.
  Functions.SDL_PauseAudio(0);
  while (!Host.StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

std::unique_ptr<TAudioDevice> OpenSDLDevice(const std::vector<std::string>& libraryNames, const TAudioFormat& format,
                                            TAudioDeviceHost& host)
{
  auto device = std::make_unique<TSDLDevice>(format, host);
  // A device that fails to open is destroyed here, and the Release in its destructor undoes the
  // partial open.
  if (!device->Open(libraryNames)) return nullptr;
  return device;
}
