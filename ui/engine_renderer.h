/*
 * Adapts the engine's song instance to the audio feed's renderer interface. Rendering and the song
 * position use the held song pointer, while snapshots and channel scopes come from the engine's
 * shared ring and scope buffers.
 */
#pragma once

#include "engine/render_loop.h"
#include "ui/audio_feed.h"

// The audio feed's source in the program: the engine rendering the song.
class TEngineRenderer : public TAudioRenderer {
public:
  explicit TEngineRenderer(PJovraTrackerInstance song) : Song(song) {}

  int64_t SongPosition() override { return Song->SamplePosition; }
  void Render(float* buffer, int32_t frames) override { RenderAudio(Song, buffer, frames); }
  int32_t SnapshotCount() override { return EngineSnapshotCount; }
  const TEngineSnapshot* Snapshots() override { return EngineSnapshotRing; }
  const TChannelOscilBuffers& Scopes() override { return ChannelScopeBuffers; }

private:
  PJovraTrackerInstance Song;
};
