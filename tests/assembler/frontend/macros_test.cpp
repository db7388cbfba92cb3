/*
 * Tests the assembler front end: macro expansion, fresh local labels, parse-time control blocks,
 * script and item blocks, and file inclusion. Most cases parse a source string into a fresh
 * TAssembler, expect an empty error text, and compare the emitted data bytes as hex or as raw
 * characters. The other cases inspect the top-level items or the user symbol tree after parsing.
 * Every check builds its own assembler, so no state passes from one case to the next.
 */
#include <gtest/gtest.h>

#include "tests/assembler/frontend/frontend_harness.h"

namespace {

// Returns the emitted data as hex. The error check is an EXPECT rather than an ASSERT, so the
// bytes are still returned after a parse error and both failures are reported, each tagged with
// the source.
std::string Bytes(const std::string& source) {
  TAssembler assembler;
  assembler.ParseString(source);
  EXPECT_EQ(assembler.ErrorText, "") << source;
  return HexBytes(EmitDataItems(assembler));
}

// Does the same as Bytes but copies each emitted byte into a character, so the results of dstr can
// be compared as text.
std::string Text(const std::string& source) {
  TAssembler assembler;
  assembler.ParseString(source);
  EXPECT_EQ(assembler.ErrorText, "") << source;
  const std::vector<uint8_t> bytes = EmitDataItems(assembler);
  return std::string(bytes.begin(), bytes.end());
}

TEST(AssemblerFrontEndMacros, ExpansionGoldens) {
  // Stringify, token pasting, variadic arguments and their quoted form.
  EXPECT_EQ(Text(".macro(s)(a) {\ndstr #a\n}\ns x + \"q\"\\1"), "x + \"q\"\\1");
  // Pasting a and b joins 1 and 2 into the token 12, which db emits as 0C.
  EXPECT_EQ(Bytes(".macro(j)(a, b) {\ndb a##b\n}\nj 1, 2"), "0C");
  // The named parameter f takes 9, and only the remaining arguments reach __VA_ARGS__.
  EXPECT_EQ(Bytes(".macro(v)(f, ...) {\ndb __VA_ARGS__\n}\nv 9, 1, 2, 3"), "01 02 03");
  EXPECT_EQ(Text(".macro(w)(...) {\ndstr #__VA_ARGS__\n}\nw a, b, c"), "a, b, c");
  // Brackets, quotes and braces keep an argument together.
  EXPECT_EQ(Text(".macro(n)(a, b, c, d) {\ndstr #d, #c, #b, #a\n}\nn 1, (2, 3), \"4,5\", [6,7]"),
            "[6,7]\"4,5\"(2, 3)1");
  // The braces keep {1, 2} together as the single argument a, and db then emits both values.
  EXPECT_EQ(Bytes(".macro(p)(a) {\ndb a\n}\np {1, 2}"), "01 02");
  // A trailing comma carries the argument list onto the next line; the db 3 after it stays a
  // separate line.
  EXPECT_EQ(Bytes(".macro(q)(a, b) {\ndb a, b\n}\nq 1,\n  2\ndb 3"), "01 02 03");
  // In-line macros expand in every later line, once per level.
  EXPECT_EQ(Bytes(".macro(sq)(x) ((x)*(x))\ndb sq(3), sq(1+1)"), "09 04");
  EXPECT_EQ(Bytes(".macro(one) 1\ndb one (2)"), "01");
  // Defines become constants with parameters.
  EXPECT_EQ(Bytes(".define(twice)(v) v+v\ndb twice(3), twice(1)"), "06 02");
}

TEST(AssemblerFrontEndMacros, LocalLabelsAreFreshPerExpansion) {
  TAssembler a;
  // Each of the two expansions of l declares here as local, so every expansion gets its own
  // renamed label under x, numbered 0 and 1.
  a.ParseString(".macro(l) {\n!local here\nhere: db 0\n}\nx:\nl\nl");
  ASSERT_EQ(a.ErrorText, "");
  TSymbolTreeLinkType kind;
  int32_t number = 0;
  EXPECT_TRUE(a.UserSymbolTree.Find("X@QRVX86$MARCO_LOCAL@0", kind, number));
  EXPECT_TRUE(a.UserSymbolTree.Find("X@QRVX86$MARCO_LOCAL@1", kind, number));

  TAssembler loop;
  // With two locals and two iterations the numbering runs on across iterations, giving four names
  // numbered 0 to 3.
  loop.ParseString("y:\n!repeat (2) {\n.local a, b\na: b: db 0\n}");
  ASSERT_EQ(loop.ErrorText, "");
  for (const char* name : {"Y@QRVX86$MARCO_LOCAL@0", "Y@QRVX86$MARCO_LOCAL@1", "Y@QRVX86$MARCO_LOCAL@2",
                           "Y@QRVX86$MARCO_LOCAL@3"}) {
    EXPECT_TRUE(loop.UserSymbolTree.Find(name, kind, number)) << name;
  }
}

TEST(AssemblerFrontEndMacros, UnmacroAndRedefinition) {
  // The db before .unmacro still sees the first body; removing m lets the second .macro redefine
  // it.
  EXPECT_EQ(Bytes(".macro(m) 5\ndb m\n.unmacro(m)\n.macro(m) 6\ndb m"), "05 06");
}

TEST(AssemblerFrontEndControl, ParseTimeBlocks) {
  // __counter__ counts the iterations from 0.
  EXPECT_EQ(Bytes("!repeat (3) { db __counter__ }"), "00 01 02");
  // The inner counter restarts at 0 on each outer iteration. After the inner block, the outer
  // counter is visible again: 00 01 00 on the first pass, then 00 01 01.
  EXPECT_EQ(Bytes("!repeat (2) {\n!repeat (2) { db __counter__ }\ndb __counter__ }"), "00 01 00 00 01 01");
  // A count of zero or a negative count runs the body no times.
  EXPECT_EQ(Bytes("!repeat (0) { db 1 }\n!repeat (-1) { db 1 }\ndb 2"), "02");
  EXPECT_EQ(Bytes("!set i = 0\n!while (i < 4) { db i\n!set i = i + 1 }"), "00 01 02 03");
  // The branch not taken is not parsed at all.
  EXPECT_EQ(Bytes("!if (1) { db 1 } else { db ) }"), "01");
  // Only the first true branch is taken; the later true else-if is skipped.
  EXPECT_EQ(Bytes("!if (0) { db 1 } else if (1) { db 2 } else if (1) { db 3 } else { db 4 }"), "02");
  EXPECT_EQ(Bytes("!if (0) { db 1 }\ndb 5"), "05");
  // A closing brace inside quotes does not end the block, so "}" is emitted as 7D once per
  // iteration.
  EXPECT_EQ(Bytes("!repeat (2) { dstr \"}\" }"), "7D 7D");
}

TEST(AssemblerFrontEndControl, ScriptGroups) {
  TAssembler a;
  // The script body is kept as raw text, and the braces inside /}/ and /[/}]/ do not close the
  // group. The empty second group adds no item, so only one item remains.
  a.ParseString(".script { x = a / b / c; y = /}/; if (z) { return /[/}]/ } }\n.script {}");
  ASSERT_EQ(a.ErrorText, "");
  const std::vector<const TCode*> items = TopItems(a);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->Kind, ckScript);
  EXPECT_EQ(items[0]->Data, "x = a / b / c; y = /}/; if (z) { return /[/}]/ } ");
  EXPECT_EQ(FirstError(".script { s = \"open\n }"), "Error(unknown)[?](2,0): Unterminated string");
}

