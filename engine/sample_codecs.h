#pragma once

// Sample codecs of the module formats: the IMA ADPCM coder (4 bits per value),
// the running-difference (DPCM) helpers and the small random generator that
// the resynthesis decoder draws its phases from.

#include <cstdint>

// IMA/DVI step table and index adjustment; shared with the WAV reader.
extern const int32_t ImaStepTable[89];
extern const int32_t ImaIndexTable[16];

struct TJovraTrackerADPCMIMAState {
  int32_t Predictor;  // -32768..32767
  int32_t StepIndex;  // 0..88
};

// Decodes one 4-bit code in the multiplier form used by the module codec.
int32_t ImaAdpcmDecodeNibble(TJovraTrackerADPCMIMAState& state, uint32_t code);

// Encodes one 16-bit value; the state advances exactly as the decoder's does,
// so the encoder always predicts from what the decoder will reconstruct.
uint32_t ImaAdpcmEncodeSample(TJovraTrackerADPCMIMAState& state, int32_t value);

// Decodes one nibble in the standard shift-based form of RIFF IMA ADPCM files.
int32_t ImaAdpcmDecodeWaveNibble(TJovraTrackerADPCMIMAState& state, uint32_t code);

struct TJovraTrackerRandomGenerator {
  uint32_t X0, X1, X2, X3;  // xorshift state
  uint32_t L;  // linear congruential state
  uint32_t A0, A1, Carry;  // add-with-carry state
};

void RandomSeed(TJovraTrackerRandomGenerator& generator, uint32_t seed);
uint32_t RandomNext(TJovraTrackerRandomGenerator& generator);
