/*
 * Turns one parsed operand expression into a TOperand by reading any brace decorators, pulling
 * registers, segment overrides, size nodes and keywords out of the tree, and classifying what
 * remains as a register, a memory reference or an immediate. TOperandAnalyser::Collect walks the
 * tree once, records each register with its scale expression in a TOperandAnalysis, and replaces
 * the register by an integer zero, so the rest of the tree is only the displacement. ParseOperand
 * folds the tree between steps and strips leftover modifier nodes. It then assigns base and index
 * registers from the collected scales and sets type flags, hints and displacement sizes. The
 * segment override goes into the parser's PrefixSlots array, which ParseOperand never clears, so a
 * differing override already stored there is rejected.
 */
#include <algorithm>

#include "assembler/source_parser.h"
#include "base/text_helpers.h"

namespace {

using TNode = std::unique_ptr<TAssemblerExpression>;

// Builds an integer leaf. Collect leaves one with value 0 where each register was, and a bare
// register starts with one of value 1 as its scale.
TNode IntegerNode(int64_t value) {
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = 'x';
  node->Value = MakeIntegerValue(value);
  return node;
}

// One register found in the expression and the expression it is multiplied by; the scale may still
// be symbolic until ParseOperand folds it.
struct TRegisterUse {
  int32_t Register;
  TNode Scale;
};

// Memory is set by any 'm' node. A 't' node fills OperandSize outside a memory node whose
// MetaValue is 1, and DisplacementSize inside one; 0 means no size was stated.
struct TOperandAnalysis {
  std::vector<TRegisterUse> Registers;
  bool Memory = false;
  int32_t OperandSize = 0;
  int32_t DisplacementSize = 0;
};

// A missing node counts as constant zero, so an operand with no displacement passes as the value
// 0. A node that is not an integer literal fitting 64 bits returns false and leaves value
// untouched.
bool IsConstantInteger(const TAssemblerExpression* node, int64_t& value) {
  if (node == nullptr) {
    value = 0;
    return true;
  }
  if (node->Operation != 'x' || node->Value.ValueType != vkINTEGER || !IntegerFitsBits(node->Value.IntegerValue, 64)) {
    return false;
  }
  value = IntegerToInt64(node->Value.IntegerValue);
  return true;
}

// Any width not listed gives 0, which callers test for: ParseOperand reports it as an invalid
// size, and the register path adds nothing to the stated flags.
TOperandFlags SizeFlag(int32_t bits) {
  switch (bits) {
    case 8: return ofBits8;
    case 16: return ofBits16;
    case 32: return ofBits32;
    case 64: return ofBits64;
    case 80: return ofBits80;
    case 128: return ofBits128;
    case 256: return ofBits256;
    case 512: return ofBits512;
    default: return 0;
  }
}

// Wraps the scale in a '_' node when the register sits on the subtracted side. A register seen
// twice gets the sum of its scales: rax + rax becomes one use with scale 1 + 1, and rax - rax
// becomes 1 plus the wrapped 1, which ParseOperand skips if it folds to 0.
void AddScaledRegister(TOperandAnalysis& analysis, int32_t reg, TNode scale, bool negative) {
  if (negative) {
    auto neg = std::make_unique<TAssemblerExpression>();
    neg->Operation = '_';
    neg->Left = std::move(scale);
    scale = std::move(neg);
  }
  for (TRegisterUse& use : analysis.Registers) {
    if (use.Register == reg) {
      auto sum = std::make_unique<TAssemblerExpression>();
      sum->Operation = '+';
      sum->Left = std::move(use.Scale);
      sum->Right = std::move(scale);
      use.Scale = std::move(sum);
      return;
    }
  }
  analysis.Registers.push_back({reg, std::move(scale)});
}

// Replaces the first modifier node with a child, searching depth-first through left, right and
// then extra, by that child and returns true. Each call strips at most one node, so ParseOperand
// loops with a Fold between calls. A modifier without a child stays in place.
bool HoistModifiers(TNode& node) {
  if (node == nullptr) return false;
  const char op = node->Operation;
  if ((op == '$' || op == 'k' || op == 'm' || op == 'o' || op == 't' || op == 'p') && node->Left != nullptr) {
    TNode child = std::move(node->Left);
    node = std::move(child);
    return true;
  }
  return HoistModifiers(node->Left) || HoistModifiers(node->Right) || HoistModifiers(node->Extra);
}

// After Collect, no register should remain; one left under an operation that Collect does not
// descend into, such as a product with no register operand of its own, is reported by
// ParseOperand.
bool ContainsRegister(const TAssemblerExpression* node) {
  if (node == nullptr) return false;
  return node->Operation == 'r' || ContainsRegister(node->Left.get()) || ContainsRegister(node->Right.get()) ||
         ContainsRegister(node->Extra.get());
}

}  // namespace

