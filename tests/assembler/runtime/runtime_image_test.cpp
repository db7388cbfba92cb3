#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "assembler/assembler.h"
#include "assembler/passes.h"

namespace {

using ::testing::HasSubstr;

// Assembles `source` for the run-time target into the assembler's memory.
bool AssembleIntoMemory(TAssembler& assembler, const std::string& source) {
  assembler.ParseString(source);
  if (assembler.HasError) return false;
  TPassDriver driver(assembler);
  return driver.RunPasses();
}

template <typename TFunction>
TFunction EntryOf(const TAssembler& assembler) {
  return reinterpret_cast<TFunction>(static_cast<uintptr_t>(assembler.RuntimeEntry));
}

uint32_t Slot(const TAssembler& assembler, int index) {
  uint32_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(static_cast<uintptr_t>(assembler.RuntimeImage) + 4 * index), 4);
  return value;
}

TEST(RuntimeImage, CodeRunsFromMemoryAt32BitAddress) {
  TAssembler assembler;
  ASSERT_TRUE(AssembleIntoMemory(assembler, ".bits(64)\nmov eax, 42\nret\n")) << assembler.ErrorText;
  ASSERT_NE(assembler.RuntimeEntry, 0u);
  EXPECT_EQ(assembler.RuntimeEntry, assembler.RuntimeImage);
  EXPECT_LT(assembler.RuntimeImage, 0x80000000u);
  EXPECT_GE(assembler.RuntimeImageSize, assembler.CodeStream.size());
  EXPECT_EQ(EntryOf<int (*)()>(assembler)(), 42);
}

// Labels take absolute addresses in the memory: a 32-bit absolute operand,
// a RIP-relative one, a relative call, a data word and the lookup of a
// label's address all agree.
TEST(RuntimeImage, LabelsHoldTheirAddressesInMemory) {
  TAssembler assembler;
  const char* source =
      ".bits(64)\n"
      ".entrypoint\n"
      "  call Twice\n"
      "  mov ecx, Value\n"
      "  lea rdx, [rel Value]\n"
      "  cmp rcx, rdx\n"
      "  jne Wrong\n"
      "  mov edx, [Pointer]\n"
      "  cmp rcx, rdx\n"
      "  jne Wrong\n"
      "  add eax, [rcx]\n"
      "  ret\n"
      "Wrong:\n"
      "  mov eax, -1\n"
      "  ret\n"
      "Twice:\n"
      "  lea eax, [rdi + rdi]\n"
      "  ret\n"
      "Value: dd 1000\n"
      "Pointer: dd Value\n";
  ASSERT_TRUE(AssembleIntoMemory(assembler, source)) << assembler.ErrorText;
  EXPECT_EQ(EntryOf<int (*)(int)>(assembler)(21), 1042);
  const uint32_t value = assembler.GetSymbolValue("VALUE");
  ASSERT_NE(value, 0u);
  EXPECT_EQ(value, assembler.RuntimeImage + assembler.CodeStream.size() - 8);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(value)), 1000);
}

TEST(RuntimeImage, EntryPointAndUninitialisedTail) {
  TAssembler assembler;
  // The bytes after END are not stored but lie in the memory, zeroed.
  const char* source =
      ".bits(64)\n"
      "  db 0xCC, 0xCC\n"
      ".entrypoint\n"
      "  mov eax, [Buffer + 4092]\n"
      "  mov dword [Buffer], 7\n"
      "  add eax, [Buffer]\n"
      "  ret\n"
      ".end\n"
      "Buffer: resb 4096\n";
  ASSERT_TRUE(AssembleIntoMemory(assembler, source)) << assembler.ErrorText;
  EXPECT_EQ(assembler.RuntimeEntry, assembler.RuntimeImage + 2);
  EXPECT_GE(assembler.RuntimeImageSize, static_cast<uint32_t>(assembler.ImageSize));
  EXPECT_EQ(EntryOf<int (*)()>(assembler)(), 7);
}

