/*
 * Tests the lexer on its own. Lex drives OstirNextToken over a text and renders each token as a
 * short string or an error message, and Lines records the line on which each token starts. The
 * cases cover case folding, number and string literals, comments, assembly lines, operators,
 * byte-order marks, overflowing literals and every line-break form.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "compiler/lexer.h"
#include "compiler/ostir_types.h"
#include "compiler/top_level.h"

namespace {

// Literal tokens print their payload, with floats given six decimals by to_string. Other tokens
// print their keyword name, or "#" and their numeric code when the name table has none.
std::string Describe(const TOstirCompileContext& c) {
  switch (c.Token) {
    case tkIDENT: return "ID:" + c.Text;
    case tkINT: return "INT:" + std::to_string(c.IntValue);
    case tkBOOL: return "BOOL:" + std::to_string(c.IntValue);
    case tkFLOAT: return "FLOAT:" + std::to_string(c.FloatValue);
    case tkDOUBLE: return "DOUBLE:" + std::to_string(c.FloatValue);
    case tkSTRING: return "STR:" + c.StringValue;
    case tkASM: return "ASM:" + c.Text;
    case tkNEWLINE: return "NL";
    default: return c.KeywordNames[c.Token].empty() ? "#" + std::to_string(c.Token) : c.KeywordNames[c.Token];
  }
}

// The token stream of a text, "|"-separated, or "error: " and the message.
std::string Lex(const std::string& source) {
  TOstirCompileContext context;
  OstirStartContext(context, source, -1, "");
  std::string out;
  try {
    // Caps the stream at 100 tokens, so a lexer that never reaches tkEOF ends the test instead of
    // hanging.
    for (int guard = 0; guard < 100; ++guard) {
      OstirNextToken(context);
      if (context.Token == tkEOF) break;
      if (!out.empty()) out += "|";
      out += Describe(context);
    }
  } catch (const EOstirSyntaxError& error) {
    return std::string("error: ") + error.what();
  }
  return out;
}

// The line on which each token begins.
std::string Lines(const std::string& source) {
  TOstirCompileContext context;
  OstirStartContext(context, source, -1, "");
  std::string out;
  // Nothing is caught here, so only texts that lex cleanly are passed in. A newline token is
  // marked "n" and carries the line that the break ends.
  for (OstirNextToken(context); context.Token != tkEOF; OstirNextToken(context))
    out += std::to_string(context.TokenLine) + (context.Token == tkNEWLINE ? "n " : " ");
  return out;
}

}  // namespace

TEST(Lexer, TokenStreams) {
  // Identifiers are uppercased and keywords are matched in any case. The f suffix makes a float
  // only after a fraction, so 5f lexes as 5 followed by F. A lowercase 0x prefix is required, and
  // a BOM is skipped only at the start of the text.
  const std::pair<std::string, std::string> cases[] = {
      {"End END end", "end|end|end"},
      {"endx end_ end2", "ID:ENDX|ID:END_|ID:END2"},
      {"arctan(x)", "arctan|#64|ID:X|#65"},
      {"arctan2(y, x)", "arctan2|#64|ID:Y|#86|ID:X|#65"},
      {"a//b\nc", "ID:A|NL|ID:C"},
      {"1.5", "DOUBLE:1.500000"},
      {"1.5f", "FLOAT:1.500000"},
      {"2e3", "DOUBLE:2000.000000"},
      {"5.e3", "DOUBLE:5000.000000"},
      {"1..2", "DOUBLE:1.000000|#75|#75|INT:2"},
      {"5.x", "DOUBLE:5.000000|#75|ID:X"},
      {"5f", "INT:5|ID:F"},
      {"2.5d 7.", "DOUBLE:2.500000|DOUBLE:7.000000|#75"},
      {"0x", "error: Invalid number literal at line 1"},
      {"0xFF 0o17 0b101", "INT:255|INT:15|INT:5"},
      {"0XFF", "INT:0|ID:XFF"},
      {"2e", "error: Invalid number literal at line 1"},
      {"2e+", "error: Invalid number literal at line 1"},
      {"0xFFFFFFFFFFFFFFFF", "INT:-1"},
      {"9223372036854775807", "INT:9223372036854775807"},
      {"true false", "BOOL:-1|BOOL:0"},
      {"\"a\\x4\"", "error: Unrecognized string escape sequence at line 1"},
      {"\"\\101\\400\\x41\\t\"", std::string("STR:A") + '\0' + "A\t"},
      {"\"\\q\"", "error: Unrecognized string escape sequence at line 1"},
      {"\"abc", "error: Unterminated string at line 1"},
      {"! mov eax,1\nx", "ASM: mov eax,1|ID:X"},
      {"asm mov eax,1", "ASM:mov eax,1"},
      {"asm\nnop\nx", "ASM:nop|ID:X"},
      {"asm\r\nnop", "ASM:|ID:NOP"},
      {"a { comment } b /* c */ c", "ID:A|ID:B|ID:C"},
      {"# c\n; d\n' e", "NL|NL|NL"},
      {"( ) [ ] * ** / % + - : . , @ ^ ? = < <= <> > >=",
       "#64|#65|#66|#67|#68|#71|#69|mod|#72|#73|#74|#75|#86|#83|#84|#85|#79|#77|#78|#80|#81|#82"},
      {"mod MOD", "mod|mod"},
      {"$", "error: Invalid token at line 1"},
      {"_x", "error: Invalid token at line 1"},
      {"\xEF\xBB\xBFx", "ID:X"},
      {"x\xEF\xBB\xBF", "error: Invalid token at line 1"},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(Lex(source), expected) << source;
  }
  // Lexing stops at the zero byte even though the string is 3 bytes long.
  EXPECT_EQ(Lex(std::string("a\0b", 3)), "ID:A");
}

TEST(Lexer, IntegerLiteralsThatOverflowAreRefused) {
  // Each literal is one past the 64-bit range: 2^63 in decimal, and 2^64 in hex, octal and binary.
  for (const char* source : {"9223372036854775808", "0x10000000000000000", "0o2000000000000000000000",
                             "0b10000000000000000000000000000000000000000000000000000000000000000"})
    EXPECT_EQ(Lex(source), "error: Invalid number literal at line 1") << source;
}

TEST(Lexer, LineBreaks) {
  // \r, \n, \r\n and \n\r each count as one break, and \r\r or \n\n count as two. Breaks inside a
  // comment advance the line without producing a newline token.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "1 1n 2 "},
      {"a\rb", "1 1n 2 "},
      {"a\r\nb", "1 1n 2 "},
      {"a\n\rb", "1 1n 2 "},
      {"a\r\rb", "1 1n 2n 3 "},
      {"a\n\nb", "1 1n 2n 3 "},
      {"a { x\n y\r\n } b", "1 3 "},
      {"a /* \n\r\n */ b", "1 3 "},
      {"a // c\r\nb", "1 1n 2 "},
      {"! nop\r\nb", "1 2 "},
      // "asm" at a line end takes the next line; the lines still count.
      {"asm\nnop\nb", "1 3 "},
      {"asm\r\nnop\r\nb", "1 2 2n 3 "},
      // Line breaks inside a string still count as lines.
      {"\"x\ny\r\nz\" b\nc", "1 3 3n 4 "},
  };
  for (const auto& [source, expected] : cases) EXPECT_EQ(Lines(source), expected) << source;
}
