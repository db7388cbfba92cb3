/*
 * Answers property questions about a single code point by looking it up in generated three-stage
 * tables: category, script and the upper, lower and title case deltas. Case conversion adds the
 * stored delta to the code point, so a code point without a mapping has delta 0 and maps to
 * itself. The identifier tests build on the category lookup, and the whitespace test uses a fixed
 * list.
 */
#include "assembler/unicode_properties.h"

#include "assembler/unicode_tables.h"

namespace {

template <typename T>
T Lookup(const uint8_t* stage1, const uint8_t* stage2, const T* stage3, int32_t cp) {
  // Values outside 0..0x10FFFF answer 0 here, so their deltas are 0 and the case conversions
  // return them unchanged.
  if (cp < 0 || cp > 0x10FFFF) return 0;
  // Stage 1 picks a row per 4096-code-point page, stage 2 picks one of 32 blocks of 128 in that
  // page, and stage 3 holds the value. For U+00E9 this reads stage1[0], then stage2[row * 32 + 1],
  // then stage3[block * 128 + 0x69].
  const int row = stage1[cp >> 12];
  const int block = stage2[row * 32 + ((cp >> 7) & 31)];
  return stage3[block * 128 + (cp & 127)];
}

// Category numbers are as in the header; identifier starts accept 1 to 5, 10, 11 and 22, and
// identifier parts also accept 9.
bool IsLetterOrNumberClass(int category, bool withDecimal) {
  return (category >= 1 && category <= 5) || category == 10 || category == 11 || category == 22 ||
         (withDecimal && category == 9);
}

}  // namespace

int UnicodeGetCategory(int32_t cp) {
  return Lookup(UnicodeCategoryStage1, UnicodeCategoryStage2, UnicodeCategoryStage3, cp);
}

int UnicodeGetScript(int32_t cp) { return Lookup(UnicodeScriptStage1, UnicodeScriptStage2, UnicodeScriptStage3, cp); }

int32_t UnicodeGetUpperDelta(int32_t cp) {
  return Lookup(UnicodeUpperDeltaStage1, UnicodeUpperDeltaStage2, UnicodeUpperDeltaStage3, cp);
}

int32_t UnicodeGetLowerDelta(int32_t cp) {
  return Lookup(UnicodeLowerDeltaStage1, UnicodeLowerDeltaStage2, UnicodeLowerDeltaStage3, cp);
}

int32_t UnicodeGetTitleDelta(int32_t cp) {
  return Lookup(UnicodeTitleDeltaStage1, UnicodeTitleDeltaStage2, UnicodeTitleDeltaStage3, cp);
}

int32_t UnicodeToUpper(int32_t cp) { return cp + UnicodeGetUpperDelta(cp); }
int32_t UnicodeToLower(int32_t cp) { return cp + UnicodeGetLowerDelta(cp); }
int32_t UnicodeToTitle(int32_t cp) { return cp + UnicodeGetTitleDelta(cp); }

// The underscore is allowed explicitly because its category is not in the accepted set.
bool UnicodeIsIdentifierStart(int32_t cp) { return cp == 0x5F || IsLetterOrNumberClass(UnicodeGetCategory(cp), false); }

bool UnicodeIsIdentifierPart(int32_t cp) { return cp == 0x5F || IsLetterOrNumberClass(UnicodeGetCategory(cp), true); }

// Besides the usual spaces, the byte order mark 0xFEFF and 0xFFFE also count as whitespace here.
bool UnicodeIsWhiteSpace(int32_t cp) {
  switch (cp) {
    case 0x20: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000: case 0xFEFF: case 0xFFFE:
      return true;
    default:
      // 0x09 to 0x0D covers tab through carriage return; 0x2000 to 0x200B takes the zero width
      // space along with the typographic spaces.
      return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200B);
  }
}
