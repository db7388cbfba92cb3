/*
 * Computes frame and buffer sizes in bytes, maps a sample width to each sound library's format
 * code, and derives the ALSA buffer and period times.
 */
#include "audio/audio_format.h"

#include <SDL2/SDL_audio.h>
#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <algorithm>

int32_t FrameBytesOf(int32_t channels, int32_t bits)
{
  // Bits are rounded up to whole bytes per frame: 2 channels of 24 bits give 6, and 1 channel of 4
  // bits gives 1.
  return (channels * bits + 7) / 8;
}

int32_t BufferBytesOf(int32_t frames, int32_t channels, int32_t bits)
{
  // The product is widened to 64 bits before multiplying so large frame counts cannot overflow,
  // and rounding is applied once to the whole buffer.
  return static_cast<int32_t>((static_cast<int64_t>(frames) * bits * channels + 7) / 8);
}

uint32_t PortAudioSampleFormat(int32_t bits)
{
  switch (bits) {
    case 8: return paUInt8;
    case 16: return paInt16;
    case 24: return paInt24;
    case 32: return paFloat32;
    default: return 0;
  }
}

uint16_t SDLAudioFormat(int32_t bits)
{
  switch (bits) {
    case 8: return AUDIO_U8;
    case 16: return AUDIO_S16LSB;
    default: return 0;
  }
}

int32_t ALSAPcmFormat(int32_t bits)
{
  switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_LE;
    case 32: return SND_PCM_FORMAT_FLOAT_LE;
    case 64: return SND_PCM_FORMAT_FLOAT64_LE;
    default: return SND_PCM_FORMAT_UNKNOWN;
  }
}

static uint32_t MicrosecondsAtLeastOneMillisecond(int64_t frames, int32_t sampleRate)
{
  if (sampleRate <= 0) return 1000;
  // For example, 512 frames at 44100 Hz give 11,609 µs, while 20 frames give 453 µs, which is
  // raised to 1000.
  return static_cast<uint32_t>(std::clamp<int64_t>(frames * 1000000 / sampleRate, 1000, UINT32_MAX));
}

uint32_t ALSABufferTimeMicroseconds(int32_t bufferFrames, int32_t sampleRate)
{
  return MicrosecondsAtLeastOneMillisecond(static_cast<int64_t>(bufferFrames) * 4, sampleRate);
}

uint32_t ALSAPeriodTimeMicroseconds(int64_t grantedBufferFrames, int32_t sampleRate)
{
  return MicrosecondsAtLeastOneMillisecond(grantedBufferFrames / 4, sampleRate);
}
