/*
 * Checks the data lines emitted for initialised globals. Every case in kCases is declared in one
 * source, and its lines under the CODE$GLOBALVARS$ label are decoded to bytes. These are compared
 * with the hex that Python's struct.pack gives for the same values. A second test pins the exact
 * data-section text and the errors for malformed initialisers. A third assembles the same lines
 * with nasm and compares the raw output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/compiler/compile_helpers.h"

namespace {

// The initialised variables and, for each, the same values packed by
// Python's struct module ('<' packs without alignment, as structs are laid
// out here).
struct TDataCase {
  const char* Name;
  const char* Declaration;
  const char* Pack;
};

const char* const kTypes =
    "type TP as struct\nX as smallint\nY as double\nZ as byte\nend\n";

// Initialisers shorter than their type are zero-filled, as T, R, M and G show. true is -1 in a
// boolean but 1.0 in a double, and M's list may end with a comma.
const TDataCase kCases[] = {
    {"A", "variable A as byte = 200", "struct.pack('<B', 200)"},
    {"S", "variable S as shortint = -56", "struct.pack('<b', -56)"},
    {"W", "variable W as word = 65535", "struct.pack('<H', 65535)"},
    {"SI", "variable SI as smallint = -2", "struct.pack('<h', -2)"},
    {"L", "variable L as integer = -123456789", "struct.pack('<i', -123456789)"},
    {"LW", "variable LW as longword = 4000000000", "struct.pack('<I', 4000000000)"},
    {"F", "variable F as float = 0.1", "struct.pack('<f', 0.1)"},
    {"FN", "variable FN as float = -1e-30f", "struct.pack('<f', -1e-30)"},
    {"D", "variable D as double = 0.1", "struct.pack('<d', 0.1)"},
    {"DP", "variable DP as double = pi", "struct.pack('<d', math.pi)"},
    {"FI", "variable FI as float = 3", "struct.pack('<f', 3.0)"},
    {"DB", "variable DB as double = true", "struct.pack('<d', 1.0)"},
    {"BO", "variable BO as boolean = true", "struct.pack('<i', -1)"},
    {"BF", "variable BF as boolean = 1 > 2", "struct.pack('<i', 0)"},
    {"P", "variable P as pointer = null", "struct.pack('<I', 0)"},
    {"PT", "variable PT as pointer to float = 4096", "struct.pack('<I', 4096)"},
    {"T", "variable T as array[3] of byte = (1, 2)", "struct.pack('<BBB', 1, 2, 0)"},
    {"R", "variable R as TP = (-3, 2.5)", "struct.pack('<hdB', -3, 2.5, 0)"},
    {"M", "variable M as array[2] of TP = (\n(1, 1.5, 7),\n(2),\n)",
     "struct.pack('<hdBhdB', 1, 1.5, 7, 2, 0.0, 0)"},
    {"G", "variable G as array[2] of array[2] of word = ((1, 2), (3))", "struct.pack('<HHHH', 1, 2, 3, 0)"},
};

// Bytes of the data lines under a label, decoded little-endian.
std::string DataBytes(const std::vector<std::string>& lines, const std::string& label) {
  // Reads from the line after the label up to the first empty line. A label that is not found
  // gives no bytes.
  auto at = std::find(lines.begin(), lines.end(), label + ":");
  std::string bytes;
  if (at == lines.end()) return bytes;
  for (++at; at != lines.end() && !at->empty(); ++at) {
    const std::string& line = *at;
    const std::string kind = line.substr(0, 2);
    // The first two characters pick the width, and anything other than db, dw or dd counts as 8
    // bytes.
    const int size = kind == "db" ? 1 : kind == "dw" ? 2 : kind == "dd" ? 4 : 8;
    // Base 0 reads '0x' values as hex and a bare '0' as decimal, so 'dd 0xffffffff' yields ff ff
    // ff ff.
    const uint64_t value = std::stoull(line.substr(3), nullptr, 0);
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  }
  return bytes;
}

std::string Hex(const std::string& bytes) {
  // Uses lower-case digits, matching the output of Python's bytes.hex().
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

std::string Source() {
  std::string source = kTypes;
  for (const TDataCase& c : kCases) source += std::string(c.Declaration) + "\n";
  return source;
}

std::vector<std::string> PythonExpectations() {
  std::string script = "import math, struct\n";
  // Prints one line per case in kCases order, so output line i belongs to case i.
  for (const TDataCase& c : kCases) script += "print((" + std::string(c.Pack) + ").hex())\n";
  return SplitLines(RunPython(script));
}

}  // namespace

TEST(DataLines, InitialValuesMatchStructPacking) {
  const TCompiled result = CompileSource(Source());
  ASSERT_TRUE(result.Ok) << result.Error;
  const std::vector<std::string> expected = PythonExpectations();
  ASSERT_EQ(expected.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(Hex(DataBytes(result.Lines, std::string("CODE$GLOBALVARS$") + kCases[i].Name)), expected[i])
        << kCases[i].Declaration;
}

TEST(DataLines, ExactLines) {
  const TCompiled result = CompileSource("variable T as array[3] of byte = (1, 2)\nvariable B as boolean = true\n");
  ASSERT_TRUE(result.Ok);
  const auto begin = std::find(result.Lines.begin(), result.Lines.end(), "//DATASECTIONBEGIN");
  const auto end = std::find(begin, result.Lines.end(), "//DATASECTIONEND");
  EXPECT_EQ(std::vector<std::string>(begin, end),
            (std::vector<std::string>{"//DATASECTIONBEGIN", "", ".align(4)", ".public(CODE$GLOBALVARS$T)",
                                      "CODE$GLOBALVARS$T:", "db 0x01", "db 0x02", "db 0", "", ".align(4)",
                                      ".public(CODE$GLOBALVARS$B)", "CODE$GLOBALVARS$B:", "dd 0xffffffff", "", "",
                                      ".align(4)", ".public(CODE$INSTANCEDATASIZE)", "CODE$INSTANCEDATASIZE: dd 0",
                                      ""}));
  // Too many elements, a scalar for an array, and a missing comma are each rejected.
  EXPECT_EQ(CompileSource("variable T as array[2] of byte = (1, 2, 3)").Error, "Syntax error at line 1");
  EXPECT_EQ(CompileSource("variable T as array[2] of byte = 1").Error, "Syntax error at line 1");
  EXPECT_EQ(CompileSource("variable T as array[2] of byte = (1 2)").Error, "Syntax error at line 1");
}

// The data lines are plain db/dw/dd/dq lines that nasm assembles as well;
// its bytes must be the packed values too.
TEST(DataLines, NasmAssemblesTheSameBytes) {
  const TCompiled result = CompileSource(Source());
  ASSERT_TRUE(result.Ok);
  const std::string base = ::testing::TempDir() + "ostir_data";
  std::ofstream asmFile(base + ".asm");
  std::vector<std::string> expected = PythonExpectations();
  std::string expectedBytes;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    auto at = std::find(result.Lines.begin(), result.Lines.end(),
                        std::string("CODE$GLOBALVARS$") + kCases[i].Name + ":");
    ASSERT_NE(at, result.Lines.end());
    // Only the data lines are written, without label or alignment, so the flat binary is the
    // cases' bytes back to back, matching the concatenated Python hex. The loop stops at the blank
    // line after each block.
    for (++at; !at->empty(); ++at) asmFile << *at << "\n";
    expectedBytes += expected[i];
  }
  asmFile.close();
  // -f bin writes raw bytes with no headers, and any non-zero exit status fails the test.
  ASSERT_EQ(std::system(("nasm -f bin -o " + base + ".bin " + base + ".asm").c_str()), 0);
  std::ifstream binFile(base + ".bin", std::ios::binary);
  EXPECT_EQ(Hex(std::string(std::istreambuf_iterator<char>(binFile), {})), expectedBytes);
}
