// Random integer and float expression trees, compiled and run, against the
// same expressions evaluated by Python; and the same trees with the
// variables replaced by literals, so the constant folder answers instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/compiler/codegen/codegen_harness.h"
#include "tests/compiler/codegen/expression_trees.h"

namespace {

void RunRound(uint32_t seed, bool floats, bool folded) {
  const TExpressionRound round = MakeExpressionRound(seed, floats, folded);
  ASSERT_EQ(round.Expected.size(), round.Expressions.size());
  // R has forty slots, one per expression of a round, typed by the round; A, B, C, X and Y are
  // declared every time, used or not.
  std::string source = "variable A B C as integer\nvariable X Y as double\nvariable R as array[40] of ";
  source += floats ? "double\n" : "integer\n";
  // Expressions Python predicts to fault get no assignment, so their slots stay unwritten and
  // ExpectResults skips them by the same Expected entries.
  source += "procedure Run\ncode\n" + ResultAssignments(round) + "end\n";
  TCodeRunner runner;
  ASSERT_TRUE(runner.Load(source)) << runner.Error() << "\n" << source;
  runner.Set(runner.Global("A"), round.Ints[0]);
  runner.Set(runner.Global("B"), round.Ints[1]);
  runner.Set(runner.Global("C"), round.Ints[2]);
  runner.Set(runner.Global("X"), round.Doubles[0]);
  runner.Set(runner.Global("Y"), round.Doubles[1]);
  const TRunResult result = runner.Call("RUN", {}, 200000);
  ASSERT_TRUE(result.Ok) << source;
  EXPECT_EQ(result.X87Depth, 0);
  // Forty times eight bytes for doubles, forty times four for integers.
  std::vector<uint8_t> results(ResultBytes(round));
  runner.Read(runner.Global("R"), results.data(), results.size());
  ExpectResults(round, results);
}

// Seeds 1 to 6 each give different values and trees; the folded tests reuse the same seeds with
// literals in place of variables.
TEST(Differential, IntegerExpressions) {
  for (uint32_t seed = 1; seed <= 6; ++seed) RunRound(seed, false, false);
}

TEST(Differential, FloatExpressions) {
  for (uint32_t seed = 1; seed <= 6; ++seed) RunRound(seed, true, false);
}

TEST(Differential, FoldedIntegerExpressions) {
  for (uint32_t seed = 1; seed <= 6; ++seed) RunRound(seed, false, true);
}

TEST(Differential, FoldedFloatExpressions) {
  for (uint32_t seed = 1; seed <= 6; ++seed) RunRound(seed, true, true);
}

}  // namespace
