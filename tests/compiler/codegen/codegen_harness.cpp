/*
 * Compiles a source unit, assembles it with nasm and runs its functions on an emulated 32-bit x86
 * machine so that code-generation tests can check the results. The constructor maps four regions
 * into the engine: image, instance data, stack and a page holding the return address. Load must
 * succeed before Call: it fills the image and instance memory and builds the symbol table that
 * Symbol reads. Call pushes the arguments and a return address, runs until control reaches that
 * address or the instruction budget runs out, and reports EAX and the top of the x87 stack.
 */
#include "tests/compiler/codegen/codegen_harness.h"

#include <unicorn/unicorn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "compiler/ostir_compile.h"
#include "tests/compiler/codegen/nasm_dialect.h"

namespace {

// Sizes and addresses of the mapped regions; the assembled image must fit in kImageSize.
constexpr uint32_t kImageSize = 1 << 20;
constexpr uint32_t kInstanceSize = 64 << 10;
constexpr uint32_t kStackBase = 0x00c00000;
constexpr uint32_t kStackSize = 1 << 20;
// The Call frame returns here, and reaching this address is what ends a run normally.
constexpr uint32_t kReturnAddress = 0x00f00000;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string RunCommand(const std::string& command) {
  std::string output;
  // Redirecting stderr captures nasm's error messages in the output. If popen fails, the result is
  // simply empty.
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace

TCodeRunner::TCodeRunner() {
  // If the engine cannot open, engine_ stays null; Load then reports "no emulator", and Call, Read
  // and Write do nothing.
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &engine_) != UC_ERR_OK) {
    engine_ = nullptr;
    return;
  }
  uc_mem_map(engine_, kImageBase, kImageSize, UC_PROT_ALL);
  uc_mem_map(engine_, kInstanceBase, kInstanceSize, UC_PROT_READ | UC_PROT_WRITE);
  uc_mem_map(engine_, kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE);
  // The return-address page is mapped so the final return lands on valid memory.
  uc_mem_map(engine_, kReturnAddress, 4096, UC_PROT_ALL);
}

TCodeRunner::~TCodeRunner() {
  if (engine_) uc_close(engine_);
}

bool TCodeRunner::Load(const std::string& source) {
  std::string compileError;
  // The compiler's error text becomes error_, so a failed Load can be explained.
  if (!OstirCompile(source, -1, compileError, assembly_, 0, false, nullptr, nullptr, nullptr, nullptr, "")) {
    error_ = compileError;
    return false;
  }
  if (!engine_) {
    error_ = "no emulator";
    return false;
  }
  char directory[] = "/tmp/jovra_codegen_XXXXXX";
  if (!mkdtemp(directory)) {
    error_ = "no temporary folder";
    return false;
  }
  const std::string base = directory;
  {
    std::ofstream file(base + "/unit.asm");
    // The org line places the flat binary at kImageBase, and the map directive makes nasm write
    // symbol addresses for the table below.
    file << "bits 32\norg " << kImageBase << "\n[map symbols " << base << "/unit.map]\n" << NasmText(assembly_);
  }
  const std::string messages =
      RunCommand("nasm -f bin -o " + base + "/unit.bin " + base + "/unit.asm -w-zeroing -w-other");
  const std::string image = ReadFile(base + "/unit.bin");
  const std::string map = ReadFile(base + "/unit.map");
  // The folder is removed before the size check, so no temporary files remain on failure either.
  RunCommand("rm -rf " + base);
  // An empty image means nasm failed, and an image over 1 MiB would overflow the mapped region;
  // both report nasm's messages.
  if (image.empty() || image.size() > kImageSize) {
    error_ = "nasm: " + messages;
    return false;
  }
  // The whole image region is cleared first, so nothing from an earlier Load survives past the new
  // image's end.
  std::vector<uint8_t> zeros(kImageSize, 0);
  uc_mem_write(engine_, kImageBase, zeros.data(), zeros.size());
  uc_mem_write(engine_, kImageBase, image.data(), image.size());
  std::vector<uint8_t> instance(kInstanceSize, 0);
  uc_mem_write(engine_, kInstanceBase, instance.data(), instance.size());
  symbols_.clear();
  std::istringstream lines(map);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string real, virt, name, extra;
    // Only lines of exactly three fields become symbols; header and section lines have other
    // shapes.
    if (!(fields >> real >> virt >> name) || (fields >> extra)) continue;
    // The first field must be all hex digits, which drops lines that happen to have three words.
    // The second field is taken as the virtual address.
    if (real.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) continue;
    symbols_[name] = static_cast<uint32_t>(std::stoul(virt, nullptr, 16));
  }
  return true;
}

