#pragma once

#include "engine/song_record.h"

// One tick of channel processing in ChannelOrder: cells, effects, note
// starts and stops, and the step, gains and ramps the mixer uses next.
void ProcessRow(PJovraTrackerInstance instance);
