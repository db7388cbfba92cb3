/*
 * Builds random expression trees in three parallel texts: Ostir with variables, Ostir with each
 * variable's value written as a literal, and Python. One tree can then be compiled either way and
 * checked against Python. MakeExpressionRound draws the variable values from its own generator and
 * hands them to TGenerator, which grows forty trees of depth 1 to 4. It then runs all forty Python
 * texts in one script, whose prelude mimics 32-bit wraparound, truncating division and the cases
 * that fault. ResultAssignments and ExpectResults walk the Expected lines in the same order and
 * skip every "fault". Constant marks a subtree with no variable, which selects the prelude's
 * folder-rule variants.
 */
#include "tests/compiler/codegen/expression_trees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "tests/compiler/run_python.h"

// Negative values are bracketed, so -5 becomes "(-5)" and 7 stays "7", and a literal can follow
// any operator.
std::string OstirIntLiteral(int64_t value) {
  return value < 0 ? "(" + std::to_string(value) + ")" : std::to_string(value);
}

std::string OstirFloatLiteral(double value) {
  std::ostringstream text;
  text.precision(17);
  text << std::showpoint << value;
  return value < 0 ? "(" + text.str() + ")" : text.str();
}

namespace {

class TGenerator {
 public:
  // Seeded with the seed itself, apart from the value generator MakeExpressionRound seeds with
  // seed * 7 + 1.
  TGenerator(uint32_t seed, bool floats, bool folded) : random_(seed), floats_(floats), folded_(folded) {}

  // Must come before Make, since Leaf indexes ints_ and doubles_.
  void SetValues(const std::vector<int32_t>& ints, const std::vector<double>& doubles) {
    ints_ = ints;
    doubles_ = doubles;
  }

