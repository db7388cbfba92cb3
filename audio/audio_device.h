#pragma once

#include "audio/audio_format.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAudioDevice;

// Numbered as the output reports its back-end.
enum class TAudioBackend : int32_t { None = 0, SDL2 = 1, PortAudio = 2, ALSA = 3 };

// What a device needs from the output that owns it.
class TAudioDeviceHost {
public:
  // Zeroes Frames frames at Buffer and, while playing, has the fill routine
  // render into them. Calls Device.ClockResetTaken when this block starts the
  // clock anew.
  virtual void RenderBlock(TAudioDevice& device, void* buffer, int32_t frames) = 0;
  // True once the output's own thread has been asked to end.
  virtual bool StopRequested() const = 0;

protected:
  ~TAudioDeviceHost() = default;
};

// One opened sound library playing one stream. A device exists only when it
// opened completely; a failed open releases everything it had taken before
// the next library is tried, so none holds the sound card for another.
class TAudioDevice {
public:
  virtual ~TAudioDevice() = default;
  virtual TAudioBackend Backend() const = 0;
  // The block size the device plays with; ALSA replaces the requested one by
  // the buffer it was granted.
  virtual int32_t BufferFrames() const = 0;
  // The body of the output's own thread; returns once the host asks to stop.
  virtual void Run() = 0;
  // Called before the output waits for its thread to end.
  virtual void Halt() {}
  // The position was set: the device restarts the clock it keeps itself.
  virtual void ResetStreamClock() {}
  // Called with the output's lock held from inside RenderBlock.
  virtual void ClockResetTaken() {}
  // The audible frame measured by the device's own stream clock, when it has
  // one that has started; otherwise nothing, and LatencyFrames may be set to
  // what the caller's estimate should subtract.
  virtual std::optional<int64_t> StreamPlayPosition(int64_t& latencyFrames) const
  {
    (void)latencyFrames;
    return std::nullopt;
  }
};

std::unique_ptr<TAudioDevice> OpenPortAudioDevice(const std::vector<std::string>& libraryNames,
                                                  const TAudioFormat& format, TAudioDeviceHost& host);
std::unique_ptr<TAudioDevice> OpenSDLDevice(const std::vector<std::string>& libraryNames, const TAudioFormat& format,
                                            TAudioDeviceHost& host);
std::unique_ptr<TAudioDevice> OpenALSADevice(const std::vector<std::string>& libraryNames, const TAudioFormat& format,
                                             TAudioDeviceHost& host);
