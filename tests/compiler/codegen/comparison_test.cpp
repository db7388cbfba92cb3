// Truth tables of the six comparisons, as values and as branch conditions,
// over every operand shape at the boundary values of each type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/compiler/codegen/codegen_harness.h"

namespace {

// Operator texts indexed by a probe's Op; the order must match the cases of Holds, so 4 is
// equality and 5 is inequality.
const char* const kOps[] = {"<", ">", "<=", ">=", "=", "<>"};

// Reference answer computed in C++ on the test's wide values; with a NaN on either side every case
// is false except the default one, so Holds(5, nan, nan) is true.
template <typename T>
bool Holds(int op, T a, T b) {
  switch (op) {
    case 0: return a < b;
    case 1: return a > b;
    case 2: return a <= b;
    case 3: return a >= b;
    case 4: return a == b;
    default: return a != b;
  }
}

// One comparison in a source, and where its result goes.
struct TProbe {
  // Any other text is a literal looked up by name in the constants list, so the same text serves
  // as source and as lookup key.
  std::string Left, Right;  // operand texts; "A"/"B" mark the variables
  int Op;
};

// Builds a procedure that stores every probe twice: as a Boolean value and
// through an if statement.
std::string Program(const std::string& type, const std::vector<TProbe>& probes) {
  // Each probe owns two adjacent slots of R: slot 2i takes the Boolean value and slot 2i+1 the
  // outcome of the if, so the value path and the branch path of one comparison are checked apart.
  std::string source = "variable A B Z as " + type + "\nvariable R as array[" + std::to_string(probes.size() * 2) +
                       "] of boolean\nprocedure Run\ncode\n";
  for (size_t i = 0; i < probes.size(); ++i) {
    // For example the probe {"(A + Z)", "0", 1} gives the text "(A + Z) > 0".
    const std::string expression = probes[i].Left + " " + kOps[probes[i].Op] + " " + probes[i].Right;
    source += "R[" + std::to_string(2 * i) + "] = " + expression + "\n";
    source += "if " + expression + " then\nR[" + std::to_string(2 * i + 1) + "] = true\nelse\nR[" +
              std::to_string(2 * i + 1) + "] = false\nend\n";
  }
  return source + "end\n";
}

// Operand text to value: a variable, a variable plus Z (a general
// expression, Z = 0), or a literal constant.
template <typename T>
T ValueOf(const std::string& text, T a, T b, const std::vector<std::pair<std::string, T>>& constants) {
  // Z is set to zero before every call, so "(A + Z)" has A's value but reaches the code generator
  // as a computed expression rather than a plain variable.
  if (text == "A" || text == "(A + Z)") return a;
  if (text == "B" || text == "(B + Z)") return b;
  for (const auto& [name, value] : constants)
    if (name == text) return value;
  ADD_FAILURE() << "unknown operand " << text;
  return T{};
}

// T is the wide type used for expected results and messages, Stored the width the variable
// occupies. Probes number 6 × (4 + 4 × constants), so shortint with four constants makes 120
// probes and 240 slots, all compiled once and rerun for every ordered pair of values.
template <typename T, typename Stored>
void CheckType(const std::string& type, const std::vector<T>& values,
               const std::vector<std::pair<std::string, T>>& constants) {
  std::vector<std::string> shapes = {"A", "(A + Z)"};
  std::vector<TProbe> probes;
  for (int op = 0; op < 6; ++op) {
    probes.push_back({"A", "B", op});
    probes.push_back({"(A + Z)", "B", op});
    probes.push_back({"A", "(B + Z)", op});
    probes.push_back({"(A + Z)", "(B + Z)", op});
    for (const auto& [name, value] : constants) {
      probes.push_back({"A", name, op});
      probes.push_back({name, "B", op});
      probes.push_back({"(A + Z)", name, op});
      probes.push_back({name, "(B + Z)", op});
    }
  }
  TCodeRunner runner;
  ASSERT_TRUE(runner.Load(Program(type, probes))) << runner.Error();
  for (T a : values) {
    for (T b : values) {
      // The wide test value is narrowed to the variable's width before being written, while the
      // expectation keeps the wide value.
      const Stored sa = static_cast<Stored>(a);
      const Stored sb = static_cast<Stored>(b);
      runner.Set(runner.Global("A"), sa);
      runner.Set(runner.Global("B"), sb);
      runner.Set(runner.Global("Z"), Stored{});
      const TRunResult r = runner.Call("RUN");
      ASSERT_TRUE(r.Ok) << type;
      // Every comparison must leave the x87 stack empty.
      ASSERT_EQ(r.X87Depth, 0) << type;
      for (size_t i = 0; i < probes.size(); ++i) {
        const TProbe& p = probes[i];
        const bool expected = Holds(p.Op, ValueOf(p.Left, a, b, constants), ValueOf(p.Right, a, b, constants));
        // Two four-byte Booleans per probe give a stride of eight, with the branch slot four bytes
        // after the value slot.
        const uint32_t base = runner.Global("R") + static_cast<uint32_t>(8 * i);
        // True is expected as all bits set, -1, and false as 0, in both slots.
        EXPECT_EQ(runner.Get<int32_t>(base), expected ? -1 : 0)
            << type << " value of " << p.Left << " " << kOps[p.Op] << " " << p.Right << " with A=" << a << " B=" << b;
        EXPECT_EQ(runner.Get<int32_t>(base + 4), expected ? -1 : 0)
            << type << " branch on " << p.Left << " " << kOps[p.Op] << " " << p.Right << " with A=" << a << " B=" << b;
      }
    }
  }
}

// Pairs each value with its decimal text, e.g. -128 with "-128", which serves as the literal in
// the source and as ValueOf's key.
template <typename T>
std::vector<std::pair<std::string, int64_t>> Named(std::initializer_list<int64_t> values) {
  std::vector<std::pair<std::string, int64_t>> named;
  for (int64_t v : values) named.emplace_back(std::to_string(v), v);
  return named;
}

TEST(Comparisons, SignedIntegers) {
  CheckType<int64_t, int8_t>("shortint", {-128, -127, -1, 0, 1, 126, 127}, Named<int8_t>({-128, 0, 1, 127}));
  CheckType<int64_t, int16_t>("smallint", {-32768, -1, 0, 1, 32767}, Named<int16_t>({-32768, 0, 32767}));
  // Both ends of the 32-bit range appear with their neighbours.
  CheckType<int64_t, int32_t>("integer", {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX},
                              Named<int32_t>({INT32_MIN, -1, 0, 1, INT32_MAX}));
}

TEST(Comparisons, UnsignedIntegers) {
  // Values at and above the signed midpoint, such as 128 or 0x80000000, are large positives in the
  // int64 expectations, so only an unsigned comparison of the stored bits matches them.
  CheckType<int64_t, uint8_t>("byte", {0, 1, 127, 128, 254, 255}, Named<uint8_t>({0, 1, 128, 255}));
  CheckType<int64_t, uint16_t>("word", {0, 1, 32768, 65535}, Named<uint16_t>({0, 32768, 65535}));
  CheckType<int64_t, uint32_t>("longword", {0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFELL, 0xFFFFFFFFLL},
                               Named<uint32_t>({0, 1, 0x7FFFFFFF}));
}

TEST(Comparisons, Pointers) {
  // A pointer is stored as an unsigned 32-bit value; null enters as the constant 0.
  CheckType<int64_t, uint32_t>("pointer", {0, 1, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL}, {{"null", 0}});
}

TEST(Comparisons, FloatsWithNaNAndInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<std::string, double>> constants = {{"-1.0", -1.0}, {"0.0", 0.0}, {"0.5", 0.5},
                                                                 {"1e-20", 1e-20}};
  // -0.0 equals 0.0 under Holds, and a NaN makes every comparison except <> false, even against
  // itself.
  CheckType<double, double>("double", {-inf, -1.0, -0.0, 0.0, 1e-20, 0.5, inf, nan}, constants);
  CheckType<double, float>("float", {-inf, -1.0, 0.0, 0.5, nan}, constants);
}

}  // namespace
