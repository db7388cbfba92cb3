#pragma once

// Decoder of the WRS resynthesis stream: a quantised description of a sound
// as sinusoidal partial tracks, turned back into samples when a module that
// stores it is loaded.

#include <cstddef>
#include <cstdint>

// Resynthesises the stream into Output, one single-precision value every
// stride bytes, for at most length frames; frames past the resynthesised
// length keep what Output held. Bytes the stream promises but does not hold
// read as zeros. Returns false, writing nothing, when the header cannot
// describe a real analysis (no window, no hop, a non-finite or absurd scale)
// or when its counts promise far more frames than the stream could carry.
bool DecodeWRSSample(const uint8_t* stream, size_t streamSize, void* output, size_t stride, int32_t length);
