// The code generator: typed syntax trees to x86-32 assembly lines.
#pragma once

#include <string>
#include <vector>

#include "compiler/ostir_types.h"

using TOstirLines = std::vector<std::string>;

// Raised when fast-mode code would need more x87 registers than it may use;
// caught by OstirGenerateExpression, which retries in spill mode.
class EOstirFPUStackOverflow : public std::exception {};

// Expressions: the value ends in EAX (integer class, Boolean) or ST(0).
TDataType* OstirGenerateExpression(TOstirCompileContext& context, TOstirLines& list, TAbstractSyntaxTreeNode* node);
TDataType* OstirGenerateExpressionNode(TOstirCompileContext& context, TOstirLines& list,
                                       TAbstractSyntaxTreeNode* node);
TDataType* OstirGenerateOperator(TOstirCompileContext& context, TOstirLines& list, TAbstractSyntaxTreeNode* node);
// Compares two float operands and sets the flags by "fstsw ax" and "sahf";
// returns true when the flags compare right with left. AsValue: operands of
// the enclosing expression's mode; otherwise each is a whole expression.
bool OstirGenerateFloatCompare(TOstirCompileContext& context, TOstirLines& list, TAbstractSyntaxTreeNode* left,
                               TAbstractSyntaxTreeNode* right, bool asValue);
void OstirEmitFloatSet(TOstirLines& list, int relation, bool reversed);
TDataType* OstirGenerateConversion(TOstirCompileContext& context, TOstirLines& list, const TDataType* from,
                                   TDataType* to, int32_t line, int32_t column);

// Designators.
int32_t OstirFoldDesignatorOffset(TOstirCompileContext& context, TAbstractSyntaxTreeNode* node,
                                  TAbstractSyntaxTreeNode*& base);
TDataType* OstirGenerateAddress(TOstirCompileContext& context, TOstirLines& list, TAbstractSyntaxTreeNode* node,
                                bool preserveEax);
// The memory operand of a designator, with the address code it needs
// (none for a variable or a folded designator with a variable base).
std::string OstirDesignatorOperand(TOstirCompileContext& context, TOstirLines& list, TAbstractSyntaxTreeNode* node,
                                   bool preserveEax);

// Conditions and statements.
void OstirGenerateConditionalJump(TOstirCompileContext& context, TOstirLines& list,
                                  TAbstractSyntaxTreeNode* condition, const std::string& label);
void OstirCompileIf(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                    TAbstractSyntaxTreeNode* node);
void OstirCompileWhile(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                       TAbstractSyntaxTreeNode* node);
void OstirCompileRepeat(TOstirCompileContext& context, TLevel* level, const std::string& functionName,
                        TAbstractSyntaxTreeNode* node);
bool OstirCompileInPlaceUpdate(TOstirCompileContext& context, TOstirLines& list, TAbstractSyntaxTreeNode* target,
                               TAbstractSyntaxTreeNode* value);
std::string OstirSourceLineText(const TOstirCompileContext& context, int32_t position);

// Shared helpers.
std::string OstirNewLabel(TOstirCompileContext& context);
std::string OstirSymbolOperandText(TOstirCompileContext& context, const TSymbol* symbol, int32_t offset);
// Relative equality used to recognise 0, 1 and pi among float constants.
bool OstirFloatMatches(double value, double constant);
bool OstirIsIntegerClass(const TDataType* type);
bool OstirIsFloat(const TDataType* type);
// A read of a variable of the given class: integer class when floatClass is
// false.
bool OstirIsPlainVariable(const TAbstractSyntaxTreeNode* node, bool floatClass);
bool OstirIsPlain4ByteVariable(const TAbstractSyntaxTreeNode* node);
// Integer comparisons are unsigned when either side is a pointer or both
// are unsigned; a constant that is not negative takes the other side's view,
// so that an unsigned variable from 2^31 up compares above it.
bool OstirUnsignedComparison(const TAbstractSyntaxTreeNode* left, const TAbstractSyntaxTreeNode* right);
bool OstirContainsCall(const TAbstractSyntaxTreeNode* node);
std::string OstirConstantText(const TAbstractSyntaxTreeNode* node);
// The pool label of a float constant, stored at the width of its type.
std::string OstirFloatConstantLabel(TOstirCompileContext& context, const TAbstractSyntaxTreeNode* node);
const char* OstirWidthPtr(const TDataType* type);
// Offset N as "[edi+N]", "[edi-N]" or "[edi]".
std::string OstirEdiOperand(int32_t offset);
