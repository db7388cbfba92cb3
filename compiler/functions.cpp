/*
 * Compiles function and procedure declarations into assembly text lines appended to context.Code.
 * OstirParseFunctionHeader builds a function type: a plain or "Struct.Method" name, an optional
 * bracketed alias, parameters with stack offsets, and an optional result. OstirCompileFunction
 * declares the symbol, then for non-external, unaliased functions reads local declarations until
 * CODE, END or EXTERNAL. CompileBody parses and simplifies the statements before emitting the
 * prologue, so the frame size is final. The callee pops its own arguments through "ret N".
 */
#include "compiler/functions.h"

#include "compiler/lexer.h"
#include "compiler/messages.h"
#include "compiler/scopes.h"
#include "compiler/statement_code.h"
#include "compiler/statement_simplify.h"
#include "compiler/statements.h"

namespace {

void Emit(TOstirCompileContext& context, std::string line) { context.Code.push_back(std::move(line)); }

std::string ArgumentBytesText(const TDataType* type) { return std::to_string(type->ArgumentBytes); }

// The callee removes its arguments: with 8 argument bytes this emits "ret 8", and with none just
// "ret".
std::string ReturnLine(const TDataType* type) {
  return type->ArgumentBytes ? "ret " + ArgumentBytesText(type) : "ret";
}

// In object mode the public label also gets an external name built from PublicPrefix, the name and
// "@" plus the argument byte count.
std::string PublicLine(TOstirCompileContext& context, const std::string& name, const TDataType* type) {
  std::string line = ".public(" + context.SymbolPrefix + "FUNCTION$" + name;
  if (context.ObjectMode)
    line += "=\"" +
            OstirExternalName(context, context.PublicPrefix + "FUNCTION_" + name + "@" + ArgumentBytesText(type)) +
            "\"";
  return line + ")";
}

// Offsets start at 8, past the saved ebp and return address, and each parameter follows the ones
// before it. Two 4-byte parameters land at offsets 8 and 12. The running total is checked in 64
// bits before being narrowed.
void AddParameter(TOstirCompileContext& context, TDataType* function, const std::string& name, TDataType* type) {
  auto symbol = std::make_unique<TSymbol>();
  symbol->Name = name;
  symbol->Kind = TSymbolKind::Variable;
  symbol->Type = type;
  symbol->Parameter = true;
  symbol->Offset = 8 + function->ArgumentBytes;
  const int64_t bytes = static_cast<int64_t>(function->ArgumentBytes) + OstirTypeSize(true, type);
  if (bytes > OstirMaxDataSize) OstirErrorAtToken(context, "Data size too large");
  function->ArgumentBytes = static_cast<int32_t>(bytes);
  function->Parameters.push_back(symbol.get());
  context.AllSymbols.push_back(std::move(symbol));
}

// Entered at "(". Reads groups like "a b AS T" separated by commas; names within a group share one
// type. The duplicate check compares only parameters from firstChecked on, which for methods skips
// SELF.
void ParseParameters(TOstirCompileContext& context, TLevel* level, TDataType* function,
                     TOstirForwardList* forwardList, size_t firstChecked) {
  OstirNextToken(context);
  if (context.Token == tkRPAR) {
    OstirNextToken(context);
    return;
  }
  for (;;) {
    if (context.Token != tkIDENT) OstirErrorAtToken(context, "Identifier expected");
    std::vector<std::string> names;
    while (context.Token == tkIDENT) {
      names.push_back(context.Text);
      OstirNextToken(context);
    }
    if (context.Token != tkAS) OstirErrorAtToken(context, "AS expected");
    OstirNextToken(context);
    TDataType* type = OstirParseType(context, level, forwardList);
    for (const std::string& name : names) {
      for (size_t i = firstChecked; i < function->Parameters.size(); ++i)
        if (function->Parameters[i]->Name == name)
          OstirErrorAtToken(context, "Parameter \"" + name + "\" already defined");
      AddParameter(context, function, name, type);
    }
    OstirSkipLineEnds(context);
    if (context.Token == tkCOMMA) {
      OstirNextToken(context);
      OstirSkipLineEnds(context);
      continue;
    }
    if (context.Token == tkRPAR) {
      OstirNextToken(context);
      return;
    }
  }
}

// Moves the RESULT local at [ebp-d] into return registers. Small integers are widened into eax by
// signedness. An 8-byte float puts its high dword, at ebp-(d-4), in edx and its low dword in eax,
// and is also loaded onto the FPU stack.
void ResultLoad(TOstirCompileContext& context, const TDataType* type, int32_t d, std::vector<std::string>& out) {
  const std::string at = "[ebp-" + std::to_string(d) + "]";
  switch (type->Kind) {
    case TTypeKind::Integer:
      if (type->Size == 1) out.push_back(std::string(type->Signed ? "movsx" : "movzx") + " eax,byte ptr " + at);
      else if (type->Size == 2) out.push_back(std::string(type->Signed ? "movsx" : "movzx") + " eax,word ptr " + at);
      else out.push_back("mov eax,dword ptr " + at);
      break;
    case TTypeKind::Boolean:
    case TTypeKind::Pointer: out.push_back("mov eax,dword ptr " + at); break;
    case TTypeKind::Float:
      if (type->Size == 8) {
        out.push_back("mov edx,dword ptr [ebp-" + std::to_string(d - 4) + "]");
        out.push_back("mov eax,dword ptr " + at);
        out.push_back("fld qword ptr " + at);
      } else {
        out.push_back("mov eax,dword ptr " + at);
        out.push_back("fld dword ptr " + at);
      }
      break;
    default:
      OstirErrorAtToken(context, "Invalid result data type");
  }
}

// Outside object mode only the internal label is declared external. In object mode a decorated
// "_name@bytes" symbol is declared and a macro maps the internal label onto it.
void EmitExternal(TOstirCompileContext& context, const std::string& name, const TDataType* type) {
  if (!context.ObjectMode) {
    Emit(context, ".external(" + context.SymbolPrefix + "FUNCTION$" + name + ")");
    return;
  }
  const std::string external = OstirExternalName(context, "_" + name + "@" + ArgumentBytesText(type));
  Emit(context, ".external(CODE$$EXTERNAL$FUNCTION$" + name + "=\"" + external + "\")");
  Emit(context, ".macro(" + context.SymbolPrefix + "FUNCTION$" + name + ") CODE$$EXTERNAL$FUNCTION$" + name);
}

// The "code" part: parse the body, then write the function once its frame
// is final, so listing comments and inline assembly see the final offsets.
void CompileBody(TOstirCompileContext& context, TLevel& local, const std::string& name, TDataType* type) {
  // RESULT is declared before the statements are parsed so the body can assign it. A local already
  // named RESULT, such as a parameter, is reported as a duplicate.
  if (type->Result) {
    if (OstirFindSymbol(context, &local, "RESULT", true))
      OstirErrorAtToken(context, "Identifier \"RESULT\" already defined");
    OstirDeclareVariable(context, &local, "RESULT", type->Result, false, false, false, 0, "");
  }
  OstirNextToken(context);
  OstirExpectLineEnd(context);
  TAbstractSyntaxTreeNode* body = nullptr;
  context.LastMarkerLine = 0;
  OstirParseStatements(context, &local, name, body, {tkEND});
  // Before the frame is fixed: lowering FOR loops declares hidden locals.
  OstirSimplifyStatements(context, &local, body);

  // Writes listing comments with each local symbol's final operand.
  for (TSymbol* symbol : local.Symbols) {
    if (symbol->Kind == TSymbolKind::Constant)
      Emit(context, context.CommentPrefix + " Constant \"" + symbol->Name + "\" is defined here");
    else if (symbol->Parameter)
      Emit(context, context.CommentPrefix + " Parameter \"" + symbol->Name + "\" is allocated at " +
                        OstirSymbolOperand(context, symbol, 0));
    else
      Emit(context, context.CommentPrefix + " Variable \"" + symbol->Name + "\" is allocated at " +
                        OstirSymbolOperand(context, symbol, 0));
  }
  Emit(context, ".align(16)");
  Emit(context, PublicLine(context, name, type));
  Emit(context, context.SymbolPrefix + "FUNCTION$" + name + ":");
  const std::string endLabel = context.SymbolPrefix + "FUNCTIONEND$" + name + ":";
  // A body is emitted with an ebp frame; when body is null, only the end label and a zero result
  // are emitted.
  if (body) {
    const int32_t frame = local.LocalSize;
    Emit(context, "push ebp");
    Emit(context, "mov ebp,esp");
    if (frame > 0) Emit(context, "sub esp," + std::to_string(frame));
    OstirCompileStatement(context, &local, name, body);
    Emit(context, endLabel);
    if (type->Result) {
      TSymbol* result = OstirFindSymbol(context, &local, "RESULT", true);
      // The RESULT slot's distance below ebp is frame minus the symbol's Offset.
      ResultLoad(context, type->Result, frame - result->Offset, context.Code);
    }
    Emit(context, "mov esp,ebp");
    Emit(context, "pop ebp");
  } else {
    Emit(context, endLabel);
    if (type->Result) {
      switch (type->Result->Kind) {
        case TTypeKind::Integer:
        case TTypeKind::Boolean:
        // A null body returns zero in eax, or 0.0 on the FPU stack for float results.
        case TTypeKind::Pointer: Emit(context, "xor eax,eax"); break;
        case TTypeKind::Float: Emit(context, "fldz"); break;
        default: OstirErrorAtToken(context, "Invalid result data type");
      }
    }
  }
  Emit(context, ReturnLine(type));
  OstirExpectLineEnd(context);
}

}  // namespace

