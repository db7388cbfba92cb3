#pragma once

// Reading a Standard MIDI File into one time-ordered list of events.

#include <cstddef>
#include <cstdint>
#include <vector>

struct MIDIEvent {
  int32_t Time;  // absolute MIDI ticks from the start of its track
  uint8_t Status;  // running status resolved
  uint8_t Data1;  // meta events: the meta type
  uint8_t Data2;  // tempo meta events: the three tempo bytes in Data2..Data4
  uint8_t Data3;
  uint8_t Data4;
  int32_t Track;  // index of the track chunk the event came from
  std::vector<uint8_t> Data;  // payload of a system-exclusive or meta event
};

struct TSMFFile {
  uint16_t Division;  // ticks per beat, SMPTE divisions already turned into ticks per second
  std::vector<MIDIEvent> Events;  // sorted by Time; equal times keep track and file order
};

// False when the data does not start with a usable "MThd" header. Tracks cut
// short keep the events read up to their end.
bool ReadSMF(const uint8_t* data, size_t size, TSMFFile& file);
