/*
 * Compiles with the same OstirCompile call NasmElfObject makes, then assembles in memory for
 * TRI32. Failure returns empty with a message.
 */
#include "tests/engine/code_road/ostir_object.h"

#include "assembler/assembler.h"
#include "assembler/passes.h"
#include "compiler/ostir_compile.h"

std::vector<uint8_t> OstirObject(const std::string& source, std::string& error) {
  std::string assembly;
  if (!OstirCompile(source, -1, error, assembly, 0, false, nullptr, nullptr, nullptr, nullptr, "")) return {};
  TAssembler assembler;
  assembler.Target = ttTRI32;
  assembler.ParseString(assembly);
  std::vector<uint8_t> object;
  if (assembler.HasError || !WriteAssembly(assembler, object)) {
    error = assembler.ErrorText.empty() ? "Assembly failed" : assembler.ErrorText;
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    return {};
  }
  return object;
}
