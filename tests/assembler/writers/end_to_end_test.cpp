/*
 * Assembles source text through TAssembler and WriteAssembly and compares the bytes with expected
 * values, with NASM's output, or with what the platform's ld makes from NASM's ELF object.
 * Assemble counts the "Processing Presizing" status messages in the global PresizingPasses and
 * resets it on each call, so a test must read it right after its own Assemble call. The tests
 * cover items of a flat image, jump sizes that take many passes to settle, a layout that never
 * settles, a TRI object relocated by a Python reader, and a label difference kept out of the
 * relocations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>

#include "assembler/assembler.h"
#include "assembler/passes.h"
#include "tests/assembler/writers/writer_test_support.h"

namespace {

int PresizingPasses = 0;

std::vector<uint8_t> Assemble(const std::string& source, TTarget target, std::string* error = nullptr) {
  TAssembler assembler;
  assembler.Target = target;
  PresizingPasses = 0;
  assembler.OnStatus = [](const std::string& text) {
    // rfind at position 0 only matches at the start, so this is a prefix test.
    if (text.rfind("Processing Presizing", 0) == 0) ++PresizingPasses;
  };
  assembler.ParseString(source);
  std::vector<uint8_t> out;
  // WriteAssembly only runs when parsing left no error.
  const bool ok = !assembler.HasError && WriteAssembly(assembler, out);
  if (error != nullptr) *error = assembler.ErrorText;
  // A failure only passes when the caller asked for the error text.
  EXPECT_TRUE(ok || error != nullptr) << assembler.ErrorText;
  return out;
}

std::vector<uint8_t> Nasm(const std::string& source, const std::string& format, const std::string& name) {
  const std::string sourcePath = TemporaryPath(name + ".asm"), outPath = TemporaryPath(name + ".out");
  std::ofstream(sourcePath) << source;
  int status = -1;
  const std::string output = RunCommand("nasm -f " + format + " -o " + outPath + " " + sourcePath, &status);
  EXPECT_EQ(status, 0) << output;
  return ReadFileBytes(outPath);
}

TEST(EndToEnd, ItemsOfAFlatImage) {
  struct TCase {
    const char* Source;
    std::vector<uint8_t> Bytes;
    const char* Error;
  };
  // Worked values: 1 - 7 wraps to 250 under .bytediff, and with A at 0 and B at 4, A - B is -4,
  // stored as 0xFC.
  const TCase cases[] = {
      {"times 3 db 1\n", {1, 1, 1}, ""},
      {"times -2 db 1\n", {}, ""},
      {"db -128, 255\ndw -1\n", {0x80, 0xFF, 0xFF, 0xFF}, ""},
      {".bytediff {\n db 5, 7, 7, 1\n}\n", {5, 2, 0, 250}, ""},
      {"A: dd B\nB: db A - B\n", {4, 0, 0, 0, 0xFC}, ""},
      {".section(\".text\") {\n nop\n}\n", {}, "Sections in this target format not allowed"},
      {".segment(Code) {\n nop\n}\n", {}, "Segments in this target format not allowed"},
  };
  for (const TCase& c : cases) {
    std::string error;
    EXPECT_EQ(Assemble(c.Source, ttBIN, &error), c.Bytes) << c.Source;
    // An empty Error means no error text at all is allowed.
    if (*c.Error == '\0') EXPECT_EQ(error, "") << c.Source;
    else EXPECT_THAT(error, ::testing::HasSubstr(c.Error)) << c.Source;
  }
}

// Jumps that each skip to a label further on, across blocks that make some
// of them short and some near; every label starts with a marker that names it.
TEST(EndToEnd, ForwardJumpChainReachesItsTargets) {
  std::string source;
  const auto line = [&source](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) source.append(part);
    source.push_back('\n');
  };
  const int labels = 12;
  // Since 5 and 12 share no factor, (i * 5) % 12 visits every label once: 0, 5, 10, 3, 8 and so
  // on.
  for (int i = 0; i < labels; ++i) line({"  jmp L", std::to_string((i * 5) % labels)});
  for (int i = 0; i < labels; ++i) {
    line({"L", std::to_string(i), ": mov al, ", std::to_string(i)});
    line({"  jmp L", std::to_string((i + 3) % labels)});
    // Every third block holds 130 nops, more than a byte displacement can reach, so jumps across
    // it must grow to near form.
    line({"  times ", i % 3 == 0 ? "130" : "20", " nop"});
  }
  const std::vector<uint8_t> ours = Assemble(source, ttBIN);
  // NASM needs bits 32 to encode the same instructions as the 32-bit assembler.
  EXPECT_EQ(ours, Nasm(std::string("bits 32\n").append(source), "bin", "chain"));

  const std::string binPath = TemporaryPath("chain.bin");
  WriteFileBytes(binPath, ours);
  const std::string disassembly = RunCommand("objdump -D -b binary -m i386 " + binPath);
  // Address of each marker "mov al, k".
  std::map<std::string, int> markers;
  // b0 is the opcode of mov al with an 8-bit immediate, so a marker line gives its address and
  // label number; the jump pattern takes the short (eb) or near (e9) form and its target.
  const std::regex marker(R"(\s*([0-9a-f]+):\s+b0 ([0-9a-f]{2}) )");
  const std::regex jump(R"(\s*([0-9a-f]+):\s+(?:eb|e9)[^\n]*jmp\s+0x([0-9a-f]+))");
  std::istringstream lines(disassembly);
  std::vector<std::pair<int, int>> jumps;  // (jump address, target)
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, marker)) markers[m[1]] = std::stoi(m[2], nullptr, 16);
    if (std::regex_search(line, m, jump)) jumps.emplace_back(std::stoi(m[1], nullptr, 16), std::stoi(m[2], nullptr, 16));
  }
  // 12 jumps in the first block plus one after each of the 12 labels.
  ASSERT_EQ(jumps.size(), 2u * labels) << disassembly;
  ASSERT_EQ(markers.size(), static_cast<size_t>(labels)) << disassembly;
  std::map<int, int> markerAt;
  // Keys the markers by numeric address so that jump targets can be looked up.
  for (const auto& [address, number] : markers) markerAt[std::stoi(address, nullptr, 16)] = number;
  for (int i = 0; i < 2 * labels; ++i) {
    // The first 12 jumps come in block order; the rest follow label order, so jump 13 belongs to
    // L1 and goes to (1 + 3) % 12 = 4.
    const int expected = i < labels ? (i * 5) % labels : (i - labels + 3) % labels;
    ASSERT_TRUE(markerAt.count(jumps[static_cast<size_t>(i)].second)) << i;
    EXPECT_EQ(markerAt[jumps[static_cast<size_t>(i)].second], expected) << i;
  }
}

// Each jump fits in a byte only while the next one does, and the last one
// cannot: the sizes settle one jump per pass, from the end backwards.
std::string GrowingChain(int links) {
  // T(k-1) comes right after J(k)'s jump, so J(k-1) skips 124 nops plus J(k): 126 bytes when J(k)
  // is short fits in a byte, 129 when it is near does not; the last jump skips 200 nops and is
  // always near.
  std::string source;
  for (int k = 0; k <= links; ++k) {
    source.append("J").append(std::to_string(k)).append(": jmp ");
    source.append(k == links ? std::string("Last") : std::string("T").append(std::to_string(k))).append("\n");
    if (k > 0) source.append("T").append(std::to_string(k - 1)).append(":\n");
    source.append(k == links ? "  times 200 nop\nLast: ret\n" : "  times 124 nop\n");
  }
  return source;
}

TEST(EndToEnd, LayoutSettlesBeyondTheEstimatedPasses) {
  const std::string source = GrowingChain(30);
  EXPECT_EQ(Assemble(source, ttBIN), Nasm(std::string("bits 32\n").append(source), "bin", "growing"));
  // A chain of 30 links must take more than 8 presizing passes.
  EXPECT_GT(PresizingPasses, 8);
}

// The block's size flips between 3 and 0 with every pass.
TEST(EndToEnd, LayoutThatNeverSettlesIsAnError) {
  std::string error;
  // With B - A at 0 the count is 3, which moves B to 3 and makes the count 0 again, so no bytes
  // are expected.
  EXPECT_TRUE(Assemble("A: times 3 - (B - A) db 0\nB: ret\n", ttBIN, &error).empty());
  EXPECT_THAT(error, ::testing::HasSubstr("Code layout did not settle"));
}

// The same program through the linker of the platform at a fixed address
// and through our object relocated there by an independent reader.
TEST(EndToEnd, TRIImageMatchesLinkedProgram) {
  std::ifstream file(std::string(JOVRA_TEST_DATA_DIR) + "/program.asm");
  std::stringstream text;
  text << file.rdbuf();
  const std::vector<uint8_t> object = Assemble(text.str(), ttTRI32);
  const std::string triPath = TemporaryPath("program.tri"), ourImage = TemporaryPath("program.ours");
  WriteFileBytes(triPath, object);
  int status = -1;
  // The Python reader relocates the TRI object to 0x08050000 and writes the flat image to
  // ourImage.
  std::string output = RunCommand("/usr/bin/python3 " + std::string(JOVRA_SOURCE_DIR) +
                                      "/tests/assembler/writers/tri_relocate.py " + triPath + " 0x08050000 " + ourImage,
                                  &status);
  ASSERT_EQ(status, 0) << output;

  const std::string elfPath = TemporaryPath("program.o"), linked = TemporaryPath("program.linked");
  const std::vector<uint8_t> elf = Nasm(text.str(), "elf32", "program");
  WriteFileBytes(elfPath, elf);
  // NASM's ELF object is linked at the same address into raw bytes, which must match our relocated
  // image byte for byte.
  output = RunCommand("ld -m elf_i386 -Ttext=0x08050000 -e Main --oformat=binary -o " + linked + " " + elfPath, &status);
  ASSERT_EQ(status, 0) << output;
  const std::vector<uint8_t> expected = ReadFileBytes(linked);
  // Keeps an empty or trivial link from passing the comparison.
  ASSERT_GT(expected.size(), 300u);
  EXPECT_EQ(ReadFileBytes(ourImage), expected);
}

TEST(EndToEnd, LabelDifferenceStaysOutOfTheRelocations) {
  const std::vector<uint8_t> object = Assemble("A: nop\nB: dd B - A, A\n", ttTRI32);
  ASSERT_GE(object.size(), 28u);
  // The TRI header is "TRI" plus a zero byte and then six 32-bit words; offset 12 is the fix-up
  // count.
  EXPECT_EQ(Read32(object, 12), 1u);  // only the plain reference to A
}

}  // namespace
