/*
 * Loads the ALSA functions, opens the default playback PCM and negotiates its stream. Open
 * allocates the two parameter blocks that Configure fills, and frees them whatever Configure
 * returns. Configure applies the format, keeps the buffer and period sizes the device grants, and
 * sizes PeriodBuffer. OpenALSADevice yields a device only when every step succeeded.
 */
#include "audio/alsa_device.h"

#include <cstdint>

TALSADevice::~TALSADevice()
{
  if (Pcm != nullptr) Functions.snd_pcm_close(Pcm);
}

bool TALSADevice::Open(const std::vector<std::string>& libraryNames)
{
  if (!Library.Open(libraryNames) || !Functions.LookUpAll(Library)) return false;
  if (Functions.snd_pcm_open(&Pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    Pcm = nullptr;
    return false;
  }
  snd_pcm_hw_params_t* hardware = nullptr;
  snd_pcm_sw_params_t* software = nullptr;
  // The && chain stops at the first failure, so either block may still be nullptr; the frees below
  // test for that.
  bool configured = Functions.snd_pcm_hw_params_malloc(&hardware) >= 0 &&
                    Functions.snd_pcm_sw_params_malloc(&software) >= 0 && Configure(hardware, software);
  if (software != nullptr) Functions.snd_pcm_sw_params_free(software);
  if (hardware != nullptr) Functions.snd_pcm_hw_params_free(hardware);
  return configured;
}

bool TALSADevice::Configure(snd_pcm_hw_params_t* hardware, snd_pcm_sw_params_t* software)
{
  const TALSAFunctions& f = Functions;
  unsigned int rate = static_cast<unsigned int>(Format.SampleRate);
  // The buffer is asked for as four blocks: 4 × 2048 frames at 44100 Hz gives 185,759
  // microseconds.
  unsigned int bufferTime = ALSABufferTimeMicroseconds(Format.BufferFrames, Format.SampleRate);
  if (f.snd_pcm_hw_params_any(Pcm, hardware) < 0 || f.snd_pcm_hw_params_set_rate_resample(Pcm, hardware, 1) < 0 ||
      f.snd_pcm_hw_params_set_access(Pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      f.snd_pcm_hw_params_set_format(Pcm, hardware, static_cast<snd_pcm_format_t>(ALSAPcmFormat(Format.Bits))) < 0 ||
      f.snd_pcm_hw_params_set_channels(Pcm, hardware, static_cast<unsigned int>(Format.Channels)) < 0 ||
      f.snd_pcm_hw_params_set_rate_near(Pcm, hardware, &rate, nullptr) < 0 ||
      f.snd_pcm_hw_params_set_buffer_time_near(Pcm, hardware, &bufferTime, nullptr) < 0)
    return false;
  snd_pcm_uframes_t bufferSize = 0;
  // The cap keeps the granted frames times the frame size within int32_t, the type BufferBytesOf
  // returns.
  if (f.snd_pcm_hw_params_get_buffer_size(hardware, &bufferSize) < 0 || bufferSize == 0 ||
      bufferSize > static_cast<snd_pcm_uframes_t>(INT32_MAX / FrameBytesOf(Format.Channels, Format.Bits)))
    return false;
  GrantedBufferFrames = static_cast<int32_t>(bufferSize);
  unsigned int periodTime = ALSAPeriodTimeMicroseconds(GrantedBufferFrames, Format.SampleRate);
  snd_pcm_uframes_t periodSize = 0;
  if (f.snd_pcm_hw_params_set_period_time_near(Pcm, hardware, &periodTime, nullptr) < 0 ||
      f.snd_pcm_hw_params_get_period_size(hardware, &periodSize, nullptr) < 0 || periodSize == 0 ||
      periodSize > bufferSize)
    return false;
  PeriodFrames = static_cast<int32_t>(periodSize);
  if (f.snd_pcm_hw_params(Pcm, hardware) < 0 || f.snd_pcm_sw_params_current(Pcm, software) < 0 ||
      f.snd_pcm_sw_params_set_start_threshold(Pcm, software, (bufferSize / periodSize) * periodSize) < 0 ||
      f.snd_pcm_sw_params_set_avail_min(Pcm, software, periodSize) < 0 || f.snd_pcm_sw_params(Pcm, software) < 0 ||
      f.snd_pcm_prepare(Pcm) < 0)
    return false;
  // The buffer is sized for the granted buffer, so it always holds PeriodFrames frames, because
  // periodSize was checked not to exceed bufferSize.
  PeriodBuffer.assign(static_cast<size_t>(BufferBytesOf(GrantedBufferFrames, Format.Channels, Format.Bits)), 0);
  return true;
}

std::unique_ptr<TAudioDevice> OpenALSADevice(const std::vector<std::string>& libraryNames, const TAudioFormat& format,
                                             TAudioDeviceHost& host)
{
  auto device = std::make_unique<TALSADevice>(format, host);
  if (!device->Open(libraryNames)) return nullptr;
  return device;
}
