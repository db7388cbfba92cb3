#pragma once

// What the file readers and writers need of the code runtime and of sample
// preparation, in one place.

#include <cstdint>
#include <vector>

#include "engine/module_sample_budget.h"
#include "engine/song_record.h"

// Runs a unit's de-initialisers and releases it (a unit that an earlier block
// of the same file created, or an instrument's).
void ReleaseModuleCodeData(PJovraTrackerInstance engine, PJovraTrackerCodeData& codeData);

// Links a unit just read and runs its initialisers; a unit whose object does
// not link stays stored, unlinked and silent.
void LinkModuleCodeData(PJovraTrackerInstance engine, PJovraTrackerCodeData codeData);

// Renders a synth sample by running its unit's sample process: as many
// frames as the code asks for, within the load's sample budget; one silent
// frame when it asks for none or the budget has no room.
void RenderSynthSample(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument, TModuleSampleBudget& budget);

// Builds the mixer copies of a decoded sample.
void PrepareModuleSample(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument);

// Releases an instrument's code unit; and its sample data with the mixer
// copies and the resynthesis data.
void ReleaseInstrumentCode(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument);
void ReleaseInstrumentSample(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument);

// The compact rewrite of a unit's code object (one-character symbol names),
// as compact modules store it; empty when the object is malformed.
std::vector<uint8_t> WriteCompactModuleCodeObject(const TJovraTrackerCodeData* codeData);
