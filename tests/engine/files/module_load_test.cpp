/*
 * Tests LoadModule against module images built by hand. TImage writes a 96-byte header with the
 * counts at 32–37, a sample-format word at 42 and a four-letter magic at 44. Each test then
 * appends order bytes, little-endian parapointers (offsets counted in 16-byte paragraphs) and
 * 80-byte sample headers, padding between blocks so that each block starts on a paragraph. LoadOk
 * loads the image into a fresh song, checks the success flag against the expected one, and returns
 * the song so the test can inspect what was read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/module_file.h"
#include "engine/module_format.h"
#include "fresh_song.h"

namespace {

using namespace jovra_test;

// A module image assembled field by field.
struct TImage {
  // The header is 96 zero bytes to start with, so the first Add or SampleHeader call always writes
  // at offset 96, which is where these tests put the order list or the parapointers.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(96, 0);
  // Only the header is written here. Callers must append the order bytes and parapointers that the
  // counts promise before loading.
  explicit TImage(const char* magic = "SCRM", uint16_t orders = 2, uint16_t instruments = 0, uint16_t patterns = 0,
                  uint16_t sampleFormat = 2) {
    // HeaderChecks clears this 0x1A byte to show that an image fails to load without it, even when
    // the image is long enough.
    bytes[28] = 0x1A;
    bytes[29] = 16;
    Put16(32, orders);
    Put16(34, instruments);
    Put16(36, patterns);
    Put16(42, sampleFormat);
    std::memcpy(&bytes[44], magic, 4);
    bytes[51] = 0xB0;
  }
  // Writes the low byte first. For example, Put16(32, 0x0102) stores 0x02 at 32 and 0x01 at 33.
  void Put16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  void Add(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
  // Rounds the size up to a multiple of 16 so that the next block can be reached by a paragraph
  // pointer. For example, 100 bytes grow to 112, which pointer 7 addresses.
  void Pad() {
    while (bytes.size() % 16) bytes.push_back(0);
  }
  size_t Here() const { return bytes.size(); }
  // An 80-byte sample header whose data follows at the next paragraph.
  void SampleHeader(int32_t length, uint8_t flags, uint8_t format = 0, int32_t loopStart = 0, int32_t loopEnd = 0,
                    const char* magic = "SCRS", uint8_t type = 1) {
    size_t at = Here();
    bytes.resize(at + 80, 0);
    bytes[at] = type;
    // Rounds the end of the 80-byte header up to a paragraph. For a header at 112 this gives (112
    // + 80 + 15) / 16 = 12, so the data starts at byte 192, and the final Pad() leaves the image
    // ending exactly there.
    uint32_t dataPara = uint32_t((at + 80 + 15) / 16);
    // The paragraph is split into a high byte at +13 and a low word at +14. The round-trip test
    // reassembles MemorySegment the same way.
    bytes[at + 13] = uint8_t(dataPara >> 16);
    Put16(at + 14, uint16_t(dataPara));
    // Length and the loop bounds are copied as raw 32-bit values in host byte order.
    std::memcpy(&bytes[at + 16], &length, 4);
    std::memcpy(&bytes[at + 20], &loopStart, 4);
    std::memcpy(&bytes[at + 24], &loopEnd, 4);
    bytes[at + 30] = format;
    bytes[at + 31] = flags;
    std::memcpy(&bytes[at + 76], magic, 4);
    Pad();
  }
};

// Uses EXPECT rather than ASSERT, so a wrong result is reported and the song is still returned.
// Callers that pass false ignore the song.
TSongPointer LoadOk(const TImage& image, bool expected = true) {
  auto song = FreshSong();
  EXPECT_EQ(LoadModule(song.get(), image.bytes.data(), image.bytes.size()), expected);
  return song;
}

TEST(ModuleLoad, HeaderChecks) {
  struct {
    const char* magic;
    uint16_t orders, instruments, patterns;
    bool ok;
  } cases[] = {
      {"SCRM", 2, 99, 0, true}, {"SCRM", 2, 100, 0, false}, {"SCRM", 257, 0, 0, false},
      {"SCRM", 2, 0, 257, false}, {"JOVM", 2, 0, 0, true}, {"JOVS", 2, 0, 0, true}, {"SCRX", 2, 0, 0, false},
  };
  // Accepted: 99 instruments, JOVM and JOVS. Refused: 100 instruments, 257 orders, 257 patterns
  // and the magic SCRX.
  for (const auto& c : cases) {
    TImage image(c.magic, c.orders, c.instruments, c.patterns);
    // Every magic except JOVS gets one order byte per order. JOVS images carry no order list.
    if (std::strcmp(c.magic, "JOVS") != 0) image.bytes.resize(image.bytes.size() + c.orders, 0);
    // Two bytes per instrument parapointer plus two per pattern, and two more even when there are
    // no patterns. For example, 2 orders and 99 instruments give 96 + 2 + 198 + 2 = 298 bytes.
    image.bytes.resize(image.bytes.size() + 2 * c.instruments + 2 * (c.patterns ? c.patterns : 1), 0);
    LoadOk(image, c.ok);
  }
  // The image is 200 bytes long, so only the cleared marker byte can make this load fail.
  TImage marker;
  marker.bytes[28] = 0;
  marker.bytes.resize(200, 0);
  LoadOk(marker, false);
  // One byte short of the 96-byte header.
  TImage cut;
  cut.bytes.resize(95);
  LoadOk(cut, false);
}

TEST(ModuleLoad, OrderListCountsAndPadding) {
  // A header that claims zero orders, followed by one byte. The song still loads with one order.
  TImage none("SCRM", 0);
  none.Add({3});
  EXPECT_EQ(LoadOk(none)->Header.OrderCount, 1);
  // Three orders padded with an end marker, then one instrument parapointer
  // (0); without the marker the byte after the orders starts the
  // parapointer (7, an instrument header at offset 112).
  for (uint8_t next : {uint8_t(255), uint8_t(7)}) {
    TImage odd("SCRM", 3, 1);
    odd.Add({0, 1, 0, next, 0, 0});
    // Places the instrument header at 112, the offset that parapointer 7 addresses.
    odd.bytes.resize(112, 0);
    // Type 0 with no length, so only the name at +48 (written on the next line) can show which
    // header was read.
    odd.SampleHeader(0, 0, 0, 0, 0, "SCRS", 0);
    std::memcpy(&odd.bytes[112 + 48], "seven", 5);
    auto song = LoadOk(odd);
    EXPECT_EQ(song->Header.OrderCount, 3);
    // Either way, the three-entry list is followed by an end marker in the song.
    EXPECT_EQ(song->Orders[3], 255);
    EXPECT_EQ(std::string(song->Instruments[1].Header.SampleName), next == 7 ? "seven" : "");
  }
}

TEST(ModuleLoad, PackedPatternCells) {
  for (const char* magic : {"SCRM", "JOVM"}) {
    TImage image(magic, 2, 0, 1);
    // Orders 0 and 255, then a pattern parapointer that starts at zero and is patched once Pad has
    // fixed where the pattern begins.
    image.Add({0, 255});
    size_t pointerAt = image.Here();
    image.Add({0, 0});
    image.Pad();
    image.Put16(pointerAt, uint16_t(image.Here() / 16));
    std::vector<uint8_t> packed = {0x60, 0xFD, 1, 65, 0x21, 0x4B, 2, 0x62, 0x31, 3, 32, 0, 0};
    image.Put16(image.Here(), 0);
    // The pattern starts with a two-byte length word (here 13), followed by the packed bytes.
    image.Add({uint8_t(packed.size()), 0});
    image.bytes.insert(image.bytes.end(), packed.begin(), packed.end());
    auto song = LoadOk(image);
    const auto& cell = song->Patterns[0][0][0];
    // The same stored byte reads as no note in SCRM and as note-off in JOVM, so the loader
    // interprets notes by magic.
    EXPECT_EQ(cell.Note, std::string(magic) == "SCRM" ? JovraNoteNone : JovraNoteOff);
    EXPECT_EQ(cell.Instrument, 1);
    EXPECT_EQ(cell.Volume, JovraVolumeNone);  // 65 is no volume
    EXPECT_EQ(song->Patterns[0][0][1].Note, 4 * 12 + 11);
    EXPECT_EQ(song->Patterns[0][0][2].Note, 3 * 12 + 1);
    EXPECT_EQ(song->Patterns[0][0][2].Volume, 32);
    // Row 1 holds nothing in the packed data and stays empty.
    EXPECT_EQ(song->Patterns[0][1][0].Note, JovraNoteNone);
  }
  // A length word promising more than the file holds fails the load.
  TImage cut("SCRM", 2, 0, 1);
  // Parapointer 7 lands at 112, exactly where Pad leaves the image. The length word of 200 is then
  // followed by only three bytes.
  cut.Add({0, 255, 7, 0});
  cut.Pad();
  cut.Add({200, 0, 0x20, 1, 1});
  LoadOk(cut, false);
}

TEST(ModuleLoad, SampleDecoding) {
  // Unsigned stereo 16-bit: left 0x8000 0x0000, right 0xFFFF 0x7FFF.
  TImage stereo("SCRM", 2, 1, 0);
  // Orders 0 and 255, then instrument parapointer 7. After Pad the image is 112 bytes, so the
  // sample header sits at 112 with its data at 192.
  stereo.Add({0, 255, 7, 0});
  stereo.Pad();
  stereo.SampleHeader(2, JovraSampleStereo | JovraSample16Bit);
  stereo.Add({0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F});
  auto song = LoadOk(stereo);
  // SampleData is interleaved: frame n has its left value at 2n and its right value at 2n + 1. The
  // stored data is two left words and then two right words, so f[1] comes from 0xFFFF and f[2]
  // from 0x0000.
  const float* f = song->Instruments[1].SampleData;
  ASSERT_NE(f, nullptr);
  // Unsigned words are read as (x − 32768) / 32768. So 0x8000 gives 0, 0xFFFF gives 32767/32768,
  // 0x0000 gives −1 and 0x7FFF gives −1/32768.
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 32767.0f / 32768);
  EXPECT_EQ(f[2], -1.0f);
  EXPECT_EQ(f[3], -1.0f / 32768);

  // Unsigned 8-bit data missing entirely reads as zero bytes: -1.0; a loop
  // ending where it starts is no loop.
  TImage missing("SCRM", 2, 1, 0);
  missing.Add({0, 255, 7, 0});
  missing.Pad();
  missing.SampleHeader(5, JovraSampleLoop, 0, 2, 2);
  song = LoadOk(missing);
  ASSERT_NE(song->Instruments[1].SampleData, nullptr);
  // Ten values are five frames of two slots each. Missing unsigned bytes count as 0, and 0 maps to
  // −1.
  for (int i = 0; i < 10; i++) EXPECT_EQ(song->Instruments[1].SampleData[i], -1.0f);
  EXPECT_FALSE(song->Instruments[1].Header.SampleFlags & JovraSampleLoop);

  // Lengths no file could back get no sample data rather than gigabytes.
  for (uint8_t format : {uint8_t(0), uint8_t(4), uint8_t(5), uint8_t(6), uint8_t(7)}) {
    TImage huge("JOVM", 2, 1, 0);
    huge.Add({0, 255, 7, 0});
    huge.Pad();
    huge.SampleHeader(0x7FFFFFFF, JovraSampleStereo, format);
    huge.Add({16, 0, 0, 0});
    song = LoadOk(huge);
    // Prints the format value when this check fails.
    EXPECT_EQ(song->Instruments[1].SampleData, nullptr) << int(format);
  }
}

TEST(ModuleLoad, MagicAndTypeMustAgree) {
  TImage image("JOVM", 2, 1, 0);
  image.Add({0, 255, 7, 0});
  image.Pad();
  // A JVSI magic with type 9 in a JOVM image. The load succeeds, but the instrument gets neither
  // code nor sample data and keeps its type byte.
  image.SampleHeader(4, 0, 0, 0, 0, "JVSI", 9);
  auto song = LoadOk(image);
  EXPECT_EQ(song->Instruments[1].CodeData, nullptr);
  EXPECT_EQ(song->Instruments[1].SampleData, nullptr);
  EXPECT_EQ(song->Instruments[1].Header.InstrumentType, 9);
}

TEST(ModuleLoad, CompactBlockOrdersAndHostilePositions) {
  // Events on channel 0: a note at order 0, a skip marker at order 2, a note
  // at order 3; the channel ends; then a channel whose position steps run
  // past the order list.
  std::vector<uint8_t> s0 = {0, 128, 64, 0};  // positions 0, 128, 192, then channel end at 192
  // s1's first four bytes, before the loop below extends it.
  std::vector<uint8_t> s1 = {1, 0x40 - 1, uint8_t(1 - 0x40), uint8_t(0x80 - 1)};
  // Each of the 31 rounds adds 69 bytes to both s0 and s1: 68 bytes of 255 and a 0 for s0, and a
  // patched run of zeros for s1. Both end up 4 + 31 × 69 = 2143 bytes long.
  for (int i = 0; i < 31; i++) {
    s0.insert(s0.end(), {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                          255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                          255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                          255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0});
    s1.insert(s1.end(), 69, 0);
    s1[s1.size() - 69] = uint8_t(0x01 - 0x80);
    s1.back() = uint8_t(0x80 - 0x01);
  }
  // The third stream is as long as s0 and holds only ones.
  std::vector<uint8_t> s2(s0.size(), 1);
  // JOVS has no order list. The single parapointer at 96 is patched to the paragraph where the
  // block begins.
  TImage image("JOVS", 2, 0, 0);
  size_t pointerAt = image.Here();
  image.Add({0, 0});
  image.Pad();
  image.Put16(pointerAt, uint16_t(image.Here() / 16));
  // The block starts with seven 32-bit little-endian stream lengths. Only the first three are
  // non-zero, and the three streams follow in that order.
  for (size_t n : {s0.size(), s1.size(), s2.size(), size_t(0), size_t(0), size_t(0), size_t(0)})
    for (int b = 0; b < 4; b++) image.bytes.push_back(uint8_t(n >> (8 * b)));
  for (auto* s : {&s0, &s1, &s2}) image.bytes.insert(image.bytes.end(), s->begin(), s->end());
  auto song = LoadOk(image);
  // Order 1, which no event fills, reads as an end marker. The skip marker at order 2 becomes 254.
  EXPECT_EQ(song->Orders[0], 0);
  EXPECT_EQ(song->Orders[1], 255);
  EXPECT_EQ(song->Orders[2], 254);
  EXPECT_EQ(song->Orders[3], 3);
  EXPECT_EQ(song->Patterns[0][0][0].Note, 1);
  EXPECT_EQ(song->Patterns[3][0][0].Note, 2);
}

}  // namespace
