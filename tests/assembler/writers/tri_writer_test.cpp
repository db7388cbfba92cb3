#include <gtest/gtest.h>

#include "assembler/fixup_resolve.h"
#include "base/tri_code_object.h"
#include "tests/assembler/writers/writer_test_support.h"

namespace {

// Adds a fix-up outside sections, resolves it for the TRI format and writes
// its field into the image.
void AddFixUp(TWriterImage& image, TMessageRecorder& messages, int32_t position, int32_t symbol, int64_t value,
              bool relative = false, uint32_t width = 32, bool labelsCancel = false) {
  TWriterFixUp fixUp;
  fixUp.Position = position;
  fixUp.Width = width;
  fixUp.Relative = relative;
  fixUp.FixUpSymbol = symbol;
  fixUp.LabelsCancel = labelsCancel;
  const bool stored = position + static_cast<int64_t>(width / 8) <= static_cast<int64_t>(image.Code.size());
  ResolveFixUp(image, fixUp, TFixUpCheck{}, value, ffTRI, 0, messages, stored ? image.Code.data() + position : nullptr);
  image.FixUps.push_back(fixUp);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> Header(uint32_t codeSize, uint32_t imageSize, uint32_t fixUps, uint32_t symbols, uint32_t fixUpOffset,
                            uint32_t symbolOffset) {
  std::vector<uint8_t> out = {'T', 'R', 'I', 0};
  for (uint32_t v : {codeSize, imageSize, fixUps, symbols, fixUpOffset, symbolOffset})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(TRIWriter, ObjectWithoutFixUpsOrSymbolsIsHeaderAndCode) {
  TWriterImage image;
  image.Code = {0x90, 0xC3};
  image.ImageSize = 2;
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(WriteTRI(image, out, error));
  EXPECT_EQ(out, Concat({Header(2, 2, 0, 0, 30, 30), Bytes({0x90, 0xC3})}));
}

// One job holding the record kinds and the cases that must stay out of the
// table: code of 24 bytes, END at 24 and RESB 4096 after it.
TEST(TRIWriter, RecordsOnlyWhatTheLoaderMustPatch) {
  TWriterImage image;
  TMessageRecorder messages;
  image.Code.assign(24, 0);
  image.EndPosition = 24;
  image.ImageSize = 24 + 4096;
  image.Symbols.push_back(Label("Entry", -1, 16, true));   // 0
  image.Symbols.push_back(External("Sqrt"));              // 1
  TWriterSymbol import = Label("Beep", -1, 0);
  import.Kind = wsImport;
  import.ImportName = "Beep";
  image.Symbols.push_back(import);                         // 2: no library
  TWriterSymbol constant = Label("Rate", -1, 0, true);
  constant.Kind = wsOther;
  constant.Value = 44100;
  image.Symbols.push_back(constant);                       // 3: public constant, value 0
  TWriterSymbol unknown = External("Odd");
  unknown.Kind = wsOther;
  image.Symbols.push_back(unknown);                        // 4: not a label nor an import

  AddFixUp(image, messages, 0, 0, 16);                     // DD Entry: tfRELOCATION, field 16
  AddFixUp(image, messages, 4, 1, 0, true);                // CALL Sqrt: field -(4 + 4)
  AddFixUp(image, messages, 8, 2, 0, true);                // CALL [Beep] as relative import
  AddFixUp(image, messages, 12, 0, 16, true);              // CALL Entry: final distance, no record
  AddFixUp(image, messages, 16, 0, 16, false, 16);         // DW Entry: no record
  AddFixUp(image, messages, 18, 4, 0);                     // never a tag-0 record
  AddFixUp(image, messages, 20, 0, 12, false, 32, true);   // DD Entry - Start: cancels, no record
  AddFixUp(image, messages, 100, 0, 16);                   // after END: field not stored, still recorded

  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(WriteTRI(image, out, error)) << error;
  std::vector<uint8_t> code = Bytes({16, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF, 0xF4, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                     16, 0, 0, 0, 0, 0, 0, 0});
  code[12] = static_cast<uint8_t>(16 - 16);  // CALL Entry from 12: 16 - (12 + 4) = 0
  code[20] = 12;
  std::vector<uint8_t> fixUps = Concat({
      Bytes({1, 32, 0, 0, 0, 0, 0}),
      Bytes({2, 32, 1, 4, 0, 0, 0, 5, 0, 0, 0, 'S', 'q', 'r', 't', 0}),
      Bytes({3, 32, 1, 8, 0, 0, 0, 1, 0, 0, 0, 0, 5, 0, 0, 0, 'B', 'e', 'e', 'p', 0}),
      Bytes({1, 32, 0, 100, 0, 0, 0}),
  });
  std::vector<uint8_t> symbols = Concat({
      Bytes({6, 0, 0, 0, 'E', 'n', 't', 'r', 'y', 0, 16, 0, 0, 0}),
      Bytes({5, 0, 0, 0, 'R', 'a', 't', 'e', 0, 0, 0, 0, 0}),
  });
  const uint32_t fixUpOffset = 28 + 24;
  const auto symbolOffset = static_cast<uint32_t>(fixUpOffset + fixUps.size());
  EXPECT_EQ(out, Concat({Header(24, 24 + 4096, 4, 2, fixUpOffset, symbolOffset), code, fixUps, symbols}));

  // The engine's reader accepts what the writer wrote.
  TTRICodeObject object;
  std::string message;
  EXPECT_TRUE(ReadTRICodeObject(out.data(), out.size(), object, &message)) << message;
}

TEST(TRIWriter, RecordedErrorMeansNoObject) {
  TWriterImage image;
  image.Code = {0xC3};
  image.ImageSize = 1;
  std::vector<uint8_t> out;
  std::string error = "Symbol not found";
  EXPECT_FALSE(WriteTRI(image, out, error));
  EXPECT_TRUE(out.empty());
}

}  // namespace
