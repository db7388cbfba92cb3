/*
 * Exercises the code-object linker and its helpers. Objects are built with WriteTRICodeObject from
 * raw words, fix-ups and symbols, then passed to LinkCodeObject with a name resolver and a symbol
 * callback. The patched image is read back byte by byte from the returned instance. The resolver
 * answers 0 for names it cannot serve, and the linker then leaves the field as stored; the symbol
 * callback receives each exported label with its final guest address. Further tests cover the
 * compact rewrite that swaps names for numeric ids, symbol-name case folding, the host-import
 * resolver, the first-fit allocator that holds images, and random damage to valid objects.
 */
#include "engine/code_linker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/tri_code_object.h"
#include "engine/code_runtime.h"
#include "engine/code_runtime_symbols.h"
#include "engine/guest/arena.h"
#include "engine/native_code_memory.h"

namespace {

// Reads a T at a byte offset of the linked image through memcpy, so unaligned offsets such as 26
// or 28 and the aliasing rules are no concern.
template <typename T>
T Field(const TTRIInstance* instance, uint32_t position) {
  T value;
  std::memcpy(&value, instance->Code + position, sizeof(T));
  return value;
}

// Packs 32-bit words into bytes in host byte order, four bytes per word, so {0x10, 0x20} gives an
// 8-byte image.
std::vector<uint8_t> CodeOf(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> code(words.size() * 4);
  size_t i = 0;
  for (uint32_t word : words) std::memcpy(&code[4 * i++], &word, 4);
  return code;
}

// Resolves only "KNOWN" and "puts" to 0x1000 and gives 0 for any other name; because "puts"
// resolves, the import at field 20 shows imports stay untouched even when the resolver could serve
// them.
uint32_t KnownResolver(void*, const char* name) { return std::string(name) == "KNOWN" || std::string(name) == "puts" ? 0x1000 : 0; }

// Collects the (name, address) pairs the linker reports, in call order.
struct TSymbolLog {
  std::vector<std::pair<std::string, uint32_t>> Seen;
};

// Symbol callback; the context is the TSymbolLog handed to LinkCodeObject.
void LogSymbol(void* context, const char* name, uint32_t address) {
  static_cast<TSymbolLog*>(context)->Seen.emplace_back(name, address);
}

}  // namespace