TEST(AssemblerFrontEndControl, ItemBlocks) {
  TAssembler a;
  // The dot forms stay items: the first .if keeps both branches because later is defined further
  // on. The constant-true .if leaves its malformed else unparsed, so its else chain is empty. The
  // four items are the two ifs, the label and the repeat, and the repeat keeps a single nop child
  // rather than unrolling it.
  a.ParseString(".if (later) { db 1 } else { db 2 }\n.if (1) { db 3 } else { db ) }\nlater:\n.repeat (3) { nop }");
  ASSERT_EQ(a.ErrorText, "");
  const std::vector<const TCode*> items = TopItems(a);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(CountChain(items[0]->FirstChild), 1);
  EXPECT_EQ(CountChain(items[0]->ElseChild), 1);
  EXPECT_EQ(CountChain(items[1]->FirstChild), 1);
  EXPECT_EQ(CountChain(items[1]->ElseChild), 0);
  EXPECT_EQ(items[3]->Kind, ckRepeat);
  EXPECT_EQ(CountChain(items[3]->FirstChild), 1);
}

TEST(AssemblerFrontEndIncludes, NestedLocationsAndFaults) {
  TTemporaryDirectory dir;
  dir.Write("inner.asm", "db 1\ndb )\n");
  const std::string outer = dir.Write("outer.asm", "db 0\n.include(\"inner.asm\")\n");
  TAssembler a;
  a.ParseFile(outer);
  EXPECT_EQ(a.ErrorText, "Error(file)[" + dir.Path() + "/inner.asm](2,4): Expression syntax error\r\n");

  dir.Write("good.asm", "db 1\n");
  const std::string after = dir.Write("after.asm", "db 0\n.include(\"good.asm\")\ndb )\n");
  TAssembler b;
  b.ParseFile(after);
  EXPECT_EQ(b.ErrorText, "Error(file)[" + after + "](3,4): Expression syntax error\r\n");

  // A file that includes itself is rejected at the .include line.
  const std::string self = dir.Write("self.asm", "db 0\n.include(\"self.asm\")\n");
  TAssembler c;
  c.ParseFile(self);
  EXPECT_EQ(c.ErrorText, "Error(file)[" + self + "](2,20): Recursive include of \"" + self + "\"\r\n");

  TAssembler missing;
  missing.ParseFile(dir.Path() + "/none.asm");
  EXPECT_EQ(missing.ErrorText, "Error(unknown)[?](1,0): File not found\r\n");

  // .incbin copies the file's bytes unchanged, including zero and FF.
  dir.Write("blob.bin", std::string("\x01\x00\xFF", 3));
  TAssembler bin;
  bin.ParseFile(dir.Write("bin.asm", ".incbin(\"blob.bin\")\n"));
  ASSERT_EQ(bin.ErrorText, "");
  EXPECT_EQ(HexBytes(EmitDataItems(bin)), "01 00 FF");
}

}  // namespace
