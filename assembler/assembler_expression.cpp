/*
 * Builds, evaluates and simplifies assembler expression trees whose nodes are chosen by a
 * one-character operation code. Evaluate walks a tree recursively and hands each operation to the
 * value arithmetic, while a TExpressionContext supplies symbols, positions and error reporting.
 * ResolveConstants turns position, counter and structure-member nodes into values and inlines
 * constant symbols as wrapped copies of their definitions. Optimize then folds constants and
 * applies algebraic rewrites bottom-up, returning whether it changed anything so callers can
 * repeat it. Further queries walk the tree to decide whether it refers to relocatable symbols and
 * which symbol a relocation needs, and refused operations yield the integer 0.
 */
#include "assembler/assembler_expression.h"

#include <cmath>
#include <cstring>

#include "assembler/float_literal.h"
#include "assembler/text_helpers.h"
#include "assembler/unicode_text.h"

namespace {

// Constants and equates are followed this deep, so that a symbol defined in
// terms of itself cannot recurse without end.
constexpr int MaxSymbolDepth = 8;

// The integer 0 is the result of refused or failed operations in this file, so a failed step still
// leaves a usable value.
TAssemblerValue Zero() { return MakeIntegerValue(int64_t{0}); }

// Comparisons and logical operators yield 1 or 0 as integers.
TAssemblerValue Truth(bool value) { return MakeIntegerValue(int64_t{value ? 1 : 0}); }

// The value is read through ValueToInteger, so a string or float counts as true when its raw bits
// are not all zero.
bool IsTrue(const TAssemblerValue& v) { return !IntegerIsZero(ValueToInteger(v)); }

// Floats count only at an arithmetic width; other byte counts are not numeric.
bool IsNumeric(const TAssemblerValue& v) { return v.ValueType == vkINTEGER || IsArithmeticFloat(v); }

// '{' and '}' stand for less-or-equal and greater-or-equal, as CompareResult shows.
bool IsComparison(char op) { return op == '=' || op == '#' || op == '<' || op == '>' || op == '{' || op == '}'; }

// Matches the operations OptimizeBinary handles; 'L' and 'l' are left out, so they never reach the
// binary rewrites.
bool IsBinary(char op) {
  switch (op) {
    case '+': case '-': case '*': case '/': case '&': case '|': case '^': case 's': case 'S':
    case '=': case '#': case '<': case '>': case '{': case '}':
      return true;
    default:
      return false;
  }
}

// Maps a three-way comparison result c (negative, zero, positive) to the truth of op; any code not
// listed, in practice '}', means greater-or-equal. Example: op '{' with c = -1 gives true.
bool CompareResult(char op, int c) {
  switch (op) {
    case '=': return c == 0;
    case '#': return c != 0;
    case '<': return c < 0;
    case '>': return c > 0;
    case '{': return c <= 0;
    default: return c >= 0;
  }
}

// 1 for the then-branch, 0 for the else-branch, -1 for a condition without a value.
int ChooseBranch(const TAssemblerValue& condition) {
  switch (condition.ValueType) {
    case vkINTEGER:
      return IntegerIsZero(condition.IntegerValue) ? 0 : 1;
    case vkFLOAT:
      // A float picks the then-branch when any of its stored bytes is nonzero.
      for (int i = 0; i < condition.FloatValue.Count; ++i)
        if (condition.FloatValue.Bytes[i] != 0) return 1;
      return 0;
    case vkSTRING:
      // A string condition picks the then-branch when it is not empty.
      return condition.StringValue.empty() ? 0 : 1;
    default:
      return -1;
  }
}

// Only ASCII letters change; other bytes, including UTF-8 sequences, pass through.
std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// Parses text into the given IEEE format. On a parse error the message is reported (if report) and
// the integer 0 comes back instead of a float, so callers that need a float must check ValueType.
TAssemblerValue FloatFromText(TExpressionContext& context, const std::string& text, const TIEEEFormat& format, bool report) {
  // Sized for the widest format; bytes past the format's count stay zero.
  uint8_t bytes[64] = {};
  try {
    StringToFloat(text, bytes, format);
  } catch (const EStringToFloat& e) {
    if (report) context.AddErrorText(e.what());
    return Zero();
  }
  return MakeFloatValue(bytes, format.ByteCount);
}

// Truncates toward zero; a NaN or a value outside 64 bits gives the integer
// indefinite, as the x87 store does.
int64_t TruncateToInt64(long double x) {
  // The negated test also catches NaN, for which both comparisons are false. Example: 1e19 gives
  // INT64_MIN, while -2.7 gives -2.
  if (!(x > -9223372036854775809.0L && x < 9223372036854775808.0L)) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// Performs the conversions 'T' (to text), 'I' (raw bits as integer), 'i' (numeric value truncated
// to integer) and 'f' (to a float whose width in bits is metaValue). Float sources are converted
// through their decimal text, so every route between float formats goes through StringToFloat.
TAssemblerValue Convert(char op, int32_t metaValue, const TAssemblerValue& v, TExpressionContext& context, bool report) {
  auto refuse = [&](int32_t code) {
    if (report) context.AddError(code);
    return Zero();
  };
  // Null when the stored byte count matches no known format; the branches that need it then report
  // an internal error.
  const TIEEEFormat* sourceFormat = v.ValueType == vkFLOAT ? IEEEFormatOfByteCount(v.FloatValue.Count) : nullptr;
  switch (op) {
    case 'T':
      if (v.ValueType == vkINTEGER) return MakeStringValue(IntegerToDecimal(v.IntegerValue));
      if (v.ValueType == vkSTRING) return v;
      if (v.ValueType == vkFLOAT) {
        if (sourceFormat == nullptr) return refuse(aeInternal);
        return MakeStringValue(FloatToText(v.FloatValue.Bytes, *sourceFormat));
      }
      return refuse(aeExpressionSyntax);
    case 'I':
      // Reinterprets rather than converts: a float gives its bit pattern, a string its characters
      // packed as bytes.
      return MakeIntegerValue(ValueToInteger(v));
    case 'i':
      if (v.ValueType == vkINTEGER) return v;
      // A string is parsed as an integer literal.
      if (v.ValueType == vkSTRING) return MakeIntegerValue(IntegerParse(v.StringValue, 1));
      if (v.ValueType == vkFLOAT) {
        if (sourceFormat == nullptr) return refuse(aeInternal);
        // The float is widened to the 80-bit format by a round trip through text, then truncated
        // toward zero. Example: 2.75 as a 4-byte float becomes 2.
        const TAssemblerValue extended = FloatFromText(context, FloatToText(v.FloatValue.Bytes, *sourceFormat), IEEEFormat80, report);
        // FloatFromText gives integer 0 on a parse failure; that 0 becomes the result.
        if (extended.ValueType != vkFLOAT) return Zero();
        return MakeIntegerValue(TruncateToInt64(FloatToExtended(extended)));
      }
      return refuse(aeExpressionSyntax);
    default: {  // 'f'
      // metaValue is a width in bits: 32 selects the 4-byte format, 64 the 8-byte one; a width not
      // divisible by 8, or with no format, is refused.
      const TIEEEFormat* target = metaValue % 8 == 0 ? IEEEFormatOfByteCount(metaValue / 8) : nullptr;
      if (target == nullptr) return refuse(aeInternal);
      if (v.ValueType == vkFLOAT) {
        // The same width needs no conversion and keeps the exact bits.
        if (v.FloatValue.Count == target->ByteCount) return v;
        if (sourceFormat == nullptr) return refuse(aeInternal);
        return FloatFromText(context, FloatToText(v.FloatValue.Bytes, *sourceFormat), *target, report);
      }
      if (v.ValueType == vkSTRING) return FloatFromText(context, v.StringValue, *target, report);
      if (v.ValueType == vkINTEGER) return FloatFromText(context, IntegerToDecimal(v.IntegerValue), *target, report);
      return refuse(aeExpressionSyntax);
    }
  }
}

// Implements the 'F' string functions by number on the text of left: 3 is a substring, 6 and 7
// re-encode as UTF-16 with high byte or low byte first, 8 and 9 as four-byte code points most or
// least significant byte first; any other number returns the text unchanged.
std::string StringFunction(int32_t function, const TAssemblerValue& left, const TAssemblerValue& right,
                           const TAssemblerValue& extra, TExpressionContext& context, bool report) {
  const std::string text = ValueToString(left);
  std::string out;
  switch (function) {
    case 3: {
      // Positions count from 1; a start below 1 counts as 1.
      const int64_t start = std::max<int64_t>(1, ValueToInt64(context, right, report));
      // right is the 1-based start, extra the length.
      const int64_t count = ValueToInt64(context, extra, report);
      // Example: text "HELLO", start 2, count 3 gives "ELL"; a start of 0 is raised to 1, and a
      // count past the end is cut short by substr.
      if (count <= 0 || start > static_cast<int64_t>(text.size())) return out;
      return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count));
    }
    case 6:
    case 7:
      for (char16_t unit : Utf8ToUtf16(text)) {
        // Example: unit 0x0041 gives bytes 00 41 for function 6 and 41 00 for function 7.
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        out += function == 6 ? std::string{high, low} : std::string{low, high};
      }
      return out;
    case 8:
    case 9: {
      int64_t pos = 1;
      while (pos <= static_cast<int64_t>(text.size())) {
        const uint32_t cp = static_cast<uint32_t>(Utf8ReadCodePoint(text, pos));
        // Function 8 uses the shifts 24, 16, 8, 0, putting the most significant byte first;
        // function 9 uses 0, 8, 16, 24.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(cp >> (function == 8 ? 24 - 8 * i : 8 * i)));
      }
      return out;
    }
    default:
      return text;
  }
}

