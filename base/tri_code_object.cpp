/*
 * Reads and writes TRI code objects. Parsing copies the header, checks it, and then walks the
 * fix-up and symbol tables with a bounds-checked reader that throws ETRIFormatError at the first
 * problem. ReadTRICodeObject turns that exception into a message. Writing reserves header space,
 * appends the code and both tables, fills in the counts and offsets, and copies the header in
 * last.
 */
#include "base/tri_code_object.h"

#include <algorithm>
#include <cstring>

namespace {

// Walks the object with every read checked against its end.
class TTRIReader {
 public:
  TTRIReader(const uint8_t* data, size_t size) : Data_(data), Size_(size) {}

  void Seek(uint64_t position, const char* what) {
    // A position equal to the size is allowed, so an empty table may start at the very end.
    if (position > Size_) Fail(std::string(what) + " lies outside the object");
    Position_ = position;
  }

  uint8_t Byte(const char* what) {
    Need(1, what);
    return Data_[Position_++];
  }

  uint32_t Word(const char* what) {
    Need(4, what);
    uint32_t value;
    // memcpy is used because the field need not be aligned.
    std::memcpy(&value, Data_ + Position_, 4);
    Position_ += 4;
    return value;
  }

  std::string_view Name(const char* what) {
    const uint32_t length = Word(what);
    // The length includes the terminating zero byte, so 0 is rejected; length - 1 below would
    // otherwise wrap.
    if (length == 0) Fail(std::string(what) + " has a length of 0");
    Need(length, what);
    const auto* begin = reinterpret_cast<const char*>(Data_ + Position_);
    if (begin[length - 1] != 0) Fail(std::string(what) + " does not end with a zero byte");
    Position_ += length;
    // The view leaves out the zero byte but still points into the object.
    return {begin, length - 1};
  }

  size_t Remaining() const { return Size_ - Position_; }

  [[noreturn]] static void Fail(const std::string& message) { throw ETRIFormatError(message); }

 private:
  void Need(uint64_t count, const char* what) {
    // Comparing with the bytes left cannot overflow, since Position_ never exceeds Size_.
    if (count > Size_ - Position_) Fail(std::string(what) + " runs past the end of the object");
  }

  const uint8_t* Data_;
  size_t Size_;
  size_t Position_ = 0;
};

bool IsAppliedWidth(uint8_t width) { return width == 8 || width == 16 || width == 32 || width == 64; }

void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + 4);
}

void AppendName(std::vector<uint8_t>& out, std::string_view name) {
  AppendWord(out, static_cast<uint32_t>(name.size() + 1));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
}

}  // namespace

TTRICodeObject ParseTRICodeObject(const uint8_t* data, size_t size) {
  if (data == nullptr || size < sizeof(TTRIHeader)) TTRIReader::Fail("the object is shorter than its header");
  TTRICodeObject object;
  std::memcpy(&object.Header, data, sizeof(TTRIHeader));
  const TTRIHeader& header = object.Header;
  if (std::memcmp(header.Magic, TRIMagic, 4) != 0) TTRIReader::Fail("the object does not start with TRI");
  if (header.CodeSize > header.ImageSize) TTRIReader::Fail("the stored code is larger than the image");
  // Summed in 64 bits so that a CodeSize near 4 GiB cannot wrap past the check.
  if (uint64_t(sizeof(TTRIHeader)) + header.CodeSize > size) TTRIReader::Fail("the code runs past the end of the object");
  if (header.FixUpTableOffset < sizeof(TTRIHeader) || header.SymbolTableOffset < sizeof(TTRIHeader)) {
    TTRIReader::Fail("a table starts inside the header");
  }
  object.Code = data + sizeof(TTRIHeader);

  TTRIReader reader(data, size);
  reader.Seek(header.FixUpTableOffset, "the fix-up table");
  // Every record takes at least one byte, so the counts cannot ask for more
  // records than there are bytes left.
  if (header.FixUpCount > reader.Remaining()) TTRIReader::Fail("the fix-up count exceeds the object");
  object.FixUps.reserve(header.FixUpCount);
  for (uint32_t i = 0; i < header.FixUpCount; ++i) {
    TTRIFixUp fixUp;
    fixUp.Tag = reader.Byte("a fix-up record");
    // Any other tag, tfNONE included, is stored as the tag byte alone.
    if (fixUp.Tag == tfRELOCATION || fixUp.Tag == tfEXTERNAL || fixUp.Tag == tfIMPORT) {
      fixUp.Width = reader.Byte("a fix-up record");
      fixUp.Relative = reader.Byte("a fix-up record");
      fixUp.Position = reader.Word("a fix-up record");
      if (fixUp.Tag == tfEXTERNAL) fixUp.Name = reader.Name("an external name");
      if (fixUp.Tag == tfIMPORT) {
        fixUp.Library = reader.Name("an import library name");
        fixUp.Name = reader.Name("an import name");
      }
      // Example: a 32-bit field at 100 in a 103-byte image ends at 104 and fails. Fields of other
      // widths are not checked.
      if (IsAppliedWidth(fixUp.Width) && uint64_t(fixUp.Position) + fixUp.Width / 8 > header.ImageSize) {
        TTRIReader::Fail("a fix-up field lies outside the image");
      }
    }
    object.FixUps.push_back(fixUp);
  }

  reader.Seek(header.SymbolTableOffset, "the symbol table");
  // A symbol takes at least 9 bytes: a 4-byte length, one zero byte and a 4-byte value.
  if (header.SymbolCount > reader.Remaining() / 9) TTRIReader::Fail("the symbol count exceeds the object");
  object.Symbols.reserve(header.SymbolCount);
  for (uint32_t i = 0; i < header.SymbolCount; ++i) {
    TTRISymbol symbol;
    symbol.Name = reader.Name("a symbol name");
    symbol.Value = reader.Word("a symbol value");
    if (symbol.Value > header.ImageSize) TTRIReader::Fail("a symbol lies outside the image");
    object.Symbols.push_back(symbol);
  }
  return object;
}

