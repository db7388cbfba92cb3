/*
 * Parses conditional and loop directives into the code list, and expands loops that run while the
 * text is read. ParseItemIf and ParseItemLoop create ckIf, ckRepeat and ckWhile items whose groups
 * become child items. A constant IF condition selects its branch at once; any other condition
 * leaves both branches for the passes. ParseLoopIf evaluates its condition immediately.
 * ParseLoopLoop captures the body text once and uses PrepareLoopLocals to turn LOCAL names into
 * index markers. On each pass, InstantiateLocals turns those markers into fresh labels and
 * Owner.ParseString parses the result. Passes share Owner.RepeatCount, MacroLocalCounter,
 * ExpandedBytes and the source position fields, and the loop saves and restores them around its
 * passes.
 */
#include "assembler/source_parser.h"
#include "assembler/text_helpers.h"
#include "base/text_helpers.h"

namespace {

constexpr const char* LocalLabelPrefix = "@Qrvx86$MARCO_LOCAL@";

// An identifier starts with '$', '_', a lowercase letter or a character from '@' through 'Z';
// later characters may also be digits.
bool IsIdentStart(uint8_t c) { return c == '$' || (c >= '@' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z'); }
bool IsNameChar(uint8_t c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Builds a literal 'x' node holding an integer; it records a decided IF outcome as 1 or 0.
std::unique_ptr<TAssemblerExpression> IntegerNode(int64_t value) {
  auto node = std::make_unique<TAssemblerExpression>();
  node->Operation = 'x';
  node->Value = MakeIntegerValue(value);
  return node;
}

}  // namespace

// After a then-group: an ELSE group, an ELSE IF, or the statement end.
// Returns false when nothing follows; sets isElseIf for an ELSE IF, whose
// IF keyword is consumed.
bool TSourceParser::ParseElseChain(bool& isElseIf) {
  isElseIf = false;
  SkipBlanks();
  // A '}' closes the enclosing group, so no ELSE can follow inside it.
  if (AtStatementEnd() || CurrentChar == '}') return false;
  TokenMode = 8;
  ReadSymbol();
  if (Failed()) return false;
  if (!IsKeyword(kwELSE)) {
    Owner.AddErrorText("Syntax error");
    return false;
  }
  SkipBlanks();
  if (CurrentChar == 'I' || CurrentChar == 'i') {
    TokenMode = 0x400;
    ReadSymbol();
    if (Failed()) return false;
    if (!IsKeyword(kwIF)) {
      Owner.AddError(22);
      return false;
    }
    isElseIf = true;
  }
  return true;
}

// The then-group is parsed into the item's children when parseThen is set, and skipped otherwise.
// An ELSE group or ELSE IF chain that follows is attached with the third argument true, which
// keeps it apart from the then children. skipElseIf is handed to the recursive ELSE IF handler so
// that a chain after a taken or skipped branch is only skipped.
void TSourceParser::ParseIfBranches(TCode* item, bool parseThen, bool parseElse, bool skipElseIf,
                                    void (TSourceParser::*elseIf)(bool)) {
  if (parseThen) {
    if (!ParseGroup(22)) return;
    Owner.AttachChildren(item, Owner.CutItemsAfter(item), false);
  } else if (!SkipGroup(22)) {
    return;
  }
  bool isElseIf = false;
  if (!ParseElseChain(isElseIf)) return;
  // Taken before anything in the else part is parsed, so CutItemsAfter(mark) collects only the
  // else-part items, including any nested ELSE IF item.
  TCode* mark = Owner.LastCode;
  if (isElseIf) {
    (this->*elseIf)(skipElseIf);
  } else if (parseElse) {
    ParseGroup(22);
  } else {
    SkipGroup(22);
  }
  if (Failed()) return;
  Owner.AttachChildren(item, Owner.CutItemsAfter(mark), true);
}

// The loop-time IF: the condition is evaluated now and the item keeps only a literal 1 or 0. With
// skip set, every branch and any ELSE IF is skipped. A null condition counts as false, so its ELSE
// is parsed.
void TSourceParser::ParseLoopIf(bool skip) {
  TCode* item = NewItem(ckIf);
  auto condition = ParseCondition();
  if (Failed()) return;
  bool taken = false;
  if (!skip && condition != nullptr) {
    TIntegerValue value;
    if (!EvaluateNow(condition.get(), value)) return;
    taken = !IntegerIsZero(value);
  }
  item->Expression = IntegerNode(taken ? 1 : 0);
  // Taken: the then-group is parsed and the rest of the chain is skipped. Not taken: the
  // then-group is skipped, and the ELSE is parsed or the ELSE IF is evaluated. Skip: everything is
  // skipped.
  ParseIfBranches(item, taken, !skip && !taken, skip || taken, &TSourceParser::ParseLoopIf);
}

void TSourceParser::ParseItemIf(bool skip) {
  TCode* item = NewItem(ckIf);
  item->Expression = ParseCondition();
  if (Failed()) return;
  int decided = -1;  // -1 left to the passes, 0 false, 1 true
  if (skip) {
    // Value 2 marks a skipped IF: neither group is parsed, and every ELSE IF after it is skipped
    // as well.
    decided = 2;
  } else if (item->Expression != nullptr && item->Expression->Operation == 'x' && item->Expression->Left == nullptr) {
    decided = IsValueZero(item->Expression->Value) ? 0 : 1;
  }
  // For example, decided 0 gives parseThen false, parseElse true and skipElseIf false, so only the
  // else part is kept and a following ELSE IF is still examined.
  ParseIfBranches(item, decided == 1 || decided == -1, decided == 0 || decided == -1, decided == 1 || decided == 2,
                  &TSourceParser::ParseItemIf);
}

// The item-level REPEAT or WHILE: the condition is stored on the item, and the body group becomes
// its children for the passes to run.
void TSourceParser::ParseItemLoop(uint8_t kind) {
  TCode* item = NewItem(kind);
  item->Expression = ParseCondition();
  if (Failed()) return;
  if (kind == ckRepeat && item->Expression != nullptr && item->Expression->Operation == 'x' &&
      item->Expression->Value.ValueType == vkINTEGER) {
    const TIntegerValue& count = item->Expression->Value.IntegerValue;
    // A negative literal count passes this check; a count that needs more than 63 bits or exceeds
    // MaxLoopPasses is rejected before the body is parsed.
    if (!IntegerIsNegative(count) && (!IntegerFitsBits(count, 63) || IntegerToInt64(count) > MaxLoopPasses)) {
      Owner.AddErrorText("Too many loop passes");
      return;
    }
  }
  if (!ParseGroup(22)) return;
  Owner.AttachChildren(item, Owner.CutItemsAfter(item), false);
}

// Expands a loop while reading. The condition and body are read once. Each pass resets the
// position to the body start, makes fresh local labels and parses the body text again. RepeatCount
// numbers the passes, and its outer value is restored at the end for nested loops.
void TSourceParser::ParseLoopLoop(bool isRepeat) {
  const int64_t savedCounter = Owner.RepeatCount;
  if (!OpenParenthesis()) return;
  SkipBlanks();
  // The condition is evaluated again before every pass, so "=" and SET
  // constants in it keep their names instead of today's values.
  auto condition = ParseExpression(false);
  if (Failed()) return;
  if (!CloseParenthesis()) return;
  const int32_t bodyLine = Owner.Line, bodyColumn = Owner.Column, bodyLocation = Owner.Location;
  std::string text;
  if (!CaptureGroupText(22, text)) return;
  const std::string body = PrepareLoopLocals(text);
  // The body group has already been consumed here, so a null condition makes the whole loop
  // produce nothing.
  if (Failed() || condition == nullptr) return;
  const std::string afterName = Owner.CurrentFileName;
  const int32_t afterLine = Owner.Line, afterColumn = Owner.Column, afterLocation = Owner.Location;
  TIntegerValue remaining = IntegerFromInt64(0);
  // A REPEAT count is evaluated once before the first pass; a WHILE condition is evaluated again
  // before each pass.
  if (isRepeat && !EvaluateNow(condition.get(), remaining)) return;
  Owner.RepeatCount = 0;
  const std::string bodyName = Owner.CurrentFileName;
  for (;;) {
    if (isRepeat) {
      // A count of 3 runs passes with remaining 3, 2 and 1, and stops when it reaches 0; a
      // negative count runs no pass.
      if (IntegerCompare(remaining, IntegerFromInt64(0)) <= 0) break;
      remaining = IntegerSub(remaining, IntegerFromInt64(1));
    } else {
      TIntegerValue value;
      if (!EvaluateNow(condition.get(), value) || IntegerIsZero(value)) break;
    }
    // A loop that never ends would hang the program that assembles it.
    if (Owner.RepeatCount >= MaxLoopPasses) {
      Owner.Line = bodyLine;
      Owner.Column = bodyColumn;
      Owner.Location = bodyLocation;
      Owner.AddErrorText("Too many loop passes");
      break;
    }
    // Each pass is parsed as if it stood at the body's original place, so errors and positions
    // inside it point at the loop body.
    Owner.CurrentFileName = bodyName;
    Owner.Line = bodyLine;
    Owner.Column = bodyColumn;
    Owner.Location = bodyLocation;
    const std::string pass = InstantiateLocals(body);
    // Every pass adds its text size plus ExpansionOverhead to one running total, which is also
    // what stops a loop whose body is empty.
    Owner.ExpandedBytes += static_cast<int64_t>(pass.size()) + ExpansionOverhead;
    if (Owner.ExpandedBytes > MaxExpansionBytes) {
      Owner.AddErrorText("Macro expansion too large");
      break;
    }
    if (Failed()) break;
    Owner.ParseString(pass);
    if (Failed()) break;
    ++Owner.RepeatCount;
  }
  // On failure the position stays inside the body, where the error happened; otherwise parsing
  // resumes right after the loop.
  if (!Failed()) {
    Owner.CurrentFileName = afterName;
    Owner.Line = afterLine;
    Owner.Column = afterColumn;
    Owner.Location = afterLocation;
  }
  Owner.RepeatCount = savedCounter;
}

// Removes LOCAL declarations from the body and gives each declared name an index. A declaration is
// a line that starts, after blanks, with !LOCAL or .LOCAL and lists names separated by commas.
// Names are compared in upper case; a repeated name gives error 72, and a malformed list gives
// error 16. All other lines get the names replaced by markers and the backslash escapes outside
// quotes removed.
std::string TSourceParser::PrepareLoopLocals(const std::string& body) {
  std::vector<std::string> lines;
  TextToLines(body, lines);
  std::vector<std::string> locals;
  std::string out;
  for (std::string line : lines) {
    size_t i = 0;
    while (i < line.size() && static_cast<uint8_t>(line[i]) >= 1 && static_cast<uint8_t>(line[i]) <= 32) ++i;
    if (i + 1 < line.size() && (line[i] == '!' || line[i] == '.') && IsIdentStart(static_cast<uint8_t>(line[i + 1]))) {
      size_t j = i + 1;
      while (j < line.size() && IsNameChar(static_cast<uint8_t>(line[j]))) ++j;
      if (UpperCaseASCII(line.substr(i + 1, j - i - 1)) == "LOCAL") {
        bool expectName = true;
        bool first = true;
        while (j < line.size()) {
          const uint8_t c = static_cast<uint8_t>(line[j]);
          if (c >= 1 && c <= 32) {
            ++j;
          } else if (expectName && IsIdentStart(c)) {
            const size_t start = j;
            while (j < line.size() && IsNameChar(static_cast<uint8_t>(line[j]))) ++j;
            const std::string upper = UpperCaseASCII(line.substr(start, j - start));
            for (const std::string& existing : locals) {
              if (existing == upper) {
                Owner.AddError(72);
                return {};
              }
            }
            locals.push_back(upper);
            expectName = false;
            first = false;
          } else if (!expectName && c == ',') {
            expectName = true;
            ++j;
          } else {
            Owner.AddError(16);
            return {};
          }
        }
        // A trailing comma such as "!LOCAL a," is an error, while a bare "!LOCAL" with no names is
        // accepted.
        if (expectName && !first) {
          Owner.AddError(16);
          return {};
        }
        // An empty line replaces the declaration so that later lines keep their line numbers.
        out += '\n';
        continue;
      }
    }
    // Each marker is 7 bytes: NUL, 2, the index as 4 little-endian bytes, NUL. Index 1 becomes 00
    // 02 01 00 00 00 00. Names are replaced from the last index down.
    for (size_t k = locals.size(); k-- > 0;) {
      std::string marker(1, '\0');
      marker += '\x02';
      for (int b = 0; b < 4; ++b) marker += static_cast<char>((k >> (8 * b)) & 0xFF);
      marker += '\0';
      line = ReplaceText(line, locals[k], marker, true, true);
    }
    std::string cleaned;
    uint8_t quote = 0;
    for (size_t p = 0; p < line.size(); ++p) {
      const char c = line[p];
      if (c == '\0') {
        // Copies a marker whole so that its bytes are never read as quotes or escapes; p moves 6
        // here and 1 more in the loop.
        cleaned += line.substr(p, 7);
        p += 6;
        continue;
      }
      if (quote != 0) {
        cleaned += c;
        if (c == '\\' && p + 1 < line.size()) cleaned += line[++p];
        else if (static_cast<uint8_t>(c) == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') quote = static_cast<uint8_t>(c);
      // Outside quotes a backslash is dropped and the next character is kept as it stands; a
      // backslash at the end of a line is simply dropped.
      if (c == '\\') {
        if (p + 1 < line.size()) cleaned += line[++p];
        continue;
      }
      cleaned += c;
    }
    out += cleaned;
    out += '\n';
  }
  return out;
}

// Replaces each marker with LocalLabelPrefix followed by MacroLocalCounter plus the marker's
// index. The counter then advances past the highest index, so every pass gets new names. With the
// counter at 10 and indices 0 and 1, a pass emits names ending in 10 and 11 and leaves the counter
// at 12; text with no markers leaves the counter unchanged.
std::string TSourceParser::InstantiateLocals(const std::string& body) {
  std::string out;
  int64_t highest = -1;
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '\0') {
      out += body[i++];
      continue;
    }
    // A NUL that does not begin a full, well-formed marker gives error 16 and an empty result.
    if (i + 7 > body.size() || body[i + 1] != 2 || body[i + 6] != '\0') {
      Owner.AddError(16);
      return {};
    }
    uint32_t index = 0;
    for (int k = 0; k < 4; ++k) index |= static_cast<uint32_t>(static_cast<uint8_t>(body[i + 2 + k])) << (8 * k);
    out += std::string(LocalLabelPrefix) + IntegerToString(Owner.MacroLocalCounter + static_cast<int32_t>(index));
    highest = std::max<int64_t>(highest, index);
    i += 7;
  }
  Owner.MacroLocalCounter += static_cast<int32_t>(highest + 1);
  return out;
}
