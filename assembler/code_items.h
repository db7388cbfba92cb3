/*
 * Declares TCode, the parsed statement tree. Its items form doubly linked sibling chains, and each
 * item has a first-child chain and an else-child chain. Segment and section records are kept in
 * their own doubly linked lists. An item owns its expressions through unique_ptr and frees its
 * operand expressions and both child chains in its destructor. Its Next chain is not freed by the
 * destructor, so a whole sibling chain is released through FreeCodeChain, which recurses into
 * children through each destructor.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "assembler/assembler_expression.h"
#include "assembler/instruction_table.h"
#include "assembler/integer_value.h"
#include <vector>

struct TAssemblerSegment;
struct TAssemblerSection;

// Code item kinds.
enum TCodeKind : uint8_t {
  ckNone = 0,
  ckStart = 1,
  ckInstruction = 2,
  ckLabel = 3,
  ckConstant = 4,
  ckTimes = 5,
  ckData = 6,
  ckRawBytes = 7,
  ckReserve = 24,
  ckEntryPoint = 32,
  ckOrigin = 33,
  ckStartOffset = 34,
  ckAlign = 35,
  ckCPU = 36,
  ckBits = 37,
  ckTargetStack = 38,
  ckTargetHeap = 39,
  ckTargetCodeBase = 40,
  ckTargetImageBase = 41,
  ckLibrary = 44,
  ckLibraryEntry = 45,
  ckExport = 46,
  ckRepeat = 47,
  ckWhile = 48,
  ckIf = 49,
  ckEnd = 50,
  ckSmartLink = 51,
  ckByteDiff = 52,
  ckStruct = 53,
  ckStructMember = 54,
  ckCodeStart = 55,
  ckSection = 56,
  ckSegment = 57,
  ckDirectoryEntry = 58,
  ckWarning = 59,
  ckError = 60,
  ckScript = 61,
  ckTargetSubsystem = 62,
  ckTargetCharacteristics = 63,
  ckTargetDllCharacteristics = 64,
  ckTargetSizeOfStackReserve = 65,
  ckTargetSizeOfStackCommit = 66,
  ckTargetSizeOfHeapReserve = 67,
  ckTargetSizeOfHeapCommit = 68,
  ckTargetType = 69,
};

// One parsed statement (or block) that the passes walk. An item owns its
// expressions, the expressions of its operands and both child chains.
struct TCode {
  // Instruction is value-initialised, which leaves BroadcastOperand at 0, so the constructor sets
  // it to -1 instead.
  TCode() { Instruction.BroadcastOperand = -1; }
  // Copying is deleted because the destructor frees the operand expressions and child chains, and
  // a copy would free them a second time.
  TCode(const TCode&) = delete;
  TCode& operator=(const TCode&) = delete;
  ~TCode();

  // Holds a TCodeKind value. The enum numbering has gaps, so kinds are not a dense range.
  uint8_t Kind = ckNone;
  TInstruction Instruction{};
  int64_t Value = 0;
  // Symbol and structure indexes start at -1, which sets them apart from a valid index 0.
  int32_t SymbolNumber = -1;
  int32_t StructureSymbol = -1;
  int32_t StructureType = -1;
  int32_t ElementSize = 0;
  std::unique_ptr<TAssemblerExpression> Expression;
  std::unique_ptr<TAssemblerExpression> SecondExpression;
  std::string Data;
  std::u16string WideData;
  int32_t Line = 0, Column = 0, Location = 0;
  TAssemblerSegment* Segment = nullptr;
  TAssemblerSection* Section = nullptr;
  // The destructor frees only FirstChild and ElseChild; PassLink, Parent, Previous, Next, Segment
  // and Section are left alone by it.
  TCode* PassLink = nullptr;
  TCode* Parent = nullptr;
  TCode* FirstChild = nullptr;
  TCode* ElseChild = nullptr;
  TCode* Previous = nullptr;
  TCode* Next = nullptr;
};

// Frees an item chain from `first` along the next links.
void FreeCodeChain(TCode* first);

struct TFixUpExpression {
  TFixUpExpression* Next = nullptr;
};

struct TAssemblerSegment {
  std::string Name;
  int64_t Value = 0;
  TAssemblerSegment* Previous = nullptr;
  TAssemblerSegment* Next = nullptr;
};

// The flag and alignment expressions are owned through unique_ptr, so they are released together
// with the section.
struct TAssemblerSection {
  std::string Name;
  TIntegerValue Numbers[2]{};
  std::unique_ptr<TAssemblerExpression> FlagsExpression;
  std::unique_ptr<TAssemblerExpression> AlignExpression;
  std::vector<uint8_t> Stream;
  int64_t Values64[4] = {};
  int32_t Values32[3] = {};
  TAssemblerSection* Previous = nullptr;
  TAssemblerSection* Next = nullptr;
};
