/*
 * Declares the parser that reads prepared source lines character by character, forms tokens and
 * literals, builds TAssemblerExpression trees for expressions and operands, and turns statements,
 * directives, macros and conditional or loop groups into TCode items of the owning TAssembler.
 * Character position, token, literal and per-instruction prefix state are members shared by all
 * these stages. Errors are stored on the assembler, and Failed reads its HasError flag so that
 * later steps can stop.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "assembler/float_literal.h"

// The reader and parser state of one ParseString call: the prepared lines,
// the current character, the current token and literal, and the statement
// state. Nested parses (macro expansions, loop bodies, defines, included
// files) each run their own parser over the same assembler.
class TSourceParser {
 public:
  // Owner is kept as a reference member, so the assembler must outlive the parser.
  TSourceParser(TAssembler& owner, const std::string& text);
  void Run();

  // Comment removal and line splitting of a source text.
  static std::vector<std::string> StripSource(const std::string& text);
  // Replaces every in-line macro invocation of a line by its expansion.
  static void ExpandInlineMacros(TAssembler& owner, std::string& line, const std::string& chain);

 private:
  friend class TSourceParserAccess;

  // Character level.
  uint8_t NextChar();
  uint8_t PeekNextChar() const;
  void LoadLine();
  void SkipBlanks();
  // The end of the text is 0 and 10 is a line feed; a ';' also ends a statement.
  bool AtStatementEnd() const { return CurrentChar == 0 || CurrentChar == 10 || CurrentChar == ';'; }
  bool AcceptChar(uint8_t c);
  bool IsIdentifierStart();
  bool IsExpressionStart();
  bool Failed() const { return Owner.HasError; }

  // Tokens.
  void ReadSymbol();
  void ReadWord(bool allowDigit);
  // Tests the current token through SymbolKind and SymbolIndex, so it is only meaningful after a
  // token has been read.
  bool IsKeyword(int32_t keyword) const { return SymbolKind == stKEYWORD && SymbolIndex == keyword; }
  bool ExpectChar(uint8_t c);

  // Literals.
  void ReadString();
  void ReadWideString();
  void ReadNumber();
  bool ReadHexDigits(int count, bool upTo, uint32_t& value);
  bool QuotedLiteralStandsAlone() const;

  // Expressions.
  std::unique_ptr<TAssemblerExpression> ParseExpression(bool resolveNow = true);
  std::unique_ptr<TAssemblerExpression> ParseTernary();
  std::unique_ptr<TAssemblerExpression> ParseBinary(int level);
  std::unique_ptr<TAssemblerExpression> ParseUnary();
  std::unique_ptr<TAssemblerExpression> ParsePrimary();
  std::unique_ptr<TAssemblerExpression> ParseIdentifierPrimary();
  std::unique_ptr<TAssemblerExpression> ParseParenthesised();
  // Takes the owning pointer by reference, so the root itself can be replaced; ParseOperand
  // depends on this between its analysis steps.
  void Fold(std::unique_ptr<TAssemblerExpression>& tree);
  void ResolveParseTimeValues(TAssemblerExpression* node);
  bool EvaluateNow(const TAssemblerExpression* tree, TIntegerValue& result);

  // Operands.
  void ParseOperand(TOperand& operand, TCode& item);

  // Statements.
  void RunStatementLoop(bool single, bool group);
  void ParseNameStatement();
  void ParseControlStatement();
  void ParseDirective();
  void ParseInstruction();
  void ParseData(int32_t keyword);
  void ParseDataValue(int elementSize);
  std::unique_ptr<TAssemblerExpression> ParseDataExpression();
  void ParseStrings(bool wide);
  void ParseReservation(int32_t keyword);
  void ParseTimes();
  void ParseUserSymbolStatement();
  void ParseStructMember(int32_t memberSymbol);
  TCode* NewItem(uint8_t kind);
  bool ParseGroup(int32_t errorCode);
  bool SkipGroup(int32_t errorCode);
  bool CaptureGroupText(int32_t errorCode, std::string& text);
  bool OpenParenthesis();
  bool CloseParenthesis();
  std::unique_ptr<TAssemblerExpression> ParseCondition();
  bool ReadParenthesisedText(std::string& text);

  // Directives.
  void DirectiveExpression(uint8_t kind);
  void DirectiveBits(int32_t bits, bool parenthesised);
  void DirectiveCPU();
  void DirectiveTarget();
  void DirectiveDefault();
  void DirectiveExternal(bool isPublic);
  void DirectiveExport();
  void DirectiveInclude();
  void DirectiveIncbin();
  void DirectiveLibrary();
  void DirectiveSection();
  void DirectiveSegment();
  void DirectiveStruct();
  void DirectiveOwnedGroup(uint8_t kind, int32_t errorCode, bool withExpression);
  void DirectiveSmartLink();
  void DirectiveComment();
  void DirectiveCode();
  void DirectiveScript();
  bool CaptureScript(std::string& text);
  int PreviousChar(int back) const;
  bool SlashStartsRegex() const;

  // Macros.
  void DefineMacro();
  void UnMacro();
  void DefineConstantText();
  void CallMacro(int32_t symbolNumber);
  void CollectMacroArguments(std::vector<std::string>& arguments);
  bool CopyQuoted(std::string& target);
  bool CopyBracketGroup(std::string& target, uint8_t closer);
  void ParseNested(const std::string& text, int32_t line, int32_t column, int32_t location);

  // Conditional and loop directives.
  // The group after an IF (parsed into the item, or skipped) and the ELSE
  // group or ELSE IF that follows it; `elseIf` reads an ELSE IF.
  void ParseIfBranches(TCode* item, bool parseThen, bool parseElse, bool skipElseIf,
                       void (TSourceParser::*elseIf)(bool));
  void ParseLoopIf(bool skip);
  void ParseLoopLoop(bool isRepeat);
  void ParseItemIf(bool skip);
  void ParseItemLoop(uint8_t kind);
  bool ParseElseChain(bool& isElseIf);
  std::string PrepareLoopLocals(const std::string& body);
  std::string InstantiateLocals(const std::string& body);

  TAssembler& Owner;
  std::vector<std::string> Lines;
  int32_t LineIndex = 0;
  int32_t LineCount = 0;
  std::string CurrentLine;
  int32_t LinePos = 1;
  uint8_t History[64] = {};
  int32_t HistoryIndex = 0;
  uint64_t CharCount = 0;
  uint8_t CurrentChar = 0;
  bool PendingLine = false;

  uint16_t TokenMode = 0;
  std::string SymbolText;
  std::string SymbolName;
  int32_t SymbolIsLocal = 0;
  TSymbolTreeLinkType SymbolKind = stNONE;
  int32_t SymbolIndex = 0;
  bool SymbolCreated = false;

  std::string StringValue;
  std::u16string WideStringValue;
  TIntegerValue NumberValue{};
  TFloatValue FloatValue{};
  int32_t FloatSize = 0;
  bool NumberIsFloat = false;
  const TIEEEFormat* FloatFormat = &IEEEFormat32;

  // Zero marks an empty slot. ParseOperand writes the segment override at psSegment and rejects a
  // different one, so any clearing between instructions must happen outside it.
  int32_t PrefixSlots[PrefixSlotCount] = {};
  int32_t PrefixCount = 0;
  TCode* CurrentItem = nullptr;
  bool LabelDefined = false;
};
