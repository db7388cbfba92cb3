/*
 * Converts the pattern grid between the engine's Patterns array and two byte encodings. The packed
 * form writes one pattern: each cell that carries something becomes a channel byte with three flag
 * bits, followed by the fields those flags announce, and a zero byte ends each row. The compact
 * block covers every order slot channel by channel. It splits events into seven streams, and each
 * stream stores differences from its own previous value. The running mask and the running values
 * carry over from one channel to the next, so saving and loading must walk channels and streams in
 * the same order.
 */
#include "engine/module_patterns.h"

#include <array>
#include <cstring>

// Effect values 0 and 255 count as no effect. Any other effect, or a nonzero parameter, makes the
// cell used.
bool CellIsUsed(const TJovraTrackerPatternNote& cell) {
  return cell.Note != JovraNoteNone || cell.Instrument != 0 || cell.Volume != JovraVolumeNone ||
         (cell.Effect >= 1 && cell.Effect <= 254) || cell.EffectParameter != 0;
}

void PackPattern(const TJovraTrackerInstance* engine, int32_t pattern, std::vector<uint8_t>& packed) {
  packed.clear();
  for (int32_t row = 0; row < JovraRowsPerPattern; row++) {
    for (int32_t channel = 0; channel < JovraPatternChannels; channel++) {
      TJovraTrackerPatternNote cell = engine->Patterns[pattern][row][channel];
      // Only a note cut is written for the module format. A note off survives only in the extended
      // format.
      if (!engine->ExtendedFormat && cell.Note == JovraNoteOff) cell.Note = JovraNoteCut;
      // The low bits hold the channel. Bit 0x20 announces note and instrument, 0x40 a volume, and
      // 0x80 effect and parameter. A cell with no flag set writes nothing at all.
      uint8_t what = uint8_t(channel);
      if (cell.Note != JovraNoteNone || cell.Instrument != 0) what |= 0x20;
      // Only volumes 0..64 are real volumes, and anything above is treated as no volume.
      if (cell.Volume <= 64) what |= 0x40;
      if ((cell.Effect >= 1 && cell.Effect <= 254) || cell.EffectParameter != 0) what |= 0x80;
      if (!(what & 0xE0)) continue;
      packed.push_back(what);
      if (what & 0x20) {
        // The note is stored as octave in the high nibble and semitone in the low nibble, so note
        // 50 becomes (4 << 4) | 2 = 0x42. Values from 0xF0 up are written unchanged.
        packed.push_back(cell.Note < 0xF0 ? uint8_t((cell.Note / 12) << 4 | (cell.Note % 12)) : cell.Note);
        packed.push_back(cell.Instrument);
      }
      if (what & 0x40) packed.push_back(cell.Volume);
      if (what & 0x80) {
        packed.push_back(cell.Effect);
        packed.push_back(cell.EffectParameter);
      }
    }
    // Every row, even an empty one, ends with a zero byte, so a pattern always has 64 row ends.
    packed.push_back(0);
  }
}

// Each zero byte advances the row, and reading returns after the last row. A field that would run
// past the end stops the decode, and fields already stored in that cell are kept.
void UnpackPattern(TJovraTrackerInstance* engine, int32_t pattern, const uint8_t* packed, size_t size,
                   bool ownFormat) {
  size_t at = 0;
  int32_t row = 0;
  while (at < size) {
    uint8_t what = packed[at++];
    if (what == 0) {
      if (++row >= JovraRowsPerPattern) return;
      continue;
    }
    TJovraTrackerPatternNote& cell = engine->Patterns[pattern][row][what & 31];
    if (what & 0x20) {
      if (size - at < 2) return;
      uint8_t note = packed[at++];
      // This reverses the packing, so 0x42 becomes 4 * 12 + 2 = 50. 0xFE gives a cut, 0xFD gives
      // an off only in the own format, and other values from 0xF0 up give no note.
      if (note < 0xF0)
        cell.Note = uint8_t((note >> 4) * 12 + (note & 15));
      else if (note == 0xFE)
        cell.Note = JovraNoteCut;
      else if (note == 0xFD && ownFormat)
        cell.Note = JovraNoteOff;
      else
        cell.Note = JovraNoteNone;
      cell.Instrument = packed[at++];
    }
    if (what & 0x40) {
      if (size - at < 1) return;
      uint8_t volume = packed[at++];
      // A volume above 64 leaves the cell's empty volume in place.
      if (volume <= 64) cell.Volume = volume;
    }
    if (what & 0x80) {
      if (size - at < 2) return;
      cell.Effect = packed[at++];
      cell.EffectParameter = packed[at++];
    }
  }
}