bool ReadTRICodeObject(const uint8_t* data, size_t size, TTRICodeObject& object, std::string* message) {
  try {
    // object is assigned only after a full parse, so a failure leaves it as it was.
    object = ParseTRICodeObject(data, size);
    return true;
  } catch (const ETRIFormatError& error) {
    if (message != nullptr) *message = error.what();
    return false;
  }
}

void AppendTRIFixUp(std::vector<uint8_t>& out, const TTRIFixUp& fixUp) {
  out.push_back(fixUp.Tag);
  if (fixUp.Tag != tfRELOCATION && fixUp.Tag != tfEXTERNAL && fixUp.Tag != tfIMPORT) return;
  out.push_back(fixUp.Width);
  out.push_back(fixUp.Relative);
  AppendWord(out, fixUp.Position);
  // The library comes before the name, in the order ParseTRICodeObject reads them; tfRELOCATION
  // carries no name.
  if (fixUp.Tag == tfIMPORT) AppendName(out, fixUp.Library);
  if (fixUp.Tag != tfRELOCATION) AppendName(out, fixUp.Name);
}

void AppendTRISymbol(std::vector<uint8_t>& out, const TTRISymbol& symbol) {
  AppendName(out, symbol.Name);
  AppendWord(out, symbol.Value);
}

std::vector<uint8_t> WriteTRICodeObject(uint32_t imageSize, const std::vector<uint8_t>& code,
                                        const std::vector<TTRIFixUp>& fixUps, const std::vector<TTRISymbol>& symbols) {
  TTRIHeader header{};
  std::memcpy(header.Magic, TRIMagic, 4);
  header.CodeSize = static_cast<uint32_t>(code.size());
  // Raising the image size keeps CodeSize <= ImageSize, which the parser demands.
  header.ImageSize = std::max<uint32_t>(imageSize, header.CodeSize);
  header.FixUpCount = static_cast<uint32_t>(fixUps.size());
  header.SymbolCount = static_cast<uint32_t>(symbols.size());
  // The header bytes start as zeros and are overwritten at the end, once the offsets are known.
  std::vector<uint8_t> out(sizeof(TTRIHeader) + code.size());
  if (!code.empty()) std::memcpy(out.data() + sizeof(TTRIHeader), code.data(), code.size());
  header.FixUpTableOffset = static_cast<uint32_t>(out.size());
  for (const auto& fixUp : fixUps) AppendTRIFixUp(out, fixUp);
  header.SymbolTableOffset = static_cast<uint32_t>(out.size());
  for (const auto& symbol : symbols) AppendTRISymbol(out, symbol);
  std::memcpy(out.data(), &header, sizeof(header));
  return out;
}
