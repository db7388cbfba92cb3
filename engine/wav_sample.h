#pragma once

// An instrument's sample in and out of RIFF WAVE files.

#include <cstdint>

#include "engine/song_record.h"

class TZelkStream;

// Turns instrument 1..99 into an empty sample instrument: no code, one
// silent stereo frame, default header values.
void MakeEmptySampleInstrument(PJovraTrackerInstance engine, int32_t instrument);

// Loads the WAVE file in the stream into instrument 1..99 as a 16-bit sample
// instrument with the file's rate and loop. The file is read completely
// before the instrument changes: false, with the instrument untouched, for a
// number outside 1..99 or a file that cannot be read.
bool LoadWAVSample(PJovraTrackerInstance engine, int32_t instrument, TZelkStream& stream);

// Writes the instrument's sample as a 32-bit float WAVE file with its loop
// and the program's name; false for a number outside 1..99 or a short write.
bool SaveWAVSample(PJovraTrackerInstance engine, int32_t instrument, TZelkStream& stream);
