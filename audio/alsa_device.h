#pragma once

#include "audio/alsa_functions.h"
#include "audio/audio_device.h"

#include <poll.h>

#include <vector>

// Plays through the library's "default" PCM from the output's own thread:
// it waits for the device, renders one period and writes it, recovering from
// under-runs and suspends on the way.
class TALSADevice final : public TAudioDevice {
public:
  TALSADevice(const TAudioFormat& format, TAudioDeviceHost& host) : Format(format), Host(host) {}
  ~TALSADevice() override;

  bool Open(const std::vector<std::string>& libraryNames);

  TAudioBackend Backend() const override { return TAudioBackend::ALSA; }
  int32_t BufferFrames() const override { return GrantedBufferFrames; }
  void Run() override;

private:
  enum class TWait { Ready, Failed, Stopped };

  bool Configure(snd_pcm_hw_params_t* hardware, snd_pcm_sw_params_t* software);
  TWait WaitForDevice(std::vector<pollfd>& descriptors);
  // After a failed wait: true when the device could be made ready again.
  bool RecoverFromState();
  // Makes the device ready after the error Code; 0 on success, else Code.
  int Recover(int code);
  void RenderPeriod();
  // False when the thread must end.
  bool WritePeriod(std::vector<pollfd>& descriptors, bool& firstPeriod);

  TAudioFormat Format;
  TAudioDeviceHost& Host;
  TDynamicLibrary Library;
  TALSAFunctions Functions;
  snd_pcm_t* Pcm = nullptr;
  int32_t GrantedBufferFrames = 0;
  int32_t PeriodFrames = 0;
  std::vector<uint8_t> PeriodBuffer;
};
