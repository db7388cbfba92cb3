/*
 * Finds, in the ring of rendered blocks, the block that holds the output position now heard, picks
 * the snapshot taken at or before that frame, and copies BufferInfoFrames frames of stereo audio
 * and per-channel scopes from that frame on, following the entries whose output positions continue
 * where the previous one ended.
 */
#include "ui/audible_block.h"

#include <algorithm>
#include <cstring>

const TBufferInfo* FindBufferInfo(const TBufferInfo* ring, int64_t position) {
  // Linear search; empty entries carry OutputPosition -1 and never match.
  for (int i = 0; i < BufferInfoCount; ++i) {
    const TBufferInfo& entry = ring[i];
    if (entry.OutputPosition >= 0 && entry.OutputPosition <= position &&
        position < entry.OutputPosition + entry.FrameCount) {
      return &entry;
    }
  }
  return nullptr;
}

int32_t AudibleSnapshotIndex(const TBufferInfo& entry, int32_t offset) {
  // The clamp keeps the scan inside TickTimeInfos even if the stored count is out of range.
  const int32_t count = std::clamp(entry.TickTimeInfoCount, 0, EngineSnapshotCapacity);
  if (count == 0) {
    return -1;
  }
  // Scans from the newest snapshot: with offsets 0, 512 and 1024 and a frame offset of 700, the
  // result is 1.
  for (int32_t i = count - 1; i >= 0; --i) {
    if (entry.TickTimeInfos[i].FrameOffset <= offset) {
      return i;
    }
  }
  return 0;
}

namespace {

void CopyFrames(const TBufferInfo& source, int32_t from, int32_t count, int32_t to, TBufferInfoBuffer& buffer,
                TChannelOscilBuffers& scopes) {
  std::memcpy(&buffer[to][0], &source.Buffer[from][0], sizeof(float) * 2 * static_cast<size_t>(count));
  for (int c = 0; c < JovraPatternChannels; ++c) {
    std::memcpy(&scopes[c][to], &source.ChannelOscilBuffers[c][from], sizeof(float) * static_cast<size_t>(count));
  }
}

}  // namespace

TAudibleView CopyAudibleWindow(const TBufferInfo* ring, int64_t position, TBufferInfoBuffer& buffer,
                               TChannelOscilBuffers& scopes) {
  TAudibleView view;
  const TBufferInfo* entry = FindBufferInfo(ring, position);
  if (entry == nullptr) {
    return view;
  }
  const int32_t offset = static_cast<int32_t>(position - entry->OutputPosition);
  view.Entry = entry;
  view.Snapshot = AudibleSnapshotIndex(*entry, offset);
  view.SongPosition = entry->SongPosition + offset;

  int32_t copied = 0;
  const TBufferInfo* current = entry;
  int32_t from = offset;
  while (copied < BufferInfoFrames && current != nullptr) {
    // Example with 2,048-frame blocks: an offset of 1,500 copies 548 frames from this entry, then
    // 1,500 from the next one, starting at its frame 0.
    const int32_t count = std::min(current->FrameCount - from, BufferInfoFrames - copied);
    if (count <= 0) {
      break;
    }
    CopyFrames(*current, from, count, copied, buffer, scopes);
    copied += count;
    const int64_t next = current->OutputPosition + current->FrameCount;
    // The next entry is found by output position, not ring index, so a gap in positions ends the
    // window.
    current = FindBufferInfo(ring, next);
    from = 0;
  }
  if (copied < BufferInfoFrames) {
    // The blocks after the audible one are not rendered yet: show the
    // audible block whole rather than a window with a silent tail.
    std::memset(&buffer[0][0], 0, sizeof(TBufferInfoBuffer));
    CopyFrames(*entry, 0, entry->FrameCount, 0, buffer, scopes);
  }
  return view;
}
