/*
 * Helpers for the encoder tests. TTestEncoderContext answers the encoder's expression queries from
 * a pool of constants and "$"-relative values. EncodeAt runs AssembleInstruction over three passes
 * and then patches the recorded fix-ups into the bytes. AssembleWithNasm, AssembleWithOurs and
 * DisassembleWithObjdump run nasm, the project's own assembler and objdump over batches of lines.
 * Both assembler runners put a label before each line and end the image with a table of label
 * values, which SplitAtLabels uses to cut the image into per-line bytes; a refused line is taken
 * out and the rest run again.
 */
#include "encoder_harness.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "assembler/assembler.h"
#include "assembler/instruction_encoder.h"
#include "assembler/passes.h"

// Pool entries are handed out as TAssemblerExpression pointers and cast back by Get, so only
// pointers from this context may be passed back to it.
TAssemblerExpression* TTestEncoderContext::Constant(int64_t value) {
  Pool.push_back({value, false});
  return reinterpret_cast<TAssemblerExpression*>(&Pool.back());
}

// Marked as "$"-relative: it evaluates to Origin plus delta.
TAssemblerExpression* TTestEncoderContext::HerePlus(int64_t delta) {
  Pool.push_back({delta, true});
  return reinterpret_cast<TAssemblerExpression*>(&Pool.back());
}

// Third member false, which JumpTarget reports as the Defined flag.
TAssemblerExpression* TTestEncoderContext::LaterLabel(int64_t delta) {
  Pool.push_back({delta, true, false});
  return reinterpret_cast<TAssemblerExpression*>(&Pool.back());
}

const TTestEncoderContext::TExpression& TTestEncoderContext::Get(const TAssemblerExpression& expression) const {
  return *reinterpret_cast<const TExpression*>(&expression);
}

// With "$" as Origin, HerePlus(0x100) at origin 0x1E evaluates to 0x11E.
int64_t TTestEncoderContext::EvaluateInteger(const TAssemblerExpression& expression, bool) {
  const TExpression& e = Get(expression);
  return e.Here ? Origin + e.Value : e.Value;
}

int64_t TTestEncoderContext::ScaleValue(const TAssemblerExpression& expression) { return Get(expression).Value; }

// Only "$"-relative values ask for a fix-up; constants are final in every pass.
bool TTestEncoderContext::NeedsFixUp(const TAssemblerExpression& expression) { return Get(expression).Here; }

TJumpTarget TTestEncoderContext::JumpTarget(const TAssemblerExpression& expression) {
  const TExpression& e = Get(expression);
  return {e.Here, e.Defined, EvaluateInteger(expression, true)};
}

// Hands the short-jump decision to the shared JumpFits with this context.
bool TTestEncoderContext::JumpFits(int templateIndex, TInstruction& instruction) {
  return ::JumpFits(*this, templateIndex, instruction);
}

// Recorded only in the writing pass, so the two earlier passes leave no duplicates; Position() is
// the absolute position of the field.
void TTestEncoderContext::AddFixUp(const TFixUpRequest& request) {
  if (WritingValue) FixUps.push_back({request, Position()});
}

// Runs the instruction through passes 1 to 3, writing only in pass 3. The first error stops it. A
// size that differs from pass 1 is also an error, for example "size 6 in pass 1, 3 in pass 2". The
// fix-ups are then patched in little-endian order.
TEncodeResult EncodeAt(TTestEncoderContext& context, TInstruction instruction, int bits, int64_t origin) {
  TEncodeResult result;
  context.BitsValue = bits;
  context.Origin = origin;
  context.Errors.clear();
  context.Warnings.clear();
  context.FixUps.clear();
  size_t firstSize = 0;
  for (int pass = 1; pass <= 3; ++pass) {
    context.PassValue = pass;
    context.WritingValue = pass == 3;
    // Cleared every pass, so only the pass-3 bytes are kept.
    context.Bytes.clear();
    if (!AssembleInstruction(context, instruction) || !context.Errors.empty()) {
      result.Error = context.Errors.empty() ? "refused" : context.Errors.front();
      return result;
    }
    if (pass == 1) {
      firstSize = context.Bytes.size();
    } else if (context.Bytes.size() != firstSize) {
      result.Error = "size " + std::to_string(firstSize) + " in pass 1, " + std::to_string(context.Bytes.size()) +
                     " in pass " + std::to_string(pass);
      return result;
    }
  }
  result.Bytes = context.Bytes;
  for (const auto& fixUp : context.FixUps) {
    const TFixUpRequest& r = fixUp.Request;
    // Offset of the field within this instruction's bytes.
    const int64_t field = fixUp.Position - origin;
    int64_t value = r.Constant;
    if (r.Expression != nullptr) {
      // "$" in a fix-up means the start of the instruction the field belongs to.
      context.Origin = fixUp.Position + r.InstructionOffset;
      value = context.EvaluateInteger(*r.Expression, true);
      context.Origin = origin;
    }
    // Relative values count from the end of the field plus any trailing bytes. For a 32-bit field
    // at 0x22 with none trailing, this subtracts 0x26.
    if (r.Relative) value -= fixUp.Position + r.Width / 8 + r.TrailingBytes;
    // Writes the low Width/8 bytes of the value, least significant first.
    for (uint32_t k = 0; k < r.Width / 8; ++k) result.Bytes[size_t(field + k)] = uint8_t(uint64_t(value) >> (8 * k));
  }
  result.Warnings = context.Warnings;
  result.Ok = true;
  return result;
}

