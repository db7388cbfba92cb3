/*
 * Compiles one Ostir source into assembler text kept as lines. OstirStartContext must run first to
 * set the symbol prefixes, the global level with its builtins, and the keyword table. Compile then
 * writes a header, a code section filled by OstirCompileTopLevel, a data section with pooled
 * constants, data and the instance data size, and a bss section; each section sits between marker
 * lines and, in object mode, inside a .section block. OstirCompile wraps all of this, turning an
 * EOstirSyntaxError into error text and otherwise joining the lines with newlines.
 */
#include "compiler/ostir_compile.h"

#include "compiler/declarations.h"
#include "compiler/functions.h"
#include "compiler/inline_assembly.h"
#include "compiler/lexer.h"
#include "compiler/messages.h"
#include "compiler/ostir_types.h"
#include "compiler/scopes.h"
#include "compiler/top_level.h"

namespace {

// The PE/COFF names that object-mode output defines for the sections and
// for hand-written assembly in the merged file. Kept exactly as downstream
// files expect them, including the seven- and nine-digit values.
constexpr const char* kPeCoffConstants[] = {
    "IMAGE_FILE_RELOCS_STRIPPED = 0x0001",
    "IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002",
    "IMAGE_FILE_LINE_NUMS_STRIPPED = 0x0004",
    "IMAGE_FILE_LOCAL_SYMS_STRIPPED = 0x0008",
    "IMAGE_FILE_AGGRESIVE_WS_TRIM = 0x0010",
    "IMAGE_FILE_BYTES_REVERSED_LO = 0x0080",
    "IMAGE_FILE_32BIT_MACHINE = 0x0100",
    "IMAGE_FILE_DEBUG_STRIPPED = 0x0200",
    "IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP = 0x0400",
    "IMAGE_FILE_NET_RUN_FROM_SWAP = 0x0800",
    "IMAGE_FILE_SYSTEM = 0x1000",
    "IMAGE_FILE_DLL = 0x2000",
    "IMAGE_FILE_UP_SYSTEM_ONLY = 0x4000",
    "IMAGE_FILE_BYTES_REVERSED_HI = 0x8000",
    "IMAGE_FILE_CHARACTERISTICS_EXE = IMAGE_FILE_RELOCS_STRIPPED | IMAGE_FILE_EXECUTABLE_IMAGE | "
    "IMAGE_FILE_LINE_NUMS_STRIPPED | IMAGE_FILE_LOCAL_SYMS_STRIPPED | IMAGE_FILE_DEBUG_STRIPPED | "
    "IMAGE_FILE_32BIT_MACHINE",
    "IMAGE_FILE_CHARACTERISTICS_DLL = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LINE_NUMS_STRIPPED | "
    "IMAGE_FILE_LOCAL_SYMS_STRIPPED | IMAGE_FILE_DEBUG_STRIPPED | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DLL",
    "IMAGE_SUBSYSTEM_UNKNOWN = 0",
    "IMAGE_SUBSYSTEM_NATIVE = 1",
    "IMAGE_SUBSYSTEM_WINDOWS_GUI = 2",
    "IMAGE_SUBSYSTEM_WINDOWS_CUI = 3",
    "IMAGE_SUBSYSTEM_OS2_CUI = 5",
    "IMAGE_SUBSYSTEM_POSIX_CUI = 7",
    "IMAGE_SUBSYSTEM_WINDOWS_CE_GUI = 9",
    "IMAGE_SUBSYSTEM_EFI_APPLICATION = 10",
    "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11",
    "IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER = 12",
    "IMAGE_SUBSYSTEM_EFI_ROM = 13",
    "IMAGE_SUBSYSTEM_XBOX = 14",
    "IMAGE_SUBSYSTEM_WINDOWS_BOOT_APPLICATION = 16",
    "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040",
    "IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY = 0x0080",
    "IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100",
    "IMAGE_DLLCHARACTERISTICS_NO_ISOLATION = 0x0200",
    "IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400",
    "IMAGE_DLLCHARACTERISTICS_NO_BIND = 0x0800",
    "IMAGE_DLLCHARACTERISTICS_WDM_DRIVER = 0x2000",
    "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE = 0x8000",
    "IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16",
    "IMAGE_DIRECTORY_ENTRY_EXPORT = 0",
    "IMAGE_DIRECTORY_ENTRY_IMPORT = 1",
    "IMAGE_DIRECTORY_ENTRY_RESOURCE = 2",
    "IMAGE_DIRECTORY_ENTRY_EXCEPTION = 3",
    "IMAGE_DIRECTORY_ENTRY_SECURITY = 4",
    "IMAGE_DIRECTORY_ENTRY_BASERELOC = 5",
    "IMAGE_DIRECTORY_ENTRY_DEBUG = 6",
    "IMAGE_DIRECTORY_ENTRY_COPYRIGHT = 7",
    "IMAGE_DIRECTORY_ENTRY_GLOBALPTR = 8",
    "IMAGE_DIRECTORY_ENTRY_TLS = 9",
    "IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG = 10",
    "IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT = 11",
    "IMAGE_DIRECTORY_ENTRY_IAT = 12",
    "IMAGE_SIZEOF_SHORT_NAME = 8",
    "IMAGE_SCN_TYIMAGE_REG = 0x00000000",
    "IMAGE_SCN_TYIMAGE_DSECT = 0x00000001",
    "IMAGE_SCN_TYIMAGE_NOLOAD = 0x00000002",
    "IMAGE_SCN_TYIMAGE_GROUP = 0x00000004",
    "IMAGE_SCN_TYIMAGE_NO_PAD = 0x00000008",
    "IMAGE_SCN_TYIMAGE_COPY = 0x00000010",
    "IMAGE_SCN_CNT_CODE = 0x00000020",
    "IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040",
    "IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080",
    "IMAGE_SCN_LNK_OTHER = 0x00000100",
    "IMAGE_SCN_LNK_INFO = 0x00000200",
    "IMAGE_SCN_TYIMAGE_OVER = 0x0000400",
    "IMAGE_SCN_LNK_REMOVE = 0x00000800",
    "IMAGE_SCN_LNK_COMDAT = 0x00001000",
    "IMAGE_SCN_MEM_PROTECTED = 0x00004000",
    "IMAGE_SCN_MEM_FARDATA = 0x00008000",
    "IMAGE_SCN_MEM_SYSHEAP = 0x00010000",
    "IMAGE_SCN_MEM_PURGEABLE = 0x00020000",
    "IMAGE_SCN_MEM_16BIT = 0x00020000",
    "IMAGE_SCN_MEM_LOCKED = 0x00040000",
    "IMAGE_SCN_MEM_PRELOAD = 0x00080000",
    "IMAGE_SCN_ALIGN_1BYTES = 0x00100000",
    "IMAGE_SCN_ALIGN_2BYTES = 0x00200000",
    "IMAGE_SCN_ALIGN_4BYTES = 0x00300000",
    "IMAGE_SCN_ALIGN_8BYTES = 0x00400000",
    "IMAGE_SCN_ALIGN_16BYTES = 0x00500000",
    "IMAGE_SCN_ALIGN_32BYTES = 0x00600000",
    "IMAGE_SCN_ALIGN_64BYTES = 0x00700000",
    "IMAGE_SCN_ALIGN_128BYTES = 0x00800000",
    "IMAGE_SCN_ALIGN_256BYTES = 0x00900000",
    "IMAGE_SCN_ALIGN_512BYTES = 0x00a00000",
    "IMAGE_SCN_ALIGN_1024BYTES = 0x00b00000",
    "IMAGE_SCN_ALIGN_2048BYTES = 0x00c00000",
    "IMAGE_SCN_ALIGN_4096BYTES = 0x00d00000",
    "IMAGE_SCN_ALIGN_8192BYTES = 0x00e00000",
    "IMAGE_SCN_LNK_NRELOC_OVFL = 0x01000000",
    "IMAGE_SCN_MEM_DISCARDABLE = 0x02000000",
    "IMAGE_SCN_MEM_NOT_CACHED = 0x04000000",
    "IMAGE_SCN_MEM_NOT_PAGED = 0x08000000",
    "IMAGE_SCN_MEM_SHARED = 0x10000000",
    "IMAGE_SCN_MEM_EXECUTE = 0x20000000",
    "IMAGE_SCN_MEM_READ = 0x40000000",
    "IMAGE_SCN_MEM_WRITE = 0x80000000",
    "IMAGE_SCN_CNT_RESOURCE = 0x100000000",
    "IMAGE_REL_BASED_ABSOLUTE = 0",
    "IMAGE_REL_BASED_HIGH = 1",
    "IMAGE_REL_BASED_LOW = 2",
    "IMAGE_REL_BASED_HIGHLOW = 3",
    "IMAGE_REL_BASED_HIGHADJ = 4",
    "IMAGE_REL_BASED_MIPS_JMPADDR = 5",
    "IMAGE_REL_BASED_SECTION = 6",
    "IMAGE_REL_BASED_REL32 = 7",
    "IMAGE_REL_BASED_MIPS_JMPADDR16 = 9",
    "IMAGE_REL_BASED_IA64_IMM64 = 9",
    "IMAGE_REL_BASED_DIR64 = 10",
    "IMAGE_REL_BASED_HIGH3ADJ = 11",
};
// The build fails if the table's entry count changes.
static_assert(std::size(kPeCoffConstants) == 108);

// Section openers used only in object mode; each one is closed by a lone "}" pushed after its
// lines.
constexpr const char* kTextSection =
    ".section(\".text\", IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_EXECUTE | "
    "IMAGE_SCN_ALIGN_16BYTES){";
constexpr const char* kDataSection =
    ".section(\".data\",IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
    "IMAGE_SCN_ALIGN_16BYTES){";
constexpr const char* kBssSection =
    ".section(\".bss\", IMAGE_SCN_CNT_UNINITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE | "
    "IMAGE_SCN_ALIGN_16BYTES){";

// Copies code[from, to) into the optional output vector; a null target ignores the request.
void CopyLines(const std::vector<std::string>& code, size_t from, size_t to, std::vector<std::string>* target) {
  if (target) target->insert(target->end(), code.begin() + from, code.begin() + to);
}

void Append(std::vector<std::string>& code, const std::vector<std::string>& lines) {
  code.insert(code.end(), lines.begin(), lines.end());
}

// Builds all of context.Code in the fixed order code, data, bss. Each section's body, from the
// blank line after its opener through its trailing blank line, is copied into the matching
// optional vector, without the markers or section braces.
void Compile(TOstirCompileContext& context, int32_t initialInstanceDataSize, std::vector<std::string>* codeLines,
             std::vector<std::string>* dataLines, std::vector<std::string>* bssLines) {
  std::vector<std::string>& code = context.Code;
  const std::string marker = context.CommentPrefix;
  // A negative initial size counts as zero, and the sum is rounded up to a multiple of 4 in 64
  // bits. Example: 5 becomes 8, 8 stays 8, and -3 becomes 0.
  const int32_t initial = initialInstanceDataSize > 0 ? initialInstanceDataSize : 0;
  context.GlobalLevel.InstanceSize = static_cast<int32_t>((static_cast<int64_t>(initial) + 3) & ~int64_t{3});

  // Object mode starts with the PE/COFF constant definitions for a coff32 target; otherwise the
  // tri32 output opens a .code{ block that the very last line closes.
  if (context.ObjectMode) {
    code.assign(std::begin(kPeCoffConstants), std::end(kPeCoffConstants));
    code.push_back(".cpu(all)");
    code.push_back(".target(coff32)");
  } else {
    code = {".cpu(all)", ".target(tri32)", ".code{"};
  }

  code.push_back(marker + "CODESECTIONBEGIN");
  if (context.ObjectMode) code.push_back(kTextSection);
  size_t start = code.size();
  code.push_back("");
  // Top-level compilation appends straight to context.Code, which is why start is taken before it
  // runs.
  OstirCompileTopLevel(context);
  code.push_back("");
  CopyLines(code, start, code.size(), codeLines);
  if (context.ObjectMode) code.push_back("}");
  code.push_back(marker + "CODESECTIONEND");
  code.push_back("");

  code.push_back(marker + "DATASECTIONBEGIN");
  if (context.ObjectMode) code.push_back(kDataSection);
  start = code.size();
  code.push_back("");
  // Pool lines come before data lines, and each group is followed by a blank line only when it is
  // not empty.
  if (!context.PoolLines.empty()) {
    Append(code, context.PoolLines);
    code.push_back("");
  }
  if (!context.Data.empty()) {
    Append(code, context.Data);
    code.push_back("");
  }
  // INSTANCEDATASIZE is a 4-aligned public dword under the symbol prefix; object mode also binds
  // it to the external name built from PublicPrefix.
  code.push_back(".align(4)");
  const std::string sizeLabel = context.SymbolPrefix + "INSTANCEDATASIZE";
  if (context.ObjectMode)
    code.push_back(".public(" + sizeLabel + "=\"" +
                   OstirExternalName(context, context.PublicPrefix + "INSTANCEDATASIZE") + "\")");
  else
    code.push_back(".public(" + sizeLabel + ")");
  // InstanceSize is read only after the code section is compiled, so any growth made during
  // parsing is included; it starts at the rounded initial size.
  code.push_back(sizeLabel + ": dd " + std::to_string(context.GlobalLevel.InstanceSize));
  code.push_back("");
  CopyLines(code, start, code.size(), dataLines);
  if (context.ObjectMode) code.push_back("}");
  code.push_back(marker + "DATASECTIONEND");
  code.push_back("");
  // In tri32 output .end follows the data section, and the bss lines after it still sit inside the
  // .code{ block.
  if (!context.ObjectMode) {
    code.push_back(".end");
    code.push_back("");
  }

  code.push_back(marker + "BSSSECTIONBEGIN");
  if (context.ObjectMode) code.push_back(kBssSection);
  start = code.size();
  code.push_back("");
  Append(code, context.Bss);
  code.push_back("");
  CopyLines(code, start, code.size(), bssLines);
  if (context.ObjectMode) code.push_back("}");
  code.push_back(marker + "BSSSECTIONEND");
  // Closes the .code{ block opened in the tri32 header.
  if (!context.ObjectMode) code.push_back("}");
}

}  // namespace