// Entered on the FUNCTION or procedure keyword; only FUNCTION requires "AS type". When named is
// false, no name or alias is read.
TDataType* OstirParseFunctionHeader(TOstirCompileContext& context, TLevel* level, std::string& name,
                                    std::string& plainName, std::string& alias, bool named,
                                    TOstirForwardList* forwardList) {
  TDataType* type = OstirNewDataType(context, TTypeKind::Function);
  const bool isFunction = context.Token == tkFUNCTION;
  OstirNextToken(context);
  if (named) {
    if (context.Token != tkIDENT) OstirErrorAtToken(context, "Identifier expected");
    TSymbol* existing = OstirFindSymbol(context, level, context.Text, false);
    // "Struct.Method" headers build name as "Struct$Method", and plainName holds just the method
    // name.
    if (existing && existing->Kind == TSymbolKind::Type && existing->Type->Kind == TTypeKind::Struct) {
      TDataType* structType = existing->Type;
      OstirNextToken(context);
      if (context.Token != tkDOT) OstirErrorAtToken(context, "Dot expected");
      OstirNextToken(context);
      if (context.Token != tkIDENT) OstirErrorAtToken(context, "Identifier expected");
      // A second body for one method would define its label twice.
      for (TSymbol* method : structType->Methods)
        if (method->ShortName == context.Text) OstirErrorAtToken(context, "Identifier redeclared");
      type->MethodOf = structType;
      type->Name = context.Text;
      plainName = context.Text;
      name = existing->Name + "$" + context.Text;
    } else if (existing) {
      OstirErrorAtToken(context, "Identifier redeclared");
    } else {
      name = plainName = context.Text;
    }
    OstirNextToken(context);
    // An optional "[\"text\"]" after the name supplies the alias.
    if (context.Token == tkLBRA) {
      OstirNextToken(context);
      if (context.Token != tkSTRING) OstirErrorAtToken(context, "String constant expected");
      alias = context.StringValue;
      OstirNextToken(context);
      if (context.Token != tkRBRA) OstirErrorAtToken(context, "] expected");
      OstirNextToken(context);
    }
  }
  size_t firstChecked = 0;
  // Methods get an implicit SELF parameter of the struct's pointer type at offset 8, ahead of the
  // written parameters.
  if (type->MethodOf) {
    if (!type->MethodOf->PointerType) OstirErrorAtToken(context, "Internal error 2016052105000000");
    AddParameter(context, type, "SELF", type->MethodOf->PointerType);
    firstChecked = 1;
  }
  if (context.Token == tkLPAR) ParseParameters(context, level, type, forwardList, firstChecked);
  if (isFunction) {
    if (context.Token != tkAS) OstirErrorAtLexer(context, "AS expected");
    OstirNextToken(context);
    TDataType* result = OstirParseType(context, level, forwardList);
    // Results must take 4 argument bytes or be a float, matching the registers ResultLoad fills.
    if (OstirTypeSize(true, result) != 4 && result->Kind != TTypeKind::Float)
      OstirErrorAtToken(context, "Invalid function data type");
    type->Result = result;
  }
  return type;
}

