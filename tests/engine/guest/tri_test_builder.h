#pragma once

// Builds TRI code objects for tests: the code comes from nasm ("-f bin",
// 32-bit, origin 0), the fix-up and symbol tables are written by hand and
// refer to nasm labels by name. Macros in the prelude place labels on the
// fields that need fix-ups:
//   EXTCALL f        call rel32 to an external; the field is labelled f and
//                    holds the addend -(position + 4)
//   ABSREF f, x      a 32-bit field labelled f holding the offset of label x

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/tri_code_object.h"

struct TTestFixUp {
  uint8_t Tag;
  uint8_t Width;
  uint8_t Relative;
  std::string Label;  // nasm label of the field
  std::string Name;  // external or import name
  std::string Library;  // import library
};

struct TTestSymbol {
  std::string Name;  // public name written to the object
  std::string Label;  // nasm label it stands for
};

struct TTestAssembly {
  std::vector<uint8_t> Code;
  std::map<std::string, uint32_t> Labels;
};

// Throws std::runtime_error when nasm fails.
TTestAssembly AssembleWithNasm(const std::string& source);

// The object for `source` with the given tables; `tail` bytes of zeroed
// image follow the stored code.
std::vector<uint8_t> BuildTestObject(const std::string& source, const std::vector<TTestFixUp>& fixUps,
                                     const std::vector<TTestSymbol>& symbols, uint32_t tail = 0,
                                     std::map<std::string, uint32_t>* labels = nullptr);
