/*
 * Tests parsed statement trees and emitted inline assembly. ParseBody declares a prefix of globals
 * and functions, then parses the body up to "end". TParsedBody keeps the context, source and tree
 * together, and Statement indexes real statements. AsmLines compiles a whole source and keeps only
 * the indented instruction lines. Further tests cover frame offsets in assembly, example programs,
 * readings of constant nodes and word matching.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "compiler/declarations.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/scopes.h"
#include "compiler/statement_code.h"
#include "compiler/statements.h"
#include "compiler/syntax_tree.h"
#include "compiler/inline_assembly.h"
#include "compiler/top_level.h"
#include "tests/compiler/compile_helpers.h"

namespace {

using TNode = TAbstractSyntaxTreeNode;

// Parses a statement list (up to "end") with the given globals declared.
struct TParsedBody {
  TOstirCompileContext Context;
  // The source lives in the same object as the context that lexed it. ParseBody returns that
  // object through unique_ptr, so it is never moved after parsing.
  std::string Source;
  TNode* First = nullptr;
  // Skips line markers, so index 0 is the first real statement. An index past the end returns
  // null.
  TNode* Statement(int index) {
    TNode* node = First;
    for (int i = 0; node; node = node->Next)
      if (node->Kind != nkLineMarker && i++ == index) return node;
    return nullptr;
  }
};

std::unique_ptr<TParsedBody> ParseBody(const std::string& declarations, const std::string& body) {
  auto parsed = std::make_unique<TParsedBody>();
  parsed->Source = declarations + "code\n" + body + "\nend\n";
  TOstirCompileContext& context = parsed->Context;
  OstirStartContext(context, parsed->Source, -1, "");
  // Parses variable and function declarations with their routines and steps over any other token
  // until "code". The loop relies on a "code" token being present, which ParseBody always appends.
  for (OstirNextToken(context); context.Token != tkCODE;) {
    if (context.Token == tkVARIABLE)
      OstirParseVariables(context, &context.GlobalLevel, true, false);
    else if (context.Token == tkFUNCTION)
      OstirCompileFunction(context, false);
    else
      OstirNextToken(context);
  }
  // Steps past "code" so that statement parsing starts at the body.
  OstirNextToken(context);
  OstirParseStatements(context, &context.GlobalLevel, "P", parsed->First, {tkEND});
  return parsed;
}

std::vector<std::string> AsmLines(const std::string& source) {
  const TCompiled result = CompileSource(source);
  EXPECT_TRUE(result.Ok) << result.Error;
  std::vector<std::string> lines;
  for (const std::string& line : result.Lines)
    if (!line.empty() && line[0] == ' ') lines.push_back(line);
  return lines;
}

}  // namespace

// An else-if chain is stored as a nested if in child 3, with child 2 left empty. The inner if
// keeps its final else in child 2. The two-word "down to" gives Extra -1, with the constant limit
// 1 in child 7.
TEST(Statements, Structure) {
  auto parsed = ParseBody("variable A B as boolean\nvariable X I as integer\n",
                          "if A then\nX = 1\nelse if B then\nX = 2\nelse\nX = 3\nend\n"
                          "for I = 10 down to 1 do\nend\n"
                          "repeat\nX = X + 1\nuntil X > 3\n");
  TNode* ifNode = parsed->Statement(0);
  ASSERT_EQ(ifNode->Kind, nkIf);
  ASSERT_NE(ifNode->Child(3), nullptr);
  EXPECT_EQ(ifNode->Child(3)->Kind, nkIf);
  EXPECT_EQ(ifNode->Child(2), nullptr);
  EXPECT_NE(ifNode->Child(3)->Child(2), nullptr);
  TNode* forNode = parsed->Statement(1);
  ASSERT_EQ(forNode->Kind, nkFor);
  EXPECT_EQ(forNode->Extra, -1);
  EXPECT_EQ(forNode->Child(7)->Kind, nkConstant);
  EXPECT_EQ(forNode->Child(7)->IntValue(), 1);
  EXPECT_EQ(forNode->Child(6)->Kind, nkValueOf);
  EXPECT_EQ(parsed->Statement(2)->Kind, nkRepeat);
  EXPECT_EQ(parsed->Statement(3), nullptr);
}

// Adding sizeof(float) to a pointer keeps the pointer type. A call used as a statement becomes a
// call-result node, and @F gets a pointer type whose target is Float.
TEST(Statements, ExpressionTrees) {
  auto parsed = ParseBody(
      "variable Dest as pointer to float\nvariable X as integer\nvariable F as float\n"
      "function G(A as integer) as integer\ncode\nend\n",
      "Dest = Dest + sizeof(float)\nG(1)\nF = X\nDest = @F\n");
  TNode* add = parsed->Statement(0)->Child(2);
  ASSERT_EQ(add->Kind, nkAdd);
  EXPECT_EQ(add->Type->Kind, TTypeKind::Pointer);
  EXPECT_EQ(add->Child(2)->Kind, nkConstant);  // 4 bytes, not 4 elements
  EXPECT_EQ(add->Child(2)->IntValue(), 4);
  EXPECT_EQ(parsed->Statement(1)->Kind, nkCallResult);
  EXPECT_EQ(parsed->Statement(2)->Child(2)->Type, parsed->Context.Builtin.LongInt);  // converted later
  TNode* address = parsed->Statement(3)->Child(2);
  ASSERT_EQ(address->Kind, nkAddressOf);
  EXPECT_EQ(address->Type->Target, parsed->Context.Builtin.Float);
}

TEST(InlineAssembly, NamesAreRewritten) {
  const std::string source =
      "type TVoice as struct\nPhase Amp as float\nend\n"
      "type TArr as array[4] of integer\n"
      "variable G as integer\nvariable H [\"OWNLABEL\"] as integer\ninstance S as integer\n"
      "function F [\"ALIASED\"] (A as integer) as integer\n"
      "procedure P(Count as integer)\nvariable Gain X as integer\ncode\n"
      "! mov eax,Count\n! mov eax,[Count]\n! mov eax,[Gain+4]\n! mov eax,X\n"
      "! mov eax,TVoice.Amp\n! mov eax,TVoice\n! mov eax,TArr\n! movzx eax,word ptr [Count]\n"
      "! mov eax,G\n! mov eax,H\n! mov eax,S\n! call F\n! call P\n"
      "! LOCALLABEL.loop: jmp LOCALLABEL.loop\n! mov eax,.LOCALLABEL.x\n"
      "!Count\nasm mov eax,count\nend\n"
      "! jmp LOCALLABEL.top\n";
  // The parameter becomes [ebp+8] with or without brackets. Locals get negative ebp offsets: Gain
  // -8, X -4. Member and type names become byte offsets or sizes: TVoice.Amp 4, TVoice 8, TArr 16.
  // Globals become their label or alias, and the instance is addressed through esi. LOCALLABEL.
  // maps to the enclosing routine's labels, or to global code outside any routine.
  EXPECT_EQ(AsmLines(source), (std::vector<std::string>{
                                  " mov eax,[ebp+8]", " mov eax,[ebp+8]", " mov eax,[ebp-8+4]", " mov eax,[ebp-4]",
                                  " mov eax,4", " mov eax,8", " mov eax,16", " movzx eax,word ptr [ebp+8]",
                                  " mov eax,CODE$GLOBALVARS$G", " mov eax,OWNLABEL", " mov eax,[esi+0]",
                                  " call ALIASED", " call CODE$FUNCTION$P",
                                  // Names are whole words between any other characters, so the
                                  // function's own name inside its labels is rewritten too.
                                  " CODE$FUNCTION$P$loop: jmp CODE$FUNCTION$P$loop",
                                  " mov eax,.LOCALLABEL.[ebp-4]", " jmp GLOBALCODE$top"}));
  // A name in the very first column stays as written; "asm" drops its blank.
  const TCompiled result = CompileSource(source);
  EXPECT_NE(std::find(result.Lines.begin(), result.Lines.end(), "Count"), result.Lines.end());
  EXPECT_NE(std::find(result.Lines.begin(), result.Lines.end(), "mov eax,[ebp+8]"), result.Lines.end());
}

// Locals added to the frame after the body was parsed (the hidden variables
// of lowered FOR loops) must not leave inline assembly with stale offsets.
TEST(InlineAssembly, LocalsUseTheFinalFrame) {
  TOstirCompileContext context;
  OstirStartContext(context, "! mov eax,[Gain]\nend\n", -1, "");
  TLevel local;
  local.Parent = &context.GlobalLevel;
  OstirDeclareVariable(context, &local, "GAIN", context.Builtin.LongInt, false, false, false, 0, "");
  OstirNextToken(context);
  TNode* first = nullptr;
  OstirParseStatements(context, &local, "P", first, {tkEND});
  // A second local is declared after parsing and before code generation, which moves GAIN from the
  // only slot to [ebp-8]. Offsets are therefore resolved when the statement is compiled.
  OstirDeclareVariable(context, &local, "FOR$TEMP$TO$3", context.Builtin.LongInt, false, false, false, 0, "");
  OstirCompileStatement(context, &local, "P", first);
  EXPECT_EQ(context.Code.back(), " mov eax,[ebp-8]");
}

// The count check keeps the test from passing when the directory holds no files.
TEST(Examples, EveryExampleCompiles) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(JOVRA_TEST_DATA_DIR "/examples")) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string source(std::istreambuf_iterator<char>(file), {});
    const TCompiled result = CompileSource(source);
    EXPECT_TRUE(result.Ok) << entry.path() << ": " << result.Error;
    ++count;
  }
  EXPECT_GE(count, 3);
}

// Readings depend on the node's Type. A Double holding 2.7 reads as integer 0, so the integer
// reading does not convert. A Pointer keeps the low 32 bits of 0x1FFFFFFFF, which read signed as
// -1. A Boolean's 0x100000000 has zero low bits and reads false. LongInt 16777217 rounds to
// 16777216 as a float. Non-constant nodes and null read as 0 or false.
TEST(SyntaxTree, ConstantReadings) {
  TOstirCompileContext context;
  OstirStartContext(context, "", -1, "");
  TNode node;
  node.Kind = nkConstant;
  node.Type = context.Builtin.Double;
  node.SetFloat(2.7);
  EXPECT_EQ(OstirConstantAsInt64(&node), 0);
  EXPECT_EQ(OstirConstantAsFloat(&node), 2.7f);
  EXPECT_TRUE(OstirConstantAsBoolean(&node));
  node.Type = context.Builtin.Pointer;
  node.SetInt(0x1FFFFFFFF);
  EXPECT_EQ(OstirConstantAsInt64(&node), -1);
  EXPECT_EQ(OstirConstantAsFloat(&node), -1.0f);
  node.Type = context.Builtin.Boolean;
  node.SetInt(0x100000000);
  EXPECT_EQ(OstirConstantAsInt64(&node), 0);
  EXPECT_FALSE(OstirConstantAsBoolean(&node));
  node.Type = context.Builtin.LongInt;
  node.SetInt(16777217);
  EXPECT_EQ(OstirConstantAsFloat(&node), 16777216.0f);
  node.Kind = nkVariable;
  EXPECT_EQ(OstirConstantAsInt64(&node), 0);
  EXPECT_FALSE(OstirConstantAsBoolean(nullptr));
  // Converting to the node's own record adds nothing; to another, a node
  // that keeps the operand's position.
  node.Line = 9;
  EXPECT_EQ(OstirConvertNode(context, &node, context.Builtin.LongInt), &node);
  TNode* conversion = OstirConvertNode(context, &node, context.Builtin.Double);
  EXPECT_EQ(conversion->Kind, nkConversion);
  EXPECT_EQ(conversion->Line, 9);
}

// Returns the 1-based column where a whole-word, case-insensitive match starts, searching from the
// given column, or -1 if there is none. Letters, digits or underscores next to the name prevent a
// match. With the last flag set, an adjacent dot also prevents a match, and a dotted name can be
// found.
TEST(InlineAssembly, FindWord) {
  EXPECT_EQ(OstirFindWord("X+X", "X", 1, false), 3);  // never the first column
  EXPECT_EQ(OstirFindWord(" ab,AB,Ab_", "AB", 1, false), 2);
  EXPECT_EQ(OstirFindWord(" ab,AB,Ab_", "AB", 3, false), 5);
  EXPECT_EQ(OstirFindWord(" ab1 ab_ xab", "AB", 1, false), -1);
  EXPECT_EQ(OstirFindWord(" T.A T", "T", 1, true), 6);
  EXPECT_EQ(OstirFindWord(" T.A T", "T.A", 1, true), 2);
  EXPECT_EQ(OstirFindWord(" x.T", "T", 1, true), -1);
  EXPECT_EQ(OstirFindWord(" x.T", "T", 1, false), 4);
}
