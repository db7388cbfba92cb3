/*
 * Rewrites one inline-assembly line so it can name the unit's symbols. First, LOCALLABEL. prefixes
 * become labels qualified by the function name. Then every type, struct member, variable and
 * function visible from the given scope level is replaced by its size, member offset, memory
 * operand or label. OstirFindWord finds whole words by 1-based position, and ReplaceWord repeats
 * that search across the text. Levels are walked from the innermost outward through Parent, so
 * once an inner symbol has replaced a name, an outer symbol of the same name finds nothing left to
 * replace.
 */
#include "compiler/inline_assembly.h"

#include <algorithm>

#include "compiler/scopes.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }
// Only ASCII letters are converted to upper case.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Replaces every whole-word occurrence of Word; a bracketed replacement
// loses its brackets where the source already has them around the name.
void ReplaceWord(std::string& text, const std::string& word, const std::string& replacement, bool dotMode) {
  // Positions are 1-based, and -1 (no match) ends the loop.
  int32_t position = OstirFindWord(text, word, 1, dotMode);
  while (position > 0) {
    const size_t at = static_cast<size_t>(position - 1);
    std::string insert = replacement;
    // If the source already writes [X], the operand "[ebp+8]" is inserted without its own
    // brackets, giving "[ebp+8]" rather than "[[ebp+8]]". A bracket on either side is enough to
    // trigger this.
    if (!insert.empty() && insert.front() == '[') {
      const bool bracketBefore = at > 0 && text[at - 1] == '[';
      const bool bracketAfter = at + word.size() < text.size() && text[at + word.size()] == ']';
      if (bracketBefore || bracketAfter) insert = insert.substr(1, insert.size() - 2);
    }
    text.replace(at, word.size(), insert);
    // The search resumes after the inserted text, so a replacement that itself contains the word
    // is never rewritten again.
    position = OstirFindWord(text, word, static_cast<int32_t>(at + insert.size() + 1), dotMode);
  }
}

// Global variables use their label, or the prefixed GLOBALVARS$ name when they have none. Instance
// fields are addressed from ESI, parameters at positive offsets from EBP, and locals at negative
// offsets from EBP.
std::string VariableText(TOstirCompileContext& context, const TSymbol* symbol) {
  if (symbol->Global)
    return symbol->Label.empty() ? context.SymbolPrefix + "GLOBALVARS$" + symbol->Name : symbol->Label;
  if (symbol->Instance) return "[esi+" + std::to_string(symbol->Offset) + "]";
  if (symbol->Parameter) return "[ebp+" + std::to_string(symbol->Offset) + "]";
  const int32_t localSize = symbol->Owner ? symbol->Owner->LocalSize : 0;
  // A local's displacement is counted back from the owner's LocalSize: with LocalSize 16 and
  // Offset 4 the operand is "[ebp-12]".
  return "[ebp-" + std::to_string(localSize - symbol->Offset) + "]";
}

}  // namespace

int32_t OstirFindWord(const std::string& text, const std::string& word, int32_t start, bool dotMode) {
  const int32_t length = static_cast<int32_t>(text.size());
  // Only text is upper-cased for the comparison, so word must already be upper case to match. A
  // candidate word must start with a letter that is not preceded by a word character, or by a dot
  // in dot mode.
  for (int32_t i = std::max(start, 2); i <= length; ++i) {
    const char c = text[i - 1];
    if (!IsLetter(c)) continue;
    const char before = text[i - 2];
    if (IsWordChar(before) || (dotMode && before == '.')) continue;
    int32_t end = i;
    while (end <= length && (IsWordChar(text[end - 1]) || (dotMode && text[end - 1] == '.'))) ++end;
    if (end - i == static_cast<int32_t>(word.size())) {
      bool same = true;
      for (size_t k = 0; k < word.size() && same; ++k) same = Upper(text[i - 1 + k]) == word[k];
      if (same) return i;
    }
    // The scan jumps past the whole run, so the middle of a longer identifier is never tested as a
    // match.
    i = end - 1;
  }
  return -1;
}

void OstirTranslateAsm(TOstirCompileContext& context, TLevel* level, const std::string& text, std::string& result,
                       const std::string& functionName) {
  result = text;
  // A match counts only when LOCALLABEL is followed by a dot and not preceded by one. The 11
  // characters of "LOCALLABEL." are replaced, so "LOCALLABEL.LOOP" in function F becomes "F$LOOP".
  for (int32_t position = OstirFindWord(result, "LOCALLABEL", 1, false); position > 0;
       position = OstirFindWord(result, "LOCALLABEL", position + 1, false)) {
    const size_t at = static_cast<size_t>(position - 1);
    const size_t dot = at + 10;
    if (dot >= result.size() || result[dot] != '.' || (at > 0 && result[at - 1] == '.')) continue;
    result.replace(at, 11, functionName + "$");
    // Adding the name's length, plus the loop's +1, restarts the search just past the inserted
    // '$'.
    position += static_cast<int32_t>(functionName.size());
  }
  for (; level; level = level->Parent) {
    for (const TSymbol* symbol : level->Symbols) {
      switch (symbol->Kind) {
        case TSymbolKind::Type: {
          // Built-in types are not substituted.
          if (context.Builtin.Contains(symbol->Type)) break;
          if (symbol->Type->Kind != TTypeKind::Struct) {
            ReplaceWord(result, symbol->Name, std::to_string(OstirTypeSize(false, symbol->Type)), false);
            break;
          }
          // Members are matched in dot mode as "TYPE.MEMBER" and become their offsets: member X at
          // offset 4 turns "POINT.X" into "4". The bare type name then becomes the struct size,
          // and dot mode keeps that pass from touching dotted forms.
          for (const TSymbol* member : symbol->Type->Members)
            ReplaceWord(result, symbol->Name + "." + member->Name, std::to_string(member->Offset), true);
          ReplaceWord(result, symbol->Name, std::to_string(OstirTypeSize(false, symbol->Type)), true);
          break;
        }
        case TSymbolKind::Variable: ReplaceWord(result, symbol->Name, VariableText(context, symbol), false); break;
        case TSymbolKind::Function:
          // A function with no label is named with the prefixed FUNCTION$ form.
          ReplaceWord(result, symbol->Name,
                      symbol->Label.empty() ? context.SymbolPrefix + "FUNCTION$" + symbol->Name : symbol->Label,
                      false);
          break;
        default: break;
      }
    }
  }
}
