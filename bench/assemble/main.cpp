// Assembles a large generated source with this assembler and with nasm in
// the same run and prints both times and their ratio.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assembler.h"
#include "assembler/passes.h"

namespace {

// Functions of compiler-like code: frame set-up, arithmetic on registers
// and memory, forward and backward branches, calls, and a data table.
std::string GenerateSource(int lines) {
  // A fixed seed makes every run generate the same source, so times from different runs stay
  // comparable.
  std::mt19937 random(12345);
  const char* registers[] = {"eax", "ebx", "ecx", "edx", "esi", "edi"};
  const char* operations[] = {"add", "sub", "and", "or", "xor", "cmp", "mov"};
  const char* conditions[] = {"je", "jne", "jl", "jg", "jbe", "jae"};
  std::string source;
  // Each call appends all parts to the one captured source string and ends the line, e.g. {name,
  // ":"} with name "F3" gives "F3:".
  const auto line = [&source](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) source.append(part);
    source.push_back('\n');
  };
  // written only approximates the emitted lines, and the loop checks it only between whole
  // functions, so the source can run somewhat past the requested count.
  int written = 0, function = 0;
  while (written < lines) {
    std::string name = "F";
    name += std::to_string(function);
    line({name, ":"});
    line({"  push ebp"});
    line({"  mov ebp, esp"});
    line({"  sub esp, 32"});
    written += 3;
    // Each of the eight blocks gets a label built from the function name, e.g. F3B0 to F3B7, so
    // the branches below can aim at any block of the same function.
    for (int block = 0; block < 8; ++block) {
      line({name, "B", std::to_string(block), ":"});
      for (int i = 0; i < 10; ++i) {
        const char* a = registers[random() % 6];
        const char* b = registers[random() % 6];
        // 4 * (1..8) gives offsets 4 to 32, all within the 32 bytes reserved by sub esp, 32.
        const std::string offset = std::to_string(4 * (1 + random() % 8));
        switch (random() % 6) {
          case 0: line({"  ", operations[random() % 7], " ", a, ", ", b}); break;
          case 1: line({"  mov ", a, ", [ebp - ", offset, "]"}); break;
          case 2: line({"  mov [ebp - ", offset, "], ", a}); break;
          // Only the first six operations are drawn here, so mov never takes an immediate in this
          // case.
          case 3: line({"  ", operations[random() % 6], " ", a, ", ", std::to_string(random() % 100000)}); break;
          case 4: line({"  lea ", a, ", [", b, " + ", a, "*4 + 16]"}); break;
          // 4 * (0..15) gives byte offsets 0 to 60, inside the sixteen doublewords of Data.
          default: line({"  mov ", a, ", [Data + ", std::to_string(4 * (random() % 16)), "]"}); break;
        }
      }
      // The target is any of the eight blocks, so jumps go backward, forward or to the current
      // block.
      line({"  ", conditions[random() % 6], " ", name, "B", std::to_string(random() % 8)});
      // Only earlier functions are called, F0 to F(function-1), so F0 makes no calls.
      if (function > 0 && random() % 2 == 0) {
        line({"  call F", std::to_string(random() % function)});
        ++written;
      }
      written += 12;
    }
    line({"  mov esp, ebp"});
    line({"  pop ebp"});
    line({"  ret"});
    written += 3;
    ++function;
  }
  // Data comes after all the code, so every reference to it is a forward reference.
  line({"Data: times 16 dd 0"});
  return source;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const int lines = 120000;
  const std::string source = GenerateSource(lines);
  // The process id keeps concurrent runs from sharing the scratch files.
  std::string base = "/tmp/bench_assemble_";
  base += std::to_string(getpid());
  // The temporary stream is flushed and closed at the end of this statement, before nasm reads the
  // file.
  std::ofstream(base + ".asm") << source;

  // The timed span covers parsing and object writing, not the generation of the source.
  auto start = std::chrono::steady_clock::now();
  TAssembler assembler;
  assembler.Target = ttTRI32;
  assembler.ParseString(source);
  std::vector<uint8_t> object;
  // WriteAssembly runs only when parsing reported no error.
  const bool ok = !assembler.HasError && WriteAssembly(assembler, object);
  const double ours = Seconds(start);
  if (!ok) {
    std::fprintf(stderr, "assembly failed: %s\n", assembler.ErrorText.c_str());
    return 1;
  }

  start = std::chrono::steady_clock::now();
  std::string command = "nasm -f elf32 -o ";
  command += base;
  command += ".o ";
  command += base;
  command += ".asm";
  // nasm's time includes starting the shell and the process.
  const int status = std::system(command.c_str());
  const double nasm = Seconds(start);
  // Both scratch files are removed before the status check, so a failed nasm run leaves none
  // behind.
  std::remove((base + ".asm").c_str());
  std::remove((base + ".o").c_str());
  if (status != 0) {
    std::fprintf(stderr, "nasm failed\n");
    return 1;
  }
  std::printf("source_lines: %d lines\n", lines);
  std::printf("object_bytes: %zu bytes\n", object.size());
  std::printf("assemble_time: %.3f s\n", ours);
  std::printf("nasm_time: %.3f s\n", nasm);
  // A ratio above 1 means this assembler took longer than nasm.
  std::printf("time_ratio_to_nasm: %.3f\n", ours / nasm);
  return 0;
}