  // At depth 0 or below Pick(3) is always under 3, so a leaf; otherwise 3 of 12 picks give a leaf,
  // 2 a unary and 7 a binary node.
  TExpression Make(int depth) {
    const int choice = Pick(depth <= 0 ? 3 : 12);
    if (choice < 3) return Leaf();
    if (choice < 5) return Unary(depth);
    return Binary(depth);
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

  // Dyadic values: the emulated processor's partial remainder is exact only
  // where the products it forms are.
  static constexpr double kDyadic[] = {0.5, 2.0, 3.25, 0.125, 10.0, 1.5};

  // The same text goes into all three forms, and Python reads the 17-digit text back as the same
  // double.
  TExpression DyadicLiteral() {
    const std::string text = OstirFloatLiteral(kDyadic[Pick(6)]);
    return {text, text, text, true};
  }

  // A variable leaf's Constant is folded_, so in a folded round every subtree counts as constant.
  // Float leaves are X or Y (k 0, 1), A converted with float() (k 2), or a dyadic literal (k 3,
  // 4); integer leaves are half variables, half literals from kInts.
  TExpression Leaf() {
    static const int64_t kInts[] = {0, 1, 2, 3, 7, 8, 100, 255, 65536, 2147483647, -1, -2, -1000, -2147483647};
    const char* const names[] = {"A", "B", "C"};
    if (floats_) {
      const int k = Pick(5);
      if (k < 2) {
        const std::string name = k == 0 ? "X" : "Y";
        return {name, OstirFloatLiteral(doubles_[k]), name, folded_};
      }
      if (k == 2) return {"A", OstirIntLiteral(ints_[0]), "float(A)", folded_};
      return DyadicLiteral();
    }
    if (Pick(2) == 0) {
      const int k = Pick(3);
      return {names[k], OstirIntLiteral(ints_[k]), names[k], folded_};
    }
    const int64_t v = kInts[Pick(14)];
    return {OstirIntLiteral(v), OstirIntLiteral(v), OstirIntLiteral(v), true};
  }

  // UnaryOf leaves Constant at its default false, so the operand's flag is copied over.
  TExpression Unary(int depth) {
    TExpression e = Make(depth - 1);
    TExpression result = UnaryOf(e);
    result.Constant = e.Constant;
    return result;
  }

  // Float sin and cos call the prelude's wrappers, which fault beyond magnitude 1e4; sqrt takes
  // abs first so its argument is never negative.
  TExpression UnaryOf(const TExpression& e) {
    if (floats_) {
      switch (Pick(6)) {
        case 0: return {"(-" + e.Ostir + ")", "(-" + e.Folded + ")", "(-" + e.Python + ")"};
        case 1: return {"abs(" + e.Ostir + ")", "abs(" + e.Folded + ")", "abs(" + e.Python + ")"};
        case 2: return {"sqrt(abs(" + e.Ostir + "))", "sqrt(abs(" + e.Folded + "))", "math.sqrt(abs(" + e.Python + "))"};
        case 3: return {"sin(" + e.Ostir + ")", "sin(" + e.Folded + ")", "sin(" + e.Python + ")"};
        case 4: return {"cos(" + e.Ostir + ")", "cos(" + e.Folded + ")", "cos(" + e.Python + ")"};
        default: return {"sqr(" + e.Ostir + ")", "sqr(" + e.Folded + ")", "((" + e.Python + ")**2)"};
      }
    }
    // Each integer result passes through w to wrap to 32 bits: -(-2147483648) is 2147483648 in
    // Python, and w turns it back into -2147483648.
    switch (Pick(4)) {
      case 0: return {"(-" + e.Ostir + ")", "(-" + e.Folded + ")", "w(-" + e.Python + ")"};
      case 1: return {"(not " + e.Ostir + ")", "(not " + e.Folded + ")", "w(~" + e.Python + ")"};
      case 2: return {"abs(" + e.Ostir + ")", "abs(" + e.Folded + ")", "w(abs(" + e.Python + "))"};
      default: return {"sqr(" + e.Ostir + ")", "sqr(" + e.Folded + ")", "w((" + e.Python + ")**2)"};
    }
  }

  // Integer ops 0 to 10, with 8 to 10 the shifts; float ops 0 to 4, with 4 the remainder.
  TExpression Binary(int depth) {
    const int op = Pick(floats_ ? 5 : 11);
    // A shift counts by a literal of its own and leaves b unused.
    const bool shift = !floats_ && op >= 8;
    TExpression a = Make(depth - 1);
    // A float remainder divides by a dyadic literal (see kDyadic).
    TExpression b = floats_ && op == 4 ? DyadicLiteral() : shift ? TExpression{"", "", "", true} : Make(depth - 1);
    TExpression result = BinaryOf(op, a, b);
    result.Constant = a.Constant && b.Constant;
    return result;
  }

  // Where both operands are constants the folder's own rules apply: shifts
  // on 64-bit values with sar rounding toward zero, and mod on operands
  // rounded to single precision.
  TExpression BinaryOf(int op, const TExpression& a, const TExpression& b) {
    const bool folded = a.Constant && b.Constant;
    auto infix = [&](const char* op, const std::string& python) {
      return TExpression{"(" + a.Ostir + " " + op + " " + b.Ostir + ")", "(" + a.Folded + " " + op + " " + b.Folded + ")",
                         python};
    };
    if (floats_) {
      switch (op) {
        case 0: return infix("+", "(" + a.Python + " + " + b.Python + ")");
        case 1: return infix("-", "(" + a.Python + " - " + b.Python + ")");
        case 2: return infix("*", "(" + a.Python + " * " + b.Python + ")");
        // Divisors kept away from zero, so that results stay well
        // conditioned and a tolerance can hold them.
        case 3:
          // The divisor 2.0 + abs(b) is at least 2.
          return {"(" + a.Ostir + " / (2.0 + abs(" + b.Ostir + ")))", "(" + a.Folded + " / (2.0 + abs(" + b.Folded + ")))",
                  "(" + a.Python + " / (2.0 + abs(" + b.Python + ")))"};
        default:
          // With both operands constant, Python first rounds each to single precision through f32,
          // as the folder does.
          return infix("mod", folded ? "math.fmod(f32(" + a.Python + "), f32(" + b.Python + "))"
                                     : "math.fmod(" + a.Python + ", " + b.Python + ")");
      }
    }
    const std::string pa = a.Python;
    const std::string pb = b.Python;
    switch (op) {
      case 0: return infix("+", "w(" + pa + " + " + pb + ")");
      case 1: return infix("-", "w(" + pa + " - " + pb + ")");
      case 2: return infix("*", "w(" + pa + " * " + pb + ")");
      // The prelude's div truncates toward zero and faults on a zero divisor or -2^31 / -1:
      // div(-7, 2) is -3 and mod(-7, 2) is -7 - 2 × (-3) = -1.
      case 3: return infix("/", "div(" + pa + ", " + pb + ")");
      case 4: return infix("mod", "mod(" + pa + ", " + pb + ")");
      // And, or and xor of two values already in 32-bit range stay in range, so no w is needed.
      case 5: return infix("and", "(" + pa + " & " + pb + ")");
      case 6: return infix("or", "(" + pa + " | " + pb + ")");
      case 7: return infix("xor", "(" + pa + " ^ " + pb + ")");
      default: {
        // Shift counts are constants below 32, as the language means them.
        const int count = Pick(32);
        // Each of shl, sar and shr comes out a third of the time.
        const char* op = Pick(3) == 0 ? "shl" : Pick(2) ? "sar" : "shr";
        const std::string c = std::to_string(count);
        // A constant left operand uses the f variants: fsar(-7, 1) is -(7 >> 1) = -3 where sar
        // gives -4, and fshr(-1, 4) shifts the 64-bit pattern, which w maps to -1 where shr gives
        // 268435455.
        const std::string python = (a.Constant ? "f" : "") + std::string(op) + "(" + pa + ", " + c + ")";
        return {"(" + a.Ostir + " " + op + " " + c + ")", "(" + a.Folded + " " + op + " " + c + ")", python};
      }
    }
  }

  std::mt19937 random_;
  bool floats_;
  bool folded_;
  std::vector<int32_t> ints_;
  std::vector<double> doubles_;
};

// w maps any integer into the signed 32-bit range, e.g. w(2**31) is -2**31; Fault marks the cases
// the script reports as "fault".
const char* const kPythonPrelude = R"(import math, struct
class Fault(Exception): pass
def w(x): return ((int(x) + 2**31) % 2**32) - 2**31
def div(a, b):
    if b == 0 or (a == -2**31 and b == -1): raise Fault()
    q = abs(a) // abs(b)
    return w(q if (a < 0) == (b < 0) else -q)
def mod(a, b): return w(a - b * div(a, b))
def shl(a, n): return w(a << n)
def sar(a, n): return a >> n
def shr(a, n): return w((a & 0xFFFFFFFF) >> n)
def fshl(a, n): return w(a << n)
def fshr(a, n): return w((a % 2**64) >> n)
def fsar(a, n): return w(a >> n if a >= 0 else -((-a) >> n))
def sin(x):
    if abs(x) > 1e4: raise Fault()
    return math.sin(x)
def cos(x):
    if abs(x) > 1e4: raise Fault()
    return math.cos(x)
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
)";

// One line per expression: its value, or "fault" when the processor would
// stop (division by zero) or the value is not a finite number.
std::vector<std::string> PythonValues(const std::vector<TExpression>& expressions, const std::vector<int32_t>& ints,
                                      const std::vector<double>& doubles) {
  // Lines come out in the order of the expressions, one each, which RunRound's size check and the
  // index-based matching depend on.
  std::string script = kPythonPrelude;
  script += "A, B, C = " + std::to_string(ints[0]) + ", " + std::to_string(ints[1]) + ", " + std::to_string(ints[2]) + "\n";
  std::ostringstream floats;
  floats.precision(17);
  floats << "X, Y = " << doubles[0] << ", " << doubles[1] << "\n";
  script += floats.str();
  script += "for f in [\n";
  for (const TExpression& e : expressions) script += "  lambda: " + e.Python + ",\n";
  // repr of an int is its plain decimal, the same text std::to_string gives in ExpectResults; NaN,
  // infinities and the caught exceptions print "fault".
  script += "]:\n  try:\n    v = f()\n    print(repr(v) if isinstance(v, int) or math.isfinite(v) else 'fault')\n"
            "  except (Fault, ZeroDivisionError, ValueError, OverflowError):\n    print('fault')\n";
  std::vector<std::string> lines;
  std::istringstream output(RunPython(script));
  std::string line;
  while (std::getline(output, line)) lines.push_back(line);
  return lines;
}

}  // namespace

