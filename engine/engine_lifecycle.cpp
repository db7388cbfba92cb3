/*
 * Creates, resets and destroys a song record held in guest memory. EngineCreate zeroes the record,
 * fills in song and channel defaults and derives the rate-dependent tables. It then resets the
 * player and starts the job threads; EngineDestroy stops the threads, releases code and zeroes the
 * record. ResetPlayer rebuilds all channel state from the header: it sorts pattern channels by
 * output mapping and makes each later channel a copy of its master.
 */
#include "engine/engine_lifecycle.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/code_bridge.h"
#include "engine/engine_memory.h"
#include "engine/job_threads.h"
#include "engine/sinc_table.h"

PJovraTrackerInstance AllocateJovraTrackerInstance() {
  return static_cast<PJovraTrackerInstance>(EngineAllocate(sizeof(TJovraTrackerInstance), 64));
}

void FreeJovraTrackerInstance(PJovraTrackerInstance instance) { EngineRelease(instance); }

void EngineCreate(PJovraTrackerInstance instance, int32_t sampleRate) {
  InitSincTable();
  std::memset(static_cast<void*>(instance), 0, sizeof(TJovraTrackerInstance));
  // Every order slot reads as the end marker. Together with OrderCount 1 and Orders[0] = 0 below,
  // a new song plays pattern 0 once.
  std::memset(instance->Orders, JovraOrderEnd, sizeof(instance->Orders));
  CreateGlobalCodeUnit(instance);
  instance->RowHighlightMinor = 4;
  instance->RowHighlightMajor = 16;
  TJovraTrackerHeader& header = instance->Header;
  header.InitialSpeed = 6;
  header.InitialTempo = 125;
  header.GlobalVolume = 128;
  header.MasterVolume = 0xB0;
  header.DefaultPanning = 0xFC;
  instance->ExtendedFormat = true;
  instance->SampleRate = sampleRate;
  instance->InvSampleRate = 1.0 / sampleRate;
  // Per-frame decay factor with a time constant of 0.002825 s, about 135.6 frames at 48000 Hz.
  instance->DeclickDecay = static_cast<float>(std::exp(-1.0 / (sampleRate * 0.002825)));
  for (int i = 0; i < 16; ++i) {
    // Entry 0 is 1, and each further entry is the previous one times the same ratio;
    // PitchDownTable holds the reciprocals.
    instance->PitchUpTable[i] = std::exp(i * 0.0577622650466621);
  }
  for (int i = 0; i < 195; ++i) {
    instance->PitchDownTable[i] = std::exp(-i * 0.0577622650466621);
  }
  for (auto& pattern : instance->Patterns) {
    for (auto& row : pattern) {
      for (auto& cell : row) {
        cell = JovraEmptyNote;
      }
    }
  }
  header.OrderCount = 1;
  instance->Orders[0] = 0;
  for (int i = 0; i < JovraPatternChannels; ++i) {
    // Even channels take the left outputs 0..7, odd channels the right ones.
    header.ChannelSettings[i] = static_cast<uint8_t>(i >= 16 ? i : (i & 1) * 8 + (i >> 1));
    instance->ChannelPannings[i] = 0xA7;
  }
  for (int i = 0; i < JovraChannelCount; ++i) {
    instance->ChannelOrder[i] = i;
  }
  for (int i = 0; i < JovraPatternChannels; ++i) {
    instance->ChannelsBuffers[i] = EngineGuestAddress(instance->Channels[i].Buffer);
  }
  // ResetPlayer reads the header defaults set above, and the job threads start only after the
  // player state exists.
  ResetPlayer(instance);
  StartJobThreads(instance);
}

void EngineDestroy(PJovraTrackerInstance instance) {
  StopJobThreads(instance);
  ReleaseAllCode(instance);
  std::memset(static_cast<void*>(instance), 0, sizeof(TJovraTrackerInstance));
}

void ApplyChannelSettings(PJovraTrackerInstance instance, PJovraTrackerChannel channel) {
  const int i = channel->Index;
  const bool defaultsValid = instance->Header.DefaultPanning == 0xFC;
  // Bit 0x80 of the channel setting disables the channel. The 0x40 mute bit of the pan byte counts
  // only when DefaultPanning is 0xFC.
  channel->Enabled = (instance->Header.ChannelSettings[i] & 0x80) == 0;
  channel->Muted = defaultsValid && (instance->ChannelPannings[i] & 0x40) != 0;
}

