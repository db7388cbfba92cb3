#pragma once

#include <cstdint>

#include "engine/render_loop.h"

constexpr int BufferInfoCount = 64;
constexpr int BufferInfoFrames = 2048;
constexpr int SignalHistoryColumns = 2048;
constexpr int SignalHistoryGroup = 32;
constexpr int SpectrogramBins = 1024;
constexpr int SpectrogramColumns = 256;

using TBufferInfoBuffer = float[BufferInfoFrames][2];
using TChannelOscilBuffers = float[JovraPatternChannels][ChannelScopeLength];

// One rendered block with the engine's position snapshots and scopes, as the
// views need it when the block becomes audible.
struct TBufferInfo {
  int64_t OutputPosition;  // -1: empty entry
  int64_t SongPosition;  // -1: empty entry
  int32_t FrameCount;  // frames of the block, 0..BufferInfoFrames
  TBufferInfoBuffer Buffer;
  TChannelOscilBuffers ChannelOscilBuffers;
  TEngineSnapshot TickTimeInfos[EngineSnapshotCapacity];
  int32_t TickTimeInfoCount;
};

using TBufferInfos = TBufferInfo[BufferInfoCount];
using TSignalHistoryBuffer = float[4][SignalHistoryColumns];
using TSpectrogramBuffer = float[2][SpectrogramBins][SpectrogramColumns];