// Clears leading bits of an integer or float through ClearLeadingBits. The count must be an
// integer in 1..1024 for integers, or in 1..8 times the byte count for floats (1..32 for a 4-byte
// float); anything else is refused with a syntax error.
TAssemblerValue BitClear(TExpressionContext& context, const TAssemblerValue& value, const TAssemblerValue& countValue, bool report) {
  auto refuse = [&] {
    if (report) context.AddError(aeExpressionSyntax);
    return Zero();
  };
  if (countValue.ValueType != vkINTEGER) return refuse();
  const TIntegerValue& n = countValue.IntegerValue;
  auto inRange = [&](int64_t limit) {
    return IntegerCompare(n, IntegerFromInt64(1)) >= 0 && IntegerCompare(n, IntegerFromInt64(limit)) <= 0;
  };
  if (value.ValueType == vkINTEGER && inRange(1024)) {
    TAssemblerValue result = value;
    // Works on the copy's words as a byte array, so value itself is left unchanged.
    ClearLeadingBits(reinterpret_cast<uint8_t*>(result.IntegerValue.Words), IntegerToInt64(n));
    return result;
  }
  if (value.ValueType == vkFLOAT && inRange(8 * value.FloatValue.Count)) {
    TAssemblerValue result = value;
    ClearLeadingBits(result.FloatValue.Bytes, IntegerToInt64(n));
    return result;
  }
  return refuse();
}

