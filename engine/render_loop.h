#pragma once

#include <cstdint>

#include "engine/song_record.h"

// Where each chunk of the last RenderAudio call began, for the views.
struct TEngineSnapshot {
  int32_t FrameOffset;
  int32_t Order;
  int32_t Row;
  int32_t Tick;
  struct {
    int32_t ChannelInstrument;  // 0 when the channel is disabled, muted or silent
    int32_t ChannelPosition;  // whole frames; kept from earlier entries while the channel is silent
  } Channels[JovraPatternChannels];
};

constexpr int EngineSnapshotCapacity = 256;
constexpr int ChannelScopeLength = 2048;

// Written only by RenderAudio; the caller copies what it needs before the
// next call.
extern TEngineSnapshot EngineSnapshotRing[EngineSnapshotCapacity];
extern int32_t EngineSnapshotCount;
extern float ChannelScopeBuffers[JovraPatternChannels][ChannelScopeLength];
extern int32_t ChannelScopePositions[JovraPatternChannels];

// Fills buffer with frames interleaved stereo float frames of the song.
void RenderAudio(PJovraTrackerInstance instance, float* buffer, int32_t frames);
// Renders at most maxFrames and never past the next tick; returns the frames
// rendered, 0 once the song has ended unless ignoreSongEnd is set.
int32_t RenderBlock(PJovraTrackerInstance instance, float* buffer, int32_t maxFrames, bool ignoreSongEnd);