namespace {

// mkdtemp replaces the XXXXXX to give each call its own directory.
std::string TempDir() {
  char pattern[] = "/tmp/jovra_encoder_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

// Returns an empty string when the file cannot be opened.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// "FILE:LINE: error: text" or "panic: FILE:LINE: text" of the source file.
bool ParseMessage(const std::string& line, const std::string& file, long& number, std::string& message) {
  const size_t at = line.find(file + ":");
  if (at == std::string::npos) return false;
  size_t p = at + file.size() + 1;
  const size_t digits = p;
  while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p]))) ++p;
  if (p == digits || p + 1 >= line.size() || line[p] != ':') return false;
  number = std::stol(line.substr(digits, p - digits));
  message = line.substr(p + 2);
  for (const char* kind : {"error: ", "panic: ", "fatal: "}) {
    if (message.rfind(kind, 0) == 0) message = message.substr(std::string(kind).size());
  }
  return true;
}

// Reads the whole file as raw bytes; a missing file gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the active lines after the header, a label in front of each, and
// a table of the label values at the end, which SplitAtLabels reads back.
void WriteLabelledSource(std::ostream& out, const std::string& header, const std::vector<std::string>& lines,
                         const std::vector<size_t>& active) {
  out << header;
  // Labels use the line's original index, not its place among the active lines, so they stay the
  // same across reruns.
  for (size_t i : active) out << "L" << i << ": " << lines[i] << "\n";
  // Lend ends the last line's bytes, so the table has one entry more than there are active lines.
  out << "Lend:\n";
  for (size_t i : active) out << "dd L" << i << "\n";
  out << "dd Lend\n";
}

// Gives each active line the bytes between its label and the next, as the
// table at the end of the image says; false when the image cannot hold it.
bool SplitAtLabels(const std::vector<uint8_t>& image, const std::vector<size_t>& active,
                   std::vector<TAssembledLine>& result) {
  // One 4-byte entry per active line plus Lend, at the very end of the image.
  const size_t tableSize = 4 * (active.size() + 1);
  if (image.size() < tableSize) return false;
  const auto offsetAt = [&](size_t k) {
    // Reads a little-endian 32-bit label value.
    const uint8_t* p = &image[image.size() - tableSize + 4 * k];
    return int64_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
  };
  for (size_t k = 0; k < active.size(); ++k) {
    TAssembledLine& line = result[active[k]];
    line.Offset = offsetAt(k);
    const int64_t end = offsetAt(k + 1);
    // An entry is rejected if its end lies past the code part of the image or before its own
    // start.
    if (line.Offset > end || end > int64_t(image.size() - tableSize)) {
      line.Error = "label table out of order";
      continue;
    }
    line.Ok = true;
    line.Bytes.assign(image.begin() + line.Offset, image.begin() + end);
  }
  return true;
}

}  // namespace

std::vector<TAssembledLine> AssembleWithNasm(int bits, const std::vector<std::string>& lines) {
  std::vector<TAssembledLine> result(lines.size());
  const std::string dir = TempDir();
  const std::string source = dir + "/lines.asm";
  const std::string output = dir + "/lines.bin";
  const std::string errors = dir + "/errors.txt";
  std::vector<bool> refused(lines.size(), false);
  const int header = 2;
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::vector<size_t> active;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!refused[i]) active.push_back(i);
    }
    {
      std::ofstream out(source);
      // "default abs" keeps a bare [0x1000] as an absolute address in 64-bit mode.
      WriteLabelledSource(out, "bits " + std::to_string(bits) + "\ndefault abs\n", lines, active);
    }
    const std::string command =
        "nasm -f bin -w-all -o " + output + " " + source + " 2>" + errors;
    const int status = std::system(command.c_str());
    if (status == 0) {
      SplitAtLabels(ReadBytes(output), active, result);
      break;
    }
    // Drop the lines nasm refused and try again with the others.
    std::istringstream text(ReadText(errors));
    std::string each;
    bool dropped = false;
    while (std::getline(text, each)) {
      long lineNumber = 0;
      std::string message;
      if (!ParseMessage(each, source, lineNumber, message)) continue;
      const long number = lineNumber - header - 1;
      if (number < 0 || size_t(number) >= active.size()) continue;
      const size_t index = active[size_t(number)];
      // Each line is refused at most once; if no error names a new active line, the loop stops
      // instead of rerunning the same source.
      if (!refused[index]) {
        refused[index] = true;
        result[index].Error = message;
        dropped = true;
      }
    }
    if (!dropped) break;
  }
  if (std::system(("rm -rf " + dir).c_str()) != 0) return result;
  return result;
}

