#pragma once

// The calls the render path makes into compiled code. Each returns false (or
// 0) when the unit has no such entry point, is not linked, or faulted; a
// faulted unit is not called again until it is linked anew. The x87 control
// word 0x027F is loaded for the call and the host's restored after it.

#include <cstdint>

struct TJovraTrackerInstance;
struct TJovraTrackerCodeData;
struct TJovraTrackerPatternNote;

bool CallInstanceNoteOn(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int channelIndex, uint32_t note,
                        uint32_t velocity);
bool CallInstanceNoteOff(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int channelIndex);
// outputBuffer must lie in the guest arena (toDoCount stereo frames). Returns
// 0 when the voice ended or the call failed.
int32_t CallInstanceProcess(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int channelIndex,
                            float* outputBuffer, int32_t toDoCount, float phaseStep);
bool CallGlobalProcess(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, float* buffer,
                       uint32_t channelsBuffersAddress, int32_t toDoCount);
bool CallGlobalProcessPatternNote(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int pattern, int row,
                                  int tick, int channel, const TJovraTrackerPatternNote& cell);
// outputBuffer may be nullptr (the call then asks for the frame count);
// returns the number of stereo frames, 0 when the call failed.
int32_t CallSampleProcess(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, float* outputBuffer);
