#pragma once

#include "engine/song_record.h"

// (Re)builds the mixer's padded float copies PreparedLeft and PreparedRight
// from SampleData. Validates the loop points (and may clear the loop flag),
// applies the loop crossfade and pads the sample so the resampler may read
// around any position without bounds checks.
void PrepareSample(TJovraTrackerInstrument* instrument);
// Frees the prepared copies.
void FreePreparedSample(TJovraTrackerInstrument* instrument);
