/*
 * Tears down parsed code items: an item's destructor frees the raw scale and offset expressions of
 * its operands and both child chains, and FreeCodeChain deletes a chain item by item.
 */
#include "assembler/code_items.h"

#include <vector>

namespace {

void FreeOperandExpressions(TInstruction& instruction) {
  for (TOperand& operand : instruction.Operands) {
    delete operand.ScaleExpression;
    delete operand.OffsetExpression;
    // The pointers are cleared after deletion so that the operands no longer point at freed
    // expressions.
    operand.ScaleExpression = nullptr;
    operand.OffsetExpression = nullptr;
  }
}

}  // namespace

TCode::~TCode() {
  FreeOperandExpressions(Instruction);
  FreeCodeChain(FirstChild);
  FreeCodeChain(ElseChild);
}

void FreeCodeChain(TCode* first) {
  while (first != nullptr) {
    // Next is read before the delete, because the item is gone afterwards.
    TCode* next = first->Next;
    delete first;
    first = next;
  }
}
