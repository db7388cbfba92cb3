#pragma once

#include <cstdint>

// The stream layout the output was created for, and the numbers each sound
// library wants for it.
struct TAudioFormat {
  int32_t SampleRate = 44100;
  int32_t Channels = 2;
  int32_t Bits = 16;
  int32_t BufferFrames = 2048;
};

int32_t FrameBytesOf(int32_t channels, int32_t bits);
int32_t BufferBytesOf(int32_t frames, int32_t channels, int32_t bits);

// Sample-format codes; 0 (or -1 for ALSA) where the library has none for the width.
uint32_t PortAudioSampleFormat(int32_t bits);
uint16_t SDLAudioFormat(int32_t bits);
int32_t ALSAPcmFormat(int32_t bits);

// The ALSA buffer spans four blocks and a period a quarter of the granted
// buffer, both in microseconds and never under 1 ms. Computed in 64 bits:
// four 2,048-frame blocks are already 8,192,000,000 frame-microseconds.
uint32_t ALSABufferTimeMicroseconds(int32_t bufferFrames, int32_t sampleRate);
uint32_t ALSAPeriodTimeMicroseconds(int64_t grantedBufferFrames, int32_t sampleRate);
