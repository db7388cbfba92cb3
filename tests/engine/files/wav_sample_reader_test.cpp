/*
 * Checks the WAV reader against files that sox writes and decodes, and against small handmade
 * files. Parse runs ReadWAVSampleData on a byte vector and checks that its success matches what
 * the test expects. The sox tests build each fixture with shell commands, some patched by a Python
 * script, and then compare every decoded float with sox's own f32 output. TWav and Smpl build RIFF
 * chunks by hand for pad bytes, id variants, loop records, IMA blocks and broken files.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "engine/wav_sample_reader.h"
#include "file_test_support.h"

namespace {

using namespace jovra_test;

// The sample is returned whether or not the read succeeded, so callers that expect failure just
// drop it. On a mismatch the reader's error text is printed.
TWAVSampleData Parse(const std::vector<uint8_t>& bytes, bool expectOk = true) {
  TWAVSampleData sample;
  std::string error;
  // The same EXPECT covers both directions, so a file that should be refused fails the test if it
  // loads.
  EXPECT_EQ(ReadWAVSampleData(bytes.data(), bytes.size(), sample, error), expectOk) << error;
  return sample;
}

// Each fixture is made by sox and decoded by sox to 32-bit floats; our reader
// must produce the very values sox decodes.
TEST(WAVSampleReader, LoadsWhatSoxWritesAsSoxDecodesIt) {
  TScratchDir dir;
  // Each row gives the sox encoding flags and the channel count. Only the 32-bit signed case has a
  // tolerance; every other row must match sox exactly.
  struct {
    const char* name;
    const char* encoding;
    int channels;
    double tolerance;
  } cases[] = {
      {"u8", "-b 8 -e unsigned-integer", 1, 0},
      {"s16", "-b 16 -e signed-integer", 2, 0},
      {"s24", "-b 24 -e signed-integer", 1, 0},
      {"s32", "-b 32 -e signed-integer", 2, 1e-7},
      {"f32", "-b 32 -e floating-point", 2, 0},
      {"ima", "-e ima-adpcm", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One .wav and one raw .f32 per case go into the scratch directory, named after the case.
    std::string wav = dir / (std::string(c.name) + ".wav"), raw = dir / (std::string(c.name) + ".f32");
    // A sweep with a step in it exercises large and small differences.
    ASSERT_EQ(Shell("sox -n -r 22050 " + std::string(c.encoding) + " -c " + std::to_string(c.channels) + " " + wav +
                  " synth 0.3 sine 200:3000 synth square mix 2>/dev/null"),
              0);
    // sox converts its own file to raw 32-bit floats, which become the reference values.
    ASSERT_EQ(Shell("sox " + wav + " -t f32 " + raw), 0);
    auto expected = ReadFloats(raw);
    auto sample = Parse(ReadBytes(wav));
    EXPECT_EQ(sample.Channels, c.channels);
    EXPECT_EQ(sample.SampleRate, 22050u);
    ASSERT_EQ(sample.Values.size(), expected.size());
    // Values holds interleaved frames, so its length must be Frames times the channel count.
    EXPECT_EQ(size_t(sample.Frames) * size_t(c.channels), expected.size());
    // The loop stops at the first mismatch and reports its index.
    for (size_t i = 0; i < expected.size(); i++) ASSERT_NEAR(sample.Values[i], expected[i], c.tolerance) << i;
  }
}

// sox writes no loops: a "smpl" chunk added with Python's struct gives the
// sox file its loop, and the samples stay as sox decodes them.
TEST(WAVSampleReader, SoxFileWithAddedLoop) {
  TScratchDir dir;
  std::string wav = dir / "loop.wav", raw = dir / "loop.f32";
  ASSERT_EQ(Shell("sox -n -r 16000 -b 16 -c 1 " + wav + " synth 0.02 sine 500"), 0);
  // The Python script appends a smpl chunk: a 36-byte header (sample period 62500 ns, that is
  // 1/16000 s, unity note 60, one loop) followed by one 24-byte loop from frame 40 to 300. It then
  // rewrites the RIFF size at byte offset 4. At 0.02 s and 16000 Hz the file has 320 frames, so
  // the loop fits.
  ASSERT_EQ(Shell(std::string(Python) + " - " + wav + " <<'EOF'\n"
                "import struct, sys\n"
                "p = sys.argv[1]; b = bytearray(open(p, 'rb').read())\n"
                "smpl = struct.pack('<9I', 0, 0, 62500, 60, 0, 0, 0, 1, 0) + struct.pack('<6I', 0, 0, 40, 300, 0, 0)\n"
                "b += b'smpl' + struct.pack('<I', len(smpl)) + smpl\n"
                "struct.pack_into('<I', b, 4, len(b) - 8)\n"
                "open(p, 'wb').write(b)\n"
                "EOF"),
            0);
  ASSERT_EQ(Shell("sox " + wav + " -t f32 " + raw), 0);
  auto expected = ReadFloats(raw);
  auto sample = Parse(ReadBytes(wav));
  EXPECT_TRUE(sample.Looped);
  EXPECT_EQ(sample.LoopStart, 40);
  EXPECT_EQ(sample.LoopEnd, 300);
  // The appended chunk must not change the samples, so they are compared exactly.
  EXPECT_EQ(sample.Values, expected);
}

// Extensible files carry their real type in the sub-format GUID.
TEST(WAVSampleReader, ExtensibleFloatFilesReadAsFloats) {
  TScratchDir dir;
  std::string wav = dir / "x.wav", raw = dir / "x.f32";
  ASSERT_EQ(Shell("sox -n -r 8000 -b 32 -e floating-point -c 2 " + wav + " synth 0.05 sine 300 vol 0.7"), 0);
  // The script keeps the data chunk and replaces everything in front of it with an extensible fmt
  // chunk: tag 0xFFFE, 2 channels, 8000 Hz, 32 bits, 22 extra bytes and a 16-byte sub-format.
  ASSERT_EQ(Shell(std::string(Python) + " - " + wav + " <<'EOF'\n"
                "import struct, sys\n"
                "p = sys.argv[1]; b = open(p, 'rb').read()\n"
                "data = b[b.index(b'data'):]\n"
                "guid = struct.pack('<HHIHH8s', 3, 0, 0x00100000, 0x0080, 0xAA00, b'\\x38\\x9b\\x71')[:16]\n"
                "fmt = struct.pack('<HHIIHHHHI', 0xFFFE, 2, 8000, 64000, 8, 32, 22, 32, 3) + guid\n"
                "body = b'WAVE' + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + data\n"
                "open(p, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)\n"
                "EOF"),
            0);
  ASSERT_EQ(Shell("sox " + wav + " -t f32 " + raw + " 2>/dev/null"), 0);
  auto expected = ReadFloats(raw);
  auto sample = Parse(ReadBytes(wav));
  ASSERT_EQ(sample.Values.size(), expected.size());
  // Float input must come through unchanged, so the comparison is exact.
  for (size_t i = 0; i < expected.size(); i++) ASSERT_EQ(sample.Values[i], expected[i]);
}

// Little handmade files for the cases the format leaves to the reader.
struct TWav {
  // Bytes accumulate little-endian, in the order the RIFF chunks are written.
  std::vector<uint8_t> bytes;
  void Id(const char* id) { bytes.insert(bytes.end(), id, id + 4); }
  void U16(uint32_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // Writes id, 32-bit size and body. An odd body gets a zero pad byte unless pad is false, so
  // tests can also make a writer that leaves the pad out.
  void Chunk(const char* id, const std::vector<uint8_t>& data, bool pad = true) {
    Id(id);
    U32(uint32_t(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (pad && (data.size() & 1)) bytes.push_back(0);
  }
  // Builds a 16-byte fmt body with the sample rate and byte-rate fields both fixed at 8000.
  static std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t blockAlign = 0) {
    TWav f;
    f.U16(tag);
    f.U16(channels);
    f.U32(8000);
    f.U32(8000);
    // When blockAlign is 0 it is derived as channels*bits/8. For Fmt(0x11, 1, 4) that still gives
    // 0.
    f.U16(blockAlign ? blockAlign : channels * bits / 8);
    f.U16(bits);
    return f.bytes;
  }
  // Wraps the chunks in an outer header whose ids can be replaced, to test id variants.
  std::vector<uint8_t> File(const char* riff = "RIFF", const char* wave = "WAVE") const {
    TWav f;
    f.Id(riff);
    // The size counts the four-byte form id plus all the chunks.
    f.U32(uint32_t(bytes.size() + 4));
    f.Id(wave);
    f.bytes.insert(f.bytes.end(), bytes.begin(), bytes.end());
    return f.bytes;
  }
};

// Each loop triple is written as (type, start, end), with zero for the cue id, fraction and play
// count.
std::vector<uint8_t> Smpl(std::vector<std::array<uint32_t, 3>> loops) {
  TWav s;
  // The seven zero header words come before the loop count and the sampler-data word.
  for (int i = 0; i < 7; i++) s.U32(0);
  s.U32(uint32_t(loops.size()));
  s.U32(0);
  for (auto& l : loops) {
    s.U32(0);
    s.U32(l[0]);
    s.U32(l[1]);
    s.U32(l[2]);
    s.U32(0);
    s.U32(0);
  }
  return s.bytes;
}

TEST(WAVSampleReader, EdgeValuesAndIdVariants) {
  TWav w;
  w.Chunk("fmt ", TWav::Fmt(1, 1, 8));
  w.Chunk("data", {0x80, 0x00, 0xFF});  // odd: followed by a pad byte
  w.Chunk("smpl", Smpl({{1, 1, 3}}));
  // The test expects a LIST outer id and a lower-case wave form id to be accepted too.
  auto sample = Parse(w.File("LIST", "wave"));
  // 8-bit data is unsigned around 0x80: 0x80 gives 0, 0x00 gives -1 and 0xFF gives 127/128.
  EXPECT_EQ(sample.Values, (std::vector<float>{0.0f, -1.0f, 127.0f / 128}));
  EXPECT_TRUE(sample.Looped);  // found only by honouring the pad byte
  EXPECT_EQ(sample.LoopStart, 1);
  EXPECT_EQ(sample.LoopEnd, 3);

  TWav unpadded;  // a writer that leaves the pad byte out is still understood
  unpadded.Chunk("fmt ", TWav::Fmt(1, 1, 8));
  unpadded.Chunk("data", {0x80, 0x00, 0xFF}, false);
  unpadded.Chunk("smpl", Smpl({{0, 0, 2}}));
  // The same three-byte data with no pad byte must still lead the reader to the smpl chunk.
  EXPECT_TRUE(Parse(unpadded.File()).Looped);

  TWav s24;
  s24.Chunk("fmt ", TWav::Fmt(1, 1, 24));
  // Little-endian 00 00 80 is 0x800000, which is -2^23 as signed 24-bit, so it must scale to
  // exactly -1.
  s24.Chunk("data", {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F});
  // The second frame, FF FF 7F, is the positive maximum and is not checked here.
  EXPECT_EQ(Parse(s24.File()).Values[0], -1.0f);
}

TEST(WAVSampleReader, LoopRecords) {
  struct {
    std::vector<std::array<uint32_t, 3>> loops;
    bool looped;
    int32_t start, end;
  } cases[] = {
      {{{1, 10, 5}}, false, 10, 5},              // start after end: kept, not used
      {{{0, 2, 6}}, true, 2, 6},
      {{{0, 1, 2}, {0, 3, 7}}, true, 3, 7},      // two loops: the second is the sample's
      {{{0, 2, 9}}, false, 2, 9},                // past the end of the 8 frames
  };
  for (const auto& c : cases) {
    TWav w;
    w.Chunk("fmt ", TWav::Fmt(1, 1, 16));
    // 16 bytes of mono 16-bit data give 8 frames, the limit the loop cases are measured against.
    w.Chunk("data", std::vector<uint8_t>(16, 0));
    w.Chunk("smpl", Smpl(c.loops));
    auto sample = Parse(w.File());
    EXPECT_EQ(sample.Looped, c.looped);
    EXPECT_EQ(sample.LoopStart, c.start);
    EXPECT_EQ(sample.LoopEnd, c.end);
  }
}

TEST(WAVSampleReader, ImaAdpcmSingleBlockAndBrokenFiles) {
  TWav ima;
  // The data below is one IMA block: a 4-byte header whose sample counts as the first frame, then
  // 4 bytes holding 8 four-bit codes.
  ima.Chunk("fmt ", TWav::Fmt(0x11, 1, 4, 0));
  ima.Chunk("data", {0x10, 0x00, 0x00, 0x00, 0x77, 0x77, 0x77, 0x77});
  // 1 header sample plus 8 codes gives 9 frames.
  EXPECT_EQ(Parse(ima.File()).Frames, 9);

  auto good = [] {
    TWav w;
    w.Chunk("fmt ", TWav::Fmt(1, 2, 16));
    // 12 bytes of stereo 16-bit data give 12 / 4 = 3 frames.
    w.Chunk("data", std::vector<uint8_t>(12, 1));
    return w;
  }();
  auto file = good.File();
  EXPECT_EQ(Parse(file).Frames, 3);
  std::vector<std::vector<uint8_t>> broken;
  // The data chunk still claims 12 bytes, but only 10 remain in the file.
  broken.push_back(std::vector<uint8_t>(file.begin(), file.end() - 2));  // data cut short
  auto noWave = file;
  // Offset 8 is the first byte of the WAVE form id.
  noWave[8] = 'X';
  broken.push_back(noWave);
  TWav mono4;
  // A 12-bit PCM format is expected to be refused.
  mono4.Chunk("fmt ", TWav::Fmt(1, 1, 12));
  mono4.Chunk("data", {0, 0});
  broken.push_back(mono4.File());
  TWav stereoIma;
  // Only mono IMA is expected to load, so stereo is refused.
  stereoIma.Chunk("fmt ", TWav::Fmt(0x11, 2, 4));
  stereoIma.Chunk("data", std::vector<uint8_t>(8, 0));
  broken.push_back(stereoIma.File());
  TWav shortIma;
  shortIma.Chunk("fmt ", TWav::Fmt(0x11, 1, 4));
  // Two bytes of data are shorter than the 4-byte block header.
  shortIma.Chunk("data", {0, 0});
  broken.push_back(shortIma.File());
  TWav noData;
  noData.Chunk("fmt ", TWav::Fmt(1, 1, 8));
  // A file with a fmt chunk but no data chunk is refused.
  broken.push_back(noData.File());
  TWav shortSmpl = good;
  // 20 bytes are shorter than the 36-byte smpl header.
  shortSmpl.Chunk("smpl", std::vector<uint8_t>(20, 0));
  broken.push_back(shortSmpl.File());
  TWav hugeChunk;
  hugeChunk.Chunk("fmt ", TWav::Fmt(1, 1, 8));
  hugeChunk.Id("data");
  // The declared data size runs far past the end of the buffer, so the reader must not trust it.
  hugeChunk.U32(0xFFFFFFF0u);
  broken.push_back(hugeChunk.File());
  // Every one of these must make ReadWAVSampleData return false.
  for (const auto& b : broken) Parse(b, false);
}

}  // namespace
