/*
 * Calls ResolveFixUp directly on small fields and checks the bytes written, the Symbol and
 * Relocate results, and the messages it records. The cases cover width and range checks for
 * absolute and relative fields, range bounds supplied by TFixUpCheck, which symbol a relocation
 * targets and what addend stays in the field for COFF, DOS COFF and ELF, cancelling label
 * differences, and flat output.
 */
#include <gtest/gtest.h>

#include "assembler/fixup_resolve.h"
#include "tests/assembler/writers/writer_test_support.h"

namespace {

struct TRangeCase {
  uint32_t Width;
  bool Relative;
  int32_t Signedness;
  int64_t Value;  // the expression's value; relative fields sit at position 0
  uint64_t Stored;
  std::string Message;  // empty: no message
};

// Absolute fields warn, relative ones fail, and the field is written either way.
TEST(FixUps, WidthChecks) {
  // Relative values count from the field's end: a byte at 0 ends at 1, so 201 gives 200 (0xC8),
  // and a word ends at 2, so 2 + 0x8000 gives 0x8000.
  const TRangeCase cases[] = {
      {8, false, 0, -128, 0x80, ""},
      {8, false, 0, 255, 0xFF, ""},
      {8, false, 0, 256, 0x00, "warning 0 +1"},
      {8, false, 0, -129, 0x7F, "warning 0 +129"},
      {8, false, -1, 128, 0x80, "warning 0 +1"},
      {32, false, 0, int64_t{1} << 32, 0, "Invalid dword value range"},
      {32, false, 0, -2147483649LL, 0x7FFFFFFF, "warning 2 +2147483649"},
      {8, true, 0, 201, 200, "error 41 +73"},  // 200 bytes past the end of a field at 0
      {16, true, 0, 2 + 0x8000, 0x8000, "error 42 +1"},
      {64, false, 1, -1, ~uint64_t{0}, ""},
  };
  for (const TRangeCase& c : cases) {
    TWriterImage image;
    TMessageRecorder messages;
    TWriterFixUp fixUp;
    fixUp.Width = c.Width;
    fixUp.Relative = c.Relative;
    TFixUpCheck check;
    check.Signedness = c.Signedness;
    // Eight zeroed bytes, enough for the 64-bit case.
    uint8_t field[8] = {};
    ResolveFixUp(image, fixUp, check, c.Value, ffFlat, 0, messages, field);
    uint64_t stored = 0;
    // Reads back Width / 8 bytes, least significant first.
    for (uint32_t i = 0; i < c.Width / 8; ++i) stored |= static_cast<uint64_t>(field[i]) << (8 * i);
    EXPECT_EQ(stored, c.Stored) << c.Value;
    std::vector<std::string> all = messages.Errors;
    all.insert(all.end(), messages.Warnings.begin(), messages.Warnings.end());
    // Errors come before warnings, and each case expects exactly one message or none.
    EXPECT_EQ(all, c.Message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.Message}) << c.Value;
  }
}

TEST(FixUps, RangeModesUseTheirOwnBounds) {
  TWriterImage image;
  TMessageRecorder messages;
  TWriterFixUp fixUp;
  fixUp.Width = 8;
  fixUp.Relative = true;
  // The check sets bounds of -128 to 127 and a message of its own; 201 gives a distance of 200,
  // and that message is expected in place of the width message.
  TFixUpCheck check{0, 2, -128, 127, "Short jump is out of range", 0};
  uint8_t field = 0;
  ResolveFixUp(image, fixUp, check, 201, ffFlat, 0, messages, &field);
  EXPECT_EQ(messages.Errors, std::vector<std::string>{"Short jump is out of range"});
}

// Relocation against a symbol or a section, and what the field keeps.
TEST(FixUps, ObjectFormatsKeepTheAddend) {
  TWriterImage image;
  image.Sections.resize(2);
  image.Symbols.push_back(Label("Here", 0, 8));     // 0: same section
  image.Symbols.push_back(Label("There", 1, 8));    // 1: other section
  image.Symbols.push_back(External("Outside"));     // 2
  struct TCase {
    int32_t Symbol;
    bool Relative;
    TFixUpFormat Format;
    int64_t Value;
    int32_t ExpectSymbol;
    bool ExpectRelocate;
    int32_t Stored;
  };
  // Every fix-up sits at 20 in section 0; an expected Symbol of -1 means the relocation is against
  // the section itself, and the last case needs none, storing 8 - 20 - 4 = -16.
  const TCase cases[] = {
      {0, false, ffCOFF, 12, -1, true, 12},   // DD Here + 4: against the section, offset + 4
      {1, false, ffCOFF, 12, 1, true, 4},     // DD There + 4: against the label, addend 4
      {2, true, ffCOFF, 0, 2, true, 0},       // CALL Outside: REL32 counts from the field's end itself
      {2, true, ffCOFFDOS, 0, 2, true, -4},
      {2, true, ffELF, 0, 2, true, -4},
      {0, true, ffCOFF, 8, -1, false, 8 - 20 - 4},  // CALL Here from 20: final distance
  };
  for (const TCase& c : cases) {
    TMessageRecorder messages;
    TWriterFixUp fixUp;
    fixUp.Section = 0;
    fixUp.Position = 20;
    fixUp.Relative = c.Relative;
    fixUp.FixUpSymbol = c.Symbol;
    int32_t field = 0;
    ResolveFixUp(image, fixUp, TFixUpCheck{}, c.Value, c.Format, 0, messages, reinterpret_cast<uint8_t*>(&field));
    EXPECT_EQ(fixUp.Symbol, c.ExpectSymbol) << c.Symbol;
    EXPECT_EQ(fixUp.Relocate, c.ExpectRelocate) << c.Symbol;
    EXPECT_EQ(field, c.Stored) << c.Symbol << " " << static_cast<int>(c.Format);
  }
}

TEST(FixUps, CancellingLabelDifferenceIsNotRelocated) {
  TWriterImage image;
  image.Sections.resize(1);
  image.Symbols.push_back(Label("Last", 0, 40, true));
  TMessageRecorder messages;
  TWriterFixUp fixUp;
  fixUp.Section = 0;
  fixUp.FixUpSymbol = 0;
  fixUp.LabelsCancel = true;
  int32_t field = 0;
  // The value 32 stays in the field, and no relocation is made even in COFF.
  ResolveFixUp(image, fixUp, TFixUpCheck{}, 32, ffCOFF, 0, messages, reinterpret_cast<uint8_t*>(&field));
  EXPECT_FALSE(fixUp.Relocate);
  EXPECT_EQ(field, 32);
}

TEST(FixUps, FlatFormatsNeverRelocate) {
  TWriterImage image;
  image.StartOffset = 0x100;
  image.Symbols.push_back(Label("Data", -1, 8, true));
  TMessageRecorder messages;
  TWriterFixUp fixUp;
  fixUp.FixUpSymbol = 0;
  int32_t field = 0;
  // With StartOffset 0x100, the absolute value 0x108 is stored as it is and no relocation is made.
  ResolveFixUp(image, fixUp, TFixUpCheck{}, 0x108, ffFlat, 0, messages, reinterpret_cast<uint8_t*>(&field));
  EXPECT_FALSE(fixUp.Relocate);
  EXPECT_EQ(field, 0x108);
}

}  // namespace
