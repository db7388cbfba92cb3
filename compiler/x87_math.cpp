/*
 * Evaluates math built-ins for constant folding with x87 instructions on extended-precision
 * operands. Logarithms, exponentials and powers are built from fyl2x, f2xm1 and fscale, and the
 * integer conversions swap the control word's rounding field for a moment.
 */
#include "compiler/x87_math.h"

namespace {

// x * log2(y) is what fyl2x computes; the order of the operands is the
// instruction's.
long double YLog2X(long double x, long double y) {
  long double r;
  asm("fyl2x" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
  return r;
}

// Splits t into a whole part and a fraction, raises 2 to the fraction with f2xm1, and scales by
// the whole part: t = 3.3 gives 2^0.3 times 2^3. Under round-to-nearest the fraction stays within
// ±0.5, which is inside f2xm1's domain.
long double Exp2(long double t) {
  long double whole;
  asm("frndint" : "=t"(whole) : "0"(t));
  long double m;
  asm("f2xm1" : "=t"(m) : "0"(t - whole));
  m += 1.0L;
  long double r;
  asm("fscale" : "=t"(r) : "0"(m), "u"(whole));
  return r;
}

// Converts with the given rounding-control bits of the x87 control word.
int32_t ToInt32(long double x, uint16_t roundingBits) {
  uint16_t saved;
  asm volatile("fnstcw %0" : "=m"(saved));
  // Bits 10 and 11 form the rounding field, and the saved word is reloaded right after the store.
  const uint16_t changed = static_cast<uint16_t>((saved & ~0x0C00) | roundingBits);
  int32_t result;
  asm volatile("fldcw %1\n\tfistpl %0\n\tfldcw %2" : "=m"(result) : "m"(changed), "m"(saved), "t"(x) : "st");
  return result;
}

}  // namespace

long double OstirFoldArcTan(float x) { return OstirFoldArcTan2(1.0f, x); }

// fpatan takes x in st(0) and y in st(1) and yields atan(y/x), placed in the quadrant of (x, y).
long double OstirFoldArcTan2(float x, float y) {
  long double r;
  asm("fpatan" : "=t"(r) : "0"(static_cast<long double>(x)), "u"(static_cast<long double>(y)) : "st(1)");
  return r;
}

long double OstirFoldTan(float x) { return OstirX87Sin(x) / OstirX87Cos(x); }

long double OstirFoldExp(float x) {
  long double log2e;
  asm("fldl2e" : "=t"(log2e));
  return static_cast<float>(Exp2(static_cast<long double>(x) * log2e));
}

long double OstirFoldPower(float base, float exponent) { return Exp2(YLog2X(base, exponent)); }

long double OstirFoldFrac(float x) {
  long double r;
  asm("fprem" : "=t"(r) : "0"(static_cast<long double>(x)), "u"(1.0L));
  return r;
}

long double OstirFoldMod(float a, float b) {
  long double r;
  // fprem sets C2 (status bit 0x400) while the reduction is incomplete, so the loop repeats it
  // until C2 clears.
  asm("1:\n\tfprem\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b"
      : "=t"(r)
      : "0"(static_cast<long double>(a)), "u"(static_cast<long double>(b))
      : "ax");
  return r;
}

// The four modes are truncate, nearest-even, up and down; for example, -1.5 gives -1, -2, -1 and
// -2.
int32_t OstirFoldTrunc(float x) { return ToInt32(x, 0x0C00); }
int32_t OstirFoldRound(float x) { return ToInt32(x, 0x0000); }
int32_t OstirFoldCeil(float x) { return ToInt32(x, 0x0800); }
int32_t OstirFoldFloor(float x) { return ToInt32(x, 0x0400); }

long double OstirX87Sin(long double x) {
  asm("fsin" : "+t"(x));
  return x;
}

long double OstirX87Cos(long double x) {
  asm("fcos" : "+t"(x));
  return x;
}

long double OstirX87Sqrt(long double x) {
  asm("fsqrt" : "+t"(x));
  return x;
}

long double OstirX87Ln(long double x) {
  long double ln2;
  asm("fldln2" : "=t"(ln2));
  return YLog2X(x, ln2);
}
