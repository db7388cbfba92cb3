/*
 * Packs arguments for each entry point into a uint32_t array in guest order and passes it to
 * CallCodeEntry with the matching symbol id. Per-channel calls use the channel index as both the
 * slot and the stub channel. Global and sample calls pass slot -1, which selects the unit's last
 * slot. Pointers become guest addresses and floats travel as their bit patterns, so every argument
 * fits a 32-bit stack word.
 */
#include "engine/code_calls.h"

#include <cstring>

#include "engine/code_runtime.h"
#include "engine/code_runtime_symbols.h"
#include "engine/guest/arena.h"
#include "engine/song_record.h"

namespace {

// An index outside 0..JovraChannelCount-1 yields nullptr. The per-channel calls then return false
// or 0 before touching a slot.
TJovraTrackerChannel* ChannelOf(TJovraTrackerInstance* engine, int channelIndex) {
  return engine != nullptr && channelIndex >= 0 && channelIndex < JovraChannelCount ? &engine->Channels[channelIndex]
                                                                                     : nullptr;
}

uint32_t FloatBits(float value) {
  uint32_t bits;
  // memcpy reinterprets the float without aliasing trouble. For example, 1.0f becomes 0x3F800000,
  // which the guest reads back as a float.
  std::memcpy(&bits, &value, 4);
  return bits;
}

}  // namespace

bool CallInstanceNoteOn(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int channelIndex, uint32_t note,
                        uint32_t velocity) {
  TJovraTrackerChannel* channel = ChannelOf(engine, channelIndex);
  if (channel == nullptr) return false;
  // The code receives note first, then velocity.
  const uint32_t arguments[] = {note, velocity};
  return CallCodeEntry(engine, codeData, CodeSymbolInstanceNoteOn, channelIndex, channel, arguments, 2);
}

bool CallInstanceNoteOff(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int channelIndex) {
  TJovraTrackerChannel* channel = ChannelOf(engine, channelIndex);
  if (channel == nullptr) return false;
  return CallCodeEntry(engine, codeData, CodeSymbolInstanceNoteOff, channelIndex, channel, nullptr, 0);
}

int32_t CallInstanceProcess(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int channelIndex,
                            float* outputBuffer, int32_t toDoCount, float phaseStep) {
  TJovraTrackerChannel* channel = ChannelOf(engine, channelIndex);
  if (channel == nullptr) return 0;
  // The arguments go in the order buffer address, frame count, phase step. The step is passed as
  // raw bits so that no integer conversion changes it.
  const uint32_t arguments[] = {GuestAddress(outputBuffer), static_cast<uint32_t>(toDoCount), FloatBits(phaseStep)};
  uint32_t result = 0;
  // A failed call returns 0, which callers read the same way as a voice that has ended.
  if (!CallCodeEntry(engine, codeData, CodeSymbolInstanceProcess, channelIndex, channel, arguments, 3, &result)) {
    return 0;
  }
  return static_cast<int32_t>(result);
}

bool CallGlobalProcess(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, float* buffer,
                       uint32_t channelsBuffersAddress, int32_t toDoCount) {
  const uint32_t arguments[] = {GuestAddress(buffer), channelsBuffersAddress, static_cast<uint32_t>(toDoCount)};
  // Slot -1 runs in the last slot, with no channel in the stub.
  return CallCodeEntry(engine, codeData, CodeSymbolProcess, -1, nullptr, arguments, 3);
}

bool CallGlobalProcessPatternNote(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, int pattern, int row,
                                  int tick, int channel, const TJovraTrackerPatternNote& cell) {
  // The code receives nine words: position (pattern, row, tick, channel) followed by the cell's
  // note, instrument, volume, effect and effect parameter.
  const uint32_t arguments[] = {static_cast<uint32_t>(pattern), static_cast<uint32_t>(row),
                                static_cast<uint32_t>(tick),    static_cast<uint32_t>(channel),
                                cell.Note,                      cell.Instrument,
                                cell.Volume,                    cell.Effect,
                                cell.EffectParameter};
  // This runs in the last slot like other global calls. The channel only fills the stub, and an
  // out-of-range channel gives a null channel pointer rather than refusing the call.
  return CallCodeEntry(engine, codeData, CodeSymbolProcessPatternNote, -1, ChannelOf(engine, channel), arguments, 9);
}

int32_t CallSampleProcess(TJovraTrackerInstance* engine, TJovraTrackerCodeData* codeData, float* outputBuffer) {
  const uint32_t argument = GuestAddress(outputBuffer);
  uint32_t result = 0;
  // The code's EAX is the frame count, so a failed call and a count of zero look the same.
  if (!CallCodeEntry(engine, codeData, CodeSymbolSampleProcess, -1, nullptr, &argument, 1, &result)) return 0;
  return static_cast<int32_t>(result);
}
