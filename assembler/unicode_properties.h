#pragma once

#include <cstdint>

// Unicode 9.0.0 character properties of a code point: general category (0 is
// Cn, 1 Lu, ... 29 Pf), script (0 Unknown, 1 Common, 2 Latin, ...) and the
// differences to the simple case mappings. Code points above U+10FFFF have
// category 0, script 0 and no mapping.

int UnicodeGetCategory(int32_t cp);
int UnicodeGetScript(int32_t cp);
int32_t UnicodeGetUpperDelta(int32_t cp);
int32_t UnicodeGetLowerDelta(int32_t cp);
int32_t UnicodeGetTitleDelta(int32_t cp);
int32_t UnicodeToUpper(int32_t cp);
int32_t UnicodeToLower(int32_t cp);
int32_t UnicodeToTitle(int32_t cp);
bool UnicodeIsIdentifierStart(int32_t cp);
bool UnicodeIsIdentifierPart(int32_t cp);
bool UnicodeIsWhiteSpace(int32_t cp);
