/*
 * Exercises TAssemblerExpression: trees are built by hand from one-character operation codes, then
 * evaluated, optimised, resolved and queried against TFakeContext. That context records errors and
 * warnings and answers symbol questions from a vector indexed by symbol id. A random-tree test
 * checks that repeated Optimize calls keep each tree's value and kind and settle within 1000
 * rounds. The remaining tests pin single operations, conversions, folding of comparisons,
 * optimiser rewrites, constant resolution and fix-up queries.
 */
#include "assembler/assembler_expression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "assembler/float_literal.h"

namespace {

// One table entry: symbol kind, the value EvaluateSymbol and SymbolStoredValue return, and an
// optional owned defining expression.
struct TSymbol {
  int32_t Kind;
  TAssemblerValue Value;
  std::unique_ptr<TAssemblerExpression> Expression;
};

// Records errors and answers symbol questions from a small table.
class TFakeContext : public TExpressionContext {
 public:
  std::vector<int32_t> Errors;
  std::vector<std::string> ErrorTexts, Warnings;
  std::vector<TSymbol> Symbols;
  std::vector<int32_t> Used;

  void AddError(int32_t code, int64_t) override { Errors.push_back(code); }
  void AddErrorText(const std::string& text) override { ErrorTexts.push_back(text); }
  void AddWarningCode(int32_t code, int64_t) override { Warnings.push_back(std::to_string(code)); }
  void AddWarning(const std::string& text) override { Warnings.push_back(text); }
  // Fixed positions, so the 'h', 'H', 'R' and 'c' leaves below evaluate to known numbers.
  int64_t HerePosition() override { return 0x1234; }
  int64_t SectionStartPosition() override { return 0x1000; }
  int64_t CurrentSectionAddress() override { return 0x2000; }
  int64_t RepeatCounter() override { return 7; }
  // Ids outside the table give kind -1, an empty value and no expression, while EvaluateSymbol
  // gives integer 0 instead.
  int32_t SymbolKind(int32_t s) override { return Valid(s) ? Symbols[size_t(s)].Kind : -1; }
  TAssemblerValue SymbolStoredValue(int32_t s) override { return Valid(s) ? Symbols[size_t(s)].Value : TAssemblerValue{}; }
  const TAssemblerExpression* SymbolExpression(int32_t s) override { return Valid(s) ? Symbols[size_t(s)].Expression.get() : nullptr; }
  TAssemblerValue EvaluateSymbol(int32_t s, bool) override {
    return Valid(s) ? Symbols[size_t(s)].Value : MakeIntegerValue(int64_t{0});
  }
  void MarkSymbolUsed(int32_t s) override { Used.push_back(s); }
  // Only the exact name "DEFINED" counts as defined.
  bool IsSymbolDefined(const std::string& name) override { return name == "DEFINED"; }
  // Keyword 5 maps to 0x1 and 6 to 0x80, so a tree using both reports 0x81.
  uint32_t KeywordFixUpFlag(int32_t keyword) override { return keyword == 5 ? 0x1 : keyword == 6 ? 0x80 : 0; }

  // A symbol's id is its index in Symbols, in order of adding.
  int32_t Add(int32_t kind, const TAssemblerValue& value, std::unique_ptr<TAssemblerExpression> expression = nullptr) {
    Symbols.push_back({kind, value, std::move(expression)});
    return static_cast<int32_t>(Symbols.size() - 1);
  }

