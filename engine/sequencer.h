#pragma once

#include <cstdint>

#include "engine/song_record.h"

// One tick: advance, process the row's effects on every channel, set the
// global volume ramp for the coming tick.
void ProcessTick(PJovraTrackerInstance instance);
void AdvanceTick(PJovraTrackerInstance instance);
void UpdateGlobalGainRamp(PJovraTrackerInstance instance);
// Runs the whole song silently (one pass) and returns its length in frames.
int64_t CalculateSongLength(PJovraTrackerInstance instance);
// OrderCount limited to the order list.
int ClampedOrderCount(PJovraTrackerInstance instance);
