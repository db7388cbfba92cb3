/*
 * Builds small expression trees by hand and checks LabelsCancel, which tells whether the labels in
 * an expression cancel out. PlaceOf gives each symbol number a placement that LabelsCancel looks
 * up through the function it receives.
 */
#include <gtest/gtest.h>

#include <memory>

#include "assembler/assembler_expression.h"
#include "assembler/fixup_symbols.h"

namespace {

using TNode = std::unique_ptr<TAssemblerExpression>;

TNode Leaf(char operation, int32_t meta = 0) {
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = operation;
  node->MetaValue = meta;
  return node;
}

TNode Node(char operation, TNode left, TNode right = nullptr) {
  auto node = Leaf(operation);
  node->Left = std::move(left);
  node->Right = std::move(right);
  return node;
}

// Symbols 0 and 1 are labels of section 0, 2 a label of section 1, 3 an
// external label, 4 a constant.
TPlace PlaceOf(int32_t symbol) {
  switch (symbol) {
    case 0:
    case 1: return {true, false, 0};
    case 2: return {true, false, 1};
    case 3: return {false, true, -1};
    default: return {};
  }
}

TEST(FixUpSymbols, LabelDifferencesCancelOnlyWithinASection) {
  struct TCase {
    const char* Text;
    TNode Tree;
    bool Cancels;
  };
  // The operation characters follow the texts: 'v' is a symbol whose number is the meta value, 'h'
  // is $, '_' a unary minus, '(' a bracket with only a left child, and 'x' a number; a scaled
  // difference and an external minus itself do not cancel.
  TCase cases[] = {
      {"b - a", Node('-', Leaf('v', 1), Leaf('v', 0)), true},
      {"(b - a) + 4", Node('+', Node('(', Node('-', Leaf('v', 1), Leaf('v', 0))), Leaf('x')), true},
      {"-a + b", Node('+', Node('_', Leaf('v', 0)), Leaf('v', 1)), true},
      {"$ - a", Node('-', Leaf('h'), Leaf('v', 0)), true},
      {"a", Leaf('v', 0), false},
      {"a + b", Node('+', Leaf('v', 0), Leaf('v', 1)), false},
      {"c - a", Node('-', Leaf('v', 2), Leaf('v', 0)), false},
      {"ext - ext", Node('-', Leaf('v', 3), Leaf('v', 3)), false},
      {"(b - a) * 2", Node('*', Node('-', Leaf('v', 1), Leaf('v', 0)), Leaf('x')), false},
      {"k", Leaf('v', 4), false},
  };
  for (const TCase& c : cases) EXPECT_EQ(LabelsCancel(c.Tree.get(), 0, PlaceOf), c.Cancels) << c.Text;
}

}  // namespace
