#pragma once

#include <cstdint>

#include "engine/song_record.h"

// A zero-filled song record in memory that compiled code can reach; freed
// with FreeJovraTrackerInstance (after EngineDestroy).
PJovraTrackerInstance AllocateJovraTrackerInstance();
void FreeJovraTrackerInstance(PJovraTrackerInstance instance);

void EngineCreate(PJovraTrackerInstance instance, int32_t sampleRate);
void EngineDestroy(PJovraTrackerInstance instance);
void ResetPlayer(PJovraTrackerInstance instance);
void UpdateSamplesPerTick(PJovraTrackerInstance instance);

// Enabled and Muted of a pattern channel from its channel setting and default pan.
void ApplyChannelSettings(PJovraTrackerInstance instance, PJovraTrackerChannel channel);

extern const char* const DefaultGlobalCode;
extern const char* const DefaultSynthCode;
extern const char* const DefaultSynthSampleCode;
