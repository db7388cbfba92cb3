/*
 * Builds small 32-bit COFF object images in memory, writes them with WriteCOFF and checks the
 * results with the platform's objdump, nm and ld. Section makes the sections, and the symbols come
 * from Label, External and FeatureSymbol. AddFixUp resolves each fix-up against the bytes of its
 * section and records its index when a relocation is needed, so sections and symbols must exist
 * before their fix-ups are added. WriteObject puts the image into a temporary file for the
 * external tools. One test links a caller and a callee object and checks the call and the data
 * word, and the other checks relocation counts around the 16-bit limit of the section header.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "assembler/fixup_resolve.h"
#include "tests/assembler/writers/writer_test_support.h"

namespace {

using ::testing::HasSubstr;

// COFF section characteristics: executable, readable code, and readable, writable initialised
// data.
constexpr uint32_t CodeFlags = 0x60000020, DataFlags = 0xC0000040;

// Alignment is always 16, and Size is taken from the bytes, so a section's size always equals its
// data length.
TWriterSection Section(const std::string& name, uint32_t flags, std::vector<uint8_t> data) {
  TWriterSection section;
  section.Name = name;
  section.Flags = flags;
  section.Alignment = 16;
  section.Size = static_cast<int64_t>(data.size());
  section.Data = std::move(data);
  return section;
}

// Adds a 32-bit fix-up in a section, resolved for 32-bit COFF as the
// assembler does after its passes.
void AddFixUp(TWriterImage& image, int32_t section, int32_t position, int32_t symbol, int64_t value, bool relative) {
  TWriterFixUp fixUp;
  fixUp.Section = section;
  fixUp.Position = position;
  fixUp.Relative = relative;
  fixUp.FixUpSymbol = symbol;
  TMessageRecorder messages;
  // The field written is at Data + position, so position plus the 4-byte field must lie inside the
  // section's data.
  ResolveFixUp(image, fixUp, TFixUpCheck{}, value, ffCOFF, 0, messages,
               image.Sections[static_cast<size_t>(section)].Data.data() + position);
  ASSERT_TRUE(messages.Errors.empty());
  image.FixUps.push_back(fixUp);
  // Relocations holds indices into image.FixUps, which is why the fix-up is pushed first and its
  // index is size - 1.
  if (fixUp.Relocate)
    image.Sections[static_cast<size_t>(section)].Relocations.push_back(static_cast<int32_t>(image.FixUps.size() - 1));
}

TWriterSymbol FeatureSymbol() {
  // Section -1, as the constant Answer shows when nm lists it as absolute.
  TWriterSymbol symbol = Label("@feat.00", -1, 0, true);
  symbol.Feature = true;
  return symbol;
}

std::string WriteObject(TWriterImage& image, const std::string& name) {
  std::vector<uint8_t> out;
  std::string error;
  // EXPECT_TRUE does not stop the test, so the file is written even when WriteCOFF fails, and the
  // tools then report on whatever bytes came out.
  EXPECT_TRUE(WriteCOFF(image, false, out, error)) << error;
  const std::string path = TemporaryPath(name);
  WriteFileBytes(path, out);
  return path;
}

// Caller: _start calls the external helper, loads a word of its data
// section, and the data word holds _start's address.
TWriterImage CallerObject() {
  TWriterImage image;
  image.SourceName = "caller.asm";
  // call rel32 with its field at 1, mov eax from a 32-bit address with its field at 6, then ret;
  // the fix-ups below target those two fields.
  image.Sections.push_back(Section(".text", CodeFlags, {0xE8, 0, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0xC3}));
  image.Sections.push_back(Section(".data", DataFlags, {0, 0, 0, 0}));
  image.Symbols.push_back(Label("_start", 0, 0, true));  // 0
  image.Symbols.push_back(External("helper"));           // 1
  image.Symbols.push_back(Label("Value", 1, 0));         // 2
  image.Symbols.push_back(FeatureSymbol());               // 3
  // Relative call to the external helper, absolute reference to Value in the other section, and
  // the data word at 0 pointing to _start.
  AddFixUp(image, 0, 1, 1, 0, true);
  AddFixUp(image, 0, 6, 2, 0, false);
  AddFixUp(image, 1, 0, 0, 0, false);
  return image;
}

// Callee: helper returns 42; a public constant and a public label whose
// name does not fit the symbol record.
TWriterImage CalleeObject() {
  TWriterImage image;
  image.SourceName = "callee.asm";
  image.Sections.push_back(Section(".text", CodeFlags, {0xB8, 42, 0, 0, 0, 0xC3}));
  image.Symbols.push_back(Label("helper", 0, 0, true));
  TWriterSymbol answer = Label("Answer", -1, 0, true);
  answer.Kind = wsOther;
  answer.Value = 42;
  image.Symbols.push_back(answer);
  image.Symbols.push_back(Label("ALongerPublicLabel", 0, 5, true));
  image.Symbols.push_back(FeatureSymbol());
  return image;
}

TEST(COFFWriter, ObjectsReadByObjdumpAndNm) {
  TWriterImage caller = CallerObject();
  const std::string callerPath = WriteObject(caller, "caller.obj");
  const std::string relocations = RunCommand("objdump -r " + callerPath);
  EXPECT_THAT(relocations, HasSubstr("00000001 DISP32            helper"));
  // The label was added as "Value", but the relocation is expected under the name VALUE.
  EXPECT_THAT(relocations, HasSubstr("00000006 dir32             VALUE"));
  EXPECT_THAT(relocations, HasSubstr("00000000 dir32             _start"));
  const std::string callerSymbols = RunCommand("nm " + callerPath);
  EXPECT_THAT(callerSymbols, HasSubstr("U helper"));
  EXPECT_THAT(callerSymbols, HasSubstr("00000000 T _start"));

  TWriterImage callee = CalleeObject();
  const std::string calleePath = WriteObject(callee, "callee.obj");
  const std::string calleeSymbols = RunCommand("nm " + calleePath);
  // 0x2a is the constant 42, shown as absolute because its section is -1.
  EXPECT_THAT(calleeSymbols, HasSubstr("0000002a A Answer"));
  EXPECT_THAT(calleeSymbols, HasSubstr("00000005 T ALongerPublicLabel"));
  EXPECT_THAT(RunCommand("objdump -h " + calleePath), HasSubstr(".text         00000006"));
  const std::vector<uint8_t> bytes = ReadFileBytes(calleePath);
  // 0x014C is the i386 machine type; at offset 18 the characteristics hold the 32-bit-machine and
  // line-numbers-stripped flags.
  EXPECT_EQ(Read16(bytes, 0), 0x014Cu);
  EXPECT_EQ(Read16(bytes, 18), 0x0104u);
  // The file header is 20 bytes and the raw-data pointer sits 20 bytes into the section header, so
  // the data starts at 20 + 40 = 60.
  EXPECT_EQ(Read32(bytes, 20 + 20), 60u);  // .text data straight after the one section header
  // String table: its size, then the long name and its zero byte.
  EXPECT_EQ(Read32(bytes, bytes.size() - 23), 23u);

  // Linked at a fixed base, the call reaches helper and the data word holds _start.
  const std::string exePath = TemporaryPath("linked.exe");
  int status = -1;
  // Linked as a 32-bit PE image based at 0x400000, with _start as the entry; status receives the
  // exit code.
  const std::string linkOutput = RunCommand("ld -m i386pe --image-base 0x400000 -e _start -o " + exePath + " " +
                                                callerPath + " " + calleePath,
                                            &status);
  ASSERT_EQ(status, 0) << linkOutput;
  const std::string linked = RunCommand("nm " + exePath);
  const std::string disassembly = RunCommand("objdump -d " + exePath);
  // nm prints lines such as "00401000 T helper", so the 8 characters before " T name" are the
  // address; an empty string means the name is missing.
  const auto addressOf = [&](const std::string& name) {
    const size_t at = linked.find(" T " + name + "\n");
    return at == std::string::npos ? std::string() : linked.substr(at - 8, 8);
  };
  ASSERT_FALSE(addressOf("helper").empty()) << linked;
  // objdump prints the call target without leading zeros, so they are removed: 00401010 becomes
  // 401010.
  EXPECT_THAT(disassembly, HasSubstr("call   " + addressOf("helper").substr(addressOf("helper").find_first_not_of('0')) + " <helper>"));
  const std::string data = RunCommand("objdump -s -j .data " + exePath);
  const std::string start = addressOf("_start");
  ASSERT_EQ(start.size(), 8u);
  std::string littleEndian;
  // Reverses the byte pairs to match how the data word sits in the hex dump: "00401000" becomes
  // "00104000".
  for (int i = 3; i >= 0; --i) littleEndian += start.substr(static_cast<size_t>(2 * i), 2);
  EXPECT_THAT(data, HasSubstr(littleEndian)) << data;
}

// From 65,535 relocations on, the header's count is a marker and the first
// entry holds the count including itself.
TEST(COFFWriter, RelocationCountOverflow) {
  // Counts just below, at and above 65,535.
  for (size_t count : {size_t{65534}, size_t{65535}, size_t{70000}}) {
    TWriterImage image;
    // One 4-byte word per fix-up, the i-th one at offset 4 * i.
    image.Sections.push_back(Section(".data", DataFlags, std::vector<uint8_t>(4 * count, 0)));
    image.Symbols.push_back(Label("Target", 0, 0));
    for (size_t i = 0; i < count; ++i) AddFixUp(image, 0, static_cast<int32_t>(4 * i), 0, 0, false);
    const std::string path = WriteObject(image, "many.obj");
    // Each fix-up must show up as exactly one dir32 line, whatever the count.
    const std::string dump = RunCommand("objdump -r " + path + " | grep -c dir32");
    EXPECT_EQ(std::stoul(dump), count);
    const std::string last = RunCommand("objdump -r " + path + " | grep dir32 | tail -n 1");
    char expected[16];
    // The last relocation sits at 4 * (count - 1); for 70,000 that is "000445bc".
    snprintf(expected, sizeof(expected), "%08zx", 4 * (count - 1));
    EXPECT_THAT(last, HasSubstr(expected)) << count;
  }
}

}  // namespace
