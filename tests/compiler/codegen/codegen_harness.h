// Test harness of the code generator: compiles Ostir source, assembles the
// output with nasm (an independent assembler) into a flat image, and calls
// its functions on an emulated x86-32 processor with an instruction budget,
// so a wrong jump fails a test instead of hanging it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct uc_struct;

struct TRunResult {
  bool Ok = false;       // returned to the caller
  bool Fault = false;    // a processor exception ended the call
  bool Budget = false;   // ran out of instructions
  uint32_t Eax = 0;
  double St0 = 0;        // the top of the x87 stack when one is in use
  int X87Depth = 0;      // registers in use after the call
};

class TCodeRunner {
 public:
  static constexpr uint32_t kImageBase = 0x00100000;
  static constexpr uint32_t kInstanceBase = 0x00800000;

  TCodeRunner();
  ~TCodeRunner();
  TCodeRunner(const TCodeRunner&) = delete;
  TCodeRunner& operator=(const TCodeRunner&) = delete;

  // Compiles and loads; false with Error set on any failure.
  bool Load(const std::string& source);
  const std::string& Error() const { return error_; }
  const std::string& Assembly() const { return assembly_; }

  uint32_t Symbol(const std::string& name) const;
  uint32_t Function(const std::string& name) const { return Symbol("CODE$FUNCTION$" + name); }
  uint32_t Global(const std::string& name) const { return Symbol("CODE$GLOBALVARS$" + name); }

  TRunResult Call(const std::string& function, const std::vector<uint32_t>& arguments = {},
                  uint64_t budget = 1000000);

  void Write(uint32_t address, const void* data, size_t size);
  void Read(uint32_t address, void* data, size_t size) const;
  template <typename T>
  void Set(uint32_t address, T value) { Write(address, &value, sizeof value); }
  template <typename T>
  T Get(uint32_t address) const {
    T value{};
    Read(address, &value, sizeof value);
    return value;
  }

 private:
  uc_struct* engine_ = nullptr;
  std::map<std::string, uint32_t> symbols_;
  std::string error_;
  std::string assembly_;
};