 private:
  bool Valid(int32_t s) const { return s >= 0 && static_cast<size_t>(s) < Symbols.size(); }
};

using TNode = std::unique_ptr<TAssemblerExpression>;

TNode Leaf(char op, const TAssemblerValue& value = TAssemblerValue{}, int32_t meta = 0) {
  auto n = std::make_unique<TAssemblerExpression>();
  n->Operation = op;
  n->Value = value;
  n->MetaValue = meta;
  return n;
}

// 'x' leaves hold a constant value; 'r' and 'v' leaves carry a register number or a symbol id in
// MetaValue.
TNode Int(int64_t v) { return Leaf('x', MakeIntegerValue(v)); }
TNode Str(const std::string& s) { return Leaf('x', MakeStringValue(s)); }
TNode Reg(int32_t r) { return Leaf('r', TAssemblerValue{}, r); }
TNode Sym(int32_t s) { return Leaf('v', TAssemblerValue{}, s); }

// Parses text into a zeroed 64-byte buffer in the given format and keeps only its ByteCount bytes.
TAssemblerValue Float(const char* text, const TIEEEFormat& format) {
  uint8_t bytes[64] = {};
  StringToFloat(text, bytes, format);
  return MakeFloatValue(bytes, format.ByteCount);
}

TNode Flt(const char* text, const TIEEEFormat& format = IEEEFormat64) { return Leaf('x', Float(text, format)); }

TNode Node(char op, TNode left, TNode right = nullptr, TNode extra = nullptr, int32_t meta = 0) {
  auto n = std::make_unique<TAssemblerExpression>();
  n->Operation = op;
  n->Left = std::move(left);
  n->Right = std::move(right);
  n->Extra = std::move(extra);
  n->MetaValue = meta;
  return n;
}

// Repeats Optimize while it reports a change, stopping at 1000 rounds; a return of 1000 means the
// tree never settled.
int OptimizeFully(TAssemblerExpression& tree, TFakeContext& context) {
  int rounds = 0;
  while (tree.Optimize(context) && rounds < 1000) ++rounds;
  return rounds;
}

// -999999 marks a result that is not an integer.
int64_t AsInt(const TAssemblerValue& v) { return v.ValueType == vkINTEGER ? IntegerToInt64(v.IntegerValue) : -999999; }

// Floats print as text plus "/" and their byte count, for example 3.0 in eight bytes as
// "0b1.1p1/8".
std::string Describe(const TAssemblerValue& v) {
  switch (v.ValueType) {
    case vkINTEGER: return IntegerToDecimal(v.IntegerValue);
    case vkSTRING: return "\"" + v.StringValue + "\"";
    case vkFLOAT: {
      const TIEEEFormat* f = IEEEFormatOfByteCount(v.FloatValue.Count);
      return f ? FloatToText(v.FloatValue.Bytes, *f) + "/" + std::to_string(v.FloatValue.Count) : "?";
    }
    default: return "none";
  }
}

class TRandomTrees {
 public:
  // Registers three symbols (integer 12, float 2.5, a label at 0x400) in the shared context and
  // keeps their ids for symbol leaves.
  TRandomTrees(uint64_t seed, TFakeContext& context) : Rng(seed), Context(context) {
    IntSymbol = context.Add(skConstant, MakeIntegerValue(int64_t{12}));
    FloatSymbol = context.Add(skConstant, Float("2.5", IEEEFormat64));
    Label = context.Add(skLabel, MakeIntegerValue(int64_t{0x400}));
  }

  TNode Tree(int depth) {
    // Depth 0 always ends in a leaf; otherwise one draw in five does.
    if (depth == 0 || Pick(0, 4) == 0) return LeafNode();
    // Pick indexes these strings directly: 17 binary codes for 0..16 and 4 unary codes for 0..3.
    static const char binary[] = "+-*/&|^sS=#<>{}Ll";
    static const char unary[] = "_~!(";
    switch (Pick(0, 9)) {
      case 0: return Node(unary[Pick(0, 3)], Tree(depth - 1));
      case 1: return Node('?', Tree(depth - 1), Tree(depth - 1), Tree(depth - 1));
      case 2: {
        static const char conversions[] = "TIif";
        static const int widths[] = {32, 64, 80, 16};
        const char op = conversions[Pick(0, 3)];
        // Only 'f' takes a width in MetaValue; the other conversions get 0.
        return Node(op, Tree(depth - 1), nullptr, nullptr, op == 'f' ? widths[Pick(0, 3)] : 0);
      }
      case 3: {
        // Shapes the algebraic rewrites look for.
        TNode x = Tree(depth - 1);
        // The clone repeats x on the other side, giving x ± x and k*x ± x with k in -3..3.
        TNode copy = x->Clone();
        const char op = "+-"[Pick(0, 1)];
        if (Pick(0, 1) == 0) return Node(op, Node('*', std::move(x), Int(Pick(-3, 3))), std::move(copy));
        return Node(op, std::move(x), std::move(copy));
      }
      default: return Node(binary[Pick(0, 16)], Tree(depth - 1), Tree(depth - 1));
    }
  }

