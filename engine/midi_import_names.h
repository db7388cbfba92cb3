#pragma once

// Names that the MIDI import gives the instruments it creates.

// General MIDI Level 1 program names, programs 0..127.
extern const char* const GeneralMIDIProgramNames[128];

// Percussion key names of notes 24..84 on MIDI channel 10.
constexpr int DrumNameFirstNote = 24;
constexpr int DrumNameLastNote = 84;
extern const char* const DrumNames[DrumNameLastNote - DrumNameFirstNote + 1];
