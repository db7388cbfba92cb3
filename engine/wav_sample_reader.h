#pragma once

// Reading a RIFF WAVE file into plain sample values, without touching the
// song: the instrument is changed only once the whole file has been read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TWAVSampleData {
  int32_t Channels = 0;  // 1 or 2
  uint32_t SampleRate = 0;
  int32_t Frames = 0;
  std::vector<float> Values;  // Frames * Channels, interleaved as in the file
  bool Looped = false;  // a usable loop record was found
  int32_t LoopStart = 0;
  int32_t LoopEnd = 0;  // frame after the loop, as the loop record stores it
};

// Parses the file image; false with a one-line reason when the file is not a
// WAVE file this program reads or is cut short.
bool ReadWAVSampleData(const uint8_t* data, size_t size, TWAVSampleData& sample, std::string& error);