TExpressionRound MakeExpressionRound(uint32_t seed, bool floats, bool folded) {
  TExpressionRound round;
  round.Floats = floats;
  round.Folded = folded;
  // A braced initializer evaluates left to right, so the first value's draw precedes its shift
  // count.
  std::mt19937 values(seed * 7 + 1);
  // A is a random value shifted right by 0 to 30, B lies in -100 to 99, C spans the whole 32-bit
  // range.
  round.Ints = {static_cast<int32_t>(values()) >> (values() % 31), static_cast<int32_t>(values() % 200) - 100,
                static_cast<int32_t>(values())};
  // Float rounds keep A in -99 to 99.
  if (floats) round.Ints[0] %= 100;
  // X is a multiple of 1/64 in -15.625 to 15.609375 and Y a multiple of 1/16 in -62.5 to 62.4375,
  // both exact in a double.
  round.Doubles = {(static_cast<int>(values() % 2000) - 1000) / 64.0,
                   (static_cast<int>(values() % 2000) - 1000) / 16.0};
  TGenerator generator(seed, floats, folded);
  generator.SetValues(round.Ints, round.Doubles);
  // Depths cycle 1, 2, 3, 4 across the forty trees.
  for (int i = 0; i < 40; ++i) round.Expressions.push_back(generator.Make(1 + i % 4));
  round.Expected = PythonValues(round.Expressions, round.Ints, round.Doubles);
  return round;
}