 private:
  TNode LeafNode() {
    switch (Pick(0, 11)) {
      case 0: return Flt(Pick(0, 1) ? "2.5" : "-0.75");
      case 1: return Flt("1.5", IEEEFormat32);
      case 2: return Flt("3.25", IEEEFormat80);
      case 3: return Str(Pick(0, 1) ? "12" : "ab");
      case 4: return Reg(Pick(1, 2));
      // One draw in three picks the float symbol; the rest split between the integer symbol and
      // the label.
      case 5: return Sym(Pick(0, 2) == 0 ? FloatSymbol : Pick(0, 1) ? IntSymbol : Label);
      case 6: return Int(0);
      case 7: return Int(1);
      case 8: {
        TNode n = Int(0);
        // A value of 1..1000 shifted left by up to 1000 bits, far beyond 64 bits.
        n->Value = MakeIntegerValue(IntegerShl(IntegerFromInt64(Pick(1, 1000)), Pick(0, 1000)));
        return n;
      }
      default: return Int(Pick(-40, 40));
    }
  }

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng); }

  std::mt19937_64 Rng;
  TFakeContext& Context;
  int32_t IntSymbol, FloatSymbol, Label;
};

TEST(AssemblerExpression, OptimizeKeepsTheValueOfRandomTrees) {
  TFakeContext context;
  TRandomTrees trees(20261212, context);
  int failures = 0;
  for (int i = 0; i < 20000; ++i) {
    TNode tree = trees.Tree(1 + i % 6);
    const TAssemblerValue before = tree->Evaluate(context, true);
    // Only the clone is optimised, so before always comes from the untouched tree.
    TNode optimized = tree->Clone();
    const int rounds = OptimizeFully(*optimized, context);
    const TAssemblerValue after = optimized->Evaluate(context, true);
    // Both values must have the same kind, and must also be equal unless both are vkNONE.
    const bool same = before.ValueType == after.ValueType && (before.ValueType == vkNONE || ValuesEqual(before, after));
    // failures counts every mismatch, but only the first five are printed.
    if ((!same || rounds >= 1000) && failures++ < 5)
      ADD_FAILURE() << "tree " << i << ": " << Describe(before) << " became " << Describe(after) << " after " << rounds << " rounds";
  }
  EXPECT_EQ(failures, 0);
}

TEST(AssemblerExpression, EvaluationEdgeCases) {
  TFakeContext c;
  // '!' and '~' both give -6 for 5, the bitwise complement.
  EXPECT_EQ(AsInt(Node('!', Int(5))->Evaluate(c, false)), -6);
  EXPECT_EQ(AsInt(Node('~', Int(5))->Evaluate(c, false)), -6);
  EXPECT_EQ(AsInt(Node('(', Node('_', Int(3)))->Evaluate(c, false)), -3);
  EXPECT_EQ(AsInt(Node('?', Int(1), Int(2), Int(3))->Evaluate(c, false)), 2);
  // A float condition of 0.0 picks the third operand, while -0.0 picks the second.
  EXPECT_EQ(AsInt(Node('?', Flt("0.0"), Int(2), Int(3))->Evaluate(c, false)), 3);
  EXPECT_EQ(AsInt(Node('?', Flt("-0.0"), Int(2), Int(3))->Evaluate(c, false)), 2);
  // With meta 4 the three-character string gives the integer 3.
  EXPECT_EQ(AsInt(Node('F', Str("abc"), nullptr, nullptr, 4)->Evaluate(c, false)), 3);
  // Meta 6 through 9 re-encode UTF-8 text: U+00E9 becomes E9 00 under 7, "A" is zero-padded in
  // front under 8 and behind under 9, and U+1F600 becomes the surrogate pair D83D DE00 in
  // big-endian order under 6.
  EXPECT_EQ(Node('F', Str("\xC3\xA9"), nullptr, nullptr, 7)->Evaluate(c, false).StringValue, std::string("\xE9\x00", 2));
  EXPECT_EQ(Node('F', Str("A"), nullptr, nullptr, 8)->Evaluate(c, false).StringValue, std::string("\0\0\0A", 4));
  EXPECT_EQ(Node('F', Str("A"), nullptr, nullptr, 9)->Evaluate(c, false).StringValue, std::string("A\0\0\0", 4));
  EXPECT_EQ(Node('F', Str("\xF0\x9F\x98\x80"), nullptr, nullptr, 6)->Evaluate(c, false).StringValue, std::string("\xD8\x3D\xDE\x00", 4));
  // Meta 3 with start 2 and count 3 gives "bcd", so start counts from 1; start -5 with count 2
  // still gives "ab".
  EXPECT_EQ(Node('F', Str("abcdef"), Int(2), Int(3), 3)->Evaluate(c, false).StringValue, "bcd");
  EXPECT_EQ(Node('F', Str("abcdef"), Int(-5), Int(2), 3)->Evaluate(c, false).StringValue, "ab");
  EXPECT_EQ(AsInt(Node('L', Int(2), Str(""))->Evaluate(c, false)), 0);
  EXPECT_EQ(AsInt(Node('l', Int(0), Int(9))->Evaluate(c, false)), 1);
  EXPECT_EQ(AsInt(Leaf('h')->Evaluate(c, false)), 0x1234);
  EXPECT_EQ(AsInt(Leaf('H')->Evaluate(c, false)), 0x1000);
  EXPECT_EQ(AsInt(Leaf('R')->Evaluate(c, false)), 0x2000);
  EXPECT_EQ(AsInt(Leaf('c')->Evaluate(c, false)), 7);
  EXPECT_EQ(AsInt(Leaf('D', MakeStringValue("defined"))->Evaluate(c, false)), 1);
  EXPECT_EQ(AsInt(Leaf('D', MakeStringValue("other"))->Evaluate(c, false)), 0);
  EXPECT_TRUE(c.Errors.empty());
  // An 'x' leaf with no value as condition gives integer 0 and records a single syntax error.
  EXPECT_EQ(AsInt(Node('?', Leaf('x'), Int(2), Int(3))->Evaluate(c, false)), 0);
  EXPECT_EQ(c.Errors, std::vector<int32_t>{aeExpressionSyntax});
}

