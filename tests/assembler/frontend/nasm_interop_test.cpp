/*
 * Checks the data this assembler emits against nasm for the same data. Each case is parsed, and
 * its emitted bytes are compared in hex with the bytes nasm produces for either the identical text
 * or a nasm equivalent. The cases cover integer and float literals, escapes, UTF-16 strings, TIMES
 * and DUP, reserved space, labels, expressions and parse-time repeats.
 */
#include <gtest/gtest.h>

#include "tests/assembler/frontend/frontend_harness.h"

namespace {

struct TInteropCase {
  const char* Ours;
  const char* Nasm;  // nullptr: the same text
};

// Data, literals, labels and TIMES in this dialect against the equivalent
// flat-binary source for nasm.
const TInteropCase Cases[] = {
    {"db 1, 2, 0x80, -1, -128, 255", nullptr},
    {"dw 0x1234, -2, 65535\ndd 0xdeadbeef, -1\ndq -1, 0x123456789abcdef0", nullptr},
    {"db 0FFh, 0ffh, 0xFF, 101b, 17q, 17o, 12d, 12t, 0b101, 0o17, 0d12, 0h1f\ndw 0FF_FFh", nullptr},
    {"dq 1234567890123456789, 0x8000000000000000", nullptr},
    {"dd 1.5, -2.25e3, 0.1, 1.0e10, 0x1.8p1, 3.4028235e38", nullptr},
    {"dq 3.141592653589793, -0.0, 1.0e-300", nullptr},
    {"dt 1.5, -1.0e100, 0.1", nullptr},
    {"dw 1.5, -0.25\ndb 1.5, 0.5", nullptr},
    {"db \"abc\", 0\ndd \"ab\"", nullptr},
    {"db \"a\\x41\\101\\u00e9\\t\\e\\\\\\\"\"", "db `a\\x41\\101\\u00e9\\t\\e\\\\\"`"},
    {"dwstr \"h\xC3\xA9llo \\u20ac\\U0001F600\"", "dw __utf16__(`h\xC3\xA9llo \\u20ac\\U0001F600`)"},
    {"times 3 db 1, 2\ntimes 2 dw 0x102", nullptr},
    {"dw 3 dup (7)\ndb 1\nresb 3\ndb 2\nrest 1", "times 3 dw 7\ndb 1\nresb 3\ndb 2\nresb 12"},
    {"a: db 1\nb: dd b - a, a, c\nc: dw c - a", nullptr},
    {"x = 3\ny equ x * 7 + (1 << 4) - 10 / 3 ^ 1\ndb x, y, 7 & 3 | 8, ~0 & 0xff, -(2 * 3)",
     "x equ 3\ny equ x * 7 + (1 << 4) - 10 / 3 ^ 1\ndb x, y, 7 & 3 | 8, ~0 & 0xff, -(2 * 3)"},
    {"!repeat (4) { db __counter__ * 3 }", "%assign i 0\n%rep 4\ndb i * 3\n%assign i i+1\n%endrep"},
    {"db 'a', 'ab' & 0xff", "db 'a', 'b'"},
};

TEST(AssemblerFrontEndInterop, DataBytesMatchNasm) {
  // The ASSERT on the error text leaves the whole test at the first case that fails to parse. A
  // byte mismatch only records a failure and moves on to the next case.
  for (const TInteropCase& c : Cases) {
    TAssembler assembler;
    assembler.ParseString(c.Ours);
    ASSERT_EQ(assembler.ErrorText, "") << c.Ours;
    const std::vector<uint8_t> ours = EmitDataItems(assembler);
    // When no nasm text is given, the same source is fed to nasm.
    EXPECT_EQ(HexBytes(ours), HexBytes(NasmBytes(c.Nasm != nullptr ? c.Nasm : c.Ours))) << c.Ours;
  }
}

}  // namespace