// Integer-only folding for OptimizeBinary, matching what evaluation computes: division by zero
// gives 0 as in ValueDiv, and shifts use the low word of the count as in ValueShl and ValueShr.
// Comparison codes fall to the default and give 1 or 0.
TIntegerValue FoldIntegers(char op, const TIntegerValue& a, const TIntegerValue& b) {
  switch (op) {
    case '+': return IntegerAdd(a, b);
    case '-': return IntegerSub(a, b);
    case '*': return IntegerMul(a, b);
    case '/': return IntegerIsZero(b) ? IntegerFromInt64(0) : IntegerDiv(a, b);
    case '&': return IntegerAnd(a, b);
    case '|': return IntegerOr(a, b);
    case '^': return IntegerXor(a, b);
    case 's': return IntegerShl(a, static_cast<int32_t>(b.Words[0]));
    case 'S': return IntegerSar(a, static_cast<int32_t>(b.Words[0]));
    default: return IntegerFromInt64(CompareResult(op, IntegerCompare(a, b)) ? 1 : 0);
  }
}

// Builds a fresh leaf holding value, used when a rewrite needs a new constant operand.
std::unique_ptr<TAssemblerExpression> NewConstant(const TAssemblerValue& value) {
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = 'x';
  node->Value = value;
  return node;
}

// A null node is never constant, so callers may pass absent children.
bool IsConstant(const TAssemblerExpression* node) { return node != nullptr && node->Operation == 'x'; }

bool IsIntegerConstant(const TAssemblerExpression* node) {
  return IsConstant(node) && node->Value.ValueType == vkINTEGER;
}

bool IsIntegerConstantZero(const TAssemblerExpression* node) { return IsConstant(node) && IsIntegerZero(node->Value); }

// Declared here because the member ResolveConstants below calls it.
void ResolveAt(TAssemblerExpression& node, TExpressionContext& context, bool quiet, int depth);

}  // namespace

// Only the absent case is handled here; a present node evaluates itself.
TAssemblerValue EvaluateExpression(const TAssemblerExpression* node, TExpressionContext& context, bool quiet) {
  return node == nullptr ? Zero() : node->Evaluate(context, quiet);
}

// Children are deep-copied, so this node owns its own subtrees and shares none with source; its
// previous children are released as they are replaced.
void TAssemblerExpression::Assign(const TAssemblerExpression& source) {
  Operation = source.Operation;
  Value = source.Value;
  MetaValue = source.MetaValue;
  MetaFlags = source.MetaFlags;
  Left = source.Left ? source.Left->Clone() : nullptr;
  Right = source.Right ? source.Right->Clone() : nullptr;
  Extra = source.Extra ? source.Extra->Clone() : nullptr;
}

// Deep copy through Assign, since the copy constructor is deleted.
std::unique_ptr<TAssemblerExpression> TAssemblerExpression::Clone() const {
  auto copy = std::make_unique<TAssemblerExpression>();
  copy->Assign(*this);
  return copy;
}

