/*
 * Implements the helpers the frontend tests share: error capture, item-chain walks, a small
 * emitter that turns parsed data items into bytes, a self-removing temporary directory, and
 * running nasm for reference bytes. EmitDataItems walks the item list twice through the
 * assembler's own emit functions. The first pass, with Writing off, only advances Position so
 * labels get their offsets, and the second writes bytes, so data that refers to later labels sees
 * their final positions. NasmBytes writes the source into a temporary directory, runs nasm and
 * reads the output file back before the directory is removed.
 */
#include "tests/assembler/frontend/frontend_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

std::string FirstError(const std::string& source) {
  TAssembler assembler;
  assembler.ParseString(source);
  std::string text = assembler.ErrorText;
  // Only one trailing CRLF is removed; an empty error text stays empty.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

std::vector<const TCode*> TopItems(const TAssembler& assembler) {
  std::vector<const TCode*> items;
  for (const TCode* item = assembler.FirstCode; item != nullptr; item = item->Next) {
    // ckStart items are left out, so tests index only the items that come from the source text.
    if (item->Kind != ckStart) items.push_back(item);
  }
  return items;
}

int CountChain(const TCode* first) {
  int count = 0;
  for (; first != nullptr; first = first->Next) ++count;
  return count;
}

namespace {

// Floats are written byte by byte, cut or zero-padded to size; strings are zero-padded to a
// multiple of size; integers use the word and dword emitters, or bytes taken low first from the
// 32-bit words.
void EmitValue(TAssembler& assembler, const TAssemblerValue& value, int64_t size) {
  if (value.ValueType == vkFLOAT) {
    for (int64_t i = 0; i < size; ++i) assembler.EmitByte(i < value.FloatValue.Count ? value.FloatValue.Bytes[i] : 0);
    return;
  }
  if (value.ValueType == vkSTRING) {
    const std::string& s = value.StringValue;
    // Rounds the length up to a multiple of size: "abc" at size 4 gives (3+3)/4*4 = 4 bytes, the
    // last one zero.
    const int64_t padded = (static_cast<int64_t>(s.size()) + size - 1) / size * size;
    for (int64_t i = 0; i < padded; ++i) assembler.EmitByte(i < static_cast<int64_t>(s.size()) ? static_cast<uint8_t>(s[i]) : 0);
    return;
  }
  const TIntegerValue integer = ValueToInteger(value);
  if (size == 2) {
    assembler.EmitWord(static_cast<int16_t>(integer.Words[0] & 0xFFFF));
  } else if (size == 4) {
    assembler.EmitDWord(static_cast<int32_t>(integer.Words[0]));
  } else {
    for (int64_t i = 0; i < size; ++i) {
      // Byte i comes from word i/4 at bit offset 8*(i%4), so an 8-byte value reads words 0 and 1,
      // low byte first.
      assembler.EmitByte((integer.Words[i / 4] >> (8 * (i % 4))) & 0xFF);
    }
  }
}

void EmitChain(TAssembler& assembler, const TCode* item) {
  for (; item != nullptr; item = item->Next) {
    switch (item->Kind) {
      case ckLabel:
        // In the sizing pass this fixes the position that the writing pass uses in expressions.
        assembler.UserSymbols.Get(item->SymbolNumber)->Position = assembler.Position;
        break;
      case ckData:
        // For data items, Value holds the unit size passed as size.
        EmitValue(assembler, EvaluateExpression(item->Expression.get(), assembler, true), item->Value);
        break;
      case ckRawBytes:
        for (unsigned char c : item->Data) assembler.EmitByte(c);
        break;
      case ckReserve:
        // Reserves unit size times count bytes; the count's conversion reports no errors.
        assembler.EmitBytes(item->Value * ValueToInt64(assembler, EvaluateExpression(item->Expression.get(), assembler, true), false));
        break;
      case ckTimes: {
        const int64_t count = ValueToInt64(assembler, EvaluateExpression(item->Expression.get(), assembler, true), false);
        // The child chain is emitted count times, so a zero or negative count emits nothing.
        for (int64_t i = 0; i < count; ++i) EmitChain(assembler, item->FirstChild);
        break;
      }
      case ckIf: {
        const TAssemblerValue condition = EvaluateExpression(item->Expression.get(), assembler, true);
        // A zero condition selects the else chain, and a null chain emits nothing.
        EmitChain(assembler, IsValueZero(condition) ? item->ElseChild : item->FirstChild);
        break;
      }
      // Instructions and other kinds emit nothing here and take no space.
      default:
        break;
    }
  }
}

}  // namespace

std::vector<uint8_t> EmitDataItems(TAssembler& assembler) {
  // A sizing pass places the labels, the writing pass emits.
  for (bool writing : {false, true}) {
    // Position and the stream reset on each pass, so both passes assign the same positions.
    assembler.Writing = writing;
    assembler.Position = 0;
    assembler.CodeStream.clear();
    EmitChain(assembler, assembler.FirstCode);
  }
  // Writing is left off after the writing pass.
  assembler.Writing = false;
  return assembler.CodeStream;
}

TTemporaryDirectory::TTemporaryDirectory() {
  char pattern[] = "/tmp/jovra_asmfront_XXXXXX";
  // mkdtemp fills in the X's of the pattern and creates the directory; the resulting path is kept
  // for Write and for removal.
  Path_ = mkdtemp(pattern);
}

TTemporaryDirectory::~TTemporaryDirectory() { std::filesystem::remove_all(Path_); }

std::string TTemporaryDirectory::Write(const std::string& name, const std::string& content) const {
  const std::string path = Path_ + "/" + name;
  // The unnamed stream writes the content and is closed at the end of the statement, before the
  // path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::vector<uint8_t> NasmBytes(const std::string& source) {
  TTemporaryDirectory dir;
  const std::string input = dir.Write("n.asm", source), output = dir.Path() + "/n.bin";
  // A nonzero exit fails the test, but the function still returns whatever the output file holds.
  EXPECT_EQ(std::system(("nasm -f bin -o " + output + " " + input).c_str()), 0) << source;
  std::ifstream in(output, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  static const char* const Digits = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    // Upper-case digit pairs separated by single spaces: {0x0F, 0xA0} gives "0F A0".
    if (!text.empty()) text += ' ';
    text += Digits[b >> 4];
    text += Digits[b & 15];
  }
  return text;
}
