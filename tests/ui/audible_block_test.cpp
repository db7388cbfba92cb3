/*
 * Tests FindBufferInfo, AudibleSnapshotIndex and CopyAudibleWindow on a hand-built ring. The first
 * finds the entry whose frames contain an output position, and the second finds the snapshot
 * within that entry. The third copies a block-long window that starts at the position and reads on
 * into the following entry.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

#include "ui/audible_block.h"

namespace {

// Three consecutive blocks at output positions 0, 2048 and 4096 (song
// positions 10,000 on), each with snapshots at frames 0, 512 and 1024 whose
// row tells block and snapshot apart; every other entry empty.
struct TRing {
  std::unique_ptr<TBufferInfo[]> Entries{new TBufferInfo[BufferInfoCount]};

  TRing() {
    for (int i = 0; i < BufferInfoCount; ++i) {
      std::memset(static_cast<void*>(&Entries[i]), 0, sizeof(TBufferInfo));
      // Position -1 marks an entry as empty.
      Entries[i].OutputPosition = -1;
      Entries[i].SongPosition = -1;
    }
    // Slots out of order, as after the ring wrapped.
    const int slots[3] = {7, 5, 6};
    for (int block = 0; block < 3; ++block) {
      TBufferInfo& e = Entries[slots[block]];
      e.OutputPosition = block * 2048;
      e.SongPosition = 10000 + block * 2048;
      e.FrameCount = 2048;
      e.TickTimeInfoCount = 3;
      for (int s = 0; s < 3; ++s) {
        e.TickTimeInfos[s].FrameOffset = s * 512;
        e.TickTimeInfos[s].Row = block * 10 + s;
      }
      for (int f = 0; f < 2048; ++f) {
        // Each sample value equals its output position, so a copied window can be checked against
        // its start.
        e.Buffer[f][0] = static_cast<float>(block * 2048 + f);
        e.ChannelOscilBuffers[3][f] = static_cast<float>(block * 2048 + f);
      }
    }
  }
};

TEST(AudibleBlock, TheBlockHeardNowAndItsLastSnapshotBeforeThePosition) {
  TRing ring;
  const struct {
    int64_t Position;
    int64_t EntryPosition;  // -1: none
    int32_t Row;
  } cases[] = {
      {0, 0, 0},        {511, 0, 0},      {512, 0, 1},      {2047, 0, 2},  // the block after 2047 is not heard yet
      {2048, 2048, 10}, {3000, 2048, 11}, {6143, 4096, 22}, {6144, -1, 0},
      {-1, -1, 0},      {-2048, -1, 0},
  };
  for (const auto& c : cases) {
    const TBufferInfo* entry = FindBufferInfo(ring.Entries.get(), c.Position);
    if (c.EntryPosition < 0) {
      EXPECT_EQ(entry, nullptr) << c.Position;
      continue;
    }
    ASSERT_NE(entry, nullptr) << c.Position;
    EXPECT_EQ(entry->OutputPosition, c.EntryPosition) << c.Position;
    // The offset within the entry chooses the snapshot. For example, 3000 - 2048 = 952 lies past
    // frame offset 512 but before 1024, so snapshot 1 with row 11.
    const int32_t snapshot = AudibleSnapshotIndex(*entry, static_cast<int32_t>(c.Position - entry->OutputPosition));
    ASSERT_GE(snapshot, 0);
    EXPECT_EQ(entry->TickTimeInfos[snapshot].Row, c.Row) << c.Position;
  }
}

TEST(AudibleBlock, SnapshotFallsBackToTheFirstAndNoneWithoutSnapshots) {
  TRing ring;
  TBufferInfo& e = ring.Entries[7];
  e.TickTimeInfos[0].FrameOffset = 100;
  // An offset of 50 comes before the only snapshot at 100, and the first snapshot is returned
  // anyway.
  EXPECT_EQ(AudibleSnapshotIndex(e, 50), 0);
  e.TickTimeInfoCount = 0;
  EXPECT_EQ(AudibleSnapshotIndex(e, 50), -1);
  e.TickTimeInfoCount = 100000;  // never trusted beyond the array
  EXPECT_GE(AudibleSnapshotIndex(e, 50), 0);
}

TEST(AudibleBlock, WindowStartsAtTheAudibleFrameAndRunsIntoTheNextBlock) {
  TRing ring;
  // The buffers are static, outside the test's stack frame.
  static TBufferInfoBuffer buffer;
  static TChannelOscilBuffers scopes;
  // Position 1000 is 1000 frames into block 0 and past snapshot offset 512, so row 1. The song
  // position is 10,000 + 1000, and the window's 2048 frames run on through block 1's samples.
  TAudibleView view = CopyAudibleWindow(ring.Entries.get(), 1000, buffer, scopes);
  ASSERT_NE(view.Entry, nullptr);
  EXPECT_EQ(view.Entry->OutputPosition, 0);
  EXPECT_EQ(view.Entry->TickTimeInfos[view.Snapshot].Row, 1);
  EXPECT_EQ(view.SongPosition, 11000);
  for (int f = 0; f < 2048; ++f) {
    ASSERT_EQ(buffer[f][0], 1000.0f + f);
    ASSERT_EQ(scopes[3][f], 1000.0f + f);
  }
  // The last block has no successor yet: the view shows it whole.
  view = CopyAudibleWindow(ring.Entries.get(), 4100, buffer, scopes);
  ASSERT_NE(view.Entry, nullptr);
  EXPECT_EQ(buffer[0][0], 4096.0f);
  EXPECT_EQ(buffer[2047][0], 4096.0f + 2047);
  // Past the end of the last block, no entry is found.
  view = CopyAudibleWindow(ring.Entries.get(), 9000, buffer, scopes);
  EXPECT_EQ(view.Entry, nullptr);
}

}  // namespace