// Prepares a fresh context: source, clamped length, symbol and public prefixes, the global level
// with its builtins, and the keyword table.
void OstirStartContext(TOstirCompileContext& context, std::string_view source, int32_t codeIndex,
                       const std::string& publicPrefix) {
  context.Source = source;
  // Positions are 32-bit; a text beyond that is read up to the limit.
  context.Length = static_cast<int32_t>(std::min<size_t>(source.size(), INT32_MAX - 16));
  if (source.size() >= 3 && source.substr(0, 3) == "\xEF\xBB\xBF") context.Position = 4;
  // A negative codeIndex gives unnumbered prefixes; otherwise the index is embedded. Example:
  // index 2 with public prefix P gives CODE$2$$ and P_CODE_2_, while -1 gives CODE$ and P_CODE_.
  if (codeIndex < 0) {
    context.SymbolPrefix = "CODE$";
    context.PublicPrefix = publicPrefix + "_CODE_";
  } else {
    context.SymbolPrefix = "CODE$" + std::to_string(codeIndex) + "$$";
    context.PublicPrefix = publicPrefix + "_CODE_" + std::to_string(codeIndex) + "_";
  }
  OstirInitLevel(context.GlobalLevel);
  // Builtins are created in the global level after OstirInitLevel has set it up.
  OstirCreateBuiltins(context, &context.GlobalLevel);
  OstirBuildKeywordTable(context);
}

