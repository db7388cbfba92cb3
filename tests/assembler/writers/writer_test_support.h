/*
 * Declares the writer-test helpers: a message-recording expression context, symbol builders, byte
 * readers, and shell and file utilities.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assembler/expression_context.h"
#include "assembler/writer_image.h"

// Collects the messages fix-up processing records, by code or text.
class TMessageRecorder : public TExpressionContext {
 public:
  void AddError(int32_t code, int64_t overhead) override;
  // Text messages are stored verbatim, beside the formatted code messages, in the same two lists.
  void AddErrorText(const std::string& text) override { Errors.push_back(text); }
  void AddWarningCode(int32_t code, int64_t overhead) override;
  void AddWarning(const std::string& text) override { Warnings.push_back(text); }
  // Every position and counter query answers 0, and no symbol is known: kind -1, no expression,
  // not defined, no fix-up flag.
  int64_t HerePosition() override { return 0; }
  int64_t SectionStartPosition() override { return 0; }
  int64_t CurrentSectionAddress() override { return 0; }
  int64_t RepeatCounter() override { return 0; }
  int32_t SymbolKind(int32_t) override { return -1; }
  TAssemblerValue SymbolStoredValue(int32_t) override;
  const TAssemblerExpression* SymbolExpression(int32_t) override { return nullptr; }
  TAssemblerValue EvaluateSymbol(int32_t, bool) override;
  void MarkSymbolUsed(int32_t) override {}
  bool IsSymbolDefined(const std::string&) override { return false; }
  uint32_t KeywordFixUpFlag(int32_t) override { return 0; }

  std::vector<std::string> Errors, Warnings;  // codes as "error 41 +73", "warning 0 +1"
};

// Name gets the upper-cased spelling and WrittenName the original. Labels are non-public unless
// asked.
TWriterSymbol Label(const std::string& name, int32_t section, int64_t position, bool isPublic = false);
TWriterSymbol External(const std::string& name);

// Both read little-endian and throw std::out_of_range when the bytes run past the end.
uint32_t Read32(const std::vector<uint8_t>& data, size_t offset);
uint32_t Read16(const std::vector<uint8_t>& data, size_t offset);

// Runs a shell command; returns its standard output and sets the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// Names a file under /tmp unique to this process; callers create and remove it.
std::string TemporaryPath(const std::string& name);
// Overwrites any existing file, and write errors are not reported.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
