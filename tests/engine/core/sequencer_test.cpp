/*
 * Drives the sequencer tick by tick on small test songs and checks the order and row it reaches.
 * The tests cover order-list markers, loop counts, C and B jumps, S loops and delays, end
 * detection inside a looped pattern, order lists that name no pattern, clamped order counts, and
 * whether CalculateSongLength agrees with the frames RenderBlock produces. Each test builds a
 * TTestSong, sets header fields and cells, calls Play, then calls ProcessTick or RenderBlock in a
 * loop and reads the record's fields after each step. PlayedRows, WholeOrder and Concat build the
 * (order, row) lists that the table tests compare.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/engine_lifecycle.h"
#include "engine/render_loop.h"
#include "engine/sequencer.h"
#include "tests/engine/core/test_song.h"

namespace {

// (order, row) of every row start until the song ends, at most `limit` rows.
std::vector<std::pair<int, int>> PlayedRows(TTestSong& song, int loopCount, int limit = 1000) {
  song.Play();
  song->LoopCount = loopCount;
  std::vector<std::pair<int, int>> rows;
  // The cap of 32 ticks per allowed row (32,000 with the default limit) stops the loop even if the
  // song never ends or stops starting rows.
  for (int ticks = 0; ticks < limit * 32 && !song->SongEnded && int(rows.size()) < limit; ++ticks) {
    ProcessTick(song.Get());
    // A row start on the tick that sets SongEnded is not recorded, so the list stops at the last
    // row before the end.
    if (song->NewRow && !song->SongEnded) {
      rows.emplace_back(song->CurrentOrder, song->CurrentRow);
    }
  }
  return rows;
}

// Rows 0..63 of one order.
std::vector<std::pair<int, int>> WholeOrder(int order) {
  std::vector<std::pair<int, int>> rows;
  for (int row = 0; row < 64; ++row) {
    rows.emplace_back(order, row);
  }
  return rows;
}

// Joins the expected lists in the order given, e.g. WholeOrder(0) then WholeOrder(1) gives 128
// pairs from (0,0) to (1,63).
std::vector<std::pair<int, int>> Concat(std::initializer_list<std::vector<std::pair<int, int>>> parts) {
  std::vector<std::pair<int, int>> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace

TEST(Sequencer, SkipAndEndMarkers) {
  TTestSong song;
  song->Header.InitialSpeed = 1;
  const uint8_t orders[] = {3, 254, 5, 255};
  std::copy(std::begin(orders), std::end(orders), song->Orders);
  song->Header.OrderCount = 4;
  std::vector<int> patterns;
  song.Play();
  song->LoopCount = 0;
  // There is no tick cap here: the loop relies on the song ending with loop count 0.
  while (!song->SongEnded) {
    ProcessTick(song.Get());
    // Only row 0 of each pattern is recorded, so each pattern taken appears once; the expected
    // list has no 254 entry and ends with 255 as the current pattern at order 3.
    if (song->NewRow && song->CurrentRow == 0) {
      patterns.push_back(song->CurrentPattern);
    }
  }
  EXPECT_EQ(patterns, (std::vector<int>{3, 5, 255}));
  EXPECT_EQ(song->CurrentOrder, 3);
}

TEST(Sequencer, OrderWalkTable) {
  struct TCase {
    const char* name;
    std::vector<uint8_t> orders;
    int loopCount;
    std::vector<std::pair<int, int>> rows;
  };
  // Loop counts 0 and 1 both give a single pass and 2 gives two passes; an empty order list plays
  // no row and still ends the song.
  const TCase cases[] = {
      {"one pass", {0, 1}, 0, Concat({WholeOrder(0), WholeOrder(1)})},
      {"loop count 1 is one pass", {0, 1}, 1, Concat({WholeOrder(0), WholeOrder(1)})},
      {"loop count 2 plays twice", {0, 1}, 2, Concat({WholeOrder(0), WholeOrder(1), WholeOrder(0), WholeOrder(1)})},
      {"empty order list", {}, 0, {}},
  };
  for (const TCase& c : cases) {
    TTestSong song;
    song->Header.InitialSpeed = 1;
    std::copy(c.orders.begin(), c.orders.end(), song->Orders);
    song->Header.OrderCount = static_cast<uint16_t>(c.orders.size());
    EXPECT_EQ(PlayedRows(song, c.loopCount), c.rows) << c.name;
    EXPECT_TRUE(song->SongEnded) << c.name;
  }
}

TEST(Sequencer, JumpsAndBreaks) {
  TTestSong song;
  song->Header.InitialSpeed = 1;
  song->Orders[0] = 0;
  song->Orders[1] = 1;
  song->Header.OrderCount = 2;
  song.SetCell(0, 1, 0, 255, 0, 255, Effect('C'), 0x12);  // break to row 12 of the next order
  song.SetCell(1, 13, 0, 255, 0, 255, Effect('C'), 0x4A);  // not decimal: ignored
  song.SetCell(1, 14, 0, 255, 0, 255, Effect('C'), 0x64);  // row 64: ignored
  song.SetCell(1, 15, 0, 255, 0, 255, Effect('B'), 0);  // back to order 0: the end with loop count 0
  // The break on row 1 takes effect after that row, so order 1 starts at row 12; rows 13 and 14
  // play on unchanged, and the B on row 15 ends the song.
  const auto rows = PlayedRows(song, 0);
  std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}};
  for (int row = 12; row <= 15; ++row) {
    expected.emplace_back(1, row);
  }
  EXPECT_EQ(rows, expected);

  // Without end detection the jump is simply taken.
  const auto endless = PlayedRows(song, -1, 8);
  // With loop count -1 and limit 8 the rows are (0,0), (0,1), (1,12) to (1,15), and then index 6
  // is (0,0) after the B jump is taken.
  EXPECT_EQ(endless[6], std::make_pair(0, 0));
}

TEST(Sequencer, PatternLoopAndDelay) {
  TTestSong song;
  song->Header.InitialSpeed = 2;
  song.SetCell(0, 1, 0, 255, 0, 255, Effect('S'), 0xB0);
  song.SetCell(0, 2, 0, 255, 0, 255, Effect('S'), 0xB2);  // rows 1..2 three times
  song.SetCell(0, 3, 0, 255, 0, 255, Effect('S'), 0xE2);  // row 3 three times
  song.Play();
  std::vector<int> rowPerTick;
  // At speed 2 each row takes two ticks: row 0 takes 2, rows 1 and 2 three times take 12, and row
  // 3 held three times takes 6, for 20 ticks in all.
  for (int i = 0; i < 2 * 10; ++i) {
    ProcessTick(song.Get());
    rowPerTick.push_back(song->CurrentRow);
  }
  EXPECT_EQ(rowPerTick, (std::vector<int>{0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 3, 3, 3, 3}));
  // The 21st tick starts row 4, and the counter reads 0 on that row's first tick.
  ProcessTick(song.Get());
  EXPECT_EQ(song->CurrentRow, 4);
  // The row tick counter runs on through the repeats.
  EXPECT_EQ(song->RowTickCounter, 0);
}

TEST(Sequencer, EndlessLoopEndsByRowVisits) {
  TTestSong song;
  song->Header.InitialSpeed = 1;
  song.SetCell(0, 1, 0, 255, 0, 255, Effect('B'), 0x00);
  // B back to order 0 ends a loop count 0 pass; with the loop flag the jump
  // stays in the pattern, and only the row visits can end it.
  song.Play();
  song->LoopCount = 0;
  song->LoopPattern = true;
  int rows = 0;
  // The 1000-row cap turns a missed end into a failed count instead of a hang.
  while (!song->SongEnded && rows < 1000) {
    ProcessTick(song.Get());
    // Unlike PlayedRows, this counts every NewRow, including one on the tick that sets SongEnded.
    rows += song->NewRow ? 1 : 0;
  }
  EXPECT_TRUE(song->SongEnded);
  EXPECT_EQ(rows, 2 * 64 - 1);
}

// Regression: an order list that names no pattern made the order walk wrap
// forever inside one tick when no end detection was asked for.
TEST(Sequencer, OrderWalkWithoutPatternsTerminates) {
  for (const std::vector<uint8_t>& orders :
       {std::vector<uint8_t>{254, 254, 254}, std::vector<uint8_t>{255, 255}, std::vector<uint8_t>(256, 254)}) {
    for (int loopCount : {-1, 3}) {
      TTestSong song;
      song->Header.InitialSpeed = 1;
      // Filling the whole list with 255 first means the entries past each case's count are 255 as
      // well; the third case writes 254 into 256 entries.
      std::fill(std::begin(song->Orders), std::end(song->Orders), 255);
      std::copy(orders.begin(), orders.end(), song->Orders);
      song->Header.OrderCount = static_cast<uint16_t>(orders.size());
      song.Play();
      song->LoopCount = loopCount;
      // The test needs each of the 200 ProcessTick calls to return, and the pattern reached to be
      // 255.
      for (int i = 0; i < 200; ++i) {
        ProcessTick(song.Get());
      }
      EXPECT_EQ(song->CurrentPattern, 255);
    }
  }
}

TEST(Sequencer, OrderCountBeyondTheListIsClamped) {
  TTestSong song;
  song->Header.InitialSpeed = 1;
  song->Header.OrderCount = 1000;
  std::fill(std::begin(song->Orders), std::end(song->Orders), 254);
  song->Orders[255] = 7;
  song.Play();
  // An order jump of 600 ends at order 255, the only entry that is not 254, and so plays pattern
  // 7.
  song->OrderJumpRequest = 600;
  ProcessTick(song.Get());
  EXPECT_EQ(song->CurrentPattern, 7);
  EXPECT_EQ(song->CurrentOrder, 255);
  EXPECT_EQ(CalculateSongLength(song.Get()), 64 * 882);
}

TEST(Sequencer, SongLengthMatchesRenderedFrames) {
  TTestSong song;
  song.SetSample(1, std::vector<float>(2000, 0.25f));
  song->Orders[1] = 1;
  song->Header.OrderCount = 2;
  song.SetCell(0, 0, 0, NoteC4, 1);
  song.SetCell(0, 5, 0, 255, 0, 255, Effect('T'), 0x50);
  song.SetCell(0, 9, 0, 255, 0, 255, Effect('A'), 0x03);
  song.SetCell(0, 12, 1, 255, 0, 255, Effect('S'), 0x63);
  song.SetCell(0, 20, 2, 255, 0, 255, Effect('S'), 0xE1);
  song.SetCell(1, 2, 0, 255, 0, 255, Effect('C'), 0x00);
  const int64_t length = CalculateSongLength(song.Get());
  // CalculateSongLength leaves the song stopped, so Play must come before rendering.
  EXPECT_FALSE(song->Playing);
  song.Play();
  song->LoopCount = 0;
  int64_t rendered = 0;
  std::vector<float> buffer(2 * 1000);
  // Each RenderBlock call writes up to 1000 frames, two floats per frame, and returns the count
  // written; it returns 0 once the song has ended.
  for (int32_t n; (n = RenderBlock(song.Get(), buffer.data(), 1000, false)) > 0;) {
    rendered += n;
  }
  EXPECT_EQ(rendered, length);
  // After the end, a call with false renders nothing, while a call with true still renders frames.
  EXPECT_EQ(RenderBlock(song.Get(), buffer.data(), 1000, false), 0);
  EXPECT_GT(RenderBlock(song.Get(), buffer.data(), 1000, true), 0);
}
