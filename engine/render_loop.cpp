/*
 * Turns an instance into interleaved stereo output one chunk at a time. RenderAudio zeroes the
 * output and runs ProcessTick whenever the tick countdown reaches zero. It records a snapshot at
 * each chunk start and mixes chunks that never cross a tick boundary. Each chunk renders every
 * channel into its own buffer, folds background channels into their masters, and sums the audible
 * pattern channels or lets global code mix them. It then feeds the scopes and applies global gain
 * and, when selected, mono; the snapshot ring and scope buffers are file-level globals.
 */
#include "engine/render_loop.h"

#include <algorithm>
#include <cstring>

#include "engine/channel_rendering.h"
#include "engine/code_bridge.h"
#include "engine/engine_memory.h"
#include "engine/numeric_helpers.h"
#include "engine/sequencer.h"

TEngineSnapshot EngineSnapshotRing[EngineSnapshotCapacity];
int32_t EngineSnapshotCount = 0;
float ChannelScopeBuffers[JovraPatternChannels][ChannelScopeLength];
int32_t ChannelScopePositions[JovraPatternChannels];

namespace {

bool Audible(const TJovraTrackerChannel& channel) { return channel.Enabled && !channel.Muted; }

void TakeSnapshot(PJovraTrackerInstance instance, int32_t offset) {
  // The caller checks the capacity before each call.
  TEngineSnapshot& entry = EngineSnapshotRing[EngineSnapshotCount++];
  entry.FrameOffset = offset;
  entry.Order = instance->CurrentOrder;
  entry.Row = instance->CurrentRow;
  entry.Tick = instance->Tick;
  for (int i = 0; i < JovraPatternChannels; ++i) {
    const TJovraTrackerChannel& channel = instance->Channels[i];
    if (Audible(channel) && channel.Active) {
      entry.Channels[i].ChannelInstrument = static_cast<int32_t>(channel.InstrumentNumber);
      if (channel.InstrumentNumber != 0) {
        entry.Channels[i].ChannelPosition = channel.Position.Hi;
      }
    } else {
      entry.Channels[i].ChannelInstrument = 0;
    }
  }
}

void WriteScopes(PJovraTrackerInstance instance, int32_t chunk) {
  for (int i = 0; i < JovraPatternChannels; ++i) {
    const TJovraTrackerChannel& channel = instance->Channels[i];
    const bool audible = Audible(channel);
    // ChannelScopeLength is a power of two, so the mask wraps the position; silent channels write
    // zeros, so every scope advances by the same count.
    int32_t position = ChannelScopePositions[i] & (ChannelScopeLength - 1);
    for (int32_t f = 0; f < chunk; ++f) {
      // Each scope sample is the channel's left plus right for that frame.
      ChannelScopeBuffers[i][position] = audible ? channel.Buffer[2 * f] + channel.Buffer[2 * f + 1] : 0.0f;
      position = (position + 1) & (ChannelScopeLength - 1);
    }
    ChannelScopePositions[i] = position;
  }
}

void ApplyGlobalGain(PJovraTrackerInstance instance, float* out, int32_t chunk) {
  // Nothing to do at unity gain with no ramp running.
  if (instance->GlobalGainRampFrames <= 0 && instance->GlobalGain == 1.0f) {
    return;
  }
  float gain = instance->GlobalGain;
  int32_t ramp = instance->GlobalGainRampFrames;
  // Each frame uses the gain from before the step. A 4-frame ramp from 1 with step -0.25 and
  // target 0 scales the frames by 1, 0.75, 0.5 and 0.25 and leaves the gain at 0.
  for (int32_t f = 0; f < chunk; ++f) {
    out[2 * f] *= gain;
    out[2 * f + 1] *= gain;
    if (ramp > 0) {
      gain += instance->GlobalGainStep;
      // Exactly on target when the ramp ends, so the split into chunks
      // never shows in the output.
      if (--ramp == 0) {
        gain = instance->GlobalGainTarget;
      }
    }
  }
  // With no ramp left the stored gain becomes the target, even if this chunk was scaled by an
  // earlier value.
  if (ramp <= 0) {
    gain = instance->GlobalGainTarget;
    ramp = 0;
  }
  instance->GlobalGain = gain;
  instance->GlobalGainRampFrames = ramp;
}

void MixChunk(PJovraTrackerInstance instance, float* out, int32_t chunk) {
  // Every channel, background twins included, is first rendered into its own Buffer.
  for (TJovraTrackerChannel& channel : instance->Channels) {
    RenderChannel(instance, &channel, chunk);
  }
  // Twins past the pattern channels add into their master's buffer, so a fading old note is heard,
  // scoped and summed through the channel that started the new note; this has to follow the
  // rendering of both.
  for (int i = JovraPatternChannels; i < JovraChannelCount; ++i) {
    TJovraTrackerChannel& channel = instance->Channels[i];
    if (channel.MasterChannel != nullptr && channel.MasterChannel->Enabled) {
      AddBuffer(channel.Buffer, channel.MasterChannel->Buffer, chunk);
    }
  }
  bool mixedByCode = false;
  if (instance->ExtendedFormat && GlobalCodeHasProcess(instance)) {
    // The global code mixes the channels itself, into memory it can reach.
    // Code that fails is switched off, and the channels are summed as usual.
    FillBuffer(instance->MixBuffer, 0.0f, chunk * 2);
    mixedByCode = CodeGlobalProcess(instance, instance->MixBuffer, chunk);
    if (mixedByCode) {
      std::memcpy(out, instance->MixBuffer, sizeof(float) * 2 * size_t(chunk));
    }
  }
  // out already holds zeros from RenderAudio, so the audible channels are simply added into it.
  if (!mixedByCode) {
    for (int i = 0; i < JovraPatternChannels; ++i) {
      if (Audible(instance->Channels[i])) {
        AddBuffer(instance->Channels[i].Buffer, out, chunk);
      }
    }
  }
  // The scopes read the channel buffers, so global gain and mono do not show in them.
  WriteScopes(instance, chunk);
  ApplyGlobalGain(instance, out, chunk);
  // When bit 0x80 of MasterVolume is clear, each frame is replaced by the average of its two
  // sides.
  if ((instance->Header.MasterVolume & 0x80) == 0) {
    for (int32_t f = 0; f < chunk; ++f) {
      const float mono = (out[2 * f] + out[2 * f + 1]) * 0.5f;
      out[2 * f] = out[2 * f + 1] = mono;
    }
  }
}

}  // namespace