void OstirCompileFunction(TOstirCompileContext& context, bool external) {
  TLevel* global = &context.GlobalLevel;
  std::string name, plainName, alias;
  TDataType* type = OstirParseFunctionHeader(context, global, name, plainName, alias, true, nullptr);
  // EXTERNAL directly after the header marks the function external.
  if (context.Token == tkEXTERNAL && !external) {
    external = true;
    OstirNextToken(context);
  }
  OstirExpectLineEnd(context);

  Emit(context, context.CommentPrefix + " ==== Begin of the function \"" + name + "\" ==== ");
  if (type->MethodOf)
    OstirDeclareMethod(context, type->MethodOf, name, plainName, type);
  else
    OstirDeclareFunction(context, global, name, alias, type);

  TLevel local;
  OstirInitLevel(local);
  local.Parent = global;
  // Aliased or external functions have no local section to parse.
  if (alias.empty() && !external) {
    // Parameters become local variables at their positive frame offsets.
    for (TSymbol* parameter : type->Parameters)
      OstirDeclareVariable(context, &local, parameter->Name, parameter->Type, false, false, true, parameter->Offset, "");
    // Declarations "continue" to repeat the loop. The other cases break out of the switch, and the
    // trailing break then ends the loop.
    for (;;) {
      switch (context.Token) {
        case tkTYPE: OstirParseTypes(context, &local); continue;
        case tkCONSTANT: OstirParseConstants(context, &local); continue;
        case tkVARIABLE: OstirParseVariables(context, &local, false, false); continue;
        case tkNEWLINE: OstirNextToken(context); continue;
        case tkEXTERNAL:
          OstirNextToken(context);
          OstirExpectLineEnd(context);
          external = true;
          break;
        // END without CODE emits only the label and a return.
        case tkEND:
          OstirNextToken(context);
          OstirExpectLineEnd(context);
          Emit(context, PublicLine(context, name, type));
          Emit(context, context.SymbolPrefix + "FUNCTION$" + name + ":");
          Emit(context, ReturnLine(type));
          break;
        case tkCODE: CompileBody(context, local, name, type); break;
        default: OstirErrorAtToken(context, "Syntax error");
      }
      break;
    }
  }
  // An alias cannot be combined with EXTERNAL, whether it came from the header or the local
  // section.
  if (external && !alias.empty())
    OstirErrorAtToken(context, "Function with an alias name can't be external");
  if (external) EmitExternal(context, name, type);
  Emit(context, context.CommentPrefix + " ====  End of the function \"" + name + "\" ==== ");
  Emit(context, "");
  // Releases the local scope created for this function.
  OstirDoneLevel(local);
}
