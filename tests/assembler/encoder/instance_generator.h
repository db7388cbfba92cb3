#pragma once

#include <string>
#include <vector>

#include "encoder_harness.h"

// One operand instance of a template: the source line as nasm reads it and
// the parsed instruction as the statement parser would hand it over.
struct TInstance {
  int Template = 0;
  int Variant = 0;
  std::string Text;
  TInstruction Instruction{};
};

// Instances of a template in the given mode: registers, memory forms and
// immediates at the range edges, and the decorator forms the template
// accepts. Empty when the template cannot appear in the mode or needs an
// operand nasm cannot state in a flat binary (a far segment of a symbol).
std::vector<TInstance> InstancesOf(TTestEncoderContext& context, int templateIndex, int bits);

// The instance's line in this assembler's own syntax: an encoding prefix is a
// plain word, and a rounding or SAE decorator follows the operand that
// carries it instead of standing as an operand of its own.
std::string OwnSyntax(const TInstance& instance);

// The instance with its memory operands left unsized (except a broadcast
// element size), for the operand parser's sizeless form; false when it has no
// sized memory operand.
bool WithoutMemorySizes(const TInstance& instance, TInstance& unsized);
