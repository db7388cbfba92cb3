#include "engine/channel_rendering.h"

#include <algorithm>
#include <cmath>

#include "engine/code_bridge.h"
#include "engine/numeric_helpers.h"
#include "engine/sinc_resampler.h"

namespace {

constexpr int64_t OneFrame = int64_t(1) << 32;

// One step of the click-removal decay. Values that fall below any audible
// (or even 24-bit) level become exactly zero instead of decaying on through
// the denormal range.
inline float Decay(float value, float decay) {
  const float next = value * decay;
  return std::fabs(next) < 1e-18f ? 0.0f : next;
}

bool IsSampleInstrument(const TJovraTrackerInstrument* instrument) {
  return instrument->Header.InstrumentType == JovraInstrumentSample ||
         instrument->Header.InstrumentType == JovraInstrumentSynthSample;
}

// The playable range of a prepared sample: the loop (when valid) or the
// whole sample, never past the frames the prepared copy was built from.
struct TSampleRange {
  bool loop;
  int64_t loopStart;
  int64_t end;
};

TSampleRange RangeOf(const TJovraTrackerInstrument* instrument) {
  const TJovraTrackerInstrumentHeader& header = instrument->Header;
  const int64_t length = std::min<int64_t>(std::max(header.Length, 0), instrument->PreparedLength);
  const int64_t loopEnd = std::min<int64_t>(header.LoopEnd, length);
  const int64_t loopStart = std::max<int64_t>(header.LoopStart, 0);
  if ((header.SampleFlags & JovraSampleLoop) != 0 && loopStart < loopEnd) {
    return {true, loopStart, loopEnd};
  }
  return {false, 0, length};
}

// Frames of the stretch before the position reaches the end of the range;
// 0 when the position is outside it. A position past the loop end wraps back
// into the loop by whole loop lengths, however long the step is.
int32_t StretchLength(PJovraTrackerChannel channel, const TSampleRange& range, int32_t remaining) {
  TJovraTrackerInt64& position = channel->Position;
  if (range.loop && position.Hi >= range.end) {
    const int64_t loopLength = range.end - range.loopStart;
    position.Hi = static_cast<int32_t>(range.loopStart + (position.Hi - range.end) % loopLength);
  }
  if (position.Hi < 0 || position.Hi >= range.end) {
    return 0;
  }
  const int64_t step = channel->StepFixed;
  if (position.Value + int64_t(remaining - 1) * step < range.end * OneFrame) {
    return remaining;
  }
  const int64_t frames = (range.end * OneFrame - position.Value - 1) / step + 1;
  return static_cast<int32_t>(std::min<int64_t>(frames, remaining));
}

void RenderLinear(PJovraTrackerChannel channel, const float* left, const float* right, int32_t frames, float* out) {
  int64_t position = channel->Position.Value;
  for (int32_t i = 0; i < frames; ++i) {
    const int64_t h = position >> 32;
    const float f = static_cast<uint32_t>(position) * (1.0f / 4294967296.0f);
    out[2 * i] = left[h] * (1.0f - f) + left[h + 1] * f;
    out[2 * i + 1] = right[h] * (1.0f - f) + right[h + 1] * f;
    position += channel->StepFixed;
  }
  channel->Position.Value = position;
}

void ApplyGains(PJovraTrackerChannel channel, float* buffer, int32_t frames) {
  if (channel->GainRampFrames <= 0 && channel->GainLeft == 1.0f && channel->GainRight == 1.0f) {
    return;
  }
  float gainLeft = channel->GainLeft, gainRight = channel->GainRight;
  int32_t ramp = channel->GainRampFrames;
  for (int32_t i = 0; i < frames; ++i) {
    buffer[2 * i] *= gainLeft;
    buffer[2 * i + 1] *= gainRight;
    if (ramp > 0) {
      gainLeft += channel->GainStepLeft;
      gainRight += channel->GainStepRight;
      // Land exactly on the target the moment the ramp ends, whatever the
      // chunk size, so that output does not depend on how it was split.
      if (--ramp == 0) {
        gainLeft = channel->TargetGainLeft;
        gainRight = channel->TargetGainRight;
      }
    }
  }
  channel->GainRampFrames = ramp;
  channel->GainLeft = gainLeft;
  channel->GainRight = gainRight;
}

void ApplyChannelVolume(PJovraTrackerChannel channel, float* buffer, int32_t frames) {
  if (channel->ChannelVolumeRampFrames <= 0 && channel->ChannelVolumeGain == 1.0f) {
    return;
  }
  float gain = channel->ChannelVolumeGain;
  int32_t ramp = channel->ChannelVolumeRampFrames;
  for (int32_t i = 0; i < frames; ++i) {
    buffer[2 * i] *= gain;
    buffer[2 * i + 1] *= gain;
    if (ramp > 0) {
      gain += channel->ChannelVolumeStep;
      if (--ramp == 0) {
        gain = channel->ChannelVolumeTarget;
      }
    }
  }
  channel->ChannelVolumeRampFrames = ramp;
  channel->ChannelVolumeGain = gain;
}

// Renders the note into Buffer (which holds zeros) and returns the frame at
// which it ended abruptly, or -1 when it sounds on.
int32_t RenderNote(PJovraTrackerInstance instance, PJovraTrackerChannel channel, int32_t frames) {
  TJovraTrackerInstrument* instrument = channel->Instrument;
  const bool isSample = IsSampleInstrument(instrument);
  const bool prepared = instrument->SampleData != nullptr && instrument->PreparedLeft != nullptr &&
                        instrument->PreparedLength > 0;
  const float* left = prepared ? instrument->PreparedLeft + JovraSamplePadding : nullptr;
  const float* right = prepared ? instrument->PreparedRight + JovraSamplePadding : nullptr;
  const bool stereo = (instrument->Header.SampleFlags & JovraSampleStereo) != 0;
  const TSampleRange range = RangeOf(instrument);
  float* write = channel->Buffer;
  int32_t remaining = frames;
  while (remaining > 0) {
    int32_t k = remaining;
    if (channel->StepFixed <= 0) {
      k = 0;
    } else if (isSample) {
      k = instrument->SampleData == nullptr ? 0 : StretchLength(channel, range, remaining);
    }
    if (k <= 0 || (isSample && !prepared)) {
      channel->Active = false;
      return frames - remaining;
    }
    float* render = channel->RenderBuffer;
    if (isSample) {
      if (channel->StepFixed == OneFrame) {
        RenderLinear(channel, left, stereo ? right : left, k, render);
      } else {
        const TSincStretch stretch{left, stereo ? right : nullptr, channel->ResamplerTable,
                                   channel->Position.Value, channel->StepFixed, k, render};
        channel->Position.Value = RenderSincStretch(stretch);
      }
    } else if (instrument->Header.InstrumentType == JovraInstrumentCode && instance->ExtendedFormat &&
               CodeHasProcess(instance, instrument)) {
      if (!CodeInstanceProcess(instance, instrument, channel, render, k, channel->PhaseStep)) {
        channel->StepFixed = 0;
        channel->Active = false;
      }
    } else {
      FillBuffer(render, 0.0f, k * 2);
    }
    ApplyGains(channel, render, k);
    AddBuffer(render, write, k);
    channel->LastOutputLeft = render[2 * k - 2];
    channel->LastOutputRight = render[2 * k - 1];
    write += 2 * k;
    remaining -= k;
    if (!channel->Active) {
      // A code instrument that finished still had this stretch heard; the
      // rest of the chunk carries only its click-removal tail.
      return frames - remaining;
    }
  }
  return -1;
}

}  // namespace