namespace {

// Moves registers into the analysis, the segment override into the prefix slots, and keyword
// effects into the operand, while rewriting the expression tree in place.
class TOperandAnalyser {
 public:
  TOperandAnalyser(TAssembler& owner, TOperand& operand, int32_t* prefixSlots, TOperandAnalysis& analysis)
      : Owner(owner), Operand(operand), PrefixSlots(prefixSlots), Analysis(analysis) {}

  // negative flips on the right side of each '-', so a register's sign ends up in its scale.
  // inside becomes true under a memory node whose MetaValue is 1. The walk stops once the
  // assembler holds an error.
  void Collect(TNode& node, bool negative, bool inside) {
    if (node == nullptr || Owner.HasError) return;
    switch (node->Operation) {
      case '$': {
        const int32_t reg = node->MetaValue;
        if (reg < regES || reg > regSEGR7) {
          Owner.AddError(35);
          return;
        }
        // A second override is accepted only if it names the same register as the one already in
        // the slot.
        if (PrefixSlots[psSegment] != 0 && PrefixSlots[psSegment] != reg) {
          Owner.AddError(36);
          return;
        }
        PrefixSlots[psSegment] = reg;
        Collect(node->Left, negative, inside);
        return;
      }
      // A product with exactly one register side becomes a scaled use, and the other side moves
      // out as the scale. A product with no register side is left alone and not descended into, so
      // a register nested deeper in it survives and is caught by ContainsRegister.
      case '*': {
        const bool leftReg = node->Left != nullptr && node->Left->Operation == 'r';
        const bool rightReg = node->Right != nullptr && node->Right->Operation == 'r';
        if (leftReg && rightReg) {
          Owner.AddError(2);
          return;
        }
        if (leftReg || rightReg) {
          const int32_t reg = (leftReg ? node->Left : node->Right)->MetaValue;
          TNode scale = std::move(leftReg ? node->Right : node->Left);
          AddScaledRegister(Analysis, reg, std::move(scale), negative);
          // Zero keeps the surrounding sums valid while removing the register from the
          // displacement.
          node = IntegerNode(0);
        }
        return;
      }
      case '+':
        Collect(node->Left, negative, inside);
        Collect(node->Right, negative, inside);
        return;
      case '-':
        Collect(node->Left, negative, inside);
        Collect(node->Right, !negative, inside);
        return;
      case '(':
      case 'o':
        Collect(node->Left, negative, inside);
        return;
      case 'k':
        // The keyword's effect is applied before descending, and its child is checked for SEG16
        // and OFS16.
        ApplyKeyword(node->MetaValue, node->Left.get(), negative);
        Collect(node->Left, negative, inside);
        return;
      case 'm':
        Analysis.Memory = true;
        Collect(node->Left, negative, node->MetaValue == 1 || inside);
        return;
      case 'r':
        AddScaledRegister(Analysis, node->MetaValue, IntegerNode(1), negative);
        node = IntegerNode(0);
        return;
      case 't':
        if (inside) Analysis.DisplacementSize = node->MetaValue;
        else Analysis.OperandSize = node->MetaValue;
        Collect(node->Left, negative, inside);
        return;
      default:
        return;
    }
  }