// With DefaultPanning 0xFC, pan bit 0x80 gives 128, so the 0xA7 set in EngineCreate yields 128.
// Pan bit 0x20 scales the low nibble to 0..256, so 7 gives (1792 + 8) / 15 = 120. Otherwise
// settings 0..7 give 64, 8..15 give 192 and the rest 128.
static int32_t DefaultPanningOf(PJovraTrackerInstance instance, int i) {
  const uint8_t pan = instance->ChannelPannings[i];
  if (instance->Header.DefaultPanning == 0xFC) {
    if (pan & 0x80) {
      return 128;
    }
    if (pan & 0x20) {
      return ((pan & 15) * 256 + 8) / 15;
    }
  }
  const int setting = instance->Header.ChannelSettings[i] & 0x7F;
  return setting <= 7 ? 64 : setting <= 15 ? 192 : 128;
}

void ResetPlayer(PJovraTrackerInstance instance) {
  std::memset(instance->ValueMemory, 0, sizeof(instance->ValueMemory));
  for (int i = 0; i < JovraPatternChannels; ++i) {
    TJovraTrackerChannel& channel = instance->Channels[i];
    // Zeroing wipes the links, so Instance, ValueMemory and Index are set again right after.
    std::memset(static_cast<void*>(&channel), 0, sizeof(channel));
    channel.Instance = instance;
    channel.ValueMemory = instance->ChannelValueMemories[i];
    channel.Index = i;
    channel.Note = JovraNoteNone;
    channel.ChannelVolume = 64;
    channel.CurrentNote = JovraEmptyNote;
    ApplyChannelSettings(instance, &channel);
    channel.Panning = DefaultPanningOf(instance, i);
    instance->ChannelOrder[i] = i;
  }
  // Stable gnome sort by output mapping: equal keys keep channel order.
  auto key = [instance](int position) { return instance->Header.ChannelSettings[instance->ChannelOrder[position]] & 0x1F; };
  // With the default settings the order becomes 0, 2, ..., 14, 1, 3, ..., 15, 16, ..., 31. After a
  // swap at position 0 the loop steps forward, not back.
  for (int position = 0; position + 1 < JovraPatternChannels;) {
    if (key(position + 1) < key(position)) {
      std::swap(instance->ChannelOrder[position], instance->ChannelOrder[position + 1]);
      position = position > 0 ? position - 1 : position + 1;
    } else {
      ++position;
    }
  }
  for (int i = JovraPatternChannels; i < JovraChannelCount; ++i) {
    TJovraTrackerChannel& channel = instance->Channels[i];
    // The copy also takes the master's pointers and index, so those are overwritten below. These
    // channels keep identity order.
    std::memcpy(static_cast<void*>(&channel), &instance->Channels[i - JovraPatternChannels], sizeof(channel));
    channel.Instance = instance;
    channel.MasterChannel = &instance->Channels[i - JovraPatternChannels];
    channel.ValueMemory = instance->ChannelValueMemories[i];
    channel.Index = i;
    instance->ChannelOrder[i] = i;
  }
  const TJovraTrackerHeader& header = instance->Header;
  // A speed of 0 falls back to 6, and a tempo below 33 falls back to 125.
  instance->Speed = header.InitialSpeed != 0 ? header.InitialSpeed : 6;
  instance->Tempo = header.InitialTempo >= 33 ? header.InitialTempo : 125;
  instance->CurrentGlobalVolume = header.GlobalVolume;
  instance->PeriodToStep = 14317456.0 / instance->SampleRate;
  UpdateSamplesPerTick(instance);
  instance->NextRow = 0;
  instance->NextOrder = 0;
  instance->OrderJumpRequest = -1;
  instance->RowJumpRequest = -1;
  instance->SamplePosition = 0;
  instance->CurrentRow = 0;
  instance->CurrentOrder = 255;
  instance->CurrentPattern = 255;
  instance->Tick = 0x3FFFFFFF;
  instance->RowTickCounter = 0x3FFFFFFF;
  instance->ExtraTicks = 0;
  instance->PatternDelayRows = 0;
  instance->PatternDelay = 0;
  instance->TickWrapped = false;
  instance->NewRow = false;
  instance->FirstTick = true;
  instance->SongEnded = false;
  instance->LoopPattern = false;
  instance->LoopCount = -1;
  std::memset(instance->OrderVisits, 0, sizeof(instance->OrderVisits));
  std::memset(instance->RowVisits, 0, sizeof(instance->RowVisits));
  instance->PatternLoopRow = 0;
  instance->PatternLoopCounter = 0;
  std::memset(instance->ChannelData, 0, sizeof(instance->ChannelData));
  ResetAllCode(instance);
}

void UpdateSamplesPerTick(PJovraTrackerInstance instance) {
  if (instance->Tempo < 32) {
    instance->Tempo = 32;
  }
  // At 44100 Hz and tempo 125 this is 28224000 / 32000 = 882 frames. The 64-bit product keeps high
  // sample rates from overflowing.
  const int64_t frames = (int64_t(instance->SampleRate) * 640) / (instance->Tempo * 256);
  // At least one frame, or the render loop would never move on.
  instance->SamplesPerTick = static_cast<int32_t>(std::max<int64_t>(frames, 1));
}
