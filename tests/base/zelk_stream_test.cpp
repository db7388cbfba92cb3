/*
 * Tests the in-memory TZelkStream and the file-backed TZelkFileStream: growth and clamping of
 * size, position and capacity, gap filling, line and length-prefixed string reading, bit fields,
 * and stream-to-stream copying. Contents reads a whole stream as a string for comparisons, and
 * TempPath gives each file test a name private to this process. The file tests check that a
 * corrupt length prefix and a failed open behave the same as in memory, the latter by throwing
 * EStreamError.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/stream_error.h"
#include "base/zelk_file_stream.h"
#include "base/zelk_stream.h"
#include "temp_path.h"

namespace {

std::string Contents(TZelkStream& stream) {
  std::string s;
  stream.GetAsString(s);
  return s;
}

std::string TempPath(const std::string& name) {
  return UniqueTempPath("zelk_stream_" + name);
}

TEST(ZelkStream, CapacityGrowsInWholeBlocks) {
  TZelkStream stream;
  stream.WriteByte(1);
  EXPECT_EQ(stream.GetSize(), 1);
  // Capacity grows in 65536-byte blocks: one byte takes one block, and 65537 bytes need two,
  // 131072.
  EXPECT_EQ(stream.Capacity(), 65536);
  std::vector<uint8_t> block(65537, 0x55);
  stream.SetPosition(0);
  stream.Write(block.data(), static_cast<int64_t>(block.size()));
  EXPECT_EQ(stream.Capacity(), 131072);
  stream.SetSizeExact(3);
  // SetSizeExact shrinks the capacity to the size itself, unlike growth.
  EXPECT_EQ(stream.Capacity(), 3);
  EXPECT_EQ(Contents(stream), "\x55\x55\x55");
  stream.Clear();
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.GetSize(), 0);
}

TEST(ZelkStream, ReadingOrSeekingPastTheEndNeverGrows) {
  TZelkStream stream;
  // Seeking past the end moves the position but allocates nothing. A negative seek clamps to 0,
  // and so does seeking 3 back from the end of an empty stream with origin 2.
  EXPECT_EQ(stream.Seek(100), 100);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.ReadByte(), 0);
  EXPECT_EQ(stream.GetSize(), 0);
  char buffer[4];
  EXPECT_EQ(stream.ReadAt(buffer, 5000, 4), 0);
  // Reads beyond the data return 0 and leave the size and capacity at zero.
  EXPECT_EQ(stream.PeekByte(1 << 30), 0);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Seek(-5), 0);
  EXPECT_EQ(stream.SeekFrom(-3, 2), 0);
}

TEST(ZelkStream, WritingPastTheEndFillsTheGapWithZeros) {
  TZelkStream stream;
  stream.SetAsString("abcdef");
  stream.SetSize(2);
  stream.Seek(4);
  stream.WriteByte('z');
  // After shrinking to 2, writing at 4 zero-fills bytes 2 and 3 rather than exposing the old "cd".
  EXPECT_EQ(Contents(stream), std::string("ab\0\0z", 5));
  stream.PokeByte('q', 7);
  EXPECT_EQ(Contents(stream), std::string("ab\0\0z\0\0q", 8));
  // Growing the size again never brings back old bytes.
  stream.SetAsString("abcdef");
  stream.SetSize(1);
  stream.SetSize(4);
  // Shrinking to 1 and growing back to 4 yields zeros, not "bcd".
  EXPECT_EQ(Contents(stream), std::string("a\0\0\0", 4));
}

TEST(ZelkStream, SetSizeClampsThePosition) {
  TZelkStream stream;
  stream.WriteByteRepeated(1, 60);
  stream.SetPosition(50);
  stream.SetSize(10);
  // Shrinking below the position pulls the position back to the new end.
  EXPECT_EQ(stream.GetPosition(), 10);
  EXPECT_EQ(stream.SeekFrom(-4, 1), 6);
  EXPECT_EQ(stream.SeekFrom(3, 0), 3);
  // Origin 1 is relative to the position. An unknown origin such as 9 gives 3, the same as origin
  // 0.
  EXPECT_EQ(stream.SeekFrom(3, 9), 3);
}

TEST(ZelkStream, ReadLineOverMixedLineEnds) {
  struct TCase {
    std::string text;
    std::vector<std::string> lines;
  };
  // "\r\n" and "\n\r" each end one line, but "\r\r" and "\n\n" end two. Embedded NUL and tab bytes
  // stay in the line, and a final line end adds no empty line.
  const std::vector<TCase> cases = {
      {"a\r\nb\n\rc\r", {"a", "b", "c"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\nb\r\n", {"a", "", "b"}},
      {"\n\r\r\n", {"", ""}},
      {std::string("x\0\ty\r\n", 6), {std::string("x\0\ty", 4)}},
      {"last\n", {"last"}},
  };
  for (const auto& c : cases) {
    TZelkStream stream;
    stream.SetAsString(c.text);
    stream.SetPosition(0);
    std::vector<std::string> lines;
    while (stream.GetPosition() < stream.GetSize()) {
      std::string line;
      stream.ReadLine(line);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines) << "text of " << c.text.size() << " bytes";
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  }
}

TEST(ZelkStream, ReadStringRejectsLengthsBeyondTheData) {
  TZelkStream stream;
  // A 4-byte length far larger than the three bytes that follow.
  stream.WriteDWord(0xFFFFFFF0u);
  stream.WriteText("abc");
  stream.SetPosition(0);
  std::string s = "old";
  EXPECT_FALSE(stream.ReadString(s));
  EXPECT_TRUE(s.empty());
  // The failed read clears the string and leaves the position just after the 4-byte length.
  EXPECT_EQ(stream.GetPosition(), 4);

  // A length of 4 with only 3 bytes left fails too, so the check is exact, not approximate.
  stream.SetAsString(std::string("\x04\0\0\0abc", 7));
  stream.SetPosition(0);
  EXPECT_FALSE(stream.ReadString(s));
  EXPECT_TRUE(s.empty());

  stream.SetAsString(std::string("\x02\0\0\0ab", 6));
  stream.SetPosition(0);
  EXPECT_TRUE(stream.ReadString(s));
  EXPECT_EQ(s, "ab");
}

TEST(ZelkStream, BitFieldsOfTheSmallCases) {
  TZelkStream stream;
  stream.WriteBits(5, 3);
  stream.WriteBits(1, 1);
  stream.FlushBits();
  stream.WriteSignedBits(-3, 4);
  stream.WriteSignedBits(7, 1);
  stream.FlushBits();
  // Both flushed groups come out as the same byte. A one-bit signed field cannot hold 7, so it
  // reads back as 0.
  EXPECT_EQ(Contents(stream), "\xB0\xB0");
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadBits(3), 5u);
  EXPECT_TRUE(stream.ReadBit());
  // ResetBits drops the rest of the current byte, so the signed fields are read from the second
  // byte.
  stream.ResetBits();
  EXPECT_EQ(stream.ReadSignedBits(4), -3);
  EXPECT_EQ(stream.ReadSignedBits(1), 0);
}

TEST(ZelkStream, CopyingMovesEveryByte) {
  TZelkStream source;
  std::string text;
  for (int i = 0; i < 10000; ++i) {
    text.push_back(static_cast<char>(i * 7));
  }
  source.SetAsString(text);
  TZelkStream target;
  target.SetAsString("junk");
  // Assign replaces the old "junk" entirely and returns the number of bytes copied.
  EXPECT_EQ(target.Assign(source), 10000);
  EXPECT_EQ(Contents(target), text);
  target.SetPosition(target.GetSize());
  EXPECT_EQ(target.Append(source), 10000);
  EXPECT_EQ(Contents(target), text + text);
  source.SetPosition(9000);
  target.Clear();
  // Copying starts at the source's position of 9000, so a request for 5000 bytes only gets the
  // 1000 that remain.
  EXPECT_EQ(target.AppendFrom(source, 5000), 1000);
  EXPECT_EQ(Contents(target), text.substr(9000));
}

TEST(ZelkFileStream, ReadsWritesAndNeverSeeksPastTheEnd) {
  const std::string path = TempPath("file");
  {
    TZelkFileStream stream(path, TZelkFileStream::kModeCreate);
    stream.WriteString("hello");
    stream.WriteLine("x");
    // A length-prefixed "hello" is 4 + 5 bytes and WriteLine adds "x\r\n", 12 in all.
    EXPECT_EQ(stream.GetSize(), 12);
    EXPECT_EQ(stream.Seek(5), 5);
    // Unlike the memory stream, a file stream refuses to seek past its end and keeps the old
    // position.
    EXPECT_EQ(stream.Seek(1000), 5);
    EXPECT_EQ(stream.GetPosition(), 5);
    std::string s;
    stream.SetPosition(0);
    EXPECT_TRUE(stream.ReadString(s));
    EXPECT_EQ(s, "hello");
    stream.ReadLine(s);
    EXPECT_EQ(s, "x");
  }
  {
    TZelkFileStream stream(path, TZelkFileStream::kModeRead);
    // A stream opened for reading writes nothing and reports 0 bytes.
    EXPECT_EQ(stream.WriteByte(1), 0);
    std::string s;
    stream.GetAsString(s);
    EXPECT_EQ(s, std::string("\x05\0\0\0hellox\r\n", 12));
    // A corrupt length in a file is caught the same way.
    stream.SetPosition(4);
    EXPECT_FALSE(stream.ReadString(s));
  }
  {
    TZelkFileStream stream(path, TZelkFileStream::kModeWrite);
    // A stream opened for writing reads nothing. Its write replaces the first byte, which the
    // plain read below confirms.
    EXPECT_EQ(stream.ReadByte(), 0);
    EXPECT_EQ(stream.WriteByte('Z'), 1);
    EXPECT_EQ(stream.GetPosition(), 1);
  }
  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(file.get(), 'Z');
  std::remove(path.c_str());
}

TEST(ZelkFileStream, FailureCarriesTheFileName) {
  // The folder "missing" does not exist, so opening fails whether reading or creating.
  const std::string path = TempPath("missing/none.wav");
  try {
    TZelkFileStream stream(path, TZelkFileStream::kModeRead);
    FAIL() << "opened a missing file";
  } catch (const EStreamError& error) {
    // The error message is exactly the path that could not be opened.
    EXPECT_EQ(std::string(error.what()), path);
  }
  EXPECT_THROW(TZelkFileStream(path, TZelkFileStream::kModeCreate), EStreamError);
}

}  // namespace