 private:
  // ABS, NOSPLIT and REL set EAFlags bits, while FAR, NEAR, SHORT, STRICT and TO set type flags.
  // Any other keyword ORs in the fix-up flag the assembler returns for it. SEG16 and OFS16 are
  // accepted only directly on a 'v' node and never on a subtracted side.
  void ApplyKeyword(int32_t keyword, const TAssemblerExpression* child, bool negative) {
    const uint32_t fixUp = Owner.KeywordFixUpFlag(keyword);
    switch (keyword) {
      case kwABS: Operand.EAFlags |= 0x10; break;
      case kwNOSPLIT: Operand.EAFlags |= 0x4; break;
      case kwREL: Operand.EAFlags |= 0x8; break;
      case kwFAR: Operand.Type |= ofFar; break;
      case kwNEAR: Operand.Type |= ofNear; break;
      case kwSHORT: Operand.Type |= ofShort; break;
      case kwSTRICT: Operand.Type |= ofStrict; break;
      case kwTO: Operand.Type |= ofTo; break;
      case kwSEG16:
      case kwOFS16:
        if (negative || child == nullptr || child->Operation != 'v') {
          Owner.AddError(19);
          return;
        }
        Operand.FixUpFlags |= fixUp;
        break;
      default: Operand.FixUpFlags |= fixUp; break;
    }
  }

  TAssembler& Owner;
  TOperand& Operand;
  // Points at the parser's PrefixSlots array; only the psSegment entry is read or written here.
  int32_t* PrefixSlots;
  TOperandAnalysis& Analysis;
};

}  // namespace