// The slots are 4 bytes wide, so 64-bit code gets only the low half of a
// function's address from them: it loads the slot zero-extended and takes
// the high half from the caller. The call then reaches the C library.
TEST(RuntimeImage, ImportSlotsHoldTheFunctionsOfTheLibrary) {
  TAssembler assembler;
  const char* source =
      ".library(\"libc.so.6\") { AbsoluteValue = \"labs\" }\n"
      ".library(\"libm.so.6\") { Cosine = \"cos\" }\n"
      ".bits(64)\n"
      "  mov eax, [AbsoluteValue]\n"
      "  shl rdi, 32\n"
      "  or rax, rdi\n"
      "  mov rdi, rsi\n"
      "  jmp rax\n"
      "SlotOfCosine: dd Cosine\n";
  ASSERT_TRUE(AssembleIntoMemory(assembler, source)) << assembler.ErrorText;
  void* libc = dlopen("libc.so.6", RTLD_LAZY);
  void* libm = dlopen("libm.so.6", RTLD_LAZY);
  ASSERT_NE(libc, nullptr);
  ASSERT_NE(libm, nullptr);
  const auto labs = reinterpret_cast<uintptr_t>(dlsym(libc, "labs"));
  const auto cosine = reinterpret_cast<uintptr_t>(dlsym(libm, "cos"));
  EXPECT_EQ(Slot(assembler, 0), static_cast<uint32_t>(labs));
  EXPECT_EQ(Slot(assembler, 1), static_cast<uint32_t>(cosine));
  EXPECT_EQ(assembler.RuntimeEntry, assembler.RuntimeImage + 8);
  // An import symbol is the absolute address of its slot.
  uint32_t slotOfCosine = 0;
  std::memcpy(&slotOfCosine, assembler.CodeStream.data() + assembler.CodeStream.size() - 4, 4);
  EXPECT_EQ(slotOfCosine, assembler.RuntimeImage + 4);
  const auto call = EntryOf<long (*)(uintptr_t, long)>(assembler);
  EXPECT_EQ(call(labs >> 32, -12345), 12345);
  dlclose(libm);
  dlclose(libc);
}

// A library that does not open, and one without a name (which the loader
// would take for the program itself), leave their slots 0; the job still
// assembles.
TEST(RuntimeImage, UnresolvedImportsLeaveTheirSlotsZero) {
  TAssembler assembler;
  const char* source =
      ".library(\"libjovra-missing.so.9\") { Missing = \"labs\" }\n"
      ".library(\"\") { Unnamed = \"abs\" }\n"
      ".library(\"libc.so.6\") { Absent = \"jovra_no_such_function\" }\n"
      ".bits(64)\n"
      "  mov eax, 1\n"
      "  ret\n";
  ASSERT_TRUE(AssembleIntoMemory(assembler, source)) << assembler.ErrorText;
  EXPECT_EQ(Slot(assembler, 0), 0u);
  EXPECT_EQ(Slot(assembler, 1), 0u);
  EXPECT_EQ(Slot(assembler, 2), 0u);
  EXPECT_EQ(EntryOf<int (*)()>(assembler)(), 1);
}

// An image whose layout keeps growing outgrows, in the write pass, the
// memory that the last presizing pass sized.
TEST(RuntimeImage, ImageThatOutgrowsItsMemoryIsRefused) {
  TAssembler assembler;
  const char* source =
      ".bits(64)\n"
      "Start:\n"
      "  times (Finish - Start) + 4096 db 0\n"
      "Finish:\n";
  EXPECT_FALSE(AssembleIntoMemory(assembler, source));
  EXPECT_THAT(assembler.ErrorText,
              HasSubstr("Runtime code image size is smaller than the temporary code image size. Increase the count "
                        "of passes, please!"));
  EXPECT_EQ(assembler.RuntimeEntry, 0u);
}

TEST(RuntimeImage, ErrorsLeaveNoEntry) {
  TAssembler assembler;
  EXPECT_FALSE(AssembleIntoMemory(assembler, ".bits(64)\n  mov eax, Unknown\n  ret\n"));
  EXPECT_EQ(assembler.RuntimeEntry, 0u);
}

TEST(RuntimeImage, WriteHasNothingToWrite) {
  TAssembler assembler;
  assembler.ParseString(".bits(64)\nmov eax, 42\nret\n");
  ASSERT_FALSE(assembler.HasError);
  std::vector<uint8_t> stream = {1, 2, 3};
  EXPECT_FALSE(WriteAssembly(assembler, stream));
  EXPECT_EQ(stream, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(assembler.ErrorText, "");
}

// Assembling again reuses or replaces the memory; the new image runs.
TEST(RuntimeImage, AssemblingAgainReplacesTheImage) {
  TAssembler assembler;
  ASSERT_TRUE(AssembleIntoMemory(assembler, ".bits(64)\nmov eax, 1\nret\n"));
  assembler.Clear();
  EXPECT_EQ(assembler.RuntimeImage, 0u);
  ASSERT_TRUE(AssembleIntoMemory(assembler, ".bits(64)\nmov eax, 2\nret\ntimes 10000 db 0\n")) << assembler.ErrorText;
  EXPECT_EQ(EntryOf<int (*)()>(assembler)(), 2);
}

TEST(RuntimeImageMemory, MapsWholePagesReachableBy32Bits) {
  TRuntimeImageMemory memory;
  std::string error;
  ASSERT_TRUE(memory.Map(0, error)) << error;
  EXPECT_GT(memory.Size(), 0u);
  ASSERT_TRUE(memory.Map(5000, error)) << error;
  EXPECT_EQ(memory.Size() % 4096, 0u);
  EXPECT_GE(memory.Size(), 5000u);
  EXPECT_LT(reinterpret_cast<uintptr_t>(memory.Address()) + memory.Size(), uintptr_t{0x80000000});
  memory.Address()[4999] = 0xC3;
  memory.Release();
  EXPECT_EQ(memory.Address(), nullptr);
  EXPECT_EQ(memory.Size(), 0u);
}

}  // namespace
