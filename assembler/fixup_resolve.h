#pragma once

#include <cstdint>
#include <string>

#include "assembler/expression_context.h"
#include "assembler/writer_image.h"

// What the output format asks of fix-ups: whether fields relocate at all,
// and how a relocated relative field is stored.
enum TFixUpFormat : uint8_t {
  ffFlat,     // BIN, COM, MZ and the run-time image: every field final
  ffCOFF,     // relative fields count from the end of the field by the type itself
  ffCOFFDOS,  // relative fields store the value minus the field width
  ffELF,
  ffOMF,
  ffTRI,      // relative fields hold the distance from the field's end at image address 0
};

// The checks the field's maker asked for.
struct TFixUpCheck {
  int32_t Signedness = 0;  // below 0 signed, 0 either, above 0 unsigned
  int32_t RangeMode = 0;   // 0 width check, 1 and 2 range error, 3 range warning
  int64_t Minimum = 0, Maximum = 0;
  std::string Message;
  int32_t TrailingBytes = 0;  // instruction bytes after a relative field
};

// Decides whether the field relocates and against which symbol, computes
// the value it stores from the expression's value, checks its range and
// writes it into `field` (Width/8 bytes, little-endian). Messages go to
// `messages` with the assembler's codes.
void ResolveFixUp(TWriterImage& image, TWriterFixUp& fixUp, const TFixUpCheck& check, int64_t expressionValue,
                  TFixUpFormat format, int64_t sectionAddress, TExpressionContext& messages, uint8_t* field);

// The range check alone; public for its table of cases.
void CheckFixUpRange(const TWriterFixUp& fixUp, const TFixUpCheck& check, int64_t value, bool valueFits,
                     TExpressionContext& messages);
