/*
 * Gives one member its offset by reading the structure symbol's running offset and then moves that
 * offset on by count times size, all in the wide integer type. A part that is not an integer
 * counts as 0 and reports an error unless quiet.
 */
#include "assembler/structure_members.h"

namespace {

// A count or size as a wide integer, so that no member size can overflow.
TIntegerValue IntegerPart(TAssembler& assembler, const TAssemblerValue& value, bool quiet) {
  if (value.ValueType == vkINTEGER) return value.IntegerValue;
  if (!quiet) assembler.AddErrorText("Structure member size must be an integer");
  return IntegerFromInt64(0);
}

}  // namespace

void PlaceStructureMember(TAssembler& assembler, const TCode& member, bool quiet) {
  TUserSymbol* symbol = assembler.UserSymbols.Get(member.SymbolNumber);
  TUserSymbol* structure = assembler.UserSymbols.Get(member.StructureSymbol);
  // An unknown member or structure symbol places nothing and leaves the running offset as it was.
  if (symbol == nullptr || structure == nullptr) return;
  TIntegerValue count = IntegerFromInt64(member.Value);
  if (member.Expression != nullptr)
    count = IntegerAdd(count, IntegerPart(assembler, member.Expression->Evaluate(assembler, quiet), quiet));
  TIntegerValue size = IntegerFromInt64(member.ElementSize);
  if (member.StructureType >= 0)
    size = IntegerAdd(size, IntegerPart(assembler, assembler.EvaluateSymbol(member.StructureType, quiet), quiet));
  const TIntegerValue offset = IntegerPart(assembler, structure->Value, quiet);
  symbol->Value = MakeIntegerValue(offset);
  structure->Value = MakeIntegerValue(IntegerAdd(offset, IntegerMul(count, size)));
}
