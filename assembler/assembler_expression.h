#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "assembler/assembler_value.h"
#include "assembler/expression_context.h"

// The bit-clear operation; every other operation code is a printable character.
inline constexpr char BitClearOperation = static_cast<char>(0xA7);

using TOperationSet = std::bitset<256>;

// One node of an expression tree. Operation codes: "x" constant, "v" user
// symbol (MetaValue = symbol number), "r" register, binary "+ - * / & | ^ s S
// = # < > { } L l" and bit clear, unary "_ ~ !", "?" conditional (Left,
// Right, Extra), wrappers "( $ k m o p t", "h" ($), "H" ($$), "R", "c", "D",
// "F" string functions, conversions "T I i f" and "P" macro parameters.
class TAssemblerExpression {
 public:
  char Operation = '\0';
  TAssemblerValue Value;
  int32_t MetaValue = 0;
  uint32_t MetaFlags = 0;
  std::unique_ptr<TAssemblerExpression> Left, Right, Extra;

  TAssemblerExpression() = default;
  TAssemblerExpression(const TAssemblerExpression&) = delete;
  TAssemblerExpression& operator=(const TAssemblerExpression&) = delete;

  // Copies the fields and replaces the children by deep copies of the source's.
  void Assign(const TAssemblerExpression& source);
  std::unique_ptr<TAssemblerExpression> Clone() const;

  // Replaces every "P" node by a copy of its argument (or by a kind-less constant).
  void ReplaceParameters(const std::vector<const TAssemblerExpression*>& arguments);

  TAssemblerValue Evaluate(TExpressionContext& context, bool quiet) const;
  // Folds constants and simplifies; true when something changed. Callers
  // repeat it until it reports no change.
  bool Optimize(TExpressionContext& context);
  bool OptimizeChildren(TExpressionContext& context);
  void ResolveConstants(TExpressionContext& context, bool quiet);

  uint32_t FixUpFlags(TExpressionContext& context) const;
  bool NeedsFixUp(TExpressionContext& context) const;
  bool IsAbsolute(TExpressionContext& context) const;
  // The symbol a relocation is against, or -1.
  int32_t FindRelocatableSymbol(TExpressionContext& context) const;
  bool ContainsOperation(const TOperationSet& operations) const;
  bool ContainsValueKind(TExpressionContext& context, int32_t kind) const;
  void MarkNoFixUp();

 private:
  void BecomeConstant(const TAssemblerValue& value);
  void TakeOver(std::unique_ptr<TAssemblerExpression> source);
  bool ContainsValueKindAt(TExpressionContext& context, int32_t kind, int depth) const;
  bool IsIntegerOnly(TExpressionContext& context) const;
  bool OptimizeBinary(TExpressionContext& context);
};

// Evaluates a possibly absent tree: an absent one is the integer 0.
TAssemblerValue EvaluateExpression(const TAssemblerExpression* node, TExpressionContext& context, bool quiet);

bool TreesEqual(const TAssemblerExpression* a, const TAssemblerExpression* b);
bool ContainsSubtree(const TAssemblerExpression* tree, const TAssemblerExpression* part);
bool ValuesEqual(const TAssemblerValue& a, const TAssemblerValue& b);
bool IsIntegerZero(const TAssemblerValue& value);
bool IsFloatZero(const TAssemblerValue& value);
bool IsValueZero(const TAssemblerValue& value);
bool IsIntegerOne(const TAssemblerValue& value);