namespace {

constexpr int StreamCount = 7;
// The order matters: StreamNote + bit selects the value stream for mask bit 0..4.
enum { StreamPosition, StreamMask, StreamNote, StreamInstrument, StreamVolume, StreamEffect, StreamParameter };

// Bits 0..4 say which values follow. The values 0x20, 0x40, 0x60 and 0x80 are whole-mask codes
// with no value bits, so they consume nothing from the value streams.
enum : uint8_t {
  MaskNote = 0x01,
  MaskInstrument = 0x02,
  MaskVolume = 0x04,
  MaskEffect = 0x08,
  MaskParameter = 0x10,
  MaskKeepAlive = 0x20,
  MaskSkip = 0x40,
  MaskEnd = 0x60,
  MaskChannelEnd = 0x80,
};

// Reads one stream byte by byte and never reads past its size.
class TStreamCursor {
 public:
  TStreamCursor() = default;
  TStreamCursor(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool Empty() const { return at >= size; }
  // Reads past the end of a stream give 0, a difference that changes nothing.
  uint8_t Next() { return at < size ? data[at++] : 0; }

 private:
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
};

}  // namespace

// The block begins with seven 32-bit counts in host byte order, followed by the streams back to
// back. Each count is clipped to the bytes that remain, so a short block gives short or empty
// streams.
bool LoadCompactPatterns(TJovraTrackerInstance* engine, const uint8_t* block, size_t blockSize) {
  std::array<TStreamCursor, StreamCount> streams;
  size_t at = size_t(StreamCount) * 4;
  for (int s = 0; s < StreamCount; s++) {
    uint32_t count = 0;
    if (blockSize >= size_t(StreamCount) * 4) std::memcpy(&count, block + s * 4, 4);
    size_t available = at < blockSize ? blockSize - at : 0;
    size_t size = count < available ? count : available;
    streams[s] = TStreamCursor(block + (at < blockSize ? at : 0), size);
    at += size;
  }
  uint32_t position = 0;
  int32_t channel = 0;
  uint8_t mask = 0;
  uint8_t values[5] = {0, 0, 0, 0, 0};
  // One position byte per event: the event count is the position stream's.
  while (!streams[StreamPosition].Empty()) {
    // Positions add up within a channel. The high bits give the order slot and the low six bits
    // give the row: position 130 is slot 2, row 2.
    position += streams[StreamPosition].Next();
    // Mask differences wrap modulo 256, in the same way they were formed when saving.
    mask = uint8_t(mask + streams[StreamMask].Next());
    uint32_t order = position >> 6;
    // A channel end restarts positions for the next channel. Events after the last channel are not
    // read.
    if (mask == MaskChannelEnd) {
      position = 0;
      if (++channel >= JovraPatternChannels) break;
      continue;
    }
    // Positions past the order list would address no pattern: the values of
    // such an event are still consumed, so later events stay in step.
    bool inside = order < uint32_t(JovraOrderCount);
    if (mask == MaskSkip || mask == MaskEnd) {
      if (inside) engine->Orders[order] = mask == MaskSkip ? JovraOrderSkip : JovraOrderEnd;
      continue;
    }
    for (int bit = 0; bit < 5; bit++)
      if (mask & (1 << bit)) values[bit] = uint8_t(values[bit] + streams[StreamNote + bit].Next());
    if (!inside) continue;
    // Each order slot loads into the pattern with the same number as the slot.
    engine->Orders[order] = uint8_t(order);
    TJovraTrackerPatternNote& cell = engine->Patterns[order][position & 63][channel];
    if (mask & MaskNote) cell.Note = values[0];
    if (mask & MaskInstrument) cell.Instrument = values[1];
    if (mask & MaskVolume) cell.Volume = values[2];
    if (mask & MaskEffect) cell.Effect = values[3];
    if (mask & MaskParameter) cell.EffectParameter = values[4];
  }
  return true;
}

// Each channel's events cover the order list up to its last entry that is not an end entry. A skip
// or end slot becomes a single event.
bool SaveCompactPatterns(const TJovraTrackerInstance* engine, std::vector<uint8_t>& data) {
  std::array<std::vector<uint8_t>, StreamCount> streams;
  // At least one order slot is always written.
  int32_t orderEnd = 1;
  for (int32_t k = JovraOrderCount - 1; k >= 0; k--)
    if (engine->Orders[k] != JovraOrderEnd) {
      orderEnd = k + 1;
      break;
    }
  // These running values are kept across channels, matching LoadCompactPatterns.
  uint8_t runningMask = 0;
  uint8_t running[5] = {0, 0, 0, 0, 0};
  for (int32_t channel = 0; channel < JovraPatternChannels; channel++) {
    uint32_t position = 0, lastEvent = 0;
    auto emit = [&](uint8_t mask, const TJovraTrackerPatternNote* cell) {
      // The step since the channel's last event is stored in one byte.
      streams[StreamPosition].push_back(uint8_t(position - lastEvent));
      lastEvent = position;
      streams[StreamMask].push_back(uint8_t(mask - runningMask));
      runningMask = mask;
      if (!cell) return;
      const uint8_t values[5] = {cell->Note, cell->Instrument, cell->Volume, cell->Effect, cell->EffectParameter};
      for (int bit = 0; bit < 5; bit++)
        if (mask & (1 << bit)) {
          streams[StreamNote + bit].push_back(uint8_t(values[bit] - running[bit]));
          running[bit] = values[bit];
        }
    };
    for (int32_t k = 0; k < orderEnd; k++) {
      uint8_t entry = engine->Orders[k];
      if (entry == JovraOrderSkip || entry == JovraOrderEnd) {
        emit(entry == JovraOrderSkip ? MaskSkip : MaskEnd, nullptr);
        // Skip and end slots still advance by a full pattern, so later slots keep position = slot
        // * 64 + row.
        position += JovraRowsPerPattern;
        continue;
      }
      for (int32_t row = 0; row < JovraRowsPerPattern; row++, position++) {
        const TJovraTrackerPatternNote& cell = engine->Patterns[entry][row][channel];
        uint8_t mask = 0;
        if (cell.Note != JovraNoteNone) mask |= MaskNote;
        if (cell.Instrument != 0) mask |= MaskInstrument;
        if (cell.Volume != JovraVolumeNone) mask |= MaskVolume;
        if (cell.Effect >= 1 && cell.Effect <= 254) mask |= MaskEffect;
        if (cell.EffectParameter != 0) mask |= MaskParameter;
        // Events of a channel are never more than 64 positions apart, so
        // every position step fits its byte.
        if (mask == 0 && position >= lastEvent + JovraRowsPerPattern) mask = MaskKeepAlive;
        if (mask != 0) emit(mask, &cell);
      }
    }
    // The channel end is itself an event, so it also stores a position step and a mask difference.
    emit(MaskChannelEnd, nullptr);
  }
  // The seven counts are written as raw 4-byte words in host order, and the stream bytes follow
  // them.
  for (const auto& stream : streams) {
    uint32_t count = uint32_t(stream.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&count);
    data.insert(data.end(), bytes, bytes + 4);
  }
  for (const auto& stream : streams) data.insert(data.end(), stream.begin(), stream.end());
  return true;
}
