// Data types, symbols and scope levels, and the built-in types and constants.
#pragma once

#include <string>

#include "compiler/ostir_types.h"

void OstirInitLevel(TLevel& level);
void OstirDoneLevel(TLevel& level);
TDataType* OstirNewDataType(TOstirCompileContext& context, TTypeKind kind);
int32_t OstirTypeSize(bool asArgument, const TDataType* type);
TSymbol* OstirFindSymbol(TOstirCompileContext& context, TLevel* level, const std::string& name, bool thisLevelOnly);

TSymbol* OstirDeclareType(TOstirCompileContext& context, TLevel* level, const std::string& name, TDataType* type);
TSymbol* OstirDeclareConstant(TOstirCompileContext& context, TLevel* level, const std::string& name,
                              const TOstirConstantValue& value, TDataType* type);
// Also places the variable: instance and local variables take their size
// rounded up to 4 bytes from the level's running size.
TSymbol* OstirDeclareVariable(TOstirCompileContext& context, TLevel* level, const std::string& name, TDataType* type,
                              bool global, bool instance, bool parameter, int32_t parameterOffset,
                              const std::string& label);
TSymbol* OstirDeclareFunction(TOstirCompileContext& context, TLevel* level, const std::string& name,
                              const std::string& alias, TDataType* functionType);
TSymbol* OstirDeclareMethod(TOstirCompileContext& context, TDataType* structType, const std::string& fullName,
                            const std::string& methodName, TDataType* functionType);
void OstirCreateBuiltins(TOstirCompileContext& context, TLevel* level);

// Type sizes beyond this are refused: the generated code and the engine's
// instance data work with 32-bit offsets that must not wrap.
inline constexpr int64_t OstirMaxDataSize = 16 * 1024 * 1024;