TEST(AssemblerExpression, Conversions) {
  TFakeContext c;
  // 'f' converts to a float of MetaValue bits: integer 3 becomes 1.1b×2^1 in 8 bytes, a 32-bit 1.5
  // narrows to 2 bytes under 16, and a string parses under 128 into 16 bytes.
  EXPECT_EQ(Describe(Node('f', Int(3), nullptr, nullptr, 64)->Evaluate(c, false)), "0b1.1p1/8");
  EXPECT_EQ(Describe(Node('f', Flt("1.5", IEEEFormat32), nullptr, nullptr, 16)->Evaluate(c, false)), "0b1.1p0/2");
  EXPECT_EQ(Describe(Node('f', Str("0.5"), nullptr, nullptr, 128)->Evaluate(c, false)), "0b1.0p-1/16");
  EXPECT_EQ(Node('T', Flt("2.0"))->Evaluate(c, false).StringValue, "0b1.0p1");
  EXPECT_EQ(Node('T', Int(-42))->Evaluate(c, false).StringValue, "-42");
  // 'i' truncates toward zero and parses strings, leading space and hex prefix included; 'I' reads
  // the stored bytes as an integer, 1.0f as 0x3F800000 and "AB" as 0x4142.
  EXPECT_EQ(AsInt(Node('i', Flt("-2.7"))->Evaluate(c, false)), -2);
  EXPECT_EQ(AsInt(Node('i', Str(" 0x10"))->Evaluate(c, false)), 16);
  EXPECT_EQ(AsInt(Node('I', Flt("1.0", IEEEFormat32))->Evaluate(c, false)), 0x3F800000);
  EXPECT_EQ(AsInt(Node('I', Str("AB"))->Evaluate(c, false)), 0x4142);
  EXPECT_TRUE(c.Errors.empty());
  // A width of 24 has no float format and is reported as aeInternal.
  Node('f', Int(3), nullptr, nullptr, 24)->Evaluate(c, false);
  EXPECT_EQ(c.Errors, std::vector<int32_t>{aeInternal});
  // Malformed float text is reported through AddErrorText, not by code.
  Node('f', Str("1.2.3"), nullptr, nullptr, 64)->Evaluate(c, false);
  EXPECT_EQ(c.ErrorTexts, std::vector<std::string>{"Too many periods in floating-point constant"});
  // Bit clear takes bits from the top of each stored byte, first byte first.
  EXPECT_EQ(AsInt(Node(BitClearOperation, Int(0xFFFF), Int(4))->Evaluate(c, false)), 0xFF0F);
  // Clearing all 32 bits of a four-byte float leaves a zero of the same size.
  EXPECT_EQ(Describe(Node(BitClearOperation, Flt("1.0", IEEEFormat32), Int(32))->Evaluate(c, false)), "0/4");
  c.Errors.clear();
  // A count of 1025 and a string operand are each refused with a syntax error.
  Node(BitClearOperation, Int(1), Int(1025))->Evaluate(c, false);
  Node(BitClearOperation, Str("a"), Int(1))->Evaluate(c, false);
  EXPECT_EQ(c.Errors, (std::vector<int32_t>{aeExpressionSyntax, aeExpressionSyntax}));
}

