#pragma once

#include <cstdint>

#include "engine/song_record.h"

// Fills the channel's Buffer with Frames (0..1,024) stereo frames: the note
// (resampled sample or code instrument) with its gains, the click-removal
// tail, then the channel volume.
void RenderChannel(PJovraTrackerInstance instance, PJovraTrackerChannel channel, int32_t frames);
