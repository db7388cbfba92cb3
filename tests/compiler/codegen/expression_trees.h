// Random integer and float expression trees in Ostir, each with the Python
// text that computes the same value: the differential tests of the code
// generator and of the whole code road run them against Python.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TExpression {
  std::string Ostir;   // with variables
  std::string Folded;  // with literals in their place
  std::string Python;
  bool Constant = false;  // no variable: the folder computes it
};

// One round: the values of the integers A, B, C and the doubles X, Y, forty
// expressions over them, and what Python makes of each: its value, or
// "fault" where the processor would stop or the value is not finite.
struct TExpressionRound {
  bool Floats = false;
  bool Folded = false;  // literals in place of the variables
  std::vector<int32_t> Ints;
  std::vector<double> Doubles;
  std::vector<TExpression> Expressions;
  std::vector<std::string> Expected;
};

TExpressionRound MakeExpressionRound(uint32_t seed, bool floats, bool folded);

// "R[i] = expression" for every expression of the round that does not fault.
std::string ResultAssignments(const TExpressionRound& round);

// The size of R: one integer or double for each expression.
size_t ResultBytes(const TExpressionRound& round);

// Holds the bytes the code left in R against Python's values.
void ExpectResults(const TExpressionRound& round, const std::vector<uint8_t>& results);

// Literal text the generator writes for a value, in brackets when negative.
std::string OstirIntLiteral(int64_t value);
std::string OstirFloatLiteral(double value);
