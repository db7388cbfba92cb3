/*
 * Carries out one tick of the song for every channel: it reads a new row's cells, turns each
 * effect into requests for this tick, starts notes, and converts period, volume and panning into
 * the step and gain ramps the mixer uses. ProcessRow visits the channels in ChannelOrder. For a
 * channel without a master it reads the cell on a new row, runs ApplyEffect into a fresh
 * TTickValues and calls StartNote on the note-delay tick. ProcessChannelTick then finishes every
 * enabled channel. A replaced note moves into a background twin channel JovraPatternChannels
 * places higher, and row-level effects write shared instance state such as NextOrder, NextRow,
 * Speed, Tempo and the pattern loop and delay counters.
 */
#include "engine/row_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/code_bridge.h"
#include "engine/effect_tables.h"
#include "engine/engine_lifecycle.h"
#include "engine/sinc_table.h"

namespace {

// Effect numbers start at 1; 0 and unknown numbers reach the default case, where only 128..228 do
// anything.
enum TEffect : uint8_t {
  EffectSetSpeed = 1,
  EffectPositionJump,
  EffectPatternBreak,
  EffectVolumeSlide,
  EffectPortamentoDown,
  EffectPortamentoUp,
  EffectTonePortamento,
  EffectVibrato,
  EffectTremor,
  EffectArpeggio,
  EffectVibratoVolumeSlide,
  EffectTonePortamentoVolumeSlide,
  EffectChannelVolume,
  EffectChannelVolumeSlide,
  EffectSampleOffset,
  EffectUnusedP,
  EffectRetrigger,
  EffectTremolo,
  EffectSpecial,
  EffectTempo,
  EffectFineVibrato,
  EffectGlobalVolume,
  EffectGlobalVolumeSlide,
  EffectSetPanning,
};

constexpr uint8_t ValueCommandFirst = 128;
constexpr uint8_t ValueCommandLast = 228;
// A tick number no counter reaches, used for "no cut" and for twins that must never start a note.
constexpr int32_t NoTick = 0x7FFFFFFF;
// Periods of a note never go below this, so that the step stays positive and
// finite whatever the C4 speed, portamento or vibrato depth.
constexpr double MinimumPeriod = 1.0;

// What the cell's effect asks for on this tick; rebuilt on every tick.
struct TTickValues {
  uint32_t volumeSlide = 0;
  uint32_t channelVolumeSlide = 0;
  uint32_t globalVolumeSlide = 0;
  uint32_t portamento = 0;
  bool portamentoDown = false;  // E: the period grows
  bool hasPortamento = false;
  bool tonePortamento = false;  // G or L in the cell
  bool applyTonePortamento = false;  // on this tick
  bool vibrato = false;
  bool fineVibrato = false;
  bool tremolo = false;
  uint32_t tremoloParameter = 0;
  uint32_t retrigger = 0;
  uint32_t arpeggio = 0;
  // In frames; StartNote shifts it up 32 bits into the integer part of the position.
  int64_t sampleOffset = 0;
  // -1 leaves the panning alone; otherwise the value is on the 0..256 scale.
  int32_t newPanning = -1;
  // Vibrato offset, added to the period for this tick only.
  double periodDelta = 0.0;
  // Tremolo offset on the 0..64 volume scale, for this tick only.
  double volumeDelta = 0.0;
  // Multiplies frequency and step; set by the arpeggio.
  double pitchFactor = 1.0;
  // 0 silences the channel for this tick (fade-out, cut or tremor off phase); otherwise it stays
  // 1.
  double volumeFactor = 1.0;
  bool noteTriggered = false;
};

// A zero parameter reuses the channel's last nonzero one and is written back into the cell, so
// later ticks of the row see the same value; one memory serves every effect of the channel.
uint32_t GetEffectParameter(PJovraTrackerChannel channel) {
  if (channel->CurrentNote.EffectParameter == 0) {
    channel->CurrentNote.EffectParameter = static_cast<uint8_t>(channel->LastEffectParameter);
  }
  return channel->CurrentNote.EffectParameter;
}

void ResetWavePosition(PJovraTrackerChannel channel) {
  // Bit 64 marks a row without vibrato or tremolo (ProcessRow sets it). The next such effect
  // restarts the wave at 0 unless bit 4 of VibratoWaveform is set, in which case only the mark is
  // dropped; tremolo also goes by the vibrato waveform's bit here.
  if ((channel->VibratoWaveform & 4) == 0 && (channel->WavePosition & 64) != 0) {
    channel->WavePosition = 0;
  } else {
    channel->WavePosition &= 63;
  }
}

void AdvanceWavePosition(PJovraTrackerInstance instance, PJovraTrackerChannel channel, uint32_t speed) {
  // Waveform 3 first adds a random jump of 0..15 taken from RandomSeed; positions wrap at 64, so
  // 60 plus speed 6 gives 2.
  if ((channel->VibratoWaveform & 3) == 3) {
    channel->WavePosition = (channel->WavePosition + ((instance->RandomSeed >> 1) & 15)) & 63;
  }
  channel->WavePosition = (channel->WavePosition + speed) & 63;
}

bool AmigaLimits(PJovraTrackerInstance instance) { return (instance->Header.Flags & 0x10) != 0; }

// With bit 0x10 of the header flags set, periods are held within 453..3424.
double ClampAmiga(PJovraTrackerInstance instance, double period) {
  return AmigaLimits(instance) ? std::clamp(period, 453.0, 3424.0) : period;
}

bool IsCodeInstrument(const TJovraTrackerInstrument* instrument) {
  return instrument != nullptr && instrument->Header.InstrumentType == JovraInstrumentCode;
}

// Cells from loaded files may name instruments past the table: those act as
// no instrument at all.
uint32_t CellInstrument(const TJovraTrackerPatternNote& cell) {
  return cell.Instrument <= JovraInstrumentCount ? cell.Instrument : 0;
}

// The output is added to the declick sums rather than replacing them, so several stops before the
// sums are used all count; it is then cleared so the same value is never carried twice.
void MoveLastOutputToDeclick(PJovraTrackerChannel channel) {
  channel->DeclickLeft += channel->LastOutputLeft;
  channel->DeclickRight += channel->LastOutputRight;
  channel->LastOutputLeft = 0.0f;
  channel->LastOutputRight = 0.0f;
}

void ApplySpecial(PJovraTrackerInstance instance, PJovraTrackerChannel channel, TTickValues& values,
                  uint32_t parameter) {
  const uint32_t y = parameter & 15;
  switch (parameter >> 4) {
    case 0x1:
      channel->Glissando = y != 0;
      break;
    case 0x2:
      // Acts only once a note has set PeriodBase. Dividing by the old base leaves the note's own
      // factor, which the new base then scales, so the note keeps its place relative to the new
      // tuning.
      if (channel->PeriodBase != 0.0) {
        channel->NotePeriod /= channel->PeriodBase;
        channel->PeriodBase = PeriodBaseNumerator / FinetuneC4Speeds[y];
        channel->NotePeriod = std::max(channel->NotePeriod * channel->PeriodBase, MinimumPeriod);
      }
      break;
    case 0x3:
      channel->VibratoWaveform = y;
      break;
    case 0x4:
      channel->TremoloWaveform = y;
      break;
    case 0x6:
      instance->ExtraTicks = static_cast<int32_t>(y);
      break;
    case 0x8:
      // Maps 0..15 onto 0..240: y 0 gives 0, y 8 gives 128 and y 15 gives 240.
      values.newPanning = static_cast<int32_t>((y * 256 + 8) >> 4);
      break;
    case 0xA:
      // Frames added by the next sample offset effect; y 1 adds 65536.
      channel->SampleOffsetHigh = y * 65536;
      break;
    case 0xB:
      // y 0 marks the loop row. The first arrival at the loop end loads the counter and jumps, and
      // later arrivals count down and jump while it stays above 0. With y 2 the loop body plays
      // three times in all, and the counter is 0 again for the next loop.
      if (y == 0) {
        instance->PatternLoopRow = instance->CurrentRow;
      } else if (instance->PatternLoopCounter == 0) {
        instance->PatternLoopCounter = static_cast<int32_t>(y);
        instance->NextRow = instance->PatternLoopRow;
      } else if (--instance->PatternLoopCounter > 0) {
        instance->NextRow = instance->PatternLoopRow;
      }
      break;
    case 0xC:
      channel->NoteCutTick = static_cast<int32_t>(y);
      break;
    case 0xD:
      channel->NoteDelayTick = static_cast<int32_t>(y);
      break;
    case 0xE:
      // Both delay counters are loaded with y + 1; a delay that is already running is not
      // restarted.
      if (instance->PatternDelayRows == 0 && y != 0) {
        instance->PatternDelayRows = static_cast<int32_t>(y + 1);
        instance->PatternDelay = static_cast<int32_t>(y + 1);
      }
      break;
    default:
      break;
  }
}

void ApplyEffect(PJovraTrackerInstance instance, PJovraTrackerChannel channel, int c, TTickValues& values) {
  const bool newRow = instance->NewRow;
  const uint8_t effect = channel->CurrentNote.Effect;
  const uint32_t parameter = channel->CurrentNote.EffectParameter;
  switch (effect) {
    case EffectSetSpeed:
      // A speed of 0 is ignored.
      if (newRow && parameter != 0) {
        instance->Speed = static_cast<int32_t>(parameter);
      }
      break;
    case EffectPositionJump:
      if (newRow) {
        // In pattern-loop mode the jump only restarts the current pattern at row 0.
        if (!instance->LoopPattern) {
          instance->NextOrder = static_cast<int32_t>(parameter);
        }
        instance->NextRow = 0;
      }
      break;
    case EffectPatternBreak:
      if (newRow) {
        // The parameter is read as two decimal digits, so 0x32 goes to row 32 of the next order; a
        // nibble above 9 or a row of 64 or more drops the break.
        const uint32_t x = parameter >> 4, y = parameter & 15;
        if (x <= 9 && y <= 9 && x * 10 + y < 64) {
          if (!instance->LoopPattern) {
            instance->NextOrder = instance->CurrentOrder + 1;
          }
          instance->NextRow = static_cast<int32_t>(x * 10 + y);
        }
      }
      break;
    case EffectVolumeSlide:
      values.volumeSlide = GetEffectParameter(channel);
      break;
    case EffectPortamentoDown:
    case EffectPortamentoUp:
      // Only a playing channel slides; portamento down makes the period grow.
      if (channel->Active) {
        values.portamento = GetEffectParameter(channel);
        values.portamentoDown = effect == EffectPortamentoDown;
        values.hasPortamento = true;
      }
      break;
    case EffectTonePortamento:
      // A zero parameter keeps the speed from earlier rows; this form slides on every tick of the
      // row, the first included.
      if (parameter != 0) {
        channel->PortamentoSpeed = parameter;
      }
      values.tonePortamento = true;
      values.applyTonePortamento = true;
      break;
    case EffectVibrato:
    case EffectFineVibrato:
      // Speed and depth nibbles are stored separately, so a zero nibble keeps the earlier value.
      if ((parameter & 15) != 0) {
        channel->VibratoParameter = (channel->VibratoParameter & 0xF0) | (parameter & 15);
      }
      if ((parameter >> 4) != 0) {
        channel->VibratoParameter = (channel->VibratoParameter & 0x0F) | (parameter & 0xF0);
      }
      values.vibrato = true;
      values.fineVibrato = effect == EffectFineVibrato;
      break;
    case EffectTremor: {
      const uint32_t value = GetEffectParameter(channel);
      if (value != 0) {
        channel->TremorParameter = value;
      }
      // Bit 0x80 arms the tremor for this row; ProcessRow clears it on each new row.
      channel->TremorState |= 0x80;
      break;
    }
    case EffectArpeggio:
      values.arpeggio = GetEffectParameter(channel);
      break;
    case EffectVibratoVolumeSlide:
      values.vibrato = true;
      // Vibrato runs on every tick, but the volume slide only after the row's first tick.
      if (!newRow) {
        values.volumeSlide = GetEffectParameter(channel);
      }
      break;
    case EffectTonePortamentoVolumeSlide:
      values.tonePortamento = true;
      // The slide and the volume slide act only after the row's first tick, yet the cell still
      // counts as tone portamento for StartNote, so the note is not retriggered.
      if (!newRow) {
        values.applyTonePortamento = true;
        values.volumeSlide = GetEffectParameter(channel);
      }
      break;
    case EffectChannelVolume:
      if (newRow && parameter <= 64) {
        channel->ChannelVolume = static_cast<int32_t>(parameter);
      }
      break;
    case EffectChannelVolumeSlide:
      values.channelVolumeSlide = GetEffectParameter(channel);
      break;
    case EffectSampleOffset:
      // Parameter 0x10 with SampleOffsetHigh 65536 gives 4096 + 65536 = 69632 frames.
      values.sampleOffset = int64_t(parameter) * 256 + channel->SampleOffsetHigh;
      break;
    case EffectRetrigger:
      values.retrigger = GetEffectParameter(channel);
      break;
    case EffectTremolo: {
      uint32_t value = GetEffectParameter(channel);
      // A zero speed nibble takes the high nibble of the last parameter, and the combined value is
      // stored back as both the memory and the cell's parameter.
      if ((value >> 4) == 0) {
        value |= channel->LastEffectParameter & 0xF0;
      }
      channel->LastEffectParameter = value;
      channel->CurrentNote.EffectParameter = static_cast<uint8_t>(value);
      values.tremolo = true;
      values.tremoloParameter = value;
      break;
    }
    case EffectSpecial: {
      const uint32_t value = GetEffectParameter(channel);
      if (newRow) {
        ApplySpecial(instance, channel, values, value);
      }
      break;
    }
    case EffectTempo:
      if (newRow) {
        // Values of 33 and above set the tempo and recompute the tick length; smaller values only
        // fill each zero nibble from the parameter memory here.
        if (parameter >= 33) {
          instance->Tempo = static_cast<int32_t>(parameter);
          UpdateSamplesPerTick(instance);
        } else {
          uint32_t value = GetEffectParameter(channel);
          if ((value & 0xF0) == 0) {
            value |= channel->LastEffectParameter & 0xF0;
          }
          if ((value & 0x0F) == 0) {
            value |= channel->LastEffectParameter & 0x0F;
          }
          channel->LastEffectParameter = value;
          channel->CurrentNote.EffectParameter = static_cast<uint8_t>(value);
        }
      }
      break;
    case EffectGlobalVolume:
      if (newRow && parameter <= 128) {
        instance->CurrentGlobalVolume = parameter;
      }
      break;
    case EffectGlobalVolumeSlide:
      values.globalVolumeSlide = GetEffectParameter(channel);
      break;
    case EffectSetPanning:
      if (newRow && parameter <= 128) {
        // 0..128 is doubled onto the 0..256 panning scale.
        values.newPanning = static_cast<int32_t>(parameter * 2);
      }
      break;
    default:
      // Effects 128..228 store the parameter: the first JovraValueBytes indices go into instance
      // memory and the rest into the channel's own memory, which exists only for pattern channels.
      if (newRow && effect >= ValueCommandFirst && effect <= ValueCommandLast) {
        const int index = effect - ValueCommandFirst;
        if (index < JovraValueBytes) {
          instance->ValueMemory[index] = static_cast<uint8_t>(parameter);
        } else if (c < JovraPatternChannels) {
          instance->ChannelValueMemories[c][index - JovraValueBytes] = static_cast<uint8_t>(parameter);
        }
      }
      break;
  }
}

// The old note moves to the background twin, where it is cut at once and
// fades out over half a tick while this channel starts the new note.
void HandOverToBackground(PJovraTrackerInstance instance, PJovraTrackerChannel channel, int c) {
  TJovraTrackerInstrument* old = channel->Instrument;
  TJovraTrackerChannel* twin = &instance->Channels[c + JovraPatternChannels];
  // A compiled instrument gets note-off for the old note, and its per-channel state is copied to
  // the twin's slot.
  if (IsCodeInstrument(old)) {
    CodeNoteOff(instance, old, channel);
    CodeCopyInstanceSlot(old, c, c + JovraPatternChannels);
  }
  std::memcpy(instance->ChannelValueMemories[c + JovraPatternChannels], instance->ChannelValueMemories[c],
              JovraValueBytes);
  // The twin starts as a full copy of the channel. It then gets its own index and value memory, is
  // barred from starting notes, is cut at the current row tick, and loses the effect so nothing
  // the old cell did carries on.
  std::memcpy(static_cast<void*>(twin), channel, sizeof(TJovraTrackerChannel));
  twin->MasterChannel = channel;
  twin->ValueMemory = instance->ChannelValueMemories[c + JovraPatternChannels];
  twin->Index = c + JovraPatternChannels;
  twin->NoteDelayTick = NoTick;
  twin->NoteCutTick = instance->RowTickCounter;
  twin->TremorState &= 0x7F;
  twin->CurrentNote.Effect = 0;
  twin->CurrentNote.EffectParameter = 0;
  twin->LastEffectParameter = 0;
  // The old note's last output now lives in the twin, so the channel's copy is cleared.
  channel->LastOutputLeft = 0.0f;
  channel->LastOutputRight = 0.0f;
}

void StartNote(PJovraTrackerInstance instance, PJovraTrackerChannel channel, int c, TTickValues& values) {
  const TJovraTrackerPatternNote cell = channel->CurrentNote;
  const uint32_t cellInstrument = CellInstrument(cell);
  // A note cut ends the note at this tick through ProcessChannelTick; a note off reaches only
  // compiled instruments.
  if (cell.Note == JovraNoteCut) {
    channel->NoteCutTick = instance->RowTickCounter;
  } else if (cell.Note == JovraNoteOff) {
    if (IsCodeInstrument(channel->Instrument)) {
      CodeNoteOff(instance, channel->Instrument, channel);
    }
  } else if (cell.Note < 194 || cellInstrument != 0) {
    // Tone portamento, and a playing compiled instrument flagged JovraSampleNoFadeOut, skip the
    // hand-over, so the old note carries on under the new settings.
    const bool legato = channel->Active && IsCodeInstrument(channel->Instrument) &&
                        (channel->Instrument->Header.SampleFlags & JovraSampleNoFadeOut) != 0;
    if (!values.tonePortamento && !legato) {
      HandOverToBackground(instance, channel, c);
    }
    const bool hasNote = cell.Note < 194;
    if (hasNote) {
      channel->Note = cell.Note;
    }
    bool changed = hasNote;
    if (cellInstrument != 0) {
      // A new note or a different instrument counts as a change and restarts the sample; an
      // instrument-only cell naming the same instrument resets volume and velocity but keeps the
      // position.
      changed = changed || cellInstrument != channel->InstrumentNumber;
      channel->InstrumentNumber = cellInstrument;
      channel->Instrument = &instance->Instruments[cellInstrument];
      channel->Volume = channel->Instrument->Header.Volume;
      channel->Velocity = 64;
    }
    if (channel->Instrument != nullptr) {
      if (hasNote) {
        // C4Speed 0 falls back to 8363. NotePeriod is the target; Period takes it at once unless
        // tone portamento slides there.
        const uint32_t c4Speed = channel->Instrument->Header.C4Speed != 0 ? channel->Instrument->Header.C4Speed : 8363;
        channel->PeriodBase = PeriodBaseNumerator / c4Speed;
        channel->FrequencyBase = FrequencyBaseNumerator / c4Speed;
        channel->NotePeriod = std::max(
            ClampAmiga(instance, channel->PeriodBase * instance->PitchDownTable[cell.Note]), MinimumPeriod);
      }
      if (!values.tonePortamento) {
        if (legato) {
          channel->LastOutputLeft = 0.0f;
          channel->LastOutputRight = 0.0f;
        }
        values.noteTriggered = true;
        channel->NoteCut = false;
        MoveLastOutputToDeclick(channel);
        channel->FadeOutTicks = 0;
        channel->NoteStarted = true;
        // The position restarts at the sample offset, shifted up 32 bits into its integer part,
        // only on a change or on a stopped channel.
        if (changed || !channel->Active) {
          channel->Position.Value = values.sampleOffset << 32;
        }
        channel->Active = channel->Active || hasNote;
        if (hasNote) {
          channel->Period = channel->NotePeriod;
        }
      }
    } else {
      // With no instrument at all the channel stops.
      channel->Active = false;
    }
  }
  if (cell.Volume != JovraVolumeNone) {
    // For looping compiled instruments the volume column sets the velocity; otherwise it sets the
    // volume.
    if (IsCodeInstrument(channel->Instrument) && (channel->Instrument->Header.SampleFlags & JovraSampleLoop) != 0) {
      channel->Velocity = cell.Volume;
    } else {
      channel->Volume = cell.Volume;
    }
  }
}

void ApplyVolumeSlide(PJovraTrackerInstance instance, PJovraTrackerChannel channel, uint32_t parameter) {
  const uint32_t x = parameter >> 4, y = parameter & 15;
  const bool newRow = instance->NewRow;
  // Normal slides act on the ticks after the first, or on every tick for TrackerVersion up to
  // 0x1300 or with header flag 0x40.
  const bool slideTick = instance->Header.TrackerVersion <= 0x1300 || (instance->Header.Flags & 0x40) != 0 || !newRow;
  double& volume = channel->Volume;
  // 0y, or xy with y 1..14 and x below 15, slides down y; x0 slides up x; Fy and xF are fine
  // slides on the row's first tick; FF adds 15 there; 0F and F0 move by 15 on every tick. Example:
  // 0x05 at speed 6 from 40 gives 40 - 5 × 5 = 15 when the first tick is skipped.
  if (y >= 1 && y <= 14 && x <= 14) {
    if (slideTick) {
      volume -= y;
    }
  } else if (y == 0 && x >= 1 && x <= 14) {
    if (slideTick) {
      volume += x;
    }
  } else if (x == 15 && y >= 1 && y <= 14) {
    if (newRow) {
      volume -= y;
    }
  } else if (y == 15 && x >= 1 && x <= 14) {
    if (newRow) {
      volume += x;
    }
  } else if (parameter == 0xFF) {
    if (newRow) {
      volume += 15;
    }
  } else if (parameter == 0x0F) {
    volume -= 15;
  } else if (parameter == 0xF0) {
    volume += 15;
  }
  volume = std::clamp(volume, 0.0, 64.0);
}

// Channel and global volume slides share their rules; the fine forms act on
// the tick the note starts.
template <typename T>
void ApplyVolumeSlideOf(PJovraTrackerInstance instance, PJovraTrackerChannel channel, uint32_t parameter, T& value,
                        T maximum) {
  // Unlike ApplyVolumeSlide, x 0 (0x0F included) slides down y and y 0 (0xF0 included) slides up x
  // on slide ticks. With both nibbles set, xF and Fy are fine slides applied only on the
  // note-delay tick, and FF adds 15 there.
  const int32_t x = static_cast<int32_t>(parameter >> 4), y = static_cast<int32_t>(parameter & 15);
  // Slide ticks are those from the note-delay tick on, or every tick for TrackerVersion 0x1330 or
  // with header flag 0x40.
  const bool slideTick = instance->Header.TrackerVersion == 0x1330 || (instance->Header.Flags & 0x40) != 0 ||
                         channel->NoteDelayTick <= instance->Tick;
  if (x == 0) {
    if (slideTick) {
      value -= y;
    }
  } else if (y == 0) {
    if (slideTick) {
      value += x;
    }
  } else if (instance->Tick == channel->NoteDelayTick) {
    if (y == 15) {
      value += x;
    } else if (x == 15) {
      value -= y;
    }
  }
  value = std::clamp<T>(value, 0, maximum);
}

void ApplyRetrigger(PJovraTrackerChannel channel, TTickValues& values) {
  // y is the interval, with 0 counting as 1. The counter restarts at 0 on rows without this effect
  // and fires when it is nonzero and a multiple of the interval, so with interval 3 the retrigger
  // falls on the 4th and 7th calls.
  const uint32_t x = values.retrigger >> 4, y = values.retrigger & 15;
  const int32_t interval = y == 0 ? 1 : static_cast<int32_t>(y);
  if (channel->RetriggerCounter != 0 && channel->RetriggerCounter % interval == 0) {
    values.noteTriggered = true;
    channel->Position.Value = 0;
    const TJovraTrackerPatternNote& cell = channel->CurrentNote;
    // The channel plays again unless the cell holds a note of 240 or above with no instrument.
    if (channel->Instrument != nullptr && !(cell.Note >= 240 && CellInstrument(cell) == 0)) {
      channel->Active = true;
    }
    if ((x & 7) != 0) {
      double& volume = channel->Volume;
      // x 1..5 subtracts 1, 2, 4, 8 or 16 and 9..13 adds the same amounts; 6 scales by 10/16, 7 by
      // 1/2, 14 by 3/2 and 15 by 2; x 0 and 8 leave the volume alone.
      switch (x) {
        case 6: volume = volume * 10 / 16; break;
        case 7: volume = volume * 8 / 16; break;
        case 14: volume = volume * 24 / 16; break;
        case 15: volume = volume * 32 / 16; break;
        default:
          if (x >= 1 && x <= 5) {
            volume -= 1 << (x - 1);
          } else if (x >= 9 && x <= 13) {
            volume += 1 << (x - 9);
          }
          break;
      }
      volume = std::clamp(volume, 0.0, 64.0);
    }
  }
  channel->RetriggerCounter += 1;
}

void ApplyPortamento(PJovraTrackerInstance instance, PJovraTrackerChannel channel, const TTickValues& values) {
  const uint32_t p = values.portamento;
  double amount = 0.0;
  // Parameters 0xE0..0xEF move by 4 × y and 0xF0..0xFF by y, only on ticks with TickWrapped set;
  // other parameters move 4 × p on ticks without it, or on every tick at speed 1. For example,
  // 0x12 moves the period by 72.
  if ((p & 0xF0) == 0xE0) {
    amount = instance->TickWrapped ? 4.0 * (p & 15) : 0.0;
  } else if ((p & 0xF0) == 0xF0) {
    amount = instance->TickWrapped ? double(p & 15) : 0.0;
  } else if (!instance->TickWrapped || instance->Speed == 1) {
    amount = 4.0 * p;
  }
  channel->Period += values.portamentoDown ? amount : -amount;
  channel->Period = std::max(channel->Period, MinimumPeriod);
  channel->EffectivePeriod = channel->Period;
}

void ProcessChannelTick(PJovraTrackerInstance instance, PJovraTrackerChannel channel, TTickValues& values) {
  const bool newRow = instance->NewRow;
  // Retrigger runs first so that a retrigger reaches compiled instruments as a note-on on the same
  // tick.
  if (values.retrigger != 0) {
    ApplyRetrigger(channel, values);
  }
  if (values.noteTriggered && CodeHasNoteOn(channel->Instrument)) {
    CodeNoteOn(instance, channel->Instrument, channel, channel->Note, static_cast<uint32_t>(channel->Velocity));
  }
  // A cut sets FadeOutTicks to 1 and the gain ramps to 0 over half a tick. On the next tick the
  // channel is silenced and stopped here, and its last output is carried into the declick sums.
  if (channel->FadeOutTicks > 0) {
    values.volumeFactor = 0.0;
    if (--channel->FadeOutTicks == 0) {
      channel->Active = false;
      channel->Note = JovraNoteNone;
      MoveLastOutputToDeclick(channel);
    }
  }
  if (instance->RowTickCounter == channel->NoteCutTick) {
    channel->FadeOutTicks = 1;
    channel->Volume = 0.0;
    values.volumeFactor = 0.0;
    channel->NoteCut = true;
  }
  if (values.newPanning >= 0) {
    channel->Panning = std::clamp(values.newPanning, 0, 256);
  }
  if (values.arpeggio != 0) {
    // Cycles through the parameter's nibbles, low first: 0x37 gives PitchUpTable[7], then [3],
    // then [0] from the bits above the byte, and repeats.
    values.pitchFactor *= instance->PitchUpTable[(values.arpeggio >> (4 * channel->ArpeggioIndex)) & 15];
    channel->ArpeggioIndex = channel->ArpeggioIndex >= 2 ? 0 : channel->ArpeggioIndex + 1;
  }
  if (values.volumeSlide != 0) {
    ApplyVolumeSlide(instance, channel, values.volumeSlide);
  }
  if (values.applyTonePortamento) {
    // Moves the period by 4 × speed toward the note without passing it; from 500 toward 480 at
    // speed 3 it goes to 488, then 480.
    const double speed = 4.0 * channel->PortamentoSpeed;
    if (channel->Period < channel->NotePeriod) {
      channel->Period = std::min(channel->Period + speed, channel->NotePeriod);
    } else if (channel->Period > channel->NotePeriod) {
      channel->Period = std::max(channel->Period - speed, channel->NotePeriod);
    }
  }
  channel->Period = ClampAmiga(instance, channel->Period);
  channel->EffectivePeriod = channel->Period;
  // Glissando snaps the heard period to the first note, scanning from note 0, whose period is not
  // above the slid one, while Period itself keeps sliding; if no note qualifies, the period is
  // left as it is.
  if (values.applyTonePortamento && channel->Glissando) {
    for (int n = 0; n < 195; ++n) {
      const double period = channel->PeriodBase * instance->PitchDownTable[n];
      if (period <= channel->EffectivePeriod) {
        channel->EffectivePeriod = period;
        break;
      }
    }
  }
  if (values.vibrato) {
    ResetWavePosition(channel);
    // Depth is scaled by 4 for vibrato and by 1 for fine vibrato, then by the waveform entry over
    // 128. The wave moves only after the row's first tick, and vibrato and tremolo share
    // WavePosition.
    const uint32_t depth = (channel->VibratoParameter & 15) * (values.fineVibrato ? 1 : 4);
    values.periodDelta += depth * EffectWaveforms[channel->VibratoWaveform & 3][channel->WavePosition] / 128.0;
    if (!newRow) {
      AdvanceWavePosition(instance, channel, channel->VibratoParameter >> 4);
    }
  }
  if (values.tremolo) {
    ResetWavePosition(channel);
    values.volumeDelta +=
        (values.tremoloParameter & 15) * EffectWaveforms[channel->TremoloWaveform & 3][channel->WavePosition] / 128.0;
    if (!newRow) {
      AdvanceWavePosition(instance, channel, values.tremoloParameter >> 4);
    }
  }
  // Tremor counts down in the low bits while bit 0x40 marks the on phase, and the other nibble is
  // loaded when a phase runs out. With 0x21 the states run C2, C1, C0 (heard), then 81, 80
  // (silent), then C2 again: three ticks on, two off.
  if (channel->TremorState & 0x80) {
    if (channel->TremorState == 0x80) {
      channel->TremorState = (channel->TremorParameter >> 4) | 0xC0;
    } else if (channel->TremorState == 0xC0) {
      channel->TremorState = (channel->TremorParameter & 15) | 0x80;
    } else {
      channel->TremorState -= 1;
    }
    if ((channel->TremorState & 0xC0) == 0x80) {
      values.volumeFactor = 0.0;
    }
  }
  if (values.hasPortamento) {
    ApplyPortamento(instance, channel, values);
  }
  if (values.channelVolumeSlide != 0) {
    ApplyVolumeSlideOf(instance, channel, values.channelVolumeSlide, channel->ChannelVolume, 64);
  }
  if (values.globalVolumeSlide != 0) {
    ApplyVolumeSlideOf(instance, channel, values.globalVolumeSlide, instance->CurrentGlobalVolume, 128.0);
  }

  // Pitch; a channel that never had a note (period 0) stays silent.
  double period = 0.0;
  // Channels with no period yet get no step; otherwise the vibrato offset is added and the result
  // kept within the Amiga range, when that is on, and at or above MinimumPeriod.
  if (channel->EffectivePeriod > 0.0) {
    period = std::max(ClampAmiga(instance, channel->EffectivePeriod + values.periodDelta), MinimumPeriod);
  }
  if (period > 0.0) {
    channel->Frequency = channel->FrequencyBase / period * values.pitchFactor;
    channel->PhaseStep = static_cast<float>(channel->Frequency * instance->InvSampleRate);
    channel->Step = instance->PeriodToStep / period * values.pitchFactor;
    // StepFixed is the step scaled by 2^32, so a step of 0.5 becomes 2147483648; a step that
    // rounds to 0 stops the channel and carries its last output into the declick sums.
    channel->StepFixed = std::llround(channel->Step * 4294967296.0);
  } else {
    channel->Frequency = 0.0;
    channel->PhaseStep = 0.0f;
    channel->Step = 0.0;
    channel->StepFixed = 0;
  }
  if (channel->StepFixed == 0) {
    channel->Active = false;
    MoveLastOutputToDeclick(channel);
  }
  // The resampler table follows the final fixed step, so it is chosen again on every tick.
  channel->ResamplerTable = SelectResamplerTable(channel->StepFixed);

  // Gains.
  double volume = std::clamp((channel->Volume + values.volumeDelta) / 64.0, 0.0, 1.0);
  volume = std::clamp(volume * values.volumeFactor, 0.0, 1.0);
  const double pan = std::clamp(channel->Panning / 256.0, 0.0, 1.0);
  channel->TargetGainLeft = static_cast<float>((1.0 - pan) * volume);
  channel->TargetGainRight = static_cast<float>(pan * volume);
  // A note start carries the old output into declick and sets the gains afresh: from 0, ramped up
  // below, in non-extended songs or with JovraSampleVolumeRamp, and straight to the target
  // otherwise.
  if (channel->NoteStarted) {
    MoveLastOutputToDeclick(channel);
    const bool rampUp = !instance->ExtendedFormat || (channel->Instrument != nullptr &&
                                                      (channel->Instrument->Header.SampleFlags & JovraSampleVolumeRamp));
    if (rampUp) {
      channel->GainLeft = channel->GainRight = 0.0f;
    } else {
      channel->GainLeft = channel->TargetGainLeft;
      channel->GainRight = channel->TargetGainRight;
    }
    channel->GainStepLeft = channel->GainStepRight = 0.0f;
    channel->GainRampFrames = 0;
  }
  if (channel->TargetGainLeft != channel->GainLeft || channel->TargetGainRight != channel->GainRight) {
    // Gain changes ramp over one tick, or over half a tick (at least one frame) after a cut.
    int32_t frames = instance->SamplesPerTick;
    if (channel->NoteCut) {
      frames = std::max(frames / 2, 1);
    }
    channel->GainRampFrames = frames;
    channel->GainStepLeft = (channel->TargetGainLeft - channel->GainLeft) / frames;
    channel->GainStepRight = (channel->TargetGainRight - channel->GainRight) / frames;
  }

  channel->ChannelVolumeTarget = channel->ChannelVolume / 64.0f;
  // Channel volume jumps on the first tick and ramps over a tick after that.
  if (instance->FirstTick) {
    channel->ChannelVolumeGain = channel->ChannelVolumeTarget;
    channel->ChannelVolumeRampFrames = 0;
    channel->ChannelVolumeStep = 0.0f;
  } else if (channel->ChannelVolumeGain != channel->ChannelVolumeTarget) {
    channel->ChannelVolumeRampFrames = instance->SamplesPerTick;
    channel->ChannelVolumeStep =
        (channel->ChannelVolumeTarget - channel->ChannelVolumeGain) / instance->SamplesPerTick;
  }
  channel->NoteStarted = false;
}

}  // namespace

