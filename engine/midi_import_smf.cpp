#include "engine/midi_import_smf.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t BigEndian16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Reads one track's events; every read stays inside the chunk's bytes, so an
// event cut off by the end of the chunk ends the track.
class TTrackParser {
 public:
  TTrackParser(const uint8_t* data, size_t length, int32_t track, std::vector<MIDIEvent>& events)
      : data(data), length(length), track(track), events(events) {}

  void Parse() {
    int64_t time = 0;
    uint8_t runningStatus = 0;
    while (offset < length) {
      time += ReadVariableLength();
      if (offset >= length) return;
      MIDIEvent event{};
      event.Track = track;
      // Times beyond 31 bits only come from broken files; they stay at the end.
      event.Time = int32_t(std::min<int64_t>(time, INT32_MAX));
      uint8_t status = data[offset];
      if (status & 0x80) {
        offset++;
      } else {
        status = runningStatus;
      }
      event.Status = status;
      if (status >= 0x80 && status < 0xF0) {
        // Only channel messages set the running status: files in the wild
        // put meta and system-exclusive events between channel messages
        // that go on without a status byte.
        runningStatus = status;
        int count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
        if (!Byte(event.Data1) || (count == 2 && !Byte(event.Data2))) return;
      } else if (status == 0xF0 || status == 0xF7) {
        if (!Payload(event)) return;
      } else if (status == 0xF1 || status == 0xF3) {
        if (!Byte(event.Data1)) return;
      } else if (status == 0xF2) {
        if (!Byte(event.Data1) || !Byte(event.Data2)) return;
      } else if (status == 0xFF) {
        if (!Byte(event.Data1) || !Payload(event)) return;
        if (event.Data1 == 0x2F) return;  // end of track
        if (event.Data1 == 0x51 && event.Data.size() >= 3) {
          event.Data2 = event.Data[0];
          event.Data3 = event.Data[1];
          event.Data4 = event.Data[2];
        }
      } else if (status < 0x80) {
        // A data byte with no status before it: skip it.
        offset++;
        continue;
      }
      events.push_back(std::move(event));
    }
  }

 private:
  uint32_t ReadVariableLength() {
    uint32_t value = 0;
    for (int i = 0; i < 4 && offset < length; i++) {
      uint8_t b = data[offset++];
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return value;
  }
  bool Byte(uint8_t& value) {
    if (offset >= length) return false;
    value = data[offset++];
    return true;
  }
  bool Payload(MIDIEvent& event) {
    uint32_t count = ReadVariableLength();
    if (count > length - offset) return false;
    event.Data.assign(data + offset, data + offset + count);
    offset += count;
    return true;
  }

  const uint8_t* data;
  size_t length;
  size_t offset = 0;
  int32_t track;
  std::vector<MIDIEvent>& events;
};

}  // namespace

bool ReadSMF(const uint8_t* data, size_t size, TSMFFile& file) {
  if (size < 14 || std::memcmp(data, "MThd", 4) != 0) return false;
  uint32_t headerLength = BigEndian32(data + 4);
  if (headerLength < 6) return false;
  uint16_t trackCount = BigEndian16(data + 10);
  uint16_t division = BigEndian16(data + 12);
  if (division & 0x8000) division = uint16_t((256 - (division >> 8)) * (division & 0xFF));
  if (division == 0) return false;
  file.Division = division;
  file.Events.clear();

  // A longer header carries fields this reader does not know: skip them.
  size_t position = 8 + size_t(headerLength);
  for (int32_t track = 0; track < trackCount; track++) {
    if (position > size || size - position < 8) break;
    const uint8_t* chunk = data + position;
    size_t length = std::min<size_t>(BigEndian32(chunk + 4), size - position - 8);
    if (std::memcmp(chunk, "MTrk", 4) == 0) TTrackParser(chunk + 8, length, track, file.Events).Parse();
    position += 8 + length;
  }
  // Tracks were appended in order, so a stable sort by time keeps equal
  // times in track and file order.
  std::stable_sort(file.Events.begin(), file.Events.end(),
                   [](const MIDIEvent& a, const MIDIEvent& b) { return a.Time < b.Time; });
  return true;
}
