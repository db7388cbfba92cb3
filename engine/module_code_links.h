#pragma once

// What the file readers and writers need of the code runtime and of sample
// preparation, in one place.

#include <cstdint>
#include <vector>

#include "engine/module_sample_budget.h"
#include "engine/song_record.h"

// Releases a code unit that an earlier block of the same file created.
void ReleaseModuleCodeData(PJovraTrackerCodeData& codeData);

// Links a unit just read and runs its initialisers; false when it cannot.
bool LinkModuleCodeData(PJovraTrackerInstance engine, PJovraTrackerCodeData codeData);

// Renders a synth sample by running its unit's sample process.
void RenderSynthSample(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument, TModuleSampleBudget& budget);

// Builds the mixer copies of a decoded sample.
void PrepareModuleSample(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument);

// Releases an instrument's code unit, and its sample data with the mixer
// copies and the resynthesis data.
void ReleaseInstrumentCode(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument);
void ReleaseInstrumentSample(PJovraTrackerInstance engine, TJovraTrackerInstrument& instrument);

// Appends the compact rewrite of a unit's code object (one-character symbol
// names), as compact modules store it.
void WriteCompactModuleCodeObject(const TJovraTrackerCodeData* codeData, std::vector<uint8_t>& rewritten);