// Children are handled first, so an argument copied into a "P" node is not itself searched for
// parameters.
void TAssemblerExpression::ReplaceParameters(const std::vector<const TAssemblerExpression*>& arguments) {
  for (auto* child : {Left.get(), Right.get(), Extra.get()})
    if (child != nullptr) child->ReplaceParameters(arguments);
  if (Operation != 'P') return;
  // MetaValue is the argument index; an index out of range or a null argument yields a
  // default-constructed value constant instead of an error.
  if (MetaValue >= 0 && static_cast<size_t>(MetaValue) < arguments.size() && arguments[static_cast<size_t>(MetaValue)] != nullptr) {
    Assign(*arguments[static_cast<size_t>(MetaValue)]);
  } else {
    BecomeConstant(TAssemblerValue{});
  }
}

// Operands are evaluated only when an operation asks for them through left() and right(), so
// skipped operands and branches report no errors.
TAssemblerValue TAssemblerExpression::Evaluate(TExpressionContext& context, bool quiet) const {
  const bool report = !quiet;
  auto left = [&] { return EvaluateExpression(Left.get(), context, quiet); };
  auto right = [&] { return EvaluateExpression(Right.get(), context, quiet); };
  switch (Operation) {
    case 'x': return Value;
    // Symbol lookup, including its own handling of quiet, is left to the context.
    case 'v': return context.EvaluateSymbol(MetaValue, quiet);
    case '+': return ValueAdd(context, left(), right(), report);
    case '-': return ValueSub(context, left(), right(), report);
    case '*': return ValueMul(context, left(), right(), report);
    case '/': return ValueDiv(context, left(), right(), report);
    case '&': return ValueAnd(context, left(), right(), report);
    case '|': return ValueOr(context, left(), right(), report);
    case '^': return ValueXor(context, left(), right(), report);
    case 's': return ValueShl(context, left(), right(), report);
    case 'S': return ValueShr(context, left(), right(), report);
    case '=': case '#': case '<': case '>': case '{': case '}': {
      const TAssemblerValue a = left(), b = right();
      // Mismatched kinds, such as a float against a string, are reported here before ValueCompare
      // runs.
      if (!ValuesComparable(a, b)) {
        if (report) context.AddError(aeExpressionSyntax);
        return Zero();
      }
      return Truth(CompareResult(Operation, ValueCompare(context, a, b, report)));
    }
    // The C++ && and || skip right() when the left side already decides, so errors in the right
    // operand go unreported then.
    case 'L': return Truth(IsTrue(left()) && IsTrue(right()));
    case 'l': return Truth(IsTrue(left()) || IsTrue(right()));
    case '_': return ValueNeg(context, left(), report);
    case '~': case '!': return ValueNot(context, left(), report);
    case '?': {
      // Only the chosen branch is evaluated; a condition with no value kind is a syntax error.
      const int branch = ChooseBranch(left());
      if (branch < 0) {
        if (report) context.AddError(aeExpressionSyntax);
        return Zero();
      }
      return EvaluateExpression(branch == 1 ? Right.get() : Extra.get(), context, quiet);
    }
    // Wrapper codes carry no arithmetic of their own and yield their operand.
    case '(': case '$': case 'k': case 'm': case 'o': case 'p': case 't': return left();
    case 'h': return MakeIntegerValue(context.HerePosition());
    case 'H': return MakeIntegerValue(context.SectionStartPosition());
    // Only MetaValue 0 asks for the current section address; other values give 0.
    case 'R': return MakeIntegerValue(MetaValue == 0 ? context.CurrentSectionAddress() : 0);
    case 'c': return MakeIntegerValue(context.RepeatCounter());
    // The symbol name is held in Value and looked up upper-cased.
    case 'D': return Truth(context.IsSymbolDefined(UpperCase(ValueToString(Value))));
    case 'F':
      // Function 4 is the byte length of the operand's text, returned as an integer.
      if (MetaValue == 4) return MakeIntegerValue(static_cast<int64_t>(ValueToString(left()).size()));
      // Numbers outside 3..9 pass the operand through unchanged.
      if (MetaValue < 3 || MetaValue > 9) return left();
      return MakeStringValue(StringFunction(MetaValue, left(), right(), EvaluateExpression(Extra.get(), context, quiet), context, report));
    case 'T': case 'I': case 'i': case 'f': return Convert(Operation, MetaValue, left(), context, report);
    case BitClearOperation: return BitClear(context, left(), right(), report);
    default: return Zero();
  }
}

// Leaves the node as a plain constant with no children; the old subtrees are destroyed.
void TAssemblerExpression::BecomeConstant(const TAssemblerValue& value) {
  Operation = 'x';
  Value = value;
  MetaValue = 0;
  MetaFlags = 0;
  Left.reset();
  Right.reset();
  Extra.reset();
}