// Folding "=" and "<>" used raw equality of the two constants, so 1 = 1.0
// folded to 0 while evaluation said 1.
TEST(AssemblerExpression, FoldedComparisonsAgreeWithEvaluation) {
  TFakeContext c;
  // Operands come from factories because the move-only TNode cannot be copied out of an
  // initializer list.
  struct Case { char op; TNode (*left)(); TNode (*right)(); int64_t value; };
  const Case cases[] = {
      {'=', [] { return Int(1); }, [] { return Flt("1.0"); }, 1},
      {'#', [] { return Int(1); }, [] { return Flt("1.0"); }, 0},
      {'=', [] { return Flt("0.0"); }, [] { return Flt("-0.0"); }, 1},
      {'=', [] { return Flt("1.0", IEEEFormat32); }, [] { return Flt("1.0"); }, 1},
      {'=', [] { return Str("10"); }, [] { return Int(10); }, 1},
      {'=', [] { return Int(10); }, [] { return Str("10"); }, 1},
      {'<', [] { return Int(9); }, [] { return Str("10"); }, 1},
      {'>', [] { return Str("10"); }, [] { return Int(9); }, 1},
  };
  for (const Case& k : cases) {
    TNode tree = Node(k.op, k.left(), k.right());
    EXPECT_EQ(AsInt(tree->Evaluate(c, false)), k.value);
    OptimizeFully(*tree, c);
    // Folding must leave an 'x' constant that holds the value evaluation gave.
    EXPECT_EQ(tree->Operation, 'x');
    EXPECT_EQ(AsInt(tree->Evaluate(c, false)), k.value);
  }
  EXPECT_TRUE(c.Errors.empty());
  // Kinds evaluation refuses stay unfolded, for evaluation to report.
  TNode refused = Node('=', Str("a"), Flt("1.0"));
  OptimizeFully(*refused, c);
  EXPECT_EQ(refused->Operation, '=');
}

TEST(AssemblerExpression, OptimizerShapes) {
  TFakeContext c;
  // A register sum with two constants stays as it is, not reassociated into r + 5.
  TNode keep = Node('+', Node('+', Reg(1), Int(2)), Int(3));
  OptimizeFully(*keep, c);
  EXPECT_TRUE(TreesEqual(keep.get(), Node('+', Node('+', Reg(1), Int(2)), Int(3)).get()));
  // The constant moves to the right of the register.
  TNode swapped = Node('+', Int(2), Reg(1));
  OptimizeFully(*swapped, c);
  EXPECT_TRUE(TreesEqual(swapped.get(), Node('+', Reg(1), Int(2)).get()));
  // r + r becomes r * 2, r - r the constant 0, 3r + 4r becomes 7r, and a bracket around a sum
  // disappears.
  TNode doubled = Node('+', Reg(3), Reg(3));
  OptimizeFully(*doubled, c);
  EXPECT_TRUE(TreesEqual(doubled.get(), Node('*', Reg(3), Int(2)).get()));
  TNode zero = Node('-', Reg(1), Reg(1));
  OptimizeFully(*zero, c);
  EXPECT_EQ(AsInt(zero->Value), 0);
  EXPECT_EQ(zero->Operation, 'x');
  TNode product = Node('+', Node('*', Reg(1), Int(3)), Node('*', Reg(1), Int(4)));
  OptimizeFully(*product, c);
  EXPECT_TRUE(TreesEqual(product.get(), Node('*', Reg(1), Int(7)).get()));
  TNode wrapped = Node('(', Node('+', Reg(1), Int(1)));
  OptimizeFully(*wrapped, c);
  EXPECT_EQ(wrapped->Operation, '+');
  // Floats keep their arithmetic: x - x of a float stays a float computation.
  const int32_t f = c.Add(skConstant, Float("2.5", IEEEFormat64));
  TNode floats = Node('-', Sym(f), Sym(f));
  OptimizeFully(*floats, c);
  EXPECT_EQ(Describe(floats->Evaluate(c, false)), "0/8");
}

