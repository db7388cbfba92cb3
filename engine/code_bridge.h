#pragma once

// The engine's calls into compiled code (global code and code instruments),
// gathered in one place so the sequencer and mixer need not know how a call
// reaches the guest CPU. Each call happens only when the unit is linked, has
// instance data and binds the entry point; otherwise it does nothing.

#include <cstdint>

#include "engine/song_record.h"

// Global code unit: a fresh unlinked unit holding the default source text.
void CreateGlobalCodeUnit(PJovraTrackerInstance instance);
// Frees every instrument's sample, prepared copy and code, then the global unit.
void ReleaseAllCode(PJovraTrackerInstance instance);
// Zeroes instance data and runs the reset entry points of every unit.
void ResetAllCode(PJovraTrackerInstance instance);

bool CodeHasNoteOn(const TJovraTrackerInstrument* instrument);
void CodeNoteOn(PJovraTrackerInstance instance, TJovraTrackerInstrument* instrument, PJovraTrackerChannel channel,
                uint32_t note, uint32_t velocity);
void CodeNoteOff(PJovraTrackerInstance instance, TJovraTrackerInstrument* instrument, PJovraTrackerChannel channel);
// Copies a code instrument's instance slot (voice state) from one channel to another.
void CodeCopyInstanceSlot(TJovraTrackerInstrument* instrument, int fromChannel, int toChannel);

bool CodeHasProcess(PJovraTrackerInstance instance, const TJovraTrackerInstrument* instrument);
// Returns false when the voice has ended (or the call failed).
bool CodeInstanceProcess(PJovraTrackerInstance instance, TJovraTrackerInstrument* instrument,
                         PJovraTrackerChannel channel, float* buffer, int32_t frames, float phaseStep);

bool GlobalCodeHasProcess(PJovraTrackerInstance instance);
// Lets the global code mix the channel buffers into buffer (which must lie in
// the guest arena); false when the call failed, so that the caller mixes.
bool CodeGlobalProcess(PJovraTrackerInstance instance, float* buffer, int32_t frames);
bool GlobalCodeHasPatternNote(PJovraTrackerInstance instance);
void CodeGlobalPatternNote(PJovraTrackerInstance instance, int pattern, int row, int tick, int channel,
                               const TJovraTrackerPatternNote& cell);