TEST(CodeLinker, AppliesEachFixUpKindAndWidthAndReportsSymbols) {
  // Fields: 0 abs32 label, 4 rel32 label, 8 abs32 known, 12 rel32 known,
  // 16 unknown, 20 import, 24 abs16, 28 abs8, 32..39 abs64, 40 odd width.
  const auto code = CodeOf({0x10, 0x20, 5, 0xFFFFFFF0, 7, 9, 0x00010002, 0x000000FF, 3, 0, 11, 0});
  // Each entry is tag, width in bits, a 0/1 absolute-or-relative flag, position, library and name;
  // the closing tfNONE entry sits at position 0, yet field 0 still ends as base + 0x10, so it
  // patches nothing.
  const std::vector<TTRIFixUp> fixUps = {
      {tfRELOCATION, 32, 0, 0, {}, {}},  {tfRELOCATION, 32, 1, 4, {}, {}},   {tfEXTERNAL, 32, 0, 8, {}, "KNOWN"},
      {tfEXTERNAL, 32, 1, 12, {}, "KNOWN"}, {tfEXTERNAL, 32, 0, 16, {}, "nope"}, {tfIMPORT, 32, 0, 20, "libc.so.6", "puts"},
      {tfRELOCATION, 16, 0, 24, {}, {}},  {tfRELOCATION, 8, 0, 28, {}, {}},    {tfRELOCATION, 64, 0, 32, {}, {}},
      {tfRELOCATION, 12, 0, 40, {}, {}},  {tfNONE, 0, 0, 0, {}, {}},
  };
  // A 64-byte image with only 48 bytes stored, so the linker has to zero the last 16; SECOND lies
  // exactly at the image end and is still reported.
  const auto object = WriteTRICodeObject(64, code, fixUps, {{"FIRST", 4}, {"SECOND", 64}});
  TSymbolLog log;
  TTRIInstance* instance =
      LinkCodeObject(object.data(), int32_t(object.size()), &log, KnownResolver, LogSymbol);
  ASSERT_NE(instance, nullptr);
  // Every expected value below is written in terms of this base, which is 16-byte aligned.
  const uint32_t base = GuestAddress(instance->Code);
  ASSERT_NE(base, 0u);
  EXPECT_EQ(base % 16, 0u);
  EXPECT_EQ(instance->ImageSize, 64);
  EXPECT_EQ(instance->StoredSize, 48);
  EXPECT_EQ(Field<uint32_t>(instance, 0), base + 0x10);
  // A relative fix-up to a label in the same image cancels the base, so 0x20 is unchanged.
  EXPECT_EQ(Field<uint32_t>(instance, 4), 0x20u);
  // Absolute external: stored 5 plus the resolved 0x1000.
  EXPECT_EQ(Field<uint32_t>(instance, 8), 0x1005u);
  // Relative external: the stored 0xFFFFFFF0 (-16) and the target 0x1000 give 0x1000 - base - 16,
  // so this field depends on where the image lies.
  EXPECT_EQ(Field<uint32_t>(instance, 12), 0x1000u - base - 16);
  // The resolver gave 0 for "nope", so the field keeps its stored 7.
  EXPECT_EQ(Field<uint32_t>(instance, 16), 7u);
  EXPECT_EQ(Field<uint32_t>(instance, 20), 9u);  // library imports are never resolved
  // The 16-bit fix-up adds the base to the low half only and is cut to 16 bits; no carry reaches
  // the upper half, which stays 1.
  EXPECT_EQ(Field<uint16_t>(instance, 24), uint16_t(2 + base));
  EXPECT_EQ(Field<uint16_t>(instance, 26), 1u);
  // 8-bit fix-up: 0xFF plus the base, kept to one byte.
  EXPECT_EQ(Field<uint8_t>(instance, 28), uint8_t(0xFF + base));
  // The 64-bit fix-up reads and writes all eight bytes; the high word was 0.
  EXPECT_EQ(Field<uint64_t>(instance, 32), 3u + base);
  // A width of 12 bits patches nothing, so the field keeps 11.
  EXPECT_EQ(Field<uint32_t>(instance, 40), 11u);
  EXPECT_EQ(Field<uint32_t>(instance, 48), 0u);  // the tail is zeroed
  ASSERT_EQ(log.Seen.size(), 2u);
  EXPECT_EQ(log.Seen[0], std::make_pair(std::string("FIRST"), base + 4));
  EXPECT_EQ(log.Seen[1], std::make_pair(std::string("SECOND"), base + 64));
  // FreeTRIInstance reports true for a linked instance and false for null.
  EXPECT_TRUE(FreeTRIInstance(instance));
  EXPECT_FALSE(FreeTRIInstance(nullptr));

  // Each of these yields null: a changed first byte, a null buffer, a zero length, and an image
  // size one over MaxCodeImageSize.
  auto damaged = object;
  damaged[0] = 't';
  EXPECT_EQ(LinkCodeObject(damaged.data(), int32_t(damaged.size()), nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(LinkCodeObject(nullptr, 10, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(LinkCodeObject(object.data(), 0, nullptr, nullptr, nullptr), nullptr);
  auto huge = WriteTRICodeObject(MaxCodeImageSize + 1, code, {}, {});
  EXPECT_EQ(LinkCodeObject(huge.data(), int32_t(huge.size()), nullptr, nullptr, nullptr), nullptr);
}

// Compaction keeps the relocation, the import and the external whose name has an id, and renames
// that external to a one-character string holding the id. The external without an id and
// private_label are dropped, leaving three fix-ups and one symbol.
TEST(CodeLinker, CompactRewriteKeepsOnlyCodeSymbolsUnderTheirIds) {
  const auto code = CodeOf({0, 0, 0, 0});
  const std::vector<TTRIFixUp> fixUps = {
      {tfRELOCATION, 32, 0, 0, {}, {}},
      {tfEXTERNAL, 32, 1, 4, {}, "CODE$FUNCTION$HOSTRANDOM"},
      {tfEXTERNAL, 32, 1, 8, {}, "SomethingElse"},
      {tfIMPORT, 32, 0, 12, "lib", "fn"},
      {tfNONE, 0, 0, 0, {}, {}},
  };
  const auto object = WriteTRICodeObject(16, code, fixUps, {{"CODE$FUNCTION$PROCESS", 0}, {"private_label", 4}});
  const auto compact = WriteCompactCodeObject(object.data(), int32_t(object.size()), ResolveCodeSymbolId);
  TTRICodeObject parsed;
  ASSERT_TRUE(ReadTRICodeObject(compact.data(), compact.size(), parsed));
  EXPECT_EQ(parsed.Header.ImageSize, 16u);
  ASSERT_EQ(parsed.FixUps.size(), 3u);
  EXPECT_EQ(parsed.FixUps[0].Tag, tfRELOCATION);
  EXPECT_EQ(parsed.FixUps[1].Tag, tfEXTERNAL);
  EXPECT_EQ(parsed.FixUps[1].Name, std::string(1, char(199)));
  EXPECT_EQ(parsed.FixUps[1].Position, 4u);
  EXPECT_EQ(parsed.FixUps[2].Tag, tfIMPORT);
  EXPECT_EQ(parsed.FixUps[2].Library, "lib");
  ASSERT_EQ(parsed.Symbols.size(), 1u);
  EXPECT_EQ(parsed.Symbols[0].Name, std::string(1, char(139)));
  // One-character names resolve to the same ids.
  EXPECT_EQ(ResolveCodeSymbolId(std::string(parsed.Symbols[0].Name).c_str()), 139);
  // A length of 20 bytes cuts the object short, and the failed rewrite returns an empty vector.
  EXPECT_TRUE(WriteCompactCodeObject(object.data(), 20, ResolveCodeSymbolId).empty());
}

// ResolveCodeSymbolId ignores ASCII letter case but needs the exact length, and a one-character
// name equal to an assigned id resolves to that id.
TEST(CodeLinker, SymbolIdsFoldOnlyAsciiLetters) {
  EXPECT_EQ(ResolveCodeSymbolId("code$function$initialize"), 129);
  EXPECT_EQ(ResolveCodeSymbolId("CODE$FUNCTION$HOSTGETCURRENTMASTERCHANNELDATA"), 210);
  EXPECT_EQ(ResolveCodeSymbolId("\x81"), 129);
  EXPECT_EQ(ResolveCodeSymbolId("CODE$FUNCTION$INITIALIZ"), 0);
  EXPECT_EQ(ResolveCodeSymbolId("CODE$FUNCTION$INITIALIZEX"), 0);
  EXPECT_EQ(ResolveCodeSymbolId("\x8D"), 0);  // 141 is not assigned
  // '_' and 0x7F differ only in bit 5, just as 'A' and 'a' do, so this shows that folding applies
  // to letters and not to every pair that differs in that bit.
  EXPECT_FALSE(SameSymbolName("A_", "a\x7f"));
  TJovraTrackerCodeData codeData{};
  // ResolveHostImport needs code data and answers only for host functions; the PROCESS entry point
  // and the INSTANCEDATASIZE symbol give 0.
  EXPECT_EQ(ResolveHostImport(nullptr, "CODE$FUNCTION$HOSTRANDOM"), 0u);
  EXPECT_NE(ResolveHostImport(&codeData, "CODE$FUNCTION$HOSTRANDOM"), 0u);
  EXPECT_EQ(ResolveHostImport(&codeData, "CODE$FUNCTION$PROCESS"), 0u);
  EXPECT_EQ(ResolveHostImport(&codeData, "CODE$INSTANCEDATASIZE"), 0u);
}

// Each allocation has a 16-byte header before a payload rounded up to 16, so two 1-byte
// allocations lie 32 bytes apart in the first 4096-byte block.
TEST(NativeCodeMemory, FirstFitInsidePageBlocksOfTheArena) {
  TNativeCodeMemoryManager manager;
  EXPECT_EQ(manager.AllocateMemory(0), nullptr);
  auto* a = static_cast<uint8_t*>(manager.AllocateMemory(1));
  auto* b = static_cast<uint8_t*>(manager.AllocateMemory(1));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(GuestContains(a, 1));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(b - a, 32);
  EXPECT_EQ(manager.BlockCount, 1u);
  EXPECT_EQ(manager.First->Size, 4096u);
  // 4070 bytes do not fit in what is left of the first block, so an 8192-byte second block is
  // added; freeing its only allocation releases that block again.
  auto* big = manager.AllocateMemory(4070);
  EXPECT_EQ(manager.BlockCount, 2u);
  EXPECT_EQ(manager.Last->Size, 8192u);
  manager.FreeMemory(big);
  EXPECT_EQ(manager.BlockCount, 1u);
  // A host address, a pointer into the middle of an allocation and a second free of a are all
  // ignored, leaving only b counted.
  int host = 0;
  manager.FreeMemory(&host);
  manager.FreeMemory(a + 16);
  manager.FreeMemory(a);
  manager.FreeMemory(a);
  EXPECT_EQ(manager.First->AllocationCount, 1u);
  // A header overwritten by guest code is neither followed nor freed.
  std::memset(b - 16, 0x41, 16);
  manager.FreeMemory(b);
  EXPECT_EQ(manager.First->AllocationCount, 1u);
  // The new allocation must overlap neither b's 16-byte header nor its 16-byte payload, since the
  // damaged header kept b allocated.
  auto* c = static_cast<uint8_t*>(manager.AllocateMemory(100));
  EXPECT_NE(c, nullptr);
  EXPECT_TRUE(c + 100 <= b - 16 || c >= b + 16);
  // AlignUp rounds 17 up to 32, the next multiple of 16; NextPowerOfTwo32 rounds 1000 up to 1024.
  EXPECT_EQ(AlignUp(17, 16), 32u);
  EXPECT_EQ(NextPowerOfTwo32(1000), 1024u);
}

// Objects from song files are untrusted: random damage to valid objects must
// never make the linker read or write outside what it owns (the test also
// runs under the address sanitizer).
TEST(CodeLinker, MutatedObjectsNeverBreakTheLinker) {
  const auto code = CodeOf({0x10, 0x20, 5, 0xFFFFFFF0, 7, 9, 3, 0});
  const std::vector<TTRIFixUp> fixUps = {
      {tfRELOCATION, 32, 0, 0, {}, {}},
      {tfEXTERNAL, 32, 1, 4, {}, "CODE$FUNCTION$HOSTRANDOM"},
      {tfIMPORT, 32, 0, 8, "lib", "fn"},
      {tfRELOCATION, 64, 0, 16, {}, {}},
      {tfEXTERNAL, 16, 0, 24, {}, "x"},
  };
  // The starting point of every mutation: relocations of 32 and 64 bits, a host external, an
  // import, a 16-bit external with an unknown name, and two entry symbols.
  const auto valid = WriteTRICodeObject(48, code, fixUps,
                                        {{"CODE$FUNCTION$PROCESS", 0}, {"CODE$INSTANCEDATASIZE", 44}});
  // A fixed seed keeps the 6000 rounds reproducible.
  std::mt19937 random(1234);
  TJovraTrackerCodeData codeData{};
  int linked = 0;
  for (int round = 0; round < 6000; ++round) {
    auto bytes = valid;
    // Each round applies one to four edits to a fresh copy: overwrite a byte, flip one bit,
    // truncate at the chosen offset, or force a byte to 0xFF or 0x00.
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0:
          bytes[at] = uint8_t(random());
          break;
        case 1:
          bytes[at] ^= uint8_t(1u << (random() % 8));
          break;
        case 2:
          bytes.resize(at);
          break;
        default:
          bytes[at] = uint8_t(random() % 2 == 0 ? 0xFF : 0x00);
          break;
      }
      // Truncating at offset 0 empties the buffer, after which no offset can be drawn (the modulo
      // would be by zero), so editing stops and the empty buffer is linked.
      if (bytes.empty()) break;
    }
    // Code data is reset each round so entry points bound by the previous link cannot carry into
    // the next.
    codeData = TJovraTrackerCodeData{};
    codeData.HasInstances = 1;
    TTRIInstance* instance = LinkCodeObject(bytes.data(), int32_t(bytes.size()), &codeData, ResolveHostImport,
                                            BindInstrumentEntryPoints);
    if (instance != nullptr) {
      ++linked;
      // For every accepted object, the stored part never exceeds the image.
      EXPECT_LE(instance->StoredSize, instance->ImageSize);
      FreeTRIInstance(instance);
    }
    // The compact rewrite also sees every damaged object; its result is ignored, since only the
    // absence of bad reads and writes matters.
    WriteCompactCodeObject(bytes.data(), int32_t(bytes.size()), ResolveCodeSymbolId);
  }
  // At least 100 rounds must link, so damaged but accepted objects are exercised, not only
  // rejected ones.
  EXPECT_GT(linked, 100);
}
