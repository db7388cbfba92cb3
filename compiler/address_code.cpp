// Addresses of designators: constant parts fold into one displacement, the
// rest is computed into EDI, the register reserved for addresses.
#include "compiler/code_generation.h"
#include "compiler/messages.h"
#include "compiler/scopes.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Reports a generic syntax error at the node's position; it is noreturn, so no code follows a call
// to it.
[[noreturn]] void ErrorAt(TOstirCompileContext& context, const TNode* node) {
  OstirSyntaxError(context, "Syntax error", node->Line, node->Column);
}

bool IsIntegerConstant(const TNode* node) {
  return node && node->Kind == nkConstant && OstirIsIntegerClass(node->Type);
}

// The address of Base plus a folded offset, for member and index chains.
void AddressWithOffset(TOstirCompileContext& context, TOstirLines& list, TNode* base, int32_t offset,
                       bool preserveEax) {
  // A variable base needs no code: its symbol operand takes the folded offset, so one lea gives
  // base plus offset.
  if (base->Kind == nkVariable) {
    list.push_back("lea edi,ptr " + OstirSymbolOperandText(context, base->Symbol, offset));
    return;
  }
  // Otherwise the base address goes into EDI and is then adjusted. An offset of zero emits
  // nothing, and a negative one is negated in 64 bits, so -8 gives "sub edi,8" and no negation
  // overflows.
  OstirGenerateAddress(context, list, base, preserveEax);
  if (offset > 0) list.push_back("add edi," + std::to_string(offset));
  if (offset < 0) list.push_back("sub edi," + std::to_string(-static_cast<int64_t>(offset)));
}

// For an index that is not constant: the base address goes into EDI, the index value into EAX,
// then EDI becomes EDI plus EAX times the element size.
void AddressOfIndex(TOstirCompileContext& context, TOstirLines& list, TNode* node, bool preserveEax) {
  OstirGenerateAddress(context, list, node->Child(1), preserveEax);
  if (preserveEax) list.push_back("push eax");
  // Cleared so that generating the index shows whether the index needs EDI itself. That code goes
  // into its own list so "push edi" can be placed before it.
  context.EdiInUse = false;
  TOstirLines index;
  TNode* indexNode = node->Child(2);
  const TDataType* type = OstirGenerateExpression(context, index, indexNode);
  // A call inside the index runs code that is free to change EDI, just as
  // an address computed by the index itself does.
  const bool save = context.EdiInUse || OstirContainsCall(indexNode);
  if (save) list.push_back("push edi");
  list.insert(list.end(), index.begin(), index.end());
  if (save) list.push_back("pop edi");
  context.EdiInUse = true;
  if (!type || type->Kind != TTypeKind::Integer) ErrorAt(context, node);
  // Sizes 1, 2, 4 and 8 fit an lea scale; any other, such as 12, becomes "imul eax,12" and "add
  // edi,eax".
  const int32_t size = OstirTypeSize(false, node->Type);
  if (size == 1)
    list.push_back("lea edi,[edi+eax]");
  else if (size == 2 || size == 4 || size == 8)
    list.push_back("lea edi,[edi+eax*" + std::to_string(size) + "]");
  else {
    list.push_back("imul eax," + std::to_string(size));
    list.push_back("add edi,eax");
  }
  if (preserveEax) list.push_back("pop eax");
}

}  // namespace

// Walks down while the node is a member with a symbol or an index by an integer constant, adding
// each byte offset, and sets base to the first other node. For a.b[3] with b at offset 8 and
// four-byte elements, the sum is 12 + 8 = 20 and base is a. Base equals node when nothing folds,
// and is null when a child is missing.
int32_t OstirFoldDesignatorOffset(TOstirCompileContext&, TNode* node, TNode*& base) {
  uint32_t offset = 0;
  for (;;) {
    if (node && node->Kind == nkMember && node->Symbol) {
      offset += static_cast<uint32_t>(node->Symbol->Offset);
      node = node->Child(1);
    } else if (node && node->Kind == nkIndex && IsIntegerConstant(node->Child(2))) {
      offset += static_cast<uint32_t>(OstirTypeSize(false, node->Type)) * static_cast<uint32_t>(node->Child(2)->Value);
      node = node->Child(1);
    } else {
      break;
    }
  }
  base = node;
  return static_cast<int32_t>(offset);
}

// Sets EdiInUse and leaves the address in EDI. Any kind other than variable, dereference, member
// or index is a syntax error.
TDataType* OstirGenerateAddress(TOstirCompileContext& context, TOstirLines& list, TNode* node, bool preserveEax) {
  context.EdiInUse = true;
  if (!node) OstirErrorAtToken(context, "Syntax error");
  switch (node->Kind) {
    case nkVariable: list.push_back("lea edi,ptr " + OstirSymbolOperandText(context, node->Symbol, 0)); break;
    case nkDereference: {
      TNode* pointer = node->Child(1);
      if (!pointer) ErrorAt(context, node);
      TNode* base = nullptr;
      const int32_t offset = OstirFoldDesignatorOffset(context, pointer, base);
      if (!base) ErrorAt(context, node);
      // A pointer held in a folded chain is loaded straight from variable plus offset, or else
      // from the base's computed address plus offset.
      if (base != pointer && base->Kind == nkVariable) {
        list.push_back("mov edi,dword ptr " + OstirSymbolOperandText(context, base->Symbol, offset));
      } else if (base != pointer) {
        OstirGenerateAddress(context, list, base, preserveEax);
        list.push_back("mov edi,dword ptr " + OstirEdiOperand(offset));
      } else if (pointer->Kind == nkVariable) {
        list.push_back("mov edi,dword ptr " + OstirSymbolOperandText(context, pointer->Symbol, 0));
      } else {
        OstirGenerateAddress(context, list, pointer, preserveEax);
        list.push_back("mov edi,dword ptr [edi]");
      }
      break;
    }
    case nkMember:
    case nkIndex: {
      TNode* base = nullptr;
      const int32_t offset = OstirFoldDesignatorOffset(context, node, base);
      if (!base) ErrorAt(context, node);
      // Nothing folded: either a member lacks a symbol, which is an error, or an index is not
      // constant.
      if (base == node) {
        if (node->Kind == nkMember) ErrorAt(context, node);
        AddressOfIndex(context, list, node, preserveEax);
      } else {
        AddressWithOffset(context, list, base, offset, preserveEax);
      }
      break;
    }
    default: ErrorAt(context, node);
  }
  return node->Type;
}

// Emits address code only when the folded base is not a variable; the operand is then EDI plus the
// folded offset.
std::string OstirDesignatorOperand(TOstirCompileContext& context, TOstirLines& list, TNode* node, bool preserveEax) {
  if (node->Kind == nkVariable) return OstirSymbolOperandText(context, node->Symbol, 0);
  TNode* base = nullptr;
  const int32_t offset = OstirFoldDesignatorOffset(context, node, base);
  if (base && base->Kind == nkVariable) return OstirSymbolOperandText(context, base->Symbol, offset);
  OstirGenerateAddress(context, list, base, preserveEax);
  return OstirEdiOperand(offset);
}
