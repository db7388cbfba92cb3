#pragma once

#include <cstdint>

#include "assembler/encoder_context.h"
#include "assembler/instruction_table.h"

// Encodes one parsed instruction in the current pass: chooses the address
// size and template, emits the legacy prefixes and, in the first pass, as
// many zero bytes as the instruction takes, in later passes its bytes, with a
// fix-up request for every field that holds an expression. Returns false
// when the instruction was refused (nothing emitted, an error recorded).
bool AssembleInstruction(TEncoderContext& context, TInstruction& instruction);

// Size of the instruction under the template without its legacy prefixes, or
// -1 when the template cannot encode it; fills the instruction's encoding
// state (REX, VEX and EVEX fields).
int InstructionSize(TEncoderContext& context, int templateIndex, TInstruction& instruction);

// Emits the template's bytes after prefixCount bytes of legacy prefixes; runs
// after InstructionSize with the same template.
void GenerateCode(TEncoderContext& context, int prefixCount, int templateIndex, TInstruction& instruction);

// Whether a short-jump template reaches its target from the current position.
bool JumpFits(TEncoderContext& context, int templateIndex, TInstruction& instruction);

// Emits count bytes of no-operation instructions for the current bit mode.
void EmitNopPadding(TEncoderContext& context, int64_t count);