void RenderAudio(PJovraTrackerInstance instance, float* buffer, int32_t frames) {
  // The SSE control state belongs to the calling thread, so it is set on every call; the x87 scope
  // covers the whole call, including any compiled code it reaches.
  SetDenormalMode();
  TX87ControlScope x87;
  // Compiled code gets the guest addresses of the audible channels' buffers and 0 for the rest.
  for (int i = 0; i < JovraPatternChannels; ++i) {
    instance->ChannelsBuffers[i] =
        Audible(instance->Channels[i]) ? EngineGuestAddress(instance->Channels[i].Buffer) : 0;
  }
  // A negative frame count renders nothing; the output is zeroed because chunks are added into it.
  frames = std::max(frames, 0);
  FillBuffer(buffer, 0.0f, frames * 2);
  EngineSnapshotCount = 0;
  int32_t offset = 0;
  while (offset < frames) {
    if (instance->SamplesToNextTick <= 0) {
      ProcessTick(instance);
      instance->SamplesToNextTick = instance->SamplesPerTick;
    }
    if (EngineSnapshotCount < EngineSnapshotCapacity) {
      TakeSnapshot(instance, offset);
    }
    // Chunks stop at the next tick and at JovraBufferFrames. With 500 frames, 100 frames left in
    // the tick and 441 per tick, and JovraBufferFrames no smaller, this gives a 100-frame chunk,
    // then ProcessTick, then a 400-frame chunk.
    const int32_t chunk = std::min({frames - offset, instance->SamplesToNextTick, JovraBufferFrames});
    MixChunk(instance, buffer + 2 * size_t(offset), chunk);
    instance->SamplePosition += chunk;
    instance->SamplesToNextTick -= chunk;
    offset += chunk;
  }
}

int32_t RenderBlock(PJovraTrackerInstance instance, float* buffer, int32_t maxFrames, bool ignoreSongEnd) {
  // A due tick is processed here and the countdown reset, so the RenderAudio call below finds the
  // countdown positive and does not process that tick again.
  int32_t frames = instance->SamplesToNextTick;
  if (frames <= 0) {
    ProcessTick(instance);
    instance->SamplesToNextTick = instance->SamplesPerTick;
    frames = instance->SamplesPerTick;
  }
  frames = std::min(frames, maxFrames);
  // The end check follows the tick, so the tick that ends the song still runs, but nothing is
  // rendered for it.
  if (!ignoreSongEnd && instance->SongEnded) {
    return 0;
  }
  RenderAudio(instance, buffer, frames);
  return frames;
}
