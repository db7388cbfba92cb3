/*
 * Turns a write-pass fix-up into the bytes of its field. For object formats ResolveFixUp first
 * picks the symbol the field relocates against and subtracts the part the symbol table will
 * supply. It then adjusts relative fields by the format's convention, passes the value to
 * CheckFixUpRange and stores it little-endian. NumberSymbols reads the NeedsEntry marks that
 * ResolveFixUp sets, so it has to run after every fix-up has been resolved.
 */
#include "assembler/fixup_resolve.h"

namespace {

bool IsObjectFormat(TFixUpFormat format) { return format != ffFlat; }

// Warning and error codes of the width checks, indexed by 8, 16 and 32 bits.
struct TWidthCheck {
  uint32_t Width;
  const char* Text;
  int32_t ErrorCode;
  int32_t WarningCode;
};
constexpr TWidthCheck WidthChecks[] = {
    {8, "Invalid byte value range", 41, 0},
    {16, "Invalid word value range", 42, 1},
    {32, "Invalid dword value range", 43, 2},
};

}  // namespace

void CheckFixUpRange(const TWriterFixUp& fixUp, const TFixUpCheck& check, int64_t value, bool valueFits,
                     TExpressionContext& messages) {
  // Modes 1 and 2 compare the signed value with the requested bounds and report the caller's own
  // message as an error.
  if (check.RangeMode == 1 || check.RangeMode == 2) {
    if (value < check.Minimum || value > check.Maximum) messages.AddErrorText(check.Message);
    return;
  }
  // Values from -128 to 127 never warn, since 0xFFFFFFFFFFFFFF80 and above are -128 to -1 seen
  // unsigned; other values are compared with the bounds as unsigned numbers.
  if (check.RangeMode == 3) {
    const auto u = static_cast<uint64_t>(value);
    if (value > 127 && u < 0xFFFFFFFFFFFFFF80ull &&
        (u < static_cast<uint64_t>(check.Minimum) || u > static_cast<uint64_t>(check.Maximum)))
      messages.AddWarning(check.Message);
    return;
  }
  for (const TWidthCheck& entry : WidthChecks) {
    if (entry.Width != fixUp.Width) continue;
    // half is the signed limit, 128 for a byte, so a relative byte takes -128 to 127.
    const int64_t half = int64_t{1} << (entry.Width - 1);
    // A value beyond ±2^32 is reported by text, as an error for relative fields and as a warning
    // otherwise.
    if (!valueFits) {
      if (fixUp.Relative) messages.AddErrorText(entry.Text); else messages.AddWarning(entry.Text);
      return;
    }
    if (fixUp.Relative) {
      // The number passed with the code is how far the value lies past the bound: a relative byte
      // holding 130 reports 3.
      if (value < -half) messages.AddError(entry.ErrorCode, -half - value);
      else if (value > half - 1) messages.AddError(entry.ErrorCode, value - (half - 1));
      return;
    }
    int64_t v = value;
    // Unsigned by default, 0 to 255 for a byte.
    int64_t low = 0, high = 2 * half - 1;
    if (check.Signedness < 0) {
      low = -half;
      high = half - 1;
    } else if (check.Signedness == 0 && v >= -half && v <= -1) {
      v += 2 * half;
    }
    if (v < low) messages.AddWarningCode(entry.WarningCode, check.Signedness < 0 ? low - v : -v);
    else if (v > high) messages.AddWarningCode(entry.WarningCode, v - high);
    return;
  }
  // Fields of 64 bits and more hold any 64-bit value: nothing to check.
}