void TSourceParser::ParseOperand(TOperand& operand, TCode& item) {
  // The operand is reset first, so an early error return leaves it empty or only partly filled.
  operand = TOperand{};
  SkipBlanks();
  TNode expression;
  if (IsExpressionStart() || IsIdentifierStart()) {
    expression = ParseExpression();
  } else {
    Owner.AddError(19);
    return;
  }
  if (Failed()) return;
  // Each brace group holds comma-separated words, matched after trimming and lower-casing. A group
  // that runs to the end of the line or the text is an error.
  while (CurrentChar == '{' && !Failed()) {
    NextChar();
    SkipBlanks();
    std::string text;
    while (CurrentChar != '}' && CurrentChar != 0 && CurrentChar != 10) {
      text += static_cast<char>(CurrentChar);
      NextChar();
    }
    if (CurrentChar != '}') {
      Owner.AddErrorText("Decorator syntax error");
      return;
    }
    NextChar();
    std::string lower = LowerCaseASCII(Trim(text));
    if (lower.empty()) {
      Owner.AddErrorText("Decorator is empty");
      return;
    }
    size_t start = 0;
    // Using <= lets the text after the last comma still be read. When no comma remains, comma
    // becomes the size and start moves past the end, which ends the loop. An empty word, as in
    // "z,,k1", reaches the unknown-decorator error.
    while (start <= lower.size()) {
      size_t comma = lower.find(',', start);
      if (comma == std::string::npos) comma = lower.size();
      const std::string word = Trim(lower.substr(start, comma - start));
      start = comma + 1;
      int rounding = 0;
      if (word == "z") operand.Decorators |= 0x10;
      else if (word == "1to2") operand.Decorators |= 0x20;
      else if (word == "1to4") operand.Decorators |= 0x420;
      else if (word == "1to8") operand.Decorators |= 0x820;
      else if (word == "1to16") operand.Decorators |= 0xC20;
      else if (word == "rn-sae") rounding = 5;
      else if (word == "rd-sae") rounding = 6;
      else if (word == "ru-sae") rounding = 7;
      else if (word == "rz-sae") rounding = 8;
      else if (word == "sae") rounding = 9;
      else if (word.size() == 2 && word[0] == 'k' && word[1] >= '0' && word[1] <= '7') operand.Decorators |= static_cast<TDecoratorFlags>(word[1] - '0');
      else {
        // An ignored misspelling would silently change the encoding.
        Owner.AddErrorText(std::string("Unknown decorator \"") + word + "\"");
        return;
      }
      if (rounding != 0) {
        // The sae word sets one bit pattern and the four rounding words set another. EvexRounding
        // keeps the number of the last such word in the operand.
        operand.Decorators |= rounding == 9 ? 0x80 : 0xC0;
        item.Instruction.EvexRounding = rounding;
      }
    }
    SkipBlanks();
  }
  if (expression == nullptr) return;

  TOperandAnalysis analysis;
  // An outermost size node sets the operand size directly and is replaced by its child, so Collect
  // only sees size nodes nested below.
  auto takeOuterSize = [&]() {
    if (expression != nullptr && expression->Operation == 't' && expression->Left != nullptr) {
      analysis.OperandSize = expression->MetaValue;
      TNode child = std::move(expression->Left);
      expression = std::move(child);
    }
  };
  takeOuterSize();
  Fold(expression);
  TOperandAnalyser analyser(Owner, operand, PrefixSlots, analysis);
  analyser.Collect(expression, false, false);
  Fold(expression);
  while (!Failed() && HoistModifiers(expression)) Fold(expression);
  takeOuterSize();
  Fold(expression);
  if (ContainsRegister(expression.get())) Owner.AddError(37);
  Fold(expression);
  if (Failed()) return;

  bool rip = false;
  bool scaled = false;
  // Registers are placed in the order they first appeared. A scale folding to 0 drops the
  // register, and a scale of 1 fills, in turn, RIP-relative addressing, then the base, then the
  // index. Any other scale forces the register into the index slot, which is allowed only once and
  // only while the index is free. Example: [rbx + rsi*4 + 8] gives base rbx, index rsi with scale
  // 4, and offset 8.
  for (TRegisterUse& use : analysis.Registers) {
    if (use.Scale == nullptr) {
      Owner.AddError(71);
      return;
    }
    Fold(use.Scale);
    int64_t scale = 0;
    const bool constant = IsConstantInteger(use.Scale.get(), scale);
    if (constant && scale == 0) continue;
    if (constant && scale == 1) {
      if (use.Register == regRIP) {
        rip = true;
        operand.ExplicitRip = -1;
        operand.Type |= ofRipRelative | ofMemory;
      } else if (operand.BaseRegister == regNone) {
        operand.BaseRegister = static_cast<TRegister>(use.Register);
      } else if (operand.IndexRegister == regNone) {
        operand.IndexRegister = static_cast<TRegister>(use.Register);
        operand.ScaleExpression = use.Scale.release();
      } else {
        Owner.AddError(37);
        return;
      }
      continue;
    }
    if (scaled || operand.IndexRegister != regNone) {
      Owner.AddError(19);
      return;
    }
    scaled = true;
    operand.IndexRegister = static_cast<TRegister>(use.Register);
    operand.ScaleExpression = use.Scale.release();
  }
  if (rip && (operand.BaseRegister != regNone || operand.IndexRegister != regNone)) {
    Owner.AddErrorText("RIP register can't combined with other registers");
    return;
  }
  if (operand.IndexRegister != regNone && operand.ScaleExpression == nullptr) {
    operand.ScaleExpression = IntegerNode(1).release();
  }
  // The scale expressions released above and this offset are now owned by the operand through raw
  // pointers.
  operand.OffsetExpression = expression.release();
  if (operand.OffsetExpression != nullptr) operand.FixUpFlags |= operand.OffsetExpression->FixUpFlags(Owner);

  const bool hasRegister = operand.BaseRegister != regNone || operand.IndexRegister != regNone;
  if (analysis.Memory) {
    operand.Type |= ofMemoryAny;
    if (!hasRegister && !rip) {
      // With no register, a 64-bit memory operand becomes RIP-relative unless ABS was given. REL
      // forces it, or else bit 0 of DefaultFlags does while EAFlags bit 0x20 is clear; otherwise
      // it is an absolute offset.
      const bool relative = Owner.Bits == 64 && (operand.EAFlags & 0x10) == 0 &&
                            (((Owner.DefaultFlags & 1) != 0 && (operand.EAFlags & 0x20) == 0) ||
                             (operand.EAFlags & 0x8) != 0);
      operand.Type |= relative ? (ofRipRelative | ofMemory) : (ofMemoryOffset | ofMemory);
    }
    if (operand.IndexRegister != regNone) {
      // A vector register as index marks the operand as a vector-indexed memory form of that
      // register's class.
      const TOperandFlags indexFlags = TRegisterTemplates[operand.IndexRegister].RegisterFlags;
      auto hasAll = [&](TOperandFlags bits) { return (indexFlags & bits) == bits; };
      if (hasAll(ofRegister | ofRegMem | ofClassXMM)) operand.Type |= ofXMMIndex | ofMemory;
      if (hasAll(ofRegister | ofRegMem | ofClassYMM)) operand.Type |= ofYMMIndex | ofMemory;
      if (hasAll(ofRegister | ofRegMem | ofClassZMM)) operand.Type |= ofZMMIndex | ofMemory;
    }
    // The hint records the register layout: 3 when base and index are the same, 1 with the base,
    // and 2 with the index when only an index exists.
    if (operand.BaseRegister != regNone && operand.IndexRegister == operand.BaseRegister) {
      operand.HintType = 3;
    } else if (operand.BaseRegister != regNone) {
      operand.HintType = 1;
      operand.HintBase = operand.BaseRegister;
    } else if (operand.IndexRegister != regNone) {
      operand.HintType = 2;
      operand.HintBase = operand.IndexRegister;
    }
  } else if (hasRegister) {
    // Outside brackets, the registers must reduce to a single one. Any scale is discarded, and the
    // type is rebuilt from the register template, keeping only TO. A stated FAR, NEAR, SHORT or
    // size that the register lacks only warns, and the size is cleared so the check below does not
    // apply.
    if (operand.IndexRegister != regNone && operand.BaseRegister != regNone) {
      Owner.AddError(37);
      return;
    }
    const TRegister reg = operand.BaseRegister != regNone ? operand.BaseRegister : operand.IndexRegister;
    operand.BaseRegister = reg;
    operand.IndexRegister = regNone;
    delete operand.ScaleExpression;
    operand.ScaleExpression = nullptr;
    const TOperandFlags registerFlags = TRegisterTemplates[reg].RegisterFlags;
    const TOperandFlags stated = (operand.Type & (ofFar | ofNear | ofShort)) | SizeFlag(analysis.OperandSize);
    if ((registerFlags & stated) != stated) Owner.AddWarning("Register size specification ignored");
    operand.Type = (operand.Type & ofTo) | registerFlags | ofRegister;
    analysis.OperandSize = 0;
  } else {
    operand.Type |= ofImmediate;
    int64_t value = 0;
    // Size classes are set only for a constant with no size specifier that needs no fix-up. For
    // example, 200 gets both dword classes but no byte class, 0xFFFFFFF0 gets signed-byte-dword
    // and unsigned dword, and -1 gets every class except unsigned dword.
    if (analysis.OperandSize == 0 && IsConstantInteger(operand.OffsetExpression, value) &&
        (operand.OffsetExpression == nullptr || !operand.OffsetExpression->NeedsFixUp(Owner))) {
      if (value == 1) operand.Type |= ofUnity;
      if (Owner.OptimizationLevel >= 0 && (operand.Type & ofStrict) == 0) {
        // A value only counts as a sign-extended byte when it is one, or when it
        // is the zero-extended form of one at that width: 0x100000001 must not
        // turn into the byte 1.
        if ((value >= -128 && value <= 127) || (value >= 0xFFFFFF80LL && value <= 0xFFFFFFFFLL)) {
          operand.Type |= ofSignedByteDWord;
        }
        if ((value >= -128 && value <= 127) || (value >= 0xFF80 && value <= 0xFFFF)) operand.Type |= ofSignedByteWord;
        // The unsigned class lets MOV of a 64-bit register take the 32-bit
        // form, which zero-extends: no negative value belongs to it, or
        // "mov rax, -1" would load 0xFFFFFFFF.
        if (value >= 0 && value <= 0xFFFFFFFFLL) operand.Type |= ofUnsignedDWord;
        if (value >= -2147483648LL && value <= 0x7FFFFFFFLL) operand.Type |= ofSignedDWord;
      }
    }
  }
  if (analysis.OperandSize != 0) {
    const TOperandFlags size = SizeFlag(analysis.OperandSize);
    if (size == 0) {
      Owner.AddErrorText("Invalid operand size specification");
      return;
    }
    operand.Type |= size;
  }
  if (analysis.DisplacementSize != 0) {
    switch (analysis.DisplacementSize) {
      // An 8-bit displacement sets EAFlags bit 1, and a 16-, 32- or 64-bit one sets bit 2; any
      // other size is an error.
      case 8: operand.DisplacementSize = 8; operand.EAFlags |= 1; break;
      case 16: case 32: case 64: operand.DisplacementSize = analysis.DisplacementSize; operand.EAFlags |= 2; break;
      default: Owner.AddErrorText("Invalid size specification in effective address"); return;
    }
  }
}