// source is taken by value, so when a caller passes one of this node's own children, that child is
// already detached and lives until the call ends while its fields and children move up into this
// node.
void TAssemblerExpression::TakeOver(std::unique_ptr<TAssemblerExpression> source) {
  Operation = source->Operation;
  Value = source->Value;
  MetaValue = source->MetaValue;
  MetaFlags = source->MetaFlags;
  Left = std::move(source->Left);
  Right = std::move(source->Right);
  Extra = std::move(source->Extra);
}

// Optimizes the subtrees without rewriting this node, and marks a symbol referenced here as used
// when the context knows its kind.
bool TAssemblerExpression::OptimizeChildren(TExpressionContext& context) {
  bool changed = false;
  for (auto* child : {Left.get(), Right.get(), Extra.get()})
    if (child != nullptr) changed = child->Optimize(context) || changed;
  if (Operation == 'v' && context.SymbolKind(MetaValue) >= 0) context.MarkSymbolUsed(MetaValue);
  return changed;
}

// Works bottom-up: children are simplified first, so the checks below see folded operands. Returns
// true when this node or any descendant changed.
bool TAssemblerExpression::Optimize(TExpressionContext& context) {
  bool changed = false;
  for (auto* child : {Left.get(), Right.get(), Extra.get()})
    if (child != nullptr) changed = child->Optimize(context) || changed;
  switch (Operation) {
    case '?':
      // A constant condition selects its branch at once; the node takes over the chosen subtree
      // and the other is discarded.
      if (Left && Right && Extra && IsConstant(Left.get())) {
        const int branch = ChooseBranch(Left->Value);
        if (branch < 0) return changed;
        TakeOver(std::move(branch == 1 ? Right : Extra));
        return true;
      }
      return changed;
    case 'I': case 'T': case 'i': case 'f':
      // Conversions fold with errors reported, since the folded result replaces the expression for
      // good.
      if (IsConstant(Left.get()) && !Right) {
        BecomeConstant(Convert(Operation, MetaValue, Left->Value, context, true));
        return true;
      }
      return changed;
    case '(': case '!': case '~': case '_':
      // Only a plain unary node with a single operand qualifies.
      if (!Left || Right) return changed;
      if (IsConstant(Left.get())) {
        const TAssemblerValue v = Operation == '_' ? ValueNeg(context, Left->Value, true)
                                  : Operation == '(' ? Left->Value
                                                     : ValueNot(context, Left->Value, true);
        BecomeConstant(v);
        return true;
      }
      // A parenthesis around a non-constant is dropped by hoisting its operand.
      if (Operation == '(') {
        TakeOver(std::move(Left));
        return true;
      }
      return changed;
    case 'm':
      // Two nested 'm' wrappers merge into one, keeping the flags of both.
      if (Left && Left->Operation == 'm') {
        std::unique_ptr<TAssemblerExpression> inner = std::move(Left);
        Left = std::move(inner->Left);
        MetaFlags |= inner->MetaFlags;
        return true;
      }
      return changed;
    case 'o':
      // An 'o' wrapper with a single operand is replaced by that operand.
      if (Left && !Right) {
        TakeOver(std::move(Left));
        return true;
      }
      return changed;
    default:
      // Binary rewrites need both operands present.
      if (IsBinary(Operation) && Left && Right) changed = OptimizeBinary(context) || changed;
      return changed;
  }
}

// Algebraic rewrites are exact only in integer arithmetic: with floats they
// change rounding and kinds (x - x is 0.0, not 0), with strings they change
// concatenation. They are applied only to trees that hold neither.
bool TAssemblerExpression::IsIntegerOnly(TExpressionContext& context) const {
  // Float, text and string-function conversions can yield non-integers even from integer operands,
  // so their presence also rules the rewrites out.
  TOperationSet nonInteger;
  for (char op : {'f', 'T', 'F'}) nonInteger.set(static_cast<unsigned char>(op));
  return !ContainsValueKind(context, vkFLOAT) && !ContainsValueKind(context, vkSTRING) && !ContainsValueKind(context, vkNONE) &&
         !ContainsOperation(nonInteger);
}

