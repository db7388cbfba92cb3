/*
 * Translates between code symbol ids and their names using one constant table of id and name
 * pairs. ResolveCodeSymbolId scans the table and accepts either the full name or a one-character
 * name whose byte is the id; only ASCII letters are case-folded. CodeSymbolName does the reverse
 * scan. Each falls back to a value that no entry holds: 0 for names, the empty string for ids.
 */
#include "engine/code_runtime_symbols.h"

#include <iterator>

namespace {

struct TCodeSymbol {
  uint8_t Id;
  const char* Name;
};

constexpr TCodeSymbol CodeSymbols[] = {
    {128, "CODE$INSTANCEDATASIZE"},
    {129, "CODE$FUNCTION$INITIALIZE"},
    {130, "CODE$FUNCTION$DEINITIALIZE"},
    {131, "CODE$FUNCTION$RESET"},
    {132, "CODE$FUNCTION$SAMPLEPROCESS"},
    {133, "CODE$FUNCTION$INSTANCEINITIALIZE"},
    {134, "CODE$FUNCTION$INSTANCEDEINITIALIZE"},
    {135, "CODE$FUNCTION$INSTANCERESET"},
    {136, "CODE$FUNCTION$INSTANCENOTEON"},
    {137, "CODE$FUNCTION$INSTANCENOTEOFF"},
    {138, "CODE$FUNCTION$INSTANCEPROCESS"},
    {139, "CODE$FUNCTION$PROCESS"},
    {140, "CODE$FUNCTION$PROCESSPATTERNNOTE"},
    {192, "CODE$FUNCTION$HOSTGETSAMPLERATE"},
    {193, "CODE$FUNCTION$HOSTGETVALUE"},
    {194, "CODE$FUNCTION$HOSTSETVALUE"},
    {195, "CODE$FUNCTION$HOSTGETCHANNELVALUE"},
    {196, "CODE$FUNCTION$HOSTSETCHANNELVALUE"},
    {197, "CODE$FUNCTION$HOSTKILLDENORMAL"},
    {198, "CODE$FUNCTION$HOSTDENORMALKILL"},
    {199, "CODE$FUNCTION$HOSTRANDOM"},
    {200, "CODE$FUNCTION$HOSTGETMEMORY"},
    {201, "CODE$FUNCTION$HOSTFREEMEMORY"},
    {202, "CODE$FUNCTION$HOSTZEROMEMORY"},
    {203, "CODE$FUNCTION$HOSTCOPYMEMORY"},
    {204, "CODE$FUNCTION$HOSTGETSAMPLEDATA"},
    {205, "CODE$FUNCTION$HOSTGETSAMPLESIZE"},
    {206, "CODE$FUNCTION$HOSTDEBUGINT"},
    {207, "CODE$FUNCTION$HOSTDEBUGFLOAT"},
    {208, "CODE$FUNCTION$HOSTGETCHANNELDATA"},
    {209, "CODE$FUNCTION$HOSTGETCURRENTCHANNELDATA"},
    {210, "CODE$FUNCTION$HOSTGETCURRENTMASTERCHANNELDATA"},
};

// Bytes outside A..Z are compared unchanged, including those of 128 and up that one-character
// names use.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameSymbolName(const char* a, const char* b) {
  // A null on either side never matches, even when both are null.
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *b != 0) {
    if (FoldCase(*a) != FoldCase(*b)) return false;
    ++a;
    ++b;
  }
  // Both strings must end together, so CODE$FUNCTION$RESET does not match CODE$FUNCTION$RESETX.
  return *a == 0 && *b == 0;
}

uint8_t ResolveCodeSymbolId(const char* name) {
  if (name == nullptr) return 0;
  for (const TCodeSymbol& symbol : CodeSymbols) {
    if (SameSymbolName(name, symbol.Name)) return symbol.Id;
    // For id 131 this is the single byte 131 followed by the terminator. Where char is signed that
    // byte reads as negative, which FoldCase leaves as it is.
    const char shortName[2] = {static_cast<char>(symbol.Id), 0};
    if (SameSymbolName(name, shortName)) return symbol.Id;
  }
  return 0;
}

const char* CodeSymbolName(uint8_t id) {
  for (const TCodeSymbol& symbol : CodeSymbols) {
    if (symbol.Id == id) return symbol.Name;
  }
  return "";
}