// Reads the first token, then dispatches on each top-level token until the end of the text; the
// called parsers consume their own tokens, and only asm and line-end tokens are advanced here.
void OstirCompileTopLevel(TOstirCompileContext& context) {
  TLevel* global = &context.GlobalLevel;
  OstirNextToken(context);
  while (context.Token != tkEOF) {
    switch (context.Token) {
      case tkASM: {
        std::string text;
        // Inline assembly is translated against the global level under GLOBALCODE, and the
        // resulting text is appended to the code as one entry.
        OstirTranslateAsm(context, global, context.Text, text, "GLOBALCODE");
        context.Code.push_back(text);
        OstirNextToken(context);
        break;
      }
      case tkTYPE: OstirParseTypes(context, global); break;
      case tkVARIABLE: OstirParseVariables(context, global, true, false); break;
      // Instance declarations use the same parser as variables, with its last flag set.
      case tkINSTANCE: OstirParseVariables(context, global, true, true); break;
      case tkCONSTANT: OstirParseConstants(context, global); break;
      case tkFUNCTION:
      case tkPROCEDURE: OstirCompileFunction(context, false); break;
      case tkEXTERNAL:
        // external must be followed by function or procedure; the function compiler then receives
        // true instead of false.
        OstirNextToken(context);
        if (context.Token != tkFUNCTION && context.Token != tkPROCEDURE) OstirErrorAtToken(context, "Syntax error");
        OstirCompileFunction(context, true);
        break;
      case tkNEWLINE: OstirNextToken(context); break;
      default: OstirErrorAtToken(context, "Syntax error");
    }
  }
}

