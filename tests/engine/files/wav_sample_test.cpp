/*
 * Round-trips instrument samples through SaveWAVSample and LoadWAVSample and checks the written
 * files with Python and sox. SetSample fills an instrument with a known pattern that is always
 * stored as two floats per frame. PythonChunks reduces a saved file to one text line per RIFF
 * chunk, so the layout can be compared as a string. The load test also checks that a refused load
 * leaves the target instrument and the song's Modified flag as they were. A last test ties
 * ProgramVersionText to the version in CMakeLists.txt.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "base/zelk_stream.h"
#include "engine/wav_sample.h"
#include "engine/wav_sample_version.h"
#include "file_test_support.h"
#include "engine/engine_memory.h"
#include "fresh_song.h"

namespace {

using namespace jovra_test;

// The buffer gets length*8 bytes, two floats per frame, whatever the flags say. The left channel
// ramps upward from -0.5 and the right channel repeats a 7-step pattern. The loop always runs from
// 3 to length-2.
void SetSample(TJovraTrackerInstance* song, int number, int32_t length, uint8_t flags) {
  TJovraTrackerInstrument& instrument = song->Instruments[number];
  instrument.Header.InstrumentType = JovraInstrumentSample;
  instrument.Header.Length = length;
  instrument.Header.SampleFlags = flags;
  instrument.Header.C4Speed = 22050;
  instrument.Header.LoopStart = 3;
  instrument.Header.LoopEnd = length - 2;
  instrument.SampleData = static_cast<float*>(EngineAllocate(size_t(length) * 8));
  for (int32_t i = 0; i < length; i++) {
    instrument.SampleData[i * 2] = float(i) / float(length) - 0.5f;
    instrument.SampleData[i * 2 + 1] = 0.25f - float(i % 7) / 10.0f;
  }
}

// Copies the stream's whole buffer, whatever its current position.
std::vector<uint8_t> StreamBytes(TZelkStream& stream) {
  return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.GetSize());
}

// Walks the RIFF chunks with Python's struct and prints one line per chunk;
// smpl lines carry the loop count and the first loop's start and end.
std::string PythonChunks(const std::string& path) {
  // The first line shows the ids and whether the RIFF size equals the file length minus 8. Each
  // chunk line gives id, size and offset parity (0 means the chunk starts on an even byte), plus
  // fmt fields, the smpl loop count at body offset 28 and the first loop's start and end at offset
  // 44. The walk skips the pad byte after odd sizes.
  return Capture(std::string(Python) + " - " + path + " <<'EOF'\n"
                 "import struct, sys\n"
                 "b = open(sys.argv[1], 'rb').read()\n"
                 "riff, size, wave = struct.unpack_from('<4sI4s', b)\n"
                 "print(riff.decode(), size == len(b) - 8, wave.decode())\n"
                 "at = 12\n"
                 "while at + 8 <= len(b):\n"
                 "    cid, n = struct.unpack_from('<4sI', b, at)\n"
                 "    body = b[at + 8:at + 8 + n]\n"
                 "    extra = ''\n"
                 "    if cid == b'fmt ': extra = ' %d %d %d %d %d %d' % struct.unpack_from('<HHIIHH', body)\n"
                 "    if cid == b'smpl':\n"
                 "        loops = struct.unpack_from('<I', body, 28)[0]\n"
                 "        extra = ' %d' % loops + (' %d %d' % struct.unpack_from('<II', body, 44) if loops else '')\n"
                 "    if cid == b'list': extra = ' ' + body[12:].decode()\n"
                 "    if cid == b'xtra': extra = ' %d' % struct.unpack_from('<I', body)[0]\n"
                 "    print(' '.join([cid.decode(), str(n), str(at % 2)] + ([extra.strip()] if extra else [])))\n"
                 "    at += 8 + n + (n & 1)\n"
                 "EOF");
}

TEST(WAVSample, SavedFilesReadBackInSoxWithTheirLoops) {
  TScratchDir dir;
  auto song = FreshSong();
  // An odd length of 41 frames with a loop flag and no stereo flag makes a mono looped sample.
  SetSample(song.get(), 5, 41, JovraSampleLoop | JovraSample16Bit);  // mono, looped, odd length
  TZelkStream stream;
  ASSERT_TRUE(SaveWAVSample(song.get(), 5, stream));
  std::string path = dir / "saved.wav";
  WriteBytes(path, StreamBytes(stream));
  // The expected fmt is float tag 3, mono, 22050 Hz, byte rate 88200 (22050*4) and block align 4.
  // Data is 41*4 = 164 bytes. smpl is 36 + 24 = 60 bytes for one loop from 3 to 39, which is 41-2.
  // The last field on each line is the even offset.
  EXPECT_EQ(PythonChunks(path),
            "RIFF True WAVE\n"
            "fmt  16 0 3 1 22050 88200 4 32\n"
            "data 164 0\n"
            "smpl 60 0 1 3 39\n"
            "list 32 0 JovraTracker " + std::string(ProgramVersionText) + "\n"
            "xtra 16 0 2\n");
  ASSERT_EQ(Shell("sox -V1 " + path + " -t f32 " + (dir / "saved.f32")), 0);
  auto decoded = ReadFloats(dir / "saved.f32");
  ASSERT_EQ(decoded.size(), 41u);
  const float* frames = song->Instruments[5].SampleData;
  // sox carries samples as 32-bit integers inside: floats come back within
  // one step of 2^-31.
  for (int i = 0; i < 41; i++) EXPECT_NEAR(decoded[size_t(i)], (frames[i * 2] + frames[i * 2 + 1]) * 0.5f, 1e-7);

  // Back into another instrument: stereo-duplicated, with the loop.
  stream.Seek(0);
  // The stream is rewound so the same bytes are loaded into instrument 7.
  ASSERT_TRUE(LoadWAVSample(song.get(), 7, stream));
  const TJovraTrackerInstrument& loaded = song->Instruments[7];
  EXPECT_EQ(loaded.Header.Length, 41);
  EXPECT_EQ(loaded.Header.SampleFlags, JovraSampleLoop | JovraSample16Bit);
  EXPECT_EQ(loaded.Header.LoopStart, 3);
  EXPECT_EQ(loaded.Header.LoopEnd, 39);
  EXPECT_EQ(loaded.Header.C4Speed, 22050u);
  for (int i = 0; i < 41; i++) {
    // The float file is read back without change, so the mono mean must match exactly and be
    // copied to both channels.
    EXPECT_EQ(loaded.SampleData[i * 2], (frames[i * 2] + frames[i * 2 + 1]) * 0.5f);
    EXPECT_EQ(loaded.SampleData[i * 2 + 1], loaded.SampleData[i * 2]);
  }

  // Without the loop flag the smpl chunk is still written, but with only its 36-byte header and
  // zero loops.
  SetSample(song.get(), 6, 10, JovraSampleStereo);
  TZelkStream stereo;
  ASSERT_TRUE(SaveWAVSample(song.get(), 6, stereo));
  WriteBytes(path, StreamBytes(stereo));
  EXPECT_NE(PythonChunks(path).find("smpl 36 0 0\n"), std::string::npos);
  ASSERT_EQ(Shell("sox -V1 " + path + " -t f32 " + (dir / "saved.f32")), 0);
  decoded = ReadFloats(dir / "saved.f32");
  ASSERT_EQ(decoded.size(), 20u);
  // Stereo is saved interleaved, so 10 frames give 20 values that match SampleData index for
  // index.
  for (int i = 0; i < 20; i++) EXPECT_NEAR(decoded[size_t(i)], song->Instruments[6].SampleData[i], 1e-7);
}

TEST(WAVSample, LoadsSoxFilesAndRefusesWithoutTouchingTheInstrument) {
  TScratchDir dir;
  // Three stereo frames of raw 16-bit values, wrapped by sox.
  WriteBytes(dir / "s.raw", {0, 0x80, 0xFF, 0x7F, 1, 0, 0xFF, 0xFF, 0, 0x40, 0, 0xC0});
  // sox wraps the 12 raw bytes as three stereo 16-bit frames at 11025 Hz.
  ASSERT_EQ(Shell("sox -t s16 -r 11025 -c 2 " + (dir / "s.raw") + " " + (dir / "s.wav")), 0);
  auto bytes = ReadBytes(dir / "s.wav");
  auto song = FreshSong();
  TZelkStream stream;
  stream.Write(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(LoadWAVSample(song.get(), 1, stream));
  EXPECT_EQ(song->Instruments[1].Header.Length, 3);
  EXPECT_EQ(song->Instruments[1].Header.SampleFlags, 0x06);
  EXPECT_EQ(song->Instruments[1].Header.C4Speed, 11025u);
  // The values are 0x8000 → -1, 0x7FFF → 32767/32768, 0x0001 → 1/32768, 0xFFFF → -1/32768, 0x4000
  // → 0.5 and 0xC000 → -0.5.
  const float expected[6] = {-1.0f, 32767.0f / 32768, 1.0f / 32768, -1.0f / 32768, 0.5f, -0.5f};
  for (int i = 0; i < 6; i++) EXPECT_EQ(song->Instruments[1].SampleData[i], expected[i]);
  EXPECT_TRUE(song->Modified);

  // Instrument 2 gets known content and Modified is cleared, so any change by a failed load would
  // show.
  SetSample(song.get(), 2, 20, 0);
  std::strcpy(song->Instruments[2].Header.SampleName, "keep me");
  const float* before = song->Instruments[2].SampleData;
  song->Modified = false;
  auto broken = bytes;
  // Cutting 3 bytes off the end leaves the data chunk shorter than its declared size.
  broken.resize(broken.size() - 3);
  TZelkStream cut;
  cut.Write(broken.data(), int64_t(broken.size()));
  EXPECT_FALSE(LoadWAVSample(song.get(), 2, cut));
  // Instrument numbers 0 and 100 are refused for loading, and 100 for saving too.
  EXPECT_FALSE(LoadWAVSample(song.get(), 0, stream));
  EXPECT_FALSE(LoadWAVSample(song.get(), 100, stream));
  EXPECT_FALSE(SaveWAVSample(song.get(), 100, stream));
  EXPECT_EQ(song->Instruments[2].SampleData, before);
  EXPECT_EQ(song->Instruments[2].Header.Length, 20);
  EXPECT_STREQ(song->Instruments[2].Header.SampleName, "keep me");
  EXPECT_FALSE(song->Modified);
}

TEST(WAVSample, VersionTextFollowsTheProjectVersion) {
  std::ifstream file(JOVRA_SOURCE_DIR "/CMakeLists.txt");
  std::stringstream text;
  text << file.rdbuf();
  std::smatch match;
  std::string content = text.str();
  ASSERT_TRUE(std::regex_search(content, match, std::regex(R"(project\(JovraTracker VERSION (\d+)\.(\d+)\.(\d+))")));
  // The program version is the project's three CMake version fields with ".0" appended.
  EXPECT_EQ(std::string(ProgramVersionText), match[1].str() + "." + match[2].str() + "." + match[3].str() + ".0");
}

}  // namespace