namespace {

// The line number of the error a job recorded ("...(LINE,COLUMN): text"), 0
// when it names none.
long ErrorLine(const std::string& error) {
  const size_t close = error.find("): ");
  const size_t open = close == std::string::npos ? close : error.rfind('(', close);
  return open == std::string::npos ? 0 : std::atol(error.c_str() + open + 1);
}

// Assembles lines [first, last) of `lines` as one job, a label before each
// and a table of the label values at the end; a refused line is taken out
// and the rest assembled again.
void AssembleChunk(int bits, const std::vector<std::string>& lines, size_t first, size_t last,
                   std::vector<TAssembledLine>& result) {
  std::vector<size_t> active;
  for (size_t i = first; i < last; ++i) active.push_back(i);
  while (!active.empty()) {
    std::ostringstream source;
    // A single header line, the mode directive, comes before the labelled lines.
    WriteLabelledSource(source, ".bits(" + std::to_string(bits) + ")\n", lines, active);
    TAssembler assembler;
    assembler.Target = ttBIN;
    assembler.ParseString(source.str());
    std::vector<uint8_t> image;
    if (!assembler.HasError && WriteAssembly(assembler, image)) {
      SplitAtLabels(image, active, result);
      return;
    }
    // Line 1 is the mode directive; line k + 2 holds the k-th active line.
    const long number = ErrorLine(assembler.ErrorText) - 2;
    // An error outside the labelled lines cannot be pinned on one line, so every remaining line
    // gets it.
    if (number < 0 || size_t(number) >= active.size()) {
      for (size_t i : active) result[i].Error = assembler.ErrorText;
      return;
    }
    result[active[size_t(number)]].Error = assembler.ErrorText;
    // Removing one line per run guarantees the loop ends.
    active.erase(active.begin() + number);
  }
}

}  // namespace

std::vector<TAssembledLine> AssembleWithOurs(int bits, const std::vector<std::string>& lines) {
  // Jobs of a few hundred lines: a refused line costs one more run of its
  // job only. Every instance is position independent, so the split does not
  // change the bytes.
  const size_t chunk = 256;
  std::vector<TAssembledLine> result(lines.size());
  for (size_t first = 0; first < lines.size(); first += chunk) {
    // The last job takes whatever is left, fewer than 256 lines.
    AssembleChunk(bits, lines, first, std::min(lines.size(), first + chunk), result);
  }
  return result;
}

// Disassembles the raw bytes in the given mode and returns one Intel-syntax text per instruction
// row.
std::vector<std::string> DisassembleWithObjdump(int bits, const std::vector<uint8_t>& bytes) {
  const std::string dir = TempDir();
  const std::string input = dir + "/code.bin";
  const std::string listing = dir + "/code.txt";
  {
    std::ofstream out(input, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Mode 16 uses the i8086 machine option, and any other mode besides 32 and 64 is treated the
  // same way.
  const std::string machine = bits == 64 ? "-m i386:x86-64" : bits == 32 ? "-m i386" : "-m i386 -M i8086";
  const std::string command = "objdump -D -b binary " + machine + " -M intel " + input + " >" + listing;
  std::vector<std::string> result;
  if (std::system(command.c_str()) == 0) {
    std::istringstream text(ReadText(listing));
    std::string line;
    // Instruction rows are "offset:<tab>bytes<tab>text"; a long instruction
    // continues with rows that hold bytes only.
    while (std::getline(text, line)) {
      const size_t first = line.find('\t');
      const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
      // Skips headers and byte-only continuation rows: an instruction row has a colon just before
      // its first tab and a second tab.
      if (second == std::string::npos || first == 0 || line[first - 1] != ':') continue;
      std::string instruction;
      for (char c : line.substr(second + 1)) {
        // Runs of spaces shrink to one, so objdump's padded "mov    ecx" becomes "mov ecx".
        if (c != ' ' || instruction.empty() || instruction.back() != ' ') instruction += c;
      }
      result.push_back(instruction);
    }
  }
  if (std::system(("rm -rf " + dir).c_str()) != 0) return result;
  return result;
}

// Uppercase, space-separated and with no trailing space, for example "8B 4B C8"; empty input gives
// an empty string.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  char buffer[4];
  for (uint8_t byte : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", byte);
    text += buffer;
  }
  if (!text.empty()) text.pop_back();
  return text;
}