// Returns false with errorText set when a syntax error is raised; on success assemblyText holds
// each code line followed by a newline. assemblyText is cleared first, so it stays empty after a
// failure, and errorText is left untouched on success.
bool OstirCompile(const std::string& source, int32_t codeIndex, std::string& errorText, std::string& assemblyText,
                  int32_t initialInstanceDataSize, bool objectMode, std::vector<std::string>* codeLines,
                  std::vector<std::string>* dataLines, std::vector<std::string>* bssLines,
                  const std::vector<std::string>* externalNames, const std::string& publicPrefix) {
  assemblyText.clear();
  TOstirCompileContext context;
  OstirStartContext(context, source, codeIndex, publicPrefix);
  // ObjectMode and ExternalNames are set after OstirStartContext and before Compile, which reads
  // them.
  context.ObjectMode = objectMode;
  context.ExternalNames = externalNames;
  // Only EOstirSyntaxError becomes a false result here; any other exception passes on to the
  // caller.
  try {
    Compile(context, initialInstanceDataSize, codeLines, dataLines, bssLines);
  } catch (const EOstirSyntaxError& error) {
    errorText = error.what();
    return false;
  }
  for (const std::string& line : context.Code) {
    assemblyText += line;
    assemblyText += '\n';
  }
  return true;
}