uint32_t TCodeRunner::Symbol(const std::string& name) const {
  const auto it = symbols_.find(name);
  // An unknown name gives address 0, which Call treats as no entry.
  return it == symbols_.end() ? 0 : it->second;
}

TRunResult TCodeRunner::Call(const std::string& function, const std::vector<uint32_t>& arguments, uint64_t budget) {
  TRunResult result;
  const uint32_t entry = Function(function);
  if (!entry || !engine_) return result;
  uint32_t esp = kStackBase + kStackSize - 64;
  // Arguments are pushed last first, so the first argument ends up just above the return address.
  // For {1, 2}, 1 lands at esp+4 and 2 at esp+8.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
    esp -= 4;
    Write(esp, &*it, 4);
  }
  esp -= 4;
  Write(esp, &kReturnAddress, 4);
  // The generated code takes its instance data from ESI; EBP and EDI start at zero so each run
  // begins the same way.
  uint32_t esi = kInstanceBase;
  uint32_t zero = 0;
  uc_reg_write(engine_, UC_X86_REG_ESP, &esp);
  uc_reg_write(engine_, UC_X86_REG_ESI, &esi);
  uc_reg_write(engine_, UC_X86_REG_EBP, &zero);
  uc_reg_write(engine_, UC_X86_REG_EDI, &zero);
  // The engine's start state: empty x87 stack, 53-bit precision.
  uint16_t control = 0x027F, status = 0, tags = 0xFFFF;
  uc_reg_write(engine_, UC_X86_REG_FPCW, &control);
  uc_reg_write(engine_, UC_X86_REG_FPSW, &status);
  uc_reg_write(engine_, UC_X86_REG_FPTAG, &tags);
  // The last argument caps the number of instructions executed, and the run also stops when it
  // reaches kReturnAddress.
  const uc_err error = uc_emu_start(engine_, entry, kReturnAddress, 0, budget);
  uint32_t eip = 0;
  uc_reg_read(engine_, UC_X86_REG_EIP, &eip);
  if (error != UC_ERR_OK) {
    result.Fault = true;
    return result;
  }
  // A clean stop anywhere other than the return address means the instruction budget ran out.
  if (eip != kReturnAddress) {
    result.Budget = true;
    return result;
  }
  result.Ok = true;
  uc_reg_read(engine_, UC_X86_REG_EAX, &result.Eax);
  uc_reg_read(engine_, UC_X86_REG_FPSW, &status);
  // The x87 stack top sits in bits 11 to 13 of the status word. A top of 7 means one value is
  // pushed, and a top of 0 gives depth 0.
  result.X87Depth = (8 - ((status >> 11) & 7)) & 7;
  if (result.X87Depth > 0) {
    uint8_t top[16] = {};
    uc_reg_read(engine_, UC_X86_REG_ST0, top);
    uint64_t mantissa = 0;
    std::memcpy(&mantissa, top, 8);
    const uint16_t signExponent = static_cast<uint16_t>(top[8] | (top[9] << 8));
    const int exponent = signExponent & 0x7FFF;
    // The 80-bit register holds a 64-bit mantissa with an explicit integer bit and a 15-bit
    // exponent biased by 16383, so the value is mantissa × 2^(exponent − 16383 − 63).
    long double value = std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
    if (exponent == 0x7FFF)
      value = (mantissa << 1) ? std::numeric_limits<long double>::quiet_NaN() : std::numeric_limits<long double>::infinity();
    result.St0 = static_cast<double>((signExponent & 0x8000) ? -value : value);
  }
  return result;
}

void TCodeRunner::Write(uint32_t address, const void* data, size_t size) {
  if (engine_) uc_mem_write(engine_, address, data, size);
}

void TCodeRunner::Read(uint32_t address, void* data, size_t size) const {
  if (engine_) uc_mem_read(engine_, address, data, size);
}

