/*
 * Interns 4- and 8-byte constants as labelled pool entries. PoolValues and PoolSizes are parallel
 * vectors whose index names the label, and PoolLines gets an aligned dd or dq line for each new
 * entry.
 */
#include "compiler/constant_pool.h"

#include <cstdio>

void OstirEmitConstantPool(TOstirCompileContext& context, int32_t size, uint64_t value, std::string& label) {
  // A 4-byte value is kept as its sign extension, as it is compared.
  const int64_t stored = size == 4 ? static_cast<int32_t>(value) : static_cast<int64_t>(value);
  for (size_t i = 0; i < context.PoolValues.size(); ++i) {
    if (context.PoolSizes[i] == size && context.PoolValues[i] == stored) {
      label = context.SymbolPrefix + "CONSTANT$" + std::to_string(i);
      return;
    }
  }
  // A new entry takes the next index, so with two entries already pooled its label ends in
  // CONSTANT$2.
  label = context.SymbolPrefix + "CONSTANT$" + std::to_string(context.PoolValues.size());
  context.PoolValues.push_back(stored);
  context.PoolSizes.push_back(size);
  char hex[24];
  if (size == 4)
    std::snprintf(hex, sizeof hex, ": dd 0x%08X", static_cast<uint32_t>(stored));
  else
    std::snprintf(hex, sizeof hex, ": dq 0x%016llX", static_cast<unsigned long long>(stored));
  context.PoolLines.push_back(".align(" + std::to_string(size) + ")");
  context.PoolLines.push_back(label + hex);
}
