#pragma once

#include <cstdint>

#include "ui/buffer_info.h"

// The ring entry whose frames hold the given output position (its first frame
// at or before it, its last frame after it); nullptr when no entry does.
const TBufferInfo* FindBufferInfo(const TBufferInfo* ring, int64_t position);

// Index of the last snapshot taken at or before the frame offset, or of the
// first snapshot when all came later; -1 for an entry without snapshots.
int32_t AudibleSnapshotIndex(const TBufferInfo& entry, int32_t offset);

// What the views show for an audible position: the entry and snapshot that
// are heard, and 2,048 frames of audio and scopes from the audible frame on,
// taken from the consecutive entries that follow it in the ring.
struct TAudibleView {
  const TBufferInfo* Entry = nullptr;
  int32_t Snapshot = -1;
  int64_t SongPosition = 0;  // song frame now heard
};

// Fills buffer and scopes for the audible position; returns the entry and
// snapshot found (Entry nullptr when none matched, buffers untouched).
TAudibleView CopyAudibleWindow(const TBufferInfo* ring, int64_t position, TBufferInfoBuffer& buffer,
                               TChannelOscilBuffers& scopes);