TEST(AssemblerExpression, ResolveConstantsAndQueries) {
  TFakeContext c;
  // Value 5 and defining expression 2 + 3 agree, so evaluation gives 5 whichever one is used.
  const int32_t constant = c.Add(skConstant, MakeIntegerValue(int64_t{5}), Node('+', Int(2), Int(3)));
  const int32_t member = c.Add(skStructureMember, MakeIntegerValue(int64_t{8}));
  const int32_t label = c.Add(skLabel, MakeIntegerValue(int64_t{0x40}));
  const int32_t import = c.Add(skImport, MakeIntegerValue(int64_t{0}));
  const int32_t selfReferring = c.Add(skConstant, MakeIntegerValue(int64_t{1}));
  // The defining expression refers to its own symbol.
  c.Symbols[size_t(selfReferring)].Expression = Node('+', Sym(selfReferring), Int(1));

  TNode tree = Node('+', Node('+', Sym(constant), Sym(member)), Leaf('h'));
  // The constant becomes a '(' node, the structure member and 'h' become 'x' constants, and the
  // total still evaluates to 5 + 8 + 0x1234.
  tree->ResolveConstants(c, false);
  EXPECT_EQ(tree->Left->Left->Operation, '(');
  EXPECT_EQ(tree->Left->Right->Operation, 'x');
  EXPECT_EQ(tree->Right->Operation, 'x');
  EXPECT_EQ(AsInt(tree->Evaluate(c, false)), 5 + 8 + 0x1234);
  TNode loop = Sym(selfReferring);
  loop->ResolveConstants(c, true);  // must end
  EXPECT_EQ(loop->Operation, '(');

  // Two 'k' nodes with keywords 5 and 6, over a label and an import.
  TNode reference = Node('+', Node('k', Sym(label), nullptr, nullptr, 5), Node('k', Sym(import), nullptr, nullptr, 6));
  EXPECT_EQ(reference->FixUpFlags(c), 0x81u);
  EXPECT_TRUE(reference->NeedsFixUp(c));
  EXPECT_FALSE(reference->IsAbsolute(c));
  // The label is found first; once its side is marked no fix-up, the import is found.
  EXPECT_EQ(reference->FindRelocatableSymbol(c), label);
  reference->Left->MarkNoFixUp();
  EXPECT_EQ(reference->FindRelocatableSymbol(c), import);
  // With the whole tree marked, no fix-up is needed, yet the tree still is not absolute.
  reference->MarkNoFixUp();
  EXPECT_FALSE(reference->NeedsFixUp(c));
  EXPECT_FALSE(reference->IsAbsolute(c));
  EXPECT_TRUE(Node('+', Sym(constant), Int(1))->IsAbsolute(c));
  const int32_t floatConstant = c.Add(skConstant, Float("1.5", IEEEFormat64));
  // ContainsValueKind sees the float through the symbol's stored value.
  EXPECT_TRUE(Node('_', Sym(floatConstant))->ContainsValueKind(c, vkFLOAT));
  EXPECT_FALSE(Node('_', Sym(constant))->ContainsValueKind(c, vkFLOAT));

  // Parameter leaves name argument positions 0 and 3; with one argument given, position 3 keeps no
  // value.
  TNode withParameters = Node('+', Leaf('P', TAssemblerValue{}, 0), Leaf('P', TAssemblerValue{}, 3));
  TNode argument = Int(9);
  withParameters->ReplaceParameters({argument.get()});
  EXPECT_EQ(AsInt(withParameters->Left->Value), 9);
  EXPECT_EQ(withParameters->Right->Value.ValueType, vkNONE);
  TNode used = Node('+', Sym(label), Int(1));
  // Optimising the children of a symbol leaf records that symbol in Used.
  used->Left->OptimizeChildren(c);
  EXPECT_EQ(c.Used, std::vector<int32_t>{label});
}

}  // namespace