// Applies at most one rewrite per call and returns true when it did; Optimize is run again for the
// rest. Rules are tried in their numbered order and the first match wins.
bool TAssemblerExpression::OptimizeBinary(TExpressionContext& context) {
  const char op = Operation;
  TAssemblerExpression* a = Left.get();
  TAssemblerExpression* b = Right.get();
  const bool commutative = op == '&' || op == '*' || op == '+' || op == '^' || op == '|';
  // 1, 2: registers first, products first.
  if (commutative && a->Operation == 'x' && b->Operation == 'r' && !ContainsValueKind(context, vkSTRING)) {
    std::swap(Left, Right);
    return true;
  }
  // Moving a product to the left lets rules 5 and 6 find it as a.
  if (op == '+' && b->Operation == '*' && a->Operation != '*' && !ContainsValueKind(context, vkSTRING)) {
    std::swap(Left, Right);
    return true;
  }
  if (IsIntegerOnly(context)) {
    // 3: (x + y) + z with z inside y becomes x + (y + z).
    if (op == '+' && a->Operation == '+' && a->Left && a->Right && ContainsSubtree(a->Right.get(), b)) {
      auto inner = std::make_unique<TAssemblerExpression>();
      inner->Operation = '+';
      inner->Left = std::move(a->Right);
      inner->Right = std::move(Right);
      // a points into Left, so a->Left is moved out before Left is overwritten; a is not used
      // after this.
      Left = std::move(a->Left);
      Right = std::move(inner);
      return true;
    }
    // 4: (x * k1) * k2 becomes x * (k1 * k2).
    if (op == '*' && a->Operation == '*' && IsIntegerConstant(a->Right.get()) && IsIntegerConstant(b)) {
      // Example: (x * 3) * 4 becomes x * 12.
      const TIntegerValue k = IntegerMul(a->Right->Value.IntegerValue, b->Value.IntegerValue);
      Left = std::move(a->Left);
      Right = NewConstant(MakeIntegerValue(k));
      return true;
    }
    if (op == '+' || op == '-') {
      // Turns this node into x * k in place.
      auto combine = [&](std::unique_ptr<TAssemblerExpression> x, const TIntegerValue& k) {
        Operation = '*';
        Left = std::move(x);
        Right = NewConstant(MakeIntegerValue(k));
        return true;
      };
      const TIntegerValue one = IntegerFromInt64(1);
      // 5: x * k ± x becomes x * (k ± 1).
      if (a->Operation == '*' && IsIntegerConstant(a->Right.get()) && TreesEqual(a->Left.get(), b)) {
        const TIntegerValue& k = a->Right->Value.IntegerValue;
        // Example: x * 3 + x becomes x * 4, and x * 3 - x becomes x * 2.
        return combine(std::move(a->Left), op == '+' ? IntegerAdd(k, one) : IntegerSub(k, one));
      }
      // 6: x * k1 ± x * k2 becomes x * (k1 ± k2).
      if (a->Operation == '*' && b->Operation == '*' && IsIntegerConstant(a->Right.get()) && IsIntegerConstant(b->Right.get()) &&
          TreesEqual(a->Left.get(), b->Left.get())) {
        const TIntegerValue& k1 = a->Right->Value.IntegerValue;
        const TIntegerValue& k2 = b->Right->Value.IntegerValue;
        // Example: x * 3 + x * 5 becomes x * 8; with '-' it becomes x * -2.
        return combine(std::move(a->Left), op == '+' ? IntegerAdd(k1, k2) : IntegerSub(k1, k2));
      }
      // 7: x + x becomes x * 2, x - x becomes 0.
      if (TreesEqual(a, b) && a->Operation != 'x') {
        if (op == '-') {
          BecomeConstant(Zero());
          return true;
        }
        return combine(std::move(Left), IntegerFromInt64(2));
      }
    }
    // 8: a product or mask with 0 is 0.
    if ((op == '&' || op == '*') && (IsIntegerConstantZero(a) || IsIntegerConstantZero(b))) {
      BecomeConstant(Zero());
      return true;
    }
    // 9, 10: neutral elements.
    if (op == '+' && IsIntegerConstantZero(a)) {
      TakeOver(std::move(Right));
      return true;
    }
    // Example: x - 0, x << 0, x | 0 and x / 1 all become x; 0 - x is not covered, since only '+'
    // is checked with the zero on the left.
    if (((op == '+' || op == '-' || op == 'S' || op == '^' || op == 's' || op == '|') && IsIntegerConstantZero(b)) ||
        (op == '/' && IsIntegerConstant(b) && IsIntegerOne(b->Value))) {
      TakeOver(std::move(Left));
      return true;
    }
  }
  // 11: the same register subtracted or xored with itself.
  if ((op == '-' || op == '^') && a->Operation == 'r' && b->Operation == 'r' && a->MetaValue == b->MetaValue) {
    BecomeConstant(Zero());
    return true;
  }
  // 12: two constants. Every fold gives what evaluation would give, so
  // comparisons use the same comparison as evaluation and combinations that
  // evaluation refuses stay for it to report.
  if (!IsConstant(a) || !IsConstant(b)) return false;
  const TAssemblerValue& x = a->Value;
  const TAssemblerValue& y = b->Value;
  TAssemblerValue result;
  // Example: 7 / 0 folds to 0, as evaluation would give.
  if (x.ValueType == vkINTEGER && y.ValueType == vkINTEGER) {
    result = MakeIntegerValue(FoldIntegers(op, x.IntegerValue, y.IntegerValue));
  } else if (IsComparison(op) && ValuesComparable(x, y)) {
    result = Truth(CompareResult(op, ValueCompare(context, x, y, true)));
  } else if ((op == '+' || op == '-' || op == '*' || op == '/') && IsNumeric(x) && IsNumeric(y)) {
    result = op == '+' ? ValueAdd(context, x, y, true)
             : op == '-' ? ValueSub(context, x, y, true)
             : op == '*' ? ValueMul(context, x, y, true)
                         : ValueDiv(context, x, y, true);
  } else if (op == '+' && x.ValueType == vkSTRING && y.ValueType == vkSTRING) {
    // Two strings under '+' fold to their concatenation; a string plus a number is left for
    // evaluation.
    result = MakeStringValue(x.StringValue + y.StringValue);
  } else {
    // Bitwise operations on floats and other refused mixes stay unfolded.
    return false;
  }
  BecomeConstant(result);
  return true;
}