void ProcessRow(PJovraTrackerInstance instance) {
  // Cells come from the pattern only while playing and with a valid pattern index; otherwise only
  // pending notes reach the channels.
  const TJovraTrackerPatternNote(*pattern)[JovraPatternChannels] = nullptr;
  if (instance->Playing && instance->CurrentPattern >= 0 && instance->CurrentPattern < JovraPatternCount) {
    pattern = instance->Patterns[instance->CurrentPattern];
  }
  const bool newRow = instance->NewRow;
  if (newRow) {
    // Every channel, twins included, loses its note delay, its cut and the tremor arm at each new
    // row.
    for (TJovraTrackerChannel& channel : instance->Channels) {
      channel.NoteDelayTick = 0;
      channel.NoteCutTick = NoTick;
      channel.TremorState &= 0x7F;
    }
  }
  for (int position = 0; position < JovraChannelCount; ++position) {
    // ChannelOrder sets the order, which matters when several channels write the same instance
    // state, such as NextRow; a value repeated in ChannelOrder processes that channel twice.
    const int c = instance->ChannelOrder[position] & (JovraChannelCount - 1);
    TJovraTrackerChannel* channel = &instance->Channels[c];
    if (c < JovraPatternChannels) {
      ApplyChannelSettings(instance, channel);
    }
    if (newRow) {
      // Cleared before the enabled check, so disabled channels keep no stale cell.
      channel->CurrentNote = JovraEmptyNote;
    }
    TTickValues values;
    if (!channel->Enabled) {
      continue;
    }
    instance->CurrentChannel = channel;
    // Twins have a master and skip cell reading, effects and note starts; they only go through
    // ProcessChannelTick.
    if (channel->MasterChannel == nullptr) {
      if (newRow) {
        if (pattern != nullptr && c < JovraPatternChannels) {
          // Rows are masked to 0..63.
          channel->CurrentNote = pattern[instance->CurrentRow & 63][c];
        }
        // A pending note replaces the pattern cell and is used only once.
        if (channel->PendingNoteFlag) {
          channel->CurrentNote = channel->PendingNote;
          channel->PendingNoteFlag = false;
        }
        const uint8_t effect = channel->CurrentNote.Effect;
        if (effect != EffectRetrigger) {
          channel->RetriggerCounter = 0;
        }
        if (effect != EffectVibrato && effect != EffectVibratoVolumeSlide && effect != EffectTremolo &&
            effect != EffectFineVibrato) {
          // Marks the wave for a restart at the next vibrato or tremolo, as ResetWavePosition
          // handles.
          channel->WavePosition |= 64;
        }
        if (channel->CurrentNote.EffectParameter != 0) {
          channel->LastEffectParameter = channel->CurrentNote.EffectParameter;
        }
      }
      ApplyEffect(instance, channel, c, values);
      // Global code sees the cell of each channel without a master on every tick, after the
      // effects have resolved the parameter memory.
      if (instance->ExtendedFormat && GlobalCodeHasPatternNote(instance)) {
        CodeGlobalPatternNote(instance, instance->CurrentPattern, instance->CurrentRow, instance->RowTickCounter, c,
                                  channel->CurrentNote);
      }
      // Notes start on the note-delay tick, which is 0 unless a note delay was set this row; only
      // pattern channels start notes.
      if (c < JovraPatternChannels && instance->RowTickCounter == channel->NoteDelayTick) {
        StartNote(instance, channel, c, values);
      }
    }
    ProcessChannelTick(instance, channel, values);
  }
}
