#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/zelk_stream.h"
#include "python_oracle.h"

namespace {

std::string Contents(TZelkStream& stream) {
  std::string s;
  stream.GetAsString(s);
  return s;
}

TEST(StreamLayout, TypedWritersMatchPythonStruct) {
  TZelkStream stream;
  stream.WriteByte(0xAB);
  stream.WriteWord(0x1234);
  stream.WriteDWord(0xDEADBEEF);
  stream.WriteQWord(0x0123456789ABCDEFull);
  stream.WriteBoolean(true);
  stream.WriteBoolean(false);
  stream.WriteString("ab");
  stream.WriteString("");
  stream.WriteText("xyz");
  stream.WriteLine("hi");
  stream.WriteLine("");
  stream.WriteByteRepeated(7, 3);
  const std::string expected = RunPython(R"(
import struct, sys
out = struct.pack('<BHIQ??', 0xAB, 0x1234, 0xDEADBEEF, 0x0123456789ABCDEF, True, False)
out += struct.pack('<I', 2) + b'ab' + struct.pack('<I', 0)
out += b'xyz' + b'hi\r\n' + b'\r\n' + bytes([7, 7, 7])
sys.stdout.buffer.write(out)
)");
  EXPECT_EQ(Contents(stream), expected);
}

TEST(StreamLayout, TypedReadersDecodePythonStruct) {
  TZelkStream stream;
  stream.SetAsString(RunPython(R"(
import struct, sys
sys.stdout.buffer.write(struct.pack('<BHII', 0xFE, 0xBEEF, 0x89ABCDEF, 5) + b'hello' + b'\x01')
)"));
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadByte(), 0xFE);
  EXPECT_EQ(stream.ReadWord(), 0xBEEF);
  EXPECT_EQ(stream.ReadDWord(), 0x89ABCDEFu);
  std::string s;
  EXPECT_TRUE(stream.ReadString(s));
  EXPECT_EQ(s, "hello");
  // The last byte is alone: a word read takes it as its low byte.
  EXPECT_EQ(stream.ReadWord(), 1);
  EXPECT_EQ(stream.ReadDWord(), 0u);
}

// A seeded mix of bit fields of every width, unsigned and sign-and-magnitude,
// against Python's own packing of the same fields into an MSB-first bit
// string.
TEST(StreamLayout, BitWriterMatchesPythonBitString) {
  std::mt19937 random(1234);
  std::vector<std::pair<int32_t, int>> fields;
  std::ostringstream list;
  TZelkStream stream;
  for (int i = 0; i < 400; ++i) {
    const int n = 1 + static_cast<int>(random() % 25);
    const bool isSigned = n > 1 && random() % 2 == 0;
    if (isSigned) {
      const int32_t limit = (1 << (n - 1)) - 1;
      const int32_t value = static_cast<int32_t>(random() % (2u * limit + 1)) - limit;
      stream.WriteSignedBits(value, n);
      fields.emplace_back(value, -n);
      list << "(" << value << "," << -n << "),";
    } else {
      const auto value = static_cast<int32_t>(random() & ((1u << n) - 1));
      stream.WriteBits(static_cast<uint32_t>(value), n);
      fields.emplace_back(value, n);
      list << "(" << value << "," << n << "),";
    }
  }
  stream.FlushBits();
  const std::string expected = RunPython(R"(
import sys
bits = ''
for value, n in [)" + list.str() + R"(]:
    if n < 0:
        bits += ('1' if value < 0 else '0') + format(abs(value), '0%db' % (-n - 1))
    else:
        bits += format(value, '0%db' % n)
bits += '0' * (-len(bits) % 8)
sys.stdout.buffer.write(int(bits, 2).to_bytes(len(bits) // 8, 'big'))
)");
  ASSERT_EQ(Contents(stream), expected);

  stream.SetPosition(0);
  stream.ResetBits();
  for (const auto& [value, n] : fields) {
    if (n < 0) {
      ASSERT_EQ(stream.ReadSignedBits(-n), value);
    } else {
      ASSERT_EQ(static_cast<int32_t>(stream.ReadBits(n)), value);
    }
  }
}

}  // namespace
