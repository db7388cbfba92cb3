/*
 * Decodes and encodes IMA ADPCM sample codes, and draws numbers from a combined random generator.
 * Each ADPCM call changes a shared predictor and step-index state, clamped to 16-bit sample range
 * and to 0..88. The encoder advances that state through the module decoder, so both sides stay in
 * step. The generator sums three independent recurrences (xorshift, linear congruential and
 * add-with-carry) and must be seeded before its first draw.
 */
#include "engine/sample_codecs.h"

#include <algorithm>
#include <cstdlib>

const int32_t ImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int32_t ImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

namespace {

// Entries 0..7 are 2m+1 for the low three bits m, and bit 3 negates them, so a decoded difference
// is step*(2m+1)/8. For step 16 and code 3 that is 16*7/8 = 14.
constexpr int32_t ImaMultiplierTable[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};

void AdvanceState(TJovraTrackerADPCMIMAState& state, int32_t diff, uint32_t code) {
  state.Predictor = std::clamp(state.Predictor + diff, -32768, 32767);
  // Both halves of ImaIndexTable are equal, so the sign bit never changes the index move. Large
  // magnitudes raise the step and small ones lower it.
  state.StepIndex = std::clamp(state.StepIndex + ImaIndexTable[code & 15], 0, 88);
}

}  // namespace

int32_t ImaAdpcmDecodeNibble(TJovraTrackerADPCMIMAState& state, uint32_t code) {
  code &= 15;
  // C++ division truncates toward zero, as the codec requires.
  AdvanceState(state, ImaStepTable[state.StepIndex] * ImaMultiplierTable[code] / 8, code);
  return state.Predictor;
}

uint32_t ImaAdpcmEncodeSample(TJovraTrackerADPCMIMAState& state, int32_t value) {
  int32_t difference = value - state.Predictor;
  // The magnitude is |difference|*4/step, capped at 7. With predictor 0, step index 0 (step 7) and
  // value 10, the code is 40/7 = 5. Decoding then gives 7*11/8 = 9.
  uint32_t code = static_cast<uint32_t>(std::min(7, std::abs(difference) * 4 / ImaStepTable[state.StepIndex]));
  if (difference < 0) code |= 8;
  // The result of this call is discarded. The call matters only because it moves the state exactly
  // as the decoder will.
  ImaAdpcmDecodeNibble(state, code);
  return code;
}

int32_t ImaAdpcmDecodeWaveNibble(TJovraTrackerADPCMIMAState& state, uint32_t code) {
  int32_t step = ImaStepTable[state.StepIndex];
  // Shift truncation can differ from the multiplier form. For step 11 and code 7 this path yields
  // 1+2+5+11 = 19, while ImaAdpcmDecodeNibble yields 165/8 = 20.
  int32_t diff = step >> 3;
  if (code & 1) diff += step >> 2;
  if (code & 2) diff += step >> 1;
  if (code & 4) diff += step;
  if (code & 8) diff = -diff;
  state.Predictor = std::clamp(state.Predictor + diff, -32768, 32767);
  state.StepIndex = std::clamp(state.StepIndex + ImaIndexTable[code & 7], 0, 88);
  return state.Predictor;
}

void RandomSeed(TJovraTrackerRandomGenerator& generator, uint32_t seed) {
  generator.X0 = seed ^ 0xC8A2D216u;
  generator.X1 = seed ^ (seed * 0xB46F23C7u);
  generator.X2 = seed * (seed ^ 0xA54C2364u);
  generator.X3 = seed - 0x73E358F4u;
  generator.L = seed ^ 0x72C1A602u;
  generator.A0 = seed ^ 0xA182F231u;
  generator.A1 = 0x80D3C173u - seed;
  // Carry starts clear, so the first add-with-carry sum is just A0+A1.
  generator.Carry = 0;
}

uint32_t RandomNext(TJovraTrackerRandomGenerator& generator) {
  uint32_t t = generator.X0 ^ (generator.X0 << 11);
  generator.X0 = generator.X1;
  generator.X1 = generator.X2;
  generator.X2 = generator.X3;
  generator.X3 = generator.X3 ^ (generator.X3 >> 19) ^ t ^ (t >> 8);
  generator.L = generator.L * 1664525u + 1013904223u;
  uint32_t u = generator.A0 + generator.A1 + generator.Carry;
  generator.A0 = generator.A1;
  // The bit above 31 of the sum feeds the next draw, and A1 keeps only the low 31 bits.
  generator.Carry = u >> 31;
  generator.A1 = u & 0x7FFFFFFFu;
  // The three parts are added with 32-bit wraparound. A0 is doubled, which fills in the low bit
  // that a 31-bit value would otherwise leave patterned.
  return generator.L + generator.X3 + 2 * generator.A0;
}
