/*
 * Turns the events of a parsed Standard MIDI file into tracker pattern cells. ImportMIDIData
 * parses the data with ReadSMF and runs TMIDIConverter. Its Run sets the row grid, rewrites
 * zero-velocity note-ons and reads the opening tempo, then walks the events in list order. Each
 * event is placed on an absolute row held in the member row, where the note and controller
 * handlers write; when the row changes, FlushRow first writes the controller state of the finished
 * row. Per-MIDI-channel state maps each sounding note to a pattern channel, whose own state tracks
 * that voice, and a last pass writes tempo changes as effects.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/midi_import.h"
#include "engine/midi_import_names.h"
#include "engine/midi_import_smf.h"

namespace {

// Effect numbers as written into cells: each is the letter's place in the alphabet, A being 1.
enum : uint8_t {
  EffectE = 5,
  EffectF = 6,
  EffectG = 7,
  EffectH = 8,
  EffectM = 13,
  EffectS = 19,
  EffectT = 20,
  EffectX = 24,
};

// The last pattern the import writes: order entries 254 and 255 are the skip
// and end markers, so patterns with those numbers could never be played.
constexpr int64_t LastImportPattern = 253;

// One per instrument number. The constructor fills every byte with 0xFF, so a fresh slot has
// Program -1 (free), Bank 0xFFFF, DrumNote 255 and Channel -1.
struct InstrumentSlot {
  uint16_t Bank;
  int8_t Program;  // negative: the slot is free
  uint8_t DrumNote;  // 255 for a melodic instrument
  int8_t Channel;
};

struct MIDIChannelState {
  int32_t NoteMap[128];
  int32_t Program = 0;
  int32_t PitchBend = 8192;
  int32_t BendRangeSemitones = 2, BendRangeCents = 0;
  int32_t RegisteredParameter = 0;
  int32_t DataEntry = 0;
  int32_t Bank = 0;
  int32_t PortamentoTime = 0;
  int32_t Volume = 100, Balance = 64, Pan = 64, Expression = 127;
  bool Sustain = false, Portamento = false, Sostenuto = false, Soft = false, Legato = false;
  bool Poly = true;
  int32_t Modulation = 0;
};

struct PatternChannelState {
  bool Active = false;
  bool Sustained = false;
  bool SostenutoHeld = false;
  bool PortamentoOn = false;
  int64_t PortamentoRow = 0;
  int32_t MidiChannel = -1;
  int32_t Track = -1;
  int32_t BendAtNote = 8192;
  // These start at -1, which no 7-bit controller value equals, so the first flush of a voice
  // always tries to write volume and pan.
  int32_t LastVolume = -1, LastExpression = -1, LastBalance = -1, LastPan = -1;
  int32_t NoteOffset = 0;
  int32_t Note = -1;
};

// Build a 14-bit value from two 7-bit controller bytes: SetHigh(5, 2) is 2 * 128 + 5 = 261.
int32_t SetHigh(int32_t pair, int32_t value) { return (pair & 0x7F) | (value & 0x7F) << 7; }
int32_t SetLow(int32_t pair, int32_t value) { return (pair & ~0x7F) | (value & 0x7F); }

// A quadratic curve scaled so that 127 gives 127 * 127 * 65536 / 16129 = 65536.
int64_t MIDIVolumeCurve(int64_t v) { return v < 128 ? v * v * 65536 / 16129 : 65536; }

int32_t TempoFromMicroseconds(uint32_t microseconds) {
  // Zero would divide by zero, so it is read as 500000. The fixed-point steps give floor(60000000
  // / microseconds), so 500000 gives 120.
  if (microseconds == 0) microseconds = 500000;
  return int32_t((uint64_t(60000000) * 65536 / microseconds) >> 16);
}

class TMIDIConverter {
 public:
  TMIDIConverter(PJovraTrackerInstance song, TSMFFile&& file, int32_t rowsPerBeat)
      : song(song), file(std::move(file)), rowsPerBeat(rowsPerBeat) {
    for (auto& slot : slots) std::memset(&slot, 0xFF, sizeof slot);
    for (auto& channel : channels) std::fill(std::begin(channel.NoteMap), std::end(channel.NoteMap), -1);
  }

  void Run() {
    SetUpRowGrid();
    ScanMetaEvents();
    ConvertEvents();
    // For rowsPerBeat 1, 2 and 4 the speed is 24 / rowsPerBeat, and every other value gets 3.
    // Without a tempo event at time 0 the tempo is 120, and it is capped at 255.
    song->Header.InitialSpeed = uint8_t(rowsPerBeat == 1 ? 24 : rowsPerBeat == 2 ? 12 : rowsPerBeat == 4 ? 6 : 3);
    song->Header.InitialTempo = uint8_t(std::min(initialTempo < 0 ? 120 : initialTempo, 255));
  }

 private:
  void SetUpRowGrid() {
    firstNoteTime = 0;
    for (const auto& e : file.Events)
      if ((e.Status & 0xF0) == 0x90 && e.Data2 != 0) {
        // The first sounding note-on, rounded down to a whole beat of Division ticks, becomes time
        // 0: with Division 480, a first note at tick 1000 moves every event back by 960.
        firstNoteTime = e.Time / file.Division * file.Division;
        break;
      }
    // rowsPerBeat 4 gives 6 ticks per row and 8 gives 3; above 24 the quotient is 0 and is raised
    // to 1.
    ticksPerRow = std::max(1, 24 / rowsPerBeat);
  }

  void ScanMetaEvents() {
    for (auto& e : file.Events) {
      if ((e.Status & 0xF0) == 0x90 && e.Data2 == 0) e.Status = uint8_t(0x80 | (e.Status & 15));
      // Only tempo events at time 0 set the initial tempo; when there are several, the last in the
      // list wins.
      if (e.Status == 0xFF && e.Data1 == 0x51 && e.Time == 0)
        initialTempo = std::clamp(TempoFromMicroseconds(MicrosecondsPerBeat(e)), 1, 65535);
    }
  }

  static uint32_t MicrosecondsPerBeat(const MIDIEvent& e) { return uint32_t(e.Data2) << 16 | e.Data3 << 8 | e.Data4; }

  // Row and tick offset of an event on the grid.
  void Place(const MIDIEvent& e, int64_t& eventRow, int32_t& offset, int64_t& songTick) const {
    // Events before the first note land on tick 0. The 24s cancel, so songTick = t * rowsPerBeat *
    // ticksPerRow / Division: with Division 480, rowsPerBeat 4 and 6 ticks per row, t = 500 gives
    // tick 25, which is row 4, offset 1.
    int64_t t = std::max<int64_t>(0, int64_t(e.Time) - firstNoteTime);
    __int128 scaled = __int128(t) * 24 * rowsPerBeat * ticksPerRow;
    songTick = int64_t(scaled / (__int128(file.Division) * 24));
    eventRow = songTick / ticksPerRow;
    offset = int32_t(songTick % ticksPerRow);
  }

  // Cells by absolute row; reaching a pattern extends the order list to it.
  bool Reach(int64_t absoluteRow) {
    if (absoluteRow < 0) return false;
    int64_t pattern = absoluteRow / JovraRowsPerPattern;
    // Rows past pattern 253 are neither read nor written; callers get an empty cell or false.
    if (pattern > LastImportPattern) return false;
    for (int64_t k = 0; k <= pattern; k++) song->Orders[k] = uint8_t(k);
    // A read or write on an earlier row never shortens the song.
    song->Header.OrderCount = uint16_t(std::max<int64_t>(song->Header.OrderCount, pattern + 1));
    return true;
  }
  TJovraTrackerPatternNote GetImportCell(int64_t absoluteRow, int32_t channel) {
    if (!Reach(absoluteRow)) return JovraEmptyNote;
    return song->Patterns[absoluteRow / JovraRowsPerPattern][absoluteRow % JovraRowsPerPattern][channel];
  }
  bool SetImportCell(int64_t absoluteRow, int32_t channel, const TJovraTrackerPatternNote& cell) {
    if (!Reach(absoluteRow)) return false;
    song->Patterns[absoluteRow / JovraRowsPerPattern][absoluteRow % JovraRowsPerPattern][channel] = cell;
    return true;
  }

  void ResetControllers() {
    for (auto& c : channels) {
      c.PitchBend = 8192;
      c.BendRangeSemitones = 2;
      c.BendRangeCents = 0;
      c.RegisteredParameter = 0;
      c.DataEntry = 0;
      c.PortamentoTime = 0;
      c.Volume = 100;
      c.Pan = 64;
      c.Expression = 127;
      c.Sustain = c.Portamento = c.Sostenuto = c.Soft = c.Legato = false;
      c.Modulation = 0;
    }
  }

  // Without force, a held sustain pedal only marks the voice sustained, and a sostenuto-held voice
  // stays while that pedal is down; PedalReleases picks both up later.
  void ReleaseNote(int32_t channel, int32_t note, bool cut, bool force) {
    MIDIChannelState& c = channels[channel];
    int32_t z = c.NoteMap[note];
    if (z < 0) return;
    if (!force && c.Sustain) {
      voices[z].Sustained = true;
      return;
    }
    if (!force && voices[z].SostenutoHeld && c.Sostenuto) return;
    c.NoteMap[note] = -1;
    voices[z].Active = false;
    int64_t at = row;
    TJovraTrackerPatternNote cell = GetImportCell(at, z);
    if (cell.Note < 0xF0) {  // a note starts on this row: end the old one on the next
      at = row + 1;
      cell = GetImportCell(at, z);
    }
    cell.Note = cut ? JovraNoteCut : JovraNoteOff;
    cell.Volume = JovraVolumeNone;
    SetImportCell(at, z, cell);
  }

  bool PedalReleases(int32_t z) const {
    const PatternChannelState& v = voices[z];
    if (v.MidiChannel < 0 || !v.Active) return false;
    const MIDIChannelState& c = channels[v.MidiChannel];
    // A pedal releases a voice only when the pedal that held it has come up: sustained with
    // sustain now off, or sostenuto-held with sostenuto now off.
    return (v.Sustained && !c.Sustain) || (v.SostenutoHeld && !c.Sostenuto);
  }

  void ReleasePedalNotes() {
    for (int32_t z = 0; z < JovraPatternChannels; z++) {
      if (!PedalReleases(z)) continue;
      voices[z].Sustained = voices[z].SostenutoHeld = false;
      if (voices[z].Note >= 0) ReleaseNote(voices[z].MidiChannel, voices[z].Note, false, true);
    }
  }

  bool FreeCell(int32_t z) {
    uint8_t note = GetImportCell(row, z).Note;
    // A voice whose cell on the current row already carries a note from 1 to 120 is never taken,
    // so two notes never share one cell.
    return note == 0 || note >= 121;
  }

  int32_t AllocatePatternChannel(int32_t c, int32_t track, int32_t offset) {
    const MIDIChannelState& channel = channels[c];
    auto channelMatches = [&](int32_t z) { return voices[z].MidiChannel == -1 || voices[z].MidiChannel == c; };
    auto trackMatches = [&](int32_t z) { return voices[z].Track == -1 || voices[z].Track == track; };
    for (int32_t z = 0; z < JovraPatternChannels; z++)
      if (channelMatches(z) && trackMatches(z) && (channel.Legato || !voices[z].Active || !channel.Poly) && FreeCell(z))
        return z;
    auto oldest = [&](auto&& eligible) {
      int32_t best = -1, bestAge = 0;
      for (int32_t z = 0; z < JovraPatternChannels; z++) {
        if (!eligible(z)) continue;
        // Age is the row offset minus the voice's note offset, and only ages above zero count:
        // with offset 3, a voice started at offset 1 has age 2. When no voice qualifies, every
        // pass returns -1 and NoteOn drops the note.
        int32_t age = offset - voices[z].NoteOffset;
        if (age > bestAge) best = z, bestAge = age;
      }
      return best;
    };
    int32_t z = oldest([&](int32_t z) { return channelMatches(z) && trackMatches(z) && FreeCell(z); });
    if (z < 0) z = oldest([&](int32_t z) { return channelMatches(z) && FreeCell(z); });
    if (z < 0) z = oldest([&](int32_t z) { return FreeCell(z); });
    if (z < 0) z = oldest([](int32_t) { return true; });
    return z;
  }

  uint8_t InstrumentFor(int32_t program, int32_t bank, int32_t note, int32_t midiChannel) {
    if (program >= 128) return 0;
    bool drum = midiChannel == 9;
    for (int j = 1; j <= JovraInstrumentCount; j++) {
      const InstrumentSlot& s = slots[j];
      // An existing slot matches on program and 14-bit bank. Drum slots also need the same note
      // and channel 9, while melodic slots must not be on channel 9.
      if (s.Program < 0 || s.Program != program || s.Bank != (bank & 0x3FFF)) continue;
      if (drum ? (s.DrumNote == note && s.Channel == 9) : s.Channel != 9) return uint8_t(j);
    }
    for (int j = 1; j <= JovraInstrumentCount; j++) {
      InstrumentSlot& s = slots[j];
      if (s.Program >= 0) continue;
      // Otherwise the first free slot is claimed and named from the drum-note table or the program
      // table; drum notes outside the table are named "Drums". With no free slot the result is 0.
      const char* name = drum ? (note >= DrumNameFirstNote && note <= DrumNameLastNote
                                     ? DrumNames[note - DrumNameFirstNote]
                                     : "Drums")
                              : GeneralMIDIProgramNames[program];
      TJovraTrackerInstrumentHeader& header = song->Instruments[j].Header;
      std::memset(header.SampleName, 0, sizeof header.SampleName);
      std::strncpy(header.SampleName, name, 27);
      header.C4Speed = 8363;
      s.Program = int8_t(program);
      s.Bank = uint16_t(bank & 0x3FFF);
      s.DrumNote = uint8_t(drum ? note : 255);
      s.Channel = int8_t(midiChannel);
      return uint8_t(j);
    }
    return 0;
  }

  void NoteOn(const MIDIEvent& e, int32_t c, int32_t offset) {
    MIDIChannelState& channel = channels[c];
    int32_t note = e.Data1 & 0x7F;
    ReleaseNote(c, note, false, true);
    int32_t z = AllocatePatternChannel(c, e.Track, offset);
    if (z < 0) return;
    for (int32_t n = 0; n < 120; n++)
      if (channel.NoteMap[n] == z) channel.NoteMap[n] = -1;
    channel.NoteMap[note] = z;
    PatternChannelState& v = voices[z];
    v.Active = true;
    v.Note = note;
    v.NoteOffset = offset;
    v.BendAtNote = channel.PitchBend;
    v.Sustained = v.SostenutoHeld = v.PortamentoOn = false;
    v.MidiChannel = c;
    if (v.Track == -1) v.Track = e.Track;

    TJovraTrackerPatternNote cell = GetImportCell(row, z);
    // With the default 2-semitone range and full upward bend, (16384 - 8192) * 256 / 2097152 gives
    // +1.
    int32_t bend = (channel.PitchBend - 8192) * (channel.BendRangeSemitones * 128 + channel.BendRangeCents) / 2097152;
    cell.Note = uint8_t((c == 9 ? 48 : note) + bend);
    double velocity = e.Data2 & 0x7F;
    if (channel.Soft) velocity /= 2;
    // Velocity 100 gives 100 / 127 * 64 = 50.4, so 50; the soft pedal halves the velocity first.
    cell.Volume = uint8_t(std::clamp(int32_t(std::nearbyint(velocity / 127.0 * 64.0)), 1, 64));
    cell.Instrument = InstrumentFor(channel.Program, channel.Bank, note, c);
    if (offset != 0) {
      cell.Effect = EffectS;
      cell.EffectParameter = uint8_t(0xD0 + offset);
    } else if (channel.Legato) {
      cell.Effect = EffectG;
      cell.EffectParameter = 0xFF;
    } else if (channel.Portamento) {
      cell.Effect = EffectG;
      cell.EffectParameter = uint8_t(channel.PortamentoTime);
      v.PortamentoOn = true;
      v.PortamentoRow = row;
    }
    SetImportCell(row, z, cell);
  }

  void Pressure(int32_t c, int32_t note, int32_t pressure) {
    int32_t z = channels[c].NoteMap[note & 0x7F];
    if (z < 0 || !voices[z].Active) return;
    // Pressure 64 gives 32, and pressure 0 is raised to 1. The volume goes on this row unless that
    // cell already has both a volume and a note, in which case it goes on the next row; when both
    // rows are taken it is dropped.
    uint8_t volume = uint8_t(std::nearbyint((pressure & 0x7F) / 127.0 * 64.0));
    if (volume == 0) volume = 1;
    for (int64_t at : {row, row + 1}) {
      TJovraTrackerPatternNote cell = GetImportCell(at, z);
      if (cell.Volume == JovraVolumeNone || cell.Note == 0) {
        cell.Volume = volume;
        SetImportCell(at, z, cell);
        return;
      }
    }
  }

  void Controller(int32_t c, int32_t number, int32_t value) {
    MIDIChannelState& ch = channels[c];
    value &= 0x7F;
    bool pedal = value & 0x40;
    switch (number) {
      case 0: ch.Bank = SetHigh(ch.Bank, value); break;
      case 32: ch.Bank = SetLow(ch.Bank, value); break;
      case 6:
      case 38:
        ch.DataEntry = number == 6 ? SetHigh(ch.DataEntry, value) : SetLow(ch.DataEntry, value);
        // Data entry sets the bend range only while registered parameter 0 is selected: the MSB
        // gives semitones and the LSB gives cents.
        if (ch.RegisteredParameter == 0) {
          ch.BendRangeSemitones = ch.DataEntry >> 7;
          ch.BendRangeCents = ch.DataEntry & 127;
        }
        break;
      case 100: ch.RegisteredParameter = SetLow(ch.RegisteredParameter, value); break;
      case 101: ch.RegisteredParameter = SetHigh(ch.RegisteredParameter, value); break;
      case 120:
        // All-sound-off cuts notes 0..119 of the channel; 123..127 release them instead, and 126
        // and 127 also switch mono and poly mode.
        for (int32_t n = 0; n < 120; n++) ReleaseNote(c, n, true, true);
        break;
      // This resets all sixteen MIDI channels, not just this one, and keeps Program, Bank,
      // Balance, Poly and the note maps.
      case 121: ResetControllers(); break;
      case 123:
      case 124:
      case 125:
      case 126:
      case 127:
        for (int32_t n = 0; n < 120; n++) ReleaseNote(c, n, false, true);
        if (number >= 126) ch.Poly = number == 127;
        break;
      case 1: ch.Modulation = SetHigh(ch.Modulation, value); break;
      case 33: ch.Modulation = SetLow(ch.Modulation, value); break;
      case 5: ch.PortamentoTime = SetHigh(ch.PortamentoTime, value); break;
      case 37: ch.PortamentoTime = SetLow(ch.PortamentoTime, value); break;
      case 7: ch.Volume = value; break;
      case 8: ch.Balance = value; break;
      case 10: ch.Pan = value; break;
      case 11: ch.Expression = value; break;
      case 64: ch.Sustain = pedal; break;
      case 65: ch.Portamento = pedal; break;
      case 67: ch.Soft = pedal; break;
      case 68: ch.Legato = pedal; break;
      case 66: {
        bool wentDown = pedal && !ch.Sostenuto;
        ch.Sostenuto = pedal;
        // Pressing sostenuto holds only the voices sounding at that moment.
        if (wentDown)
          for (int32_t n = 0; n < 120; n++)
            if (ch.NoteMap[n] >= 0 && voices[ch.NoteMap[n]].Active) voices[ch.NoteMap[n]].SostenutoHeld = true;
        break;
      }
      default: break;
    }
  }

  // Writes the controller state into row flushedRow, which started at
  // rowStart; previousStart is the start of the row flushed before it.
  void FlushRow(int64_t flushedRow, int64_t rowStart, int64_t previousStart) {
    // The bend change since the voice's last written bend becomes a slide spread over n, the ticks
    // between the two row starts minus one. With delta 4096, range 256 and n = 5, (1048576 +
    // 163840) / 327680 gives 3, capped at 128.
    for (int32_t z = 0; z < JovraPatternChannels; z++) {
      PatternChannelState& v = voices[z];
      if (v.MidiChannel < 0) continue;
      const MIDIChannelState& c = channels[v.MidiChannel];
      int32_t delta = c.PitchBend - v.BendAtNote;
      if (delta == 0) continue;
      int64_t n = rowStart - previousStart - 1;
      if (n < 1 && ticksPerRow == 1) n = 1;
      if (n <= 0) continue;
      int64_t range = c.BendRangeSemitones * 128 + (c.BendRangeCents & 127);
      int64_t amount = std::min<int64_t>(128, (std::abs(delta) * range + n * 32768) / (n * 65536));
      if (amount == 0) continue;
      uint8_t effect = delta > 0 ? EffectF : EffectE;
      TJovraTrackerPatternNote cell = GetImportCell(flushedRow, z);
      bool changed = false;
      // A slide is written only into an empty effect or added to one in the same direction.
      // BendAtNote moves only when the slide was written, so an unwritten bend is tried again on
      // the next row.
      if (cell.Effect == 0) {
        cell.Effect = effect;
        cell.EffectParameter = uint8_t(amount);
        changed = true;
      } else if (cell.Effect == effect) {
        cell.EffectParameter = uint8_t(cell.EffectParameter + amount);
        changed = true;
      }
      SetImportCell(flushedRow, z, cell);
      if (changed) v.BendAtNote = c.PitchBend;
    }
    for (int32_t z = 0; z < JovraPatternChannels; z++) {
      PatternChannelState& v = voices[z];
      if (v.MidiChannel < 0 || v.MidiChannel > 15) continue;
      const MIDIChannelState& c = channels[v.MidiChannel];
      TJovraTrackerPatternNote cell = GetImportCell(flushedRow, z);
      // The divisor 67108864 maps volume and expression both at 127 to 64: volume 100 with
      // expression 127 gives 40632 / 1024, which rounds to 40.
      if ((c.Volume != v.LastVolume || c.Expression != v.LastExpression) && (cell.Effect == 0 || cell.Effect == EffectM)) {
        double volume = double(MIDIVolumeCurve(c.Volume) * MIDIVolumeCurve(c.Expression)) / 67108864.0;
        cell.Effect = EffectM;
        cell.EffectParameter = uint8_t(std::clamp<double>(std::round(volume), 0, 64));
        v.LastVolume = c.Volume;
        v.LastExpression = c.Expression;
      }
      if ((c.Balance != v.LastBalance || c.Pan != v.LastPan) && (cell.Effect == 0 || cell.Effect == EffectX)) {
        cell.Effect = EffectX;
        // Balance scales the pan offset: balance 64 with pan 127 gives 127, and balance 0 always
        // gives 64.
        cell.EffectParameter = uint8_t(std::clamp(64 + c.Balance * (c.Pan - 64) / 64, 0, 128));
        v.LastBalance = c.Balance;
        v.LastPan = c.Pan;
      }
      if (v.PortamentoOn && c.Portamento && (cell.Effect == 0 || cell.Effect == EffectG)) {
        if (v.PortamentoRow != flushedRow) cell.EffectParameter = 0;
        cell.Effect = EffectG;
      }
      SetImportCell(flushedRow, z, cell);
    }
    // These releases are written at the member row, which is already the new row, not at
    // flushedRow.
    for (int32_t c = 0; c < 16; c++)
      for (int32_t n = 0; n < 120; n++) {
        int32_t z = channels[c].NoteMap[n];
        if (z < 0 || !PedalReleases(z)) continue;
        voices[z].Sustained = voices[z].SostenutoHeld = false;
        ReleaseNote(c, n, false, true);
      }
    // Modulation 16383 gives parameter 15 and 8192 gives 7; it is written only where the effect is
    // empty or already modulation.
    for (int32_t c = 0; c < 16; c++) {
      if (channels[c].Modulation == 0) continue;
      for (int32_t n = 0; n < 120; n++) {
        int32_t z = channels[c].NoteMap[n];
        if (z < 0) continue;
        TJovraTrackerPatternNote cell = GetImportCell(flushedRow, z);
        if (cell.Effect != 0 && cell.Effect != EffectH) continue;
        cell.Effect = EffectH;
        cell.EffectParameter = uint8_t(channels[c].Modulation * 15 / 16383);
        SetImportCell(flushedRow, z, cell);
      }
    }
  }

  void ConvertEvents() {
    ResetControllers();
    int64_t previousRow = -1, rowStart = 0, previousStart = 0, songTick = 0;
    for (const auto& e : file.Events) {
      int32_t offset;
      Place(e, row, offset, songTick);
      int32_t c = e.Status & 15;
      // The previous row is flushed before this event changes any state, so it gets the
      // controllers as they stood at its end.
      if (previousRow >= 0 && row != previousRow) {
        FlushRow(previousRow, rowStart, previousStart);
        previousStart = rowStart;
        ReleasePedalNotes();
      }
      if (row != previousRow) rowStart = songTick;
      previousRow = row;
      switch (e.Status & 0xF0) {
        case 0x80: ReleaseNote(c, e.Data1 & 0x7F, false, false); break;
        case 0x90: NoteOn(e, c, offset); break;
        case 0xA0: Pressure(c, e.Data1, e.Data2); break;
        case 0xB0: Controller(c, e.Data1 & 0x7F, e.Data2); break;
        case 0xC0: channels[c].Program = e.Data1 & 0x7F; break;
        case 0xD0:
          for (int32_t n = 0; n < 120; n++)
            if (channels[c].NoteMap[n] >= 0) Pressure(c, n, e.Data1);
          break;
        case 0xE0: channels[c].PitchBend = std::clamp((e.Data2 & 0x7F) * 128 + (e.Data1 & 127), 0, 16384); break;
        default: break;
      }
      ReleasePedalNotes();
    }
    if (!file.Events.empty()) {
      ReleasePedalNotes();
      // The last row is flushed with the final tick as its start, and the last event's MIDI
      // channel has its notes cut one row later.
      FlushRow(previousRow, songTick, previousStart);
      int32_t lastChannel = file.Events.back().Status & 15;
      row = previousRow + 1;
      for (int32_t n = 0; n < 120; n++) ReleaseNote(lastChannel, n, true, true);
    }
    for (const auto& e : file.Events) {
      if (e.Status != 0xFF || e.Data1 != 0x51) continue;
      int32_t offset;
      Place(e, row, offset, songTick);
      // Each tempo event goes to the first pattern channel on its row whose effect is empty, 1 or
      // already tempo; when there is none, that change is dropped. Tempo events at time 0 land
      // here too.
      int32_t bpm = std::min(TempoFromMicroseconds(MicrosecondsPerBeat(e)), 255);
      for (int32_t z = 0; z < JovraPatternChannels; z++) {
        TJovraTrackerPatternNote cell = GetImportCell(row, z);
        if (cell.Effect == 0 || cell.Effect == 1 || cell.Effect == EffectT) {
          cell.Effect = EffectT;
          cell.EffectParameter = uint8_t(bpm);
          SetImportCell(row, z, cell);
          break;
        }
      }
    }
  }

  PJovraTrackerInstance song;
  TSMFFile file;
  int32_t rowsPerBeat;
  int32_t ticksPerRow = 3;
  int64_t firstNoteTime = 0;
  int32_t initialTempo = -1;
  // The current absolute row: Place sets it, and ReleaseNote, NoteOn, Pressure and FreeCell work
  // at it.
  int64_t row = 0;
  InstrumentSlot slots[JovraInstrumentCount + 1];
  MIDIChannelState channels[16];
  PatternChannelState voices[JovraPatternChannels];
};

}  // namespace

bool ImportMIDIData(PJovraTrackerInstance song, const uint8_t* data, size_t size, int32_t rowsPerBeat) {
  TSMFFile file;
  // A non-positive rowsPerBeat is rejected before parsing because the grid divides by it. Once the
  // file parses the result is true, even when rows past pattern 253 are dropped.
  if (rowsPerBeat <= 0 || !ReadSMF(data, size, file)) return false;
  TMIDIConverter(song, std::move(file), rowsPerBeat).Run();
  return true;
}
