#pragma once

// Importing Standard MIDI files and RIFF RMID files into the song record:
// events are laid on a fixed row grid, pattern channels are allocated like
// voices and instruments by General MIDI program. No samples are written:
// every instrument the import creates is a named, empty instrument.

#include <cstddef>
#include <cstdint>

#include "engine/song_record.h"

class TZelkStream;

// Unwraps a RIFF RMID file and imports its "data" chunk; false when the
// stream is no RMID file (the caller then tries ImportMIDI).
bool ImportRMID(PJovraTrackerInstance song, TZelkStream& stream);

// Re-creates the song and imports the Standard MIDI File in the stream;
// false, leaving the fresh empty song, when there is no usable header.
bool ImportMIDI(PJovraTrackerInstance song, TZelkStream& stream, int32_t rowsPerBeat);

// The import proper, on a freshly created song.
bool ImportMIDIData(PJovraTrackerInstance song, const uint8_t* data, size_t size, int32_t rowsPerBeat);
