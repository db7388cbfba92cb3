/*
 * Checks the instruction encoder against nasm over every instruction template in 16-, 32- and
 * 64-bit mode. Each mode's instances go to nasm in one batch, and every instance nasm accepts is
 * encoded twice: directly from its instruction record with EncodeAt, and as source text through
 * AssembleWithOurs. Both results are held against nasm's bytes. A difference that a
 * KnownExceptions or KnownTextExceptions entry covers is counted against that entry in a map keyed
 * by the entry's address, and any entry left at zero fails the test. Counts are printed, and an
 * optional report file lists refusals, templates never compared and mismatches.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "encoder_harness.h"
#include "instance_generator.h"

namespace {

// Looks only at the first three code positions, and only while three more codes follow. A match
// needs a code in 0240–0243 or equal to 0250, with the code three places later equal to 0xC0 plus
// the tuple; for tuple 5 that later code must be 0xC5.
bool HasTuple(const TInstance& instance, uint8_t tuple) {
  const TInstructionTemplate& tp = TInstructionTemplates[instance.Template];
  // EVEX codes come first in the program (after an operand-number extension).
  for (int i = 0; i + 3 < tp.CodeLength && i < 3; ++i) {
    if (((tp.Code[i] >= 0240 && tp.Code[i] <= 0243) || tp.Code[i] == 0250) && tp.Code[i + 3] == 0xC0 + tuple) return true;
  }
  return false;
}

// Exact, case-sensitive string equality against the template's name; an empty list never matches.
bool Named(const TInstance& instance, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::string(TInstructionTemplates[instance.Template].Name) == name) return true;
  }
  return false;
}

// True as soon as one operand has the register, general-purpose class and 64-bit flags all set.
bool HasGeneral64(const TInstance& instance) {
  for (int i = 0; i < instance.Instruction.OperandCount; ++i) {
    const TOperand& operand = instance.Instruction.Operands[i];
    if ((operand.Type & ofRegister) && (operand.Type & ofClassGPR) && (operand.Type & ofBits64)) return true;
  }
  return false;
}

// Where our bytes differ from nasm's on purpose: each entry says why, and
// which instances it covers. Every entry must still be needed.
struct TException {
  const char* Reason;
  // Decides from the instance alone whether its differing bytes are an expected difference.
  bool (*Covers)(const TInstance&);
};
// Consulted only after the bytes differ; every entry must match at least one instance, or the test
// fails.
const TException KnownExceptions[] = {
    {"half-precision scalars (tuple1 scalar of a 16-bit element): the processor scales a compressed displacement "
     "by 2; nasm scales it by 4, or by 8 with a 64-bit register",
     [](const TInstance& instance) { return HasTuple(instance, 5); }},
    {"the processor refuses a RIP-relative address in BNDLDX/BNDSTX; we report it, nasm encodes it",
     [](const TInstance& instance) {
       // Only the "[rel " spelling in the generated text counts as RIP-relative here.
       return Named(instance, {"BNDLDX", "BNDSTX"}) && instance.Text.find("[rel ") != std::string::npos;
     }},
    {"embedded rounding with a 64-bit general register: nasm sets the reserved bit 2 of the first EVEX payload byte",
     [](const TInstance& instance) { return instance.Instruction.EvexRounding != 0 && HasGeneral64(instance); }},
    {"the database lists VREDUCESH's role string out of its operand order; nasm encodes the second register as r/m "
     "and drops the memory operand, we encode the operands as every other form of the instruction",
     [](const TInstance& instance) { return Named(instance, {"VREDUCESH"}); }},
    {"VCMPPH's short form names no vector register, so an unsized memory operand fits its 128-, 256- and 512-bit "
     "templates alike: nasm takes the first, we report that the size is missing",
     [](const TInstance& instance) {
       // The unsized-memory form is told apart by three operands, with no size bits at all on the
       // second operand.
       return Named(instance, {"VCMPPH"}) && instance.Instruction.OperandCount == 3 &&
              !(instance.Instruction.Operands[1].Type & ofSizeMask);
     }},
};

// Where the whole text road (parser, passes, writer) differs from nasm on
// purpose beyond the encoder's own exceptions.
struct TTextException {
  const char* Reason;
  // Also gets nasm's bytes and our whole line result, so an entry can judge by error text or by
  // byte counts.
  bool (*Covers)(const TInstance&, const std::vector<uint8_t>& nasm, const TAssembledLine& ours);
};
const TTextException KnownTextExceptions[] = {
    {"an immediate outside the range of its field is an error here, as the encoder's range checks say; nasm "
     "truncates it, at most with a warning",
     [](const TInstance&, const std::vector<uint8_t>&, const TAssembledLine& ours) {
       // Only lines we refused qualify, and only with one of the two range error texts.
       return !ours.Ok && (ours.Error.find("value is out of bounds") != std::string::npos ||
                           ours.Error.find("value is ouf of bounds") != std::string::npos);
     }},
    {"a branch to \"$\" plus an offset names no label, so the short-jump test never picks the short form; "
     "nasm makes it short",
     [](const TInstance& instance, const std::vector<uint8_t>& nasm, const TAssembledLine& ours) {
       // A "$+" branch without "short" that we assembled into more bytes than nasm did.
       return instance.Text.find("$+") != std::string::npos && instance.Text.find("short ") == std::string::npos &&
              ours.Ok && ours.Bytes.size() > nasm.size();
     }},
    {"PUSH of an immediate beyond 16 bits in 16-bit mode: nasm cuts the value to a word first and so reaches the "
     "sign-extended byte form; the operand parser classes the value as written and keeps the word form",
     [](const TInstance& instance, const std::vector<uint8_t>& nasm, const TAssembledLine& ours) {
       // Recognised by shape: ours is three bytes starting with 0x68, nasm's starts with 0x6A.
       return Named(instance, {"PUSH"}) && ours.Ok && ours.Bytes.size() == 3 && ours.Bytes[0] == 0x68 &&
              !nasm.empty() && nasm[0] == 0x6A;
     }},
};

// A line nasm took, with its bytes, for the text road.
struct TTextLine {
  TInstance Instance;
  // nasm's bytes, kept until the text road runs after both rounds of the mode.
  std::vector<uint8_t> Nasm;
};

struct TMismatch {
  // Mode of the failing instance; Nasm and Ours below are hex strings, or our error text when we
  // refused.
  int Bits;
  std::string Text;
  std::string Nasm;
  std::string Ours;
};

// Every template gets its operand instances in 16-, 32- and 64-bit mode;
// nasm assembles them all in one call per mode and each instance's bytes are
// held against ours twice: from the instruction record the statement parser
// would hand over, and from the line itself through the whole assembler.
TEST(EncoderDifferential, EveryTemplateAgainstNasm) {
  // One context for the whole test; EncodeAt resets its errors, warnings and fix-ups on every
  // call.
  TTestEncoderContext context;
  std::vector<TMismatch> mismatches;
  // Indexed by template number; index 0 is never set, as every loop starts at 1.
  std::vector<bool> generated(InstructionTemplateCount, false);
  std::vector<bool> compared(InstructionTemplateCount, false);
  int total = 0;
  int refusedByNasm = 0;
  int throughText = 0;
  // Keyed by the address of an entry in either exception table, hence the untyped key; a missing
  // key reads as 0.
  std::map<const void*, int> used;
  std::vector<std::string> refusals;
  for (int bits : {16, 32, 64}) {
    std::vector<TTextLine> textLines;
    std::vector<TInstance> instances;
    for (int t = 1; t < InstructionTemplateCount; ++t) {
      for (TInstance& instance : InstancesOf(context, t, bits)) {
        // Set when any mode produces at least one instance for the template.
        generated[size_t(t)] = true;
        instances.push_back(std::move(instance));
      }
    }
    // Instances nasm refuses with a stated memory size go once more without
    // it, as the operand parser gives a memory operand without a size.
    for (int round = 0; round < 2 && !instances.empty(); ++round) {
      std::vector<std::string> lines;
      for (const TInstance& instance : instances) lines.push_back(instance.Text);
      // One nasm run for the whole round; result k belongs to instance k.
      const std::vector<TAssembledLine> nasm = AssembleWithNasm(bits, lines);
      ASSERT_EQ(nasm.size(), instances.size());
      std::vector<TInstance> retry;
      for (size_t k = 0; k < instances.size(); ++k) {
        const TInstance& instance = instances[k];
        if (!nasm[k].Ok) {
          TInstance unsized;
          // A second try happens only in round 0, and only when WithoutMemorySizes yields a copy;
          // everything else is recorded as a refusal.
          if (round == 0 && WithoutMemorySizes(instance, unsized)) {
            retry.push_back(std::move(unsized));
          } else {
            refusals.push_back(std::to_string(bits) + "\t" + instance.Text + "\t" + nasm[k].Error);
            ++refusedByNasm;
          }
          continue;
        }
        // Counts each accepted instance once, whether it passed in round 0 or on retry.
        ++total;
        textLines.push_back({instance, nasm[k].Bytes});
        // Encoding at nasm's offset for the line makes "$"-relative and RIP-relative fields come
        // out as in nasm's image.
        const TEncodeResult ours = EncodeAt(context, instance.Instruction, bits, nasm[k].Offset);
        // Marks the template as reaching comparison even if its bytes then differ.
        compared[size_t(instance.Template)] = true;
        if (ours.Ok && ours.Bytes == nasm[k].Bytes) continue;
        const TException* exception = nullptr;
        // No break, so the last matching entry gets the credit.
        for (const TException& each : KnownExceptions) {
          if (each.Covers(instance)) exception = &each;
        }
        if (exception != nullptr) {
          ++used[exception];
          continue;
        }
        mismatches.push_back(
            {bits, instance.Text, HexBytes(nasm[k].Bytes), ours.Ok ? HexBytes(ours.Bytes) : ours.Error});
      }
      // The retry list becomes the next round's input; the loop bound stops after round 1 even if
      // it is not empty.
      instances = std::move(retry);
    }
    std::vector<std::string> own;
    for (const TTextLine& line : textLines) own.push_back(OwnSyntax(line.Instance));
    // One result per line, in order, so k indexes own, textLines and text alike.
    const std::vector<TAssembledLine> text = AssembleWithOurs(bits, own);
    throughText += int(text.size());
    for (size_t k = 0; k < text.size(); ++k) {
      const TInstance& instance = textLines[k].Instance;
      if (text[k].Ok && text[k].Bytes == textLines[k].Nasm) continue;
      const void* exception = nullptr;
      // Encoder exceptions are tried first and text exceptions after, so a matching text entry
      // takes the credit from an encoder entry.
      for (const TException& each : KnownExceptions) {
        if (each.Covers(instance)) exception = &each;
      }
      for (const TTextException& each : KnownTextExceptions) {
        if (each.Covers(instance, textLines[k].Nasm, text[k])) exception = &each;
      }
      if (exception != nullptr) {
        ++used[exception];
        continue;
      }
      mismatches.push_back({bits, "text road: " + own[k], HexBytes(textLines[k].Nasm),
                            text[k].Ok ? HexBytes(text[k].Bytes) : text[k].Error});
    }
  }
  int missing = 0;
  int notCompared = 0;
  for (int t = 1; t < InstructionTemplateCount; ++t) {
    missing += generated[size_t(t)] ? 0 : 1;
    notCompared += compared[size_t(t)] ? 0 : 1;
  }
  std::cout << total << " instances compared (" << throughText << " also through the text road), " << refusedByNasm << " refused by nasm, " << notCompared
            << " templates without a compared instance, " << missing << " without an instance\n";
  if (const char* report = std::getenv("JOVRA_ENCODER_REPORT")) {
    std::ofstream out(report);
    // Triage aid: what nasm refused and which templates no instance reached.
    for (const std::string& refusal : refusals) out << "refused by nasm\t" << refusal << "\n";
    for (int t = 1; t < InstructionTemplateCount; ++t) {
      if (!compared[size_t(t)]) out << "not compared\t" << t << "\t" << TInstructionTemplates[t].Name << "\n";
    }
    for (const TMismatch& m : mismatches) {
      out << "mismatch\t" << m.Bits << "\t" << m.Text << "\tnasm: " << m.Nasm << "\tours: " << m.Ours << "\n";
    }
  }
  // Only the first 40 mismatches become separate failures; the size check below still reports the
  // full count.
  for (size_t k = 0; k < mismatches.size() && k < 40; ++k) {
    const TMismatch& m = mismatches[k];
    ADD_FAILURE() << "bits " << m.Bits << ": " << m.Text << "\n  nasm: " << m.Nasm << "\n  ours: " << m.Ours;
  }
  EXPECT_EQ(mismatches.size(), 0u);
  // Indexing the map inserts 0 for an unused entry, so a stale exception fails here.
  for (const TException& each : KnownExceptions) EXPECT_GT(used[&each], 0) << "exception no longer needed: " << each.Reason;
  for (const TTextException& each : KnownTextExceptions) {
    EXPECT_GT(used[&each], 0) << "exception no longer needed: " << each.Reason;
  }
}

}  // namespace