void RenderChannel(PJovraTrackerInstance instance, PJovraTrackerChannel channel, int32_t frames) {
  if (!channel->Enabled) {
    return;
  }
  frames = std::clamp(frames, 0, JovraBufferFrames);
  TX87ControlScope x87;
  instance->CurrentChannel = channel;
  FillBuffer(channel->Buffer, 0.0f, frames * 2);
  int32_t endFrame = -1;
  if (channel->Active && channel->Instrument != nullptr) {
    endFrame = RenderNote(instance, channel, frames);
  }
  // Click removal: the decaying offset of notes that stopped abruptly. A
  // note that ends within this chunk joins the offset at the frame it ends,
  // so the result does not depend on where the chunks are cut.
  float left = channel->DeclickLeft, right = channel->DeclickRight;
  int32_t i = 0;
  if (left == 0.0f && right == 0.0f) {
    i = endFrame < 0 ? frames : endFrame;
  }
  for (; i < frames; ++i) {
    if (i == endFrame) {
      left += channel->LastOutputLeft;
      right += channel->LastOutputRight;
      channel->LastOutputLeft = channel->LastOutputRight = 0.0f;
    }
    left = Decay(left, instance->DeclickDecay);
    right = Decay(right, instance->DeclickDecay);
    channel->Buffer[2 * i] += left;
    channel->Buffer[2 * i + 1] += right;
  }
  if (endFrame == frames) {
    left += channel->LastOutputLeft;
    right += channel->LastOutputRight;
    channel->LastOutputLeft = channel->LastOutputRight = 0.0f;
  }
  channel->DeclickLeft = left;
  channel->DeclickRight = right;
  ApplyChannelVolume(channel, channel->Buffer, frames);
}
