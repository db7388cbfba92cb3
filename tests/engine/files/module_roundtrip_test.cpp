/*
 * Exercises SaveModule and LoadModule together. Random songs from GenerateSong are saved as SCRM,
 * JOVM or JOVS, loaded back and saved again, and the two saves must match byte for byte, with the
 * player-relevant fields also compared. The other tests pin down save-side rules: the order,
 * instrument and pattern counts that saving writes back into the song; conversion of samples a
 * plain S3M cannot hold; blanked names in compact images; the seven-count compact block and the
 * compact song data built from it; and refusal of songs that 16-bit parapointers cannot address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/module_file.h"
#include "engine/module_format.h"
#include "engine/module_patterns.h"
#include "engine/engine_memory.h"
#include "fresh_song.h"
#include "song_generator.h"

namespace {

using namespace jovra_test;

// SaveModule also writes into the song record (counts, sample pointers and formats), which is why
// the tests read song->Header after saving.
std::vector<uint8_t> Save(TJovraTrackerInstance* song, bool compact = false) {
  std::vector<uint8_t> data;
  std::string error;
  // On failure the error text is attached to the report and the returned bytes are still compared.
  EXPECT_TRUE(SaveModule(song, data, compact, true, error)) << error;
  return data;
}

TSongPointer Load(const std::vector<uint8_t>& data) {
  auto song = FreshSong();
  EXPECT_TRUE(LoadModule(song.get(), data.data(), data.size()));
  return song;
}

// save -> load -> save gives the same bytes in all three formats.
TEST(ModuleRoundTrip, SaveLoadSaveIsByteIdentical) {
  // own is the ExtendedFormat value the reload must show. compact selects the JOVS form.
  struct {
    const char* name;
    bool own, compact;
  } formats[] = {{"SCRM", false, false}, {"JOVM", true, false}, {"JOVS", true, true}};
  for (const auto& format : formats)
    for (unsigned seed = 1; seed <= 6; seed++) {
      SCOPED_TRACE(std::string(format.name) + " seed " + std::to_string(seed));
      auto song = FreshSong();
      GenerateSong(song.get(), seed, format.own, format.compact);
      auto first = Save(song.get(), format.compact);
      // The magic sits at byte 44, where TImage in the load tests writes it.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data()) + 44, 4), format.name);
      auto loaded = Load(first);
      EXPECT_EQ(loaded->ExtendedFormat, format.own);
      auto second = Save(loaded.get(), format.compact);
      // Size is asserted first so that std::mismatch never reads past the end of second.
      ASSERT_EQ(first.size(), second.size());
      auto mismatch = std::mismatch(first.begin(), first.end(), second.begin());
      EXPECT_TRUE(mismatch.first == first.end()) << "first difference at byte " << (mismatch.first - first.begin());
      // Compact images are checked only for byte identity.
      if (format.compact) continue;
      // Everything a player needs came back.
      EXPECT_EQ(0, std::memcmp(loaded->Patterns, song->Patterns, sizeof song->Patterns));
      EXPECT_EQ(0, std::memcmp(loaded->Orders, song->Orders, sizeof song->Orders));
      // Instruments 1 to 99, the full range the header limit allows.
      for (int i = 1; i <= 99; i++) {
        const auto& a = song->Instruments[i];
        const auto& b = loaded->Instruments[i];
        EXPECT_EQ(0, std::memcmp(a.Header.SampleName, b.Header.SampleName, 28));
        // Samples in formats 5 and 6 are left out of the value check. The others must return all
        // Length × 2 floats unchanged, which is Length × 8 bytes.
        if (a.Header.InstrumentType == JovraInstrumentSample && a.Header.SampleFormat != 5 && a.Header.SampleFormat != 6) {
          ASSERT_NE(b.SampleData, nullptr);
          EXPECT_EQ(0, std::memcmp(a.SampleData, b.SampleData, size_t(a.Header.Length) * 8)) << i;
        }
        if (a.CodeData) {
          ASSERT_NE(b.CodeData, nullptr);
          // Code instruments must return their object size and source text.
          EXPECT_EQ(b.CodeData->CodeObjectSize, a.CodeData->CodeObjectSize);
          EXPECT_EQ(0, std::memcmp(a.CodeData->Source, b.CodeData->Source, size_t(a.CodeData->SourceLength)));
        }
      }
      // Song code and row highlights are checked only for the own formats.
      if (format.own) {
        ASSERT_NE(loaded->CodeData, nullptr);
        EXPECT_EQ(loaded->CodeData->SourceLength, song->CodeData->SourceLength);
        EXPECT_EQ(loaded->RowHighlightMajor, song->RowHighlightMajor);
      }
    }
}

TEST(ModuleSave, OrderInstrumentAndPatternCounts) {
  struct {
    std::vector<uint8_t> orders;
    int count;
  } cases[] = {{{0, 1}, 2}, {{0, 1, 2}, 4}, {{}, 2}, {{255, 3}, 2}};
  for (const auto& c : cases) {
    auto song = FreshSong();
    // Every entry after the listed ones is an end marker.
    std::memset(song->Orders, 255, 256);
    std::memcpy(song->Orders, c.orders.data(), c.orders.size());
    auto data = Save(song.get());
    EXPECT_EQ(song->Header.OrderCount, c.count);
    // Byte 32 holds the low byte of the order count.
    EXPECT_EQ(data[32], c.count);
    // Empty instruments and patterns: counts 0 unless an order names one.
    EXPECT_EQ(song->Header.InstrumentCount, 0);
    int highest = -1;
    for (int k = 0; k < c.count; k++)
      if (song->Orders[k] < 254) highest = std::max(highest, int(song->Orders[k]));
    EXPECT_EQ(song->Header.PatternCount, highest + 1);
  }
}

TEST(ModuleSave, SampleValuesAndConversions) {
  auto song = FreshSong();
  song->ExtendedFormat = false;
  TJovraTrackerInstrument& mono = song->Instruments[1];
  mono.Header.InstrumentType = JovraInstrumentSample;
  mono.Header.SampleFlags = JovraSample16Bit;
  mono.Header.Length = 2;
  // Two frames of two floats each. Left and right are +1.0 in the first frame and −1.0 in the
  // second.
  mono.SampleData = static_cast<float*>(EngineAllocate(16));
  float frames[4] = {1.0f, 1.0f, -1.0f, -1.0f};
  std::memcpy(mono.SampleData, frames, 16);
  TJovraTrackerInstrument& ima = song->Instruments[2];
  ima.Header.InstrumentType = JovraInstrumentSample;
  ima.Header.SampleFormat = ModuleSampleImaAdpcm;
  ima.Header.Length = 1;
  // One frame for a sample stored as IMA ADPCM, saved into a song that is not in the extended
  // format.
  ima.SampleData = static_cast<float*>(EngineAllocate(8));
  auto data = Save(song.get());
  // Reassembles the paragraph pointer from the split fields: high byte in [0], low byte in [1],
  // middle byte in [2]. Multiplying by 16 gives the byte offset.
  uint32_t pointer = uint32_t(mono.Header.MemorySegment[0]) << 16 | mono.Header.MemorySegment[1] |
                     uint32_t(mono.Header.MemorySegment[2]) << 8;
  const uint8_t* stored = data.data() + pointer * 16;
  EXPECT_EQ(stored[0] | stored[1] << 8, 0xFFD7);  // +1.0 at the format's limit
  // Saved 16-bit data uses the same unsigned mapping the loader reads, where 0x0000 is −1.0.
  EXPECT_EQ(stored[2] | stored[3] << 8, 0x0000);  // -1.0
  // A plain S3M song cannot hold ADPCM: the sample is saved as 16-bit PCM,
  // and the record says so too.
  EXPECT_EQ(ima.Header.SampleFormat, ModuleSamplePCM);
  EXPECT_TRUE(ima.Header.SampleFlags & JovraSample16Bit);
}

TEST(ModuleSave, CompactImagesCarryNoNames) {
  auto song = FreshSong();
  GenerateSong(song.get(), 3, true);
  auto data = Save(song.get(), true);
  // Bytes 0–27 are zero even though GenerateSong names the song.
  for (int i = 0; i < 28; i++) EXPECT_EQ(data[size_t(i)], 0);
  uint16_t instrumentCount = uint16_t(data[34] | data[35] << 8);
  for (int i = 0; i < instrumentCount; i++) {
    // JOVS has no order list, so the instrument parapointers start right at byte 96. A zero
    // pointer marks an instrument with no header.
    size_t pointer = size_t(data[96 + 2 * i] | data[97 + 2 * i] << 8) * 16;
    if (pointer == 0) continue;
    // Bytes 1–12 and 48–75 of each instrument header are blank. The load test reads the sample
    // name from +48.
    for (int b = 1; b < 13; b++) EXPECT_EQ(data[pointer + size_t(b)], 0);
    for (int b = 48; b < 76; b++) EXPECT_EQ(data[pointer + size_t(b)], 0);
  }
}

TEST(ModuleSave, CompactBlockOfASingleNote) {
  auto song = FreshSong();
  song->Patterns[0][0][0] = {48, 0, 255, 0, 0};
  std::vector<uint8_t> block;
  SaveCompactPatterns(song.get(), block);
  uint32_t counts[7];
  // The block opens with seven 32-bit counts, copied here in host order.
  std::memcpy(counts, block.data(), 28);
  EXPECT_EQ(counts[0], 33u);
  EXPECT_EQ(counts[1], 33u);
  EXPECT_EQ(counts[2], 1u);
  for (int s = 3; s < 7; s++) EXPECT_EQ(counts[s], 0u);
}

TEST(ModuleSave, CompactSongDataIsTheSettingsThenTheBlock) {
  auto song = FreshSong();
  GenerateSong(song.get(), 4, true, true);
  song->Header.InitialSpeed = 5;
  song->Header.InitialTempo = 140;
  std::vector<uint8_t> data, block;
  ASSERT_TRUE(SaveCompactSongData(song.get(), data));
  SaveCompactPatterns(song.get(), block);
  // The compact song data is four setting bytes (speed, tempo, global volume, master volume)
  // followed by exactly the bytes SaveCompactPatterns produces.
  ASSERT_EQ(data.size(), block.size() + 4);
  EXPECT_EQ(data[0], 5);
  EXPECT_EQ(data[1], 140);
  EXPECT_EQ(data[2], song->Header.GlobalVolume);
  EXPECT_EQ(data[3], song->Header.MasterVolume);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + 4));
  // The block read back gives the song's orders and cells.
  auto loaded = FreshSong();
  ASSERT_TRUE(LoadCompactPatterns(loaded.get(), block.data(), block.size()));
  EXPECT_EQ(0, std::memcmp(loaded->Orders, song->Orders, sizeof song->Orders));
  EXPECT_EQ(0, std::memcmp(loaded->Patterns, song->Patterns, sizeof song->Patterns));
}

TEST(ModuleSave, SongsBeyondWhatTheFormatAddressesAreRefused) {
  // Full patterns pack to about 12 KiB each; the 16-bit parapointers reach
  // 1 MiB, so a hundred of them cannot be stored.
  auto song = FreshSong();
  for (int p = 0; p < 100; p++) {
    // Orders 0 to 99 each play a different, fully filled pattern.
    song->Orders[p] = uint8_t(p);
    for (auto& row : song->Patterns[p])
      for (auto& cell : row) cell = {60, 1, 64, 1, 1};
  }
  std::vector<uint8_t> data;
  std::string error;
  // The refused save mentions "too large" and leaves the output empty.
  EXPECT_FALSE(SaveModule(song.get(), data, false, true, error));
  EXPECT_NE(error.find("too large"), std::string::npos);
  EXPECT_TRUE(data.empty());
  // The compact form stores the same song in one block.
  EXPECT_TRUE(SaveModule(song.get(), data, true, true, error));
}

}  // namespace
