// Constant-folding arithmetic on the x87 unit, so that folded constants are
// exactly what the generated x87 code computes at run time. Each routine
// takes single-precision arguments; results are extended.
#pragma once

#include <cstdint>

long double OstirFoldArcTan(float x);
// The angle of the point (x, y).
long double OstirFoldArcTan2(float x, float y);
long double OstirFoldTan(float x);
// Rounded to single precision.
long double OstirFoldExp(float x);
// 2 ** (exponent * log2(base)).
long double OstirFoldPower(float base, float exponent);
// One partial remainder step of x by 1.
long double OstirFoldFrac(float x);
// The complete remainder of a by b, with the sign of a.
long double OstirFoldMod(float a, float b);
int32_t OstirFoldTrunc(float x);
int32_t OstirFoldRound(float x);
int32_t OstirFoldCeil(float x);
int32_t OstirFoldFloor(float x);

// Extended-precision primitives on doubles.
long double OstirX87Sin(long double x);
long double OstirX87Cos(long double x);
long double OstirX87Sqrt(long double x);
long double OstirX87Ln(long double x);
