#pragma once

// The channel-mix job table. The engine runs with one thread: every channel
// is mixed on the thread that renders, so no worker is ever started and the
// job table stays empty.

#include "engine/song_record.h"

void StartJobThreads(PJovraTrackerInstance instance);
void StopJobThreads(PJovraTrackerInstance instance);
