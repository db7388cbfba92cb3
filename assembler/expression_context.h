#pragma once

#include <cstdint>
#include <string>

#include "assembler/assembler_value.h"

class TAssemblerExpression;

// Error codes of the value and expression code.
enum : int32_t {
  aeSymbolNotFound = 9,
  aeExpressionSyntax = 19,
  aeInternal = 71,
};

// User symbol kinds that expressions look at.
enum : int32_t {
  skUndefined = 0,
  skLabel = 1,
  skConstant = 2,
  skImport = 7,
  skSegment = 8,
  skEquate = 11,
  skStructureMember = 12,
};

// What values and expression trees need of the assembler that owns them:
// error and warning reporting, the position counters, the symbol table and
// the keyword table. The assembler object implements it.
class TExpressionContext {
 public:
  virtual ~TExpressionContext() = default;

  virtual void AddError(int32_t code, int64_t overhead = 0) = 0;
  virtual void AddErrorText(const std::string& text) = 0;
  virtual void AddWarningCode(int32_t code, int64_t overhead = 0) = 0;
  virtual void AddWarning(const std::string& text) = 0;

  // "$": the current position (or, while fix-ups are processed, the
  // instruction start of the fix-up plus the here-offset).
  virtual int64_t HerePosition() = 0;
  // "$$": the start of the current section or image.
  virtual int64_t SectionStartPosition() = 0;
  // The relative virtual address of the current section, 0 without one.
  virtual int64_t CurrentSectionAddress() = 0;
  // The REPEAT/WHILE counter.
  virtual int64_t RepeatCounter() = 0;

  // The kind of user symbol `symbol`, or -1 when there is no such symbol.
  virtual int32_t SymbolKind(int32_t symbol) = 0;
  // The stored value of a constant, equate or structure member.
  virtual TAssemblerValue SymbolStoredValue(int32_t symbol) = 0;
  // The defining expression a constant or equate keeps, or nullptr.
  virtual const TAssemblerExpression* SymbolExpression(int32_t symbol) = 0;
  // The value of a symbol reference with the rules of the current pass and
  // fix-up state, including the "Symbol not found" error or warning.
  virtual TAssemblerValue EvaluateSymbol(int32_t symbol, bool quiet) = 0;
  virtual void MarkSymbolUsed(int32_t symbol) = 0;
  // True when the upper-case name is a defined user symbol.
  virtual bool IsSymbolDefined(const std::string& upperCaseName) = 0;
  // The fix-up flag bit of keyword `keyword` ("SEG16" 0x1, "OFS16" 0x2, ...),
  // 0 for keywords without one.
  virtual uint32_t KeywordFixUpFlag(int32_t keyword) = 0;
};