void ResolveFixUp(TWriterImage& image, TWriterFixUp& fixUp, const TFixUpCheck& check, int64_t expressionValue,
                  TFixUpFormat format, int64_t sectionAddress, TExpressionContext& messages, uint8_t* field) {
  if ((fixUp.Flags & FixUpForceRelocationFlag) != 0) fixUp.Relocate = true;
  fixUp.Symbol = -1;
  int64_t symbolValue = 0;
  // Flat formats skip this block: Symbol stays -1 and the field gets its final value.
  if (IsObjectFormat(format) && fixUp.FixUpSymbol >= 0) {
    TWriterSymbol& symbol = image.Symbols[static_cast<size_t>(fixUp.FixUpSymbol)];
    bool wanted = false;
    // Imports, publics and used externals always relocate by symbol; a label of another section
    // does too, while a label of the field's own section relocates only an absolute field, as a
    // relative distance inside one section is fixed.
    if (symbol.Kind == wsImport || symbol.Public || (symbol.External && symbol.Used)) {
      fixUp.Symbol = fixUp.FixUpSymbol;
      wanted = true;
    } else if (symbol.Kind == wsLabel && !fixUp.LabelsCancel) {
      if (symbol.Section != fixUp.Section) {
        fixUp.Symbol = fixUp.FixUpSymbol;
        wanted = true;
      } else {
        wanted = !fixUp.Relative;
      }
    }
    if ((fixUp.Flags & FixUpSpecialFlags) != 0) {
      fixUp.Symbol = fixUp.FixUpSymbol;
      wanted = true;
    }
    // A difference of two places of one image is final wherever it loads.
    if (fixUp.LabelsCancel && fixUp.Symbol >= 0 && !symbol.External && symbol.Kind == wsLabel &&
        (fixUp.Flags & (FixUpSpecialFlags | FixUpForceRelocationFlag)) == 0) {
      fixUp.Symbol = -1;
      wanted = false;
    }
    // NumberSymbols gives each marked symbol a table number.
    if (fixUp.Symbol >= 0) symbol.NeedsEntry = true;
    if (wanted) {
      fixUp.Relocate = true;
      // The symbol table gives a defined symbol its position; the field
      // keeps only the rest. An import is defined where the import
      // directory put its slot.
      const bool defined = (symbol.Kind == wsLabel && !symbol.External) || (symbol.Kind == wsImport && symbol.Section >= 0);
      if (format != ffTRI && fixUp.Symbol >= 0 && defined) symbolValue = symbol.Position;
    }
  }
  // Subtracting as unsigned wraps instead of overflowing.
  int64_t value = static_cast<int64_t>(static_cast<uint64_t>(expressionValue) - static_cast<uint64_t>(symbolValue));
  const int64_t width = fixUp.Width / 8;
  if (fixUp.Relative) {
    const int64_t base = fixUp.Section >= 0 ? sectionAddress : image.StartOffset;
    if (fixUp.Relocate) {
      // Unrelocated relative fields measure from the end of the instruction: a 4-byte field at
      // position 0x10 of a section at 0x400 with one trailing byte and target 0x500 stores 0x500 -
      // 0x415 = 0xEB.
      if (format == ffCOFFDOS || format == ffELF || format == ffOMF) value -= width;
      else if (format == ffTRI) value -= fixUp.Position + image.StartOffset + width;
    } else {
      value -= fixUp.Position + base + width + check.TrailingBytes;
    }
  }
  const bool fits = value >= -(int64_t{1} << 32) && value <= (int64_t{1} << 32) - 1;
  CheckFixUpRange(fixUp, check, value, fits, messages);
  // Without a field only the checks run.
  if (field == nullptr) return;
  // Bytes past the eighth repeat the sign; at most 64 bytes are written.
  for (int64_t i = 0; i < width && i < 64; ++i)
    field[i] = i < 8 ? static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)) : (value < 0 ? 0xFF : 0);
}

// Public and used external symbols always get an entry; the others only when a fix-up marked them.
// Numbers run from 0 in table order, -1 for the rest, and the count is returned.
int32_t NumberSymbols(TWriterImage& image) {
  int32_t counter = 0;
  for (TWriterSymbol& symbol : image.Symbols) {
    if (symbol.Public || (symbol.External && symbol.Used)) symbol.NeedsEntry = true;
    symbol.Number = symbol.NeedsEntry ? counter++ : -1;
  }
  return counter;
}
