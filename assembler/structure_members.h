#pragma once

#include "assembler/assembler.h"

// Gives a structure member its offset, the structure's running offset, and
// moves the running offset on by the bytes the member takes: (constant count
// + count expression) × (element size + size of the member's structure
// type). While parsing (`quiet`) symbols defined further on count as 0; the
// passes report what is undefined or not an integer.
void PlaceStructureMember(TAssembler& assembler, const TCode& member, bool quiet);