std::string ResultAssignments(const TExpressionRound& round) {
  std::string text;
  // Bounded by both sizes in case Python printed fewer lines than there are expressions.
  for (size_t i = 0; i < round.Expressions.size() && i < round.Expected.size(); ++i) {
    if (round.Expected[i] == "fault") continue;
    const TExpression& e = round.Expressions[i];
    // The slot index stays i even after skipped expressions, so R[i] lines up with Expected[i].
    text += "R[" + std::to_string(i) + "] = " + (round.Folded ? e.Folded : e.Ostir) + "\n";
  }
  return text;
}

size_t ResultBytes(const TExpressionRound& round) { return round.Expressions.size() * (round.Floats ? 8 : 4); }

// Slot i is read at byte 8i for doubles or 4i for integers; "fault" entries are skipped, matching
// ResultAssignments.
void ExpectResults(const TExpressionRound& round, const std::vector<uint8_t>& results) {
  ASSERT_EQ(round.Expected.size(), round.Expressions.size());
  ASSERT_EQ(results.size(), ResultBytes(round));
  const std::vector<int32_t>& ints = round.Ints;
  const std::vector<double>& doubles = round.Doubles;
  for (size_t i = 0; i < round.Expressions.size(); ++i) {
    if (round.Expected[i] == "fault") continue;
    const std::string& text = round.Folded ? round.Expressions[i].Folded : round.Expressions[i].Ostir;
    if (round.Floats) {
      double got;
      std::memcpy(&got, results.data() + 8 * i, sizeof got);
      const double want = std::stod(round.Expected[i]);
      // The folder computes in single precision where the x87 instructions
      // take single-precision operands, so folded values carry float error.
      const double relative = round.Folded ? 1e-5 : 1e-9;
      EXPECT_NEAR(got, want, relative * std::max(1.0, std::fabs(want)))
          << text << " with A=" << ints[0] << " X=" << doubles[0] << " Y=" << doubles[1];
    } else {
      int32_t got;
      std::memcpy(&got, results.data() + 4 * i, sizeof got);
      // Compared as decimal text, so Python's repr must match exactly.
      EXPECT_EQ(std::to_string(got), round.Expected[i])
          << text << " with A=" << ints[0] << " B=" << ints[1] << " C=" << ints[2];
    }
  }
}