namespace {

// Resolves children first, then this node: $, $$ and the repeat counter become constants now; a
// constant symbol is inlined as a '(' wrapper around a clone of its definition, resolved one level
// deeper; a structure member becomes its value. Other symbols stay as they are.
void ResolveAt(TAssemblerExpression& node, TExpressionContext& context, bool quiet, int depth) {
  for (auto* child : {node.Left.get(), node.Right.get(), node.Extra.get()})
    if (child != nullptr) ResolveAt(*child, context, quiet, depth);
  auto becomeValue = [&] {
    const TAssemblerValue v = node.Evaluate(context, quiet);
    node.Operation = 'x';
    node.Value = v;
    node.MetaValue = 0;
    node.MetaFlags = 0;
    node.Left.reset();
    node.Right.reset();
    node.Extra.reset();
  };
  if (node.Operation == 'h' || node.Operation == 'H' || node.Operation == 'c') {
    becomeValue();
  } else if (node.Operation == 'v') {
    const int32_t kind = context.SymbolKind(node.MetaValue);
    if (kind == skConstant) {
      const TAssemblerExpression* definition = context.SymbolExpression(node.MetaValue);
      // Past MaxSymbolDepth, or without a stored definition, the symbol is evaluated to its value
      // instead of inlined, which ends the recursion for a definition that refers to itself.
      if (definition != nullptr && depth < MaxSymbolDepth) {
        node.Operation = '(';
        node.Value = TAssemblerValue{};
        node.MetaValue = 0;
        node.Left = definition->Clone();
        ResolveAt(*node.Left, context, quiet, depth + 1);
      } else {
        becomeValue();
      }
    } else if (kind == skStructureMember) {
      becomeValue();
    }
  }
}

template <typename Visit>
bool AnyNode(const TAssemblerExpression* node, Visit visit) {
  if (node == nullptr) return false;
  return visit(*node) || AnyNode(node->Left.get(), visit) || AnyNode(node->Right.get(), visit) || AnyNode(node->Extra.get(), visit);
}

// Labels, imports and segments are the kinds treated as relocatable by the queries below.
bool IsRelocatableKind(int32_t kind) { return kind == skLabel || kind == skImport || kind == skSegment; }

}  // namespace

void TAssemblerExpression::ResolveConstants(TExpressionContext& context, bool quiet) { ResolveAt(*this, context, quiet, 0); }

uint32_t TAssemblerExpression::FixUpFlags(TExpressionContext& context) const {
  // ORs together the flags of every 'k' node in the tree.
  uint32_t flags = Operation == 'k' ? context.KeywordFixUpFlag(MetaValue) : 0;
  for (const auto* child : {Left.get(), Right.get(), Extra.get()})
    if (child != nullptr) flags |= child->FixUpFlags(context);
  return flags;
}

bool TAssemblerExpression::NeedsFixUp(TExpressionContext& context) const {
  return AnyNode(this, [&](const TAssemblerExpression& n) {
    // Bit 0 of MetaFlags, set by MarkNoFixUp, exempts a symbol from needing a fix-up.
    return n.Operation == 'v' && (n.MetaFlags & 1) == 0 && IsRelocatableKind(context.SymbolKind(n.MetaValue));
  });
}

bool TAssemblerExpression::IsAbsolute(TExpressionContext& context) const {
  // Unlike NeedsFixUp, symbols exempted by MarkNoFixUp still make the tree non-absolute.
  return !AnyNode(this, [&](const TAssemblerExpression& n) {
    return n.Operation == 'v' && IsRelocatableKind(context.SymbolKind(n.MetaValue));
  });
}

