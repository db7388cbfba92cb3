#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assembler/assembler_expression.h"
#include "assembler/assembler_value.h"

struct TAssemblerSegment;
struct TAssemblerSection;
struct TAssemblerImportItem;
struct TAssemblerExportItem;

// User symbol kinds beyond those the expression code names.
enum : uint8_t {
  skInlineMacro = 4,
  skBlockMacro = 5,
  skStructure = 9,
};

// Everything the assembler knows about one user-defined name.
class TUserSymbol {
 public:
  TUserSymbol(std::string name, std::string writtenName) : Name(std::move(name)), WrittenName(std::move(writtenName)) {
    Value = MakeIntegerValue(0);
  }
  ~TUserSymbol();

  uint8_t Kind = 0;
  std::string Name;         // upper case, with label scope or structure prefix
  std::string WrittenName;  // as written; the link name
  std::string Body;         // encoded macro body
  int32_t IsMultiLine = 0, IsVariadic = 0, ParamCount = 0, LocalCount = 0;
  std::unique_ptr<TAssemblerExpression> Expression;
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;
  int64_t Position = 0;
  TAssemblerValue Value;
  bool Defined = false;
  TAssemblerImportItem* ImportItem = nullptr;
  TAssemblerExportItem* ExportItem = nullptr;
  bool Used = false, Flag1 = false, Flag2 = false;
  bool External = false, Public = false;
  int32_t WriterNumber1 = -1, WriterNumber2 = -1;
};

class TUserSymbolList {
 public:
  // Appends a symbol of kind 0; returns its number.
  int32_t NewSymbol(const std::string& name, const std::string& writtenName);
  TUserSymbol* Get(int32_t number) const;
  void Put(int32_t number, std::unique_ptr<TUserSymbol> symbol);
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  void Clear() { Items_.clear(); }

 private:
  std::vector<std::unique_ptr<TUserSymbol>> Items_;
};

struct TAssemblerImportLibraryItem {
  TAssemblerImportLibraryItem() = default;
  TAssemblerImportLibraryItem(const TAssemblerImportLibraryItem&) = delete;
  TAssemblerImportLibraryItem& operator=(const TAssemblerImportLibraryItem&) = delete;
  // Closes the library when the run-time target opened it.
  ~TAssemblerImportLibraryItem();
  std::string Name;
  int64_t Values[3] = {};  // positions of its name, lookup table and address table
  int64_t Handle = 0;
  bool Used = false;
};

struct TAssemblerImportItem {
  ~TAssemblerImportItem();
  std::string Name;
  int32_t Values[4] = {};  // positions of its hint/name entry and of its slot
  TAssemblerImportLibraryItem* Library = nullptr;
  TUserSymbol* Symbol = nullptr;
  bool Used = false;
};

struct TAssemblerExportItem {
  ~TAssemblerExportItem();
  std::string Name;
  TUserSymbol* Symbol = nullptr;
  bool Used = false;
};

using TAssemblerImportLibraryList = std::vector<std::unique_ptr<TAssemblerImportLibraryItem>>;
using TAssemblerImportList = std::vector<std::unique_ptr<TAssemblerImportItem>>;
using TAssemblerExportList = std::vector<std::unique_ptr<TAssemblerExportItem>>;