int32_t TAssemblerExpression::FindRelocatableSymbol(TExpressionContext& context) const {
  int32_t found = -1;
  // The visitor stores the first match and returns true to stop the search, so the result of
  // AnyNode itself is not needed. Segments do not match here, although they count as relocatable
  // in NeedsFixUp.
  AnyNode(this, [&](const TAssemblerExpression& n) {
    if (n.Operation != 'v' || (n.MetaFlags & 1) != 0) return false;
    const int32_t kind = context.SymbolKind(n.MetaValue);
    if (kind != skLabel && kind != skImport) return false;
    found = n.MetaValue;
    return true;
  });
  return found;
}

bool TAssemblerExpression::ContainsOperation(const TOperationSet& operations) const {
  return AnyNode(this, [&](const TAssemblerExpression& n) { return operations.test(static_cast<unsigned char>(n.Operation)); });
}

bool TAssemblerExpression::ContainsValueKind(TExpressionContext& context, int32_t kind) const {
  return ContainsValueKindAt(context, kind, 0);
}

bool TAssemblerExpression::ContainsValueKindAt(TExpressionContext& context, int32_t kind, int depth) const {
  return AnyNode(this, [&](const TAssemblerExpression& n) {
    // A constant leaf matches by its own kind.
    if (n.Operation == 'x') return n.Value.ValueType == kind;
    if (n.Operation != 'v') return false;
    const int32_t symbolKind = context.SymbolKind(n.MetaValue);
    // A constant symbol is judged by its stored value only.
    if (symbolKind == skConstant) return context.SymbolStoredValue(n.MetaValue).ValueType == kind;
    if (symbolKind != skEquate) return false;
    if (context.SymbolStoredValue(n.MetaValue).ValueType == kind) return true;
    const TAssemblerExpression* definition = context.SymbolExpression(n.MetaValue);
    // An equate is also searched through its definition, up to MaxSymbolDepth levels.
    return definition != nullptr && depth < MaxSymbolDepth && definition->ContainsValueKindAt(context, kind, depth + 1);
  });
}

void TAssemblerExpression::MarkNoFixUp() {
  // Sets bit 0 on every symbol node in the tree, which NeedsFixUp and FindRelocatableSymbol then
  // skip.
  if (Operation == 'v') MetaFlags |= 1;
  for (auto* child : {Left.get(), Right.get(), Extra.get()})
    if (child != nullptr) child->MarkNoFixUp();
}

bool ValuesEqual(const TAssemblerValue& a, const TAssemblerValue& b) {
  // Values of different kinds are never equal, even 0 and 0.0.
  if (a.ValueType != b.ValueType) return false;
  switch (a.ValueType) {
    case vkINTEGER: return IntegerEquals(a.IntegerValue, b.IntegerValue);
    case vkSTRING: return a.StringValue == b.StringValue;
    case vkFLOAT:
      return a.FloatValue.Count == b.FloatValue.Count &&
             std::memcmp(a.FloatValue.Bytes, b.FloatValue.Bytes, static_cast<size_t>(a.FloatValue.Count)) == 0;
    // Kind-less values never compare equal here.
    default: return false;
  }
}

// Structural equality for the optimizer: operation, value, meta fields and all three children must
// match. Two null trees are equal.
bool TreesEqual(const TAssemblerExpression* a, const TAssemblerExpression* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Operation != b->Operation || a->Value.ValueType != b->Value.ValueType) return false;
  // Values are compared only for kinds other than none, so two kind-less nodes with the same
  // operation can still match.
  if (a->Value.ValueType != vkNONE && !ValuesEqual(a->Value, b->Value)) return false;
  return a->MetaValue == b->MetaValue && a->MetaFlags == b->MetaFlags && TreesEqual(a->Left.get(), b->Left.get()) &&
         TreesEqual(a->Right.get(), b->Right.get()) && TreesEqual(a->Extra.get(), b->Extra.get());
}

bool ContainsSubtree(const TAssemblerExpression* tree, const TAssemblerExpression* part) {
  if (tree == nullptr) return false;
  return TreesEqual(tree, part) || ContainsSubtree(tree->Left.get(), part) || ContainsSubtree(tree->Right.get(), part) ||
         ContainsSubtree(tree->Extra.get(), part);
}

bool IsIntegerZero(const TAssemblerValue& value) { return value.ValueType == vkINTEGER && IntegerIsZero(value.IntegerValue); }

// A float is zero only if every byte is zero, so a negative zero does not count here.
bool IsFloatZero(const TAssemblerValue& value) {
  if (value.ValueType != vkFLOAT) return false;
  for (int i = 0; i < value.FloatValue.Count; ++i)
    if (value.FloatValue.Bytes[i] != 0) return false;
  return true;
}

bool IsValueZero(const TAssemblerValue& value) { return IsIntegerZero(value) || IsFloatZero(value); }

// Only integers; a float 1.0 is not one.
bool IsIntegerOne(const TAssemblerValue& value) { return value.ValueType == vkINTEGER && IntegerIsOne(value.IntegerValue); }
