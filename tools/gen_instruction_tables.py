#!/usr/bin/python3
"""Generates the assembler's static instruction tables.

Reads third_party/x86-instruction-database/insns.dat and regs.dat and writes
assembler/instruction_table_data.cpp (the five tables) and
assembler/instruction_table_names.h (their sizes and index names).
Run from anywhere: /usr/bin/python3 tools/gen_instruction_tables.py [OUTDIR]
(OUTDIR defaults to the repository's assembler/ folder). The output depends on
nothing but the two input files, so running it twice gives identical files.

Notes: how the database is mapped onto the assembler's tables
===========================================================

Rows and order
- One template per database row and per operand form. A row whose operand
  list holds an optional operand ("xmmreg*") gives two templates: the full form
  and, right after it, the short form without that operand, in which the
  omitted operand's role is taken by the operand before it (VADDPS xmm1,xmm2
  means VADDPS xmm1,xmm1,xmm2). When the operand before is a memory operand
  (the stores VPMASKMOVD/Q mem,xmmreg*,xmmreg) there is no short form: the
  mask register cannot be left out.
- Corrected rows: VREDUCESH lists its operands in the order reg, vvvv, r/m,
  imm like every other form of the instruction, but its role string says
  "rmvi"; it is read as "rvmi".
- Mnemonics with a condition-code suffix (Jcc, SETcc, CMOVcc, CMPccXADD) are
  expanded into one mnemonic per condition name (JO, JNO, JB, JC, JNAE, ...,
  thirty names), the condition folded into the opcode byte. The database's
  "71+c" (the inverted short jump over a near jump) is 0x71 XOR the condition,
  which is the inverse condition.
- Templates keep the database's order within a mnemonic (its rows list the
  shorter encodings first), except that the rows marked LATEVEX (VEX forms
  added after the EVEX forms of the same operands, AVX-VNNI, AVX-IFMA,
  AVX-NE-CONVERT) go after the other rows of their mnemonic: the EVEX form
  stays the one chosen, and the VEX form is reached with a VEX prefix; mnemonics are sorted by name (plain byte order),
  so the mnemonic index is sorted and every mnemonic's templates are one run.
- Left out, because the assembler cannot express them: the data and reserve
  pseudo-instructions (DB ... DZ, RESB ... RESZ, INCBIN: the statement parser
  handles these as keywords), rows marked "ignore", the rows with tile
  registers (TMM0..7 are not in the register table), and the rows whose
  byte-code program would exceed 8 bytes. The latter are the EVEX forms of the
  compare and carry-less-multiply mnemonics with a built-in predicate byte
  (VCMPEQPS k1,zmm2,zmm3, VPCLMULLQLQDQ zmm1,zmm2,zmm3, ...: EVEX prefix 4,
  opcode 2, ModRM 1 and predicate byte 2 make 9); their VEX forms stay, and
  the general mnemonic with an immediate predicate (VCMPPS k1,zmm2,zmm3,0)
  encodes the same instruction.
- Operand modifiers "rs2"/"rs4" (register blocks of the 4FMAPS/4VNNIW
  instructions) are dropped: the operand is the first register of the block,
  which is what the encoding carries.
- The 16-bit broadcast decorator "b16" of the half-precision instructions is
  dropped (broadcast element sizes are 32 or 64 bits only); the vector operand
  written "zmmrm16|b16" becomes a full-width r/m operand ("zmmrm512").
  A scalar "xmmrm16" without "b16" keeps its 16-bit memory size.
- The tables come out with 7,655 templates and 2,154 mnemonics (both
  counting the placeholder entry 0), not the 5,539 and 1,893 of the older
  reference shapes, because this database is newer: it adds later
  instruction groups (AVX-512 half-precision, BF16, VNNI and others) and the
  AVX-512 compare pseudo-mnemonics, and every row with an optional operand
  counts twice. The register (242), prefix (23) and keyword
  (131) tables do not come from the database and have exactly those sizes.

Operand names (database -> operand flag word, see assembler/instruction_flags.h)
- regN/rmN/memN/immN: register, r/m, memory, immediate with size N.
  General registers carry their size; vector, MMX, opmask, bound, x87,
  control/debug/test registers carry no size, so "xmmrm32" accepts any XMM
  register and a 32-bit memory operand.
- reg_al/ax/eax/rax: accumulator subclass; reg_cl/cx/ecx/rcx: count subclass;
  reg_dx/edx: data-register subclass; reg32na: not-accumulator subclass.
- reg_es ... reg_gs, reg_dess (DS, ES, SS), reg_fsgs: segment subclasses.
- reg_creg/dreg/treg: control/debug/test subclasses of the CDT class.
- fpu0, xmm0, (k0): the first-register subclass.
- mem_offs: memory with the memory-offset subclass (no base, no index).
- xmemN/ymemN/zmemN: memory with the XMM/YMM/ZMM vector-index subclass.
- unity (bit 17), sbyteword, sbytedword, sdword, udword (subclass bits 0..3):
  immediate value classes that the operand parser sets from a constant.
- near, far, short, to: the size/modifier bits of those names; "imm:imm"
  marks the first operand with the colon modifier.
- Every XMM/YMM/ZMM register or r/m position of a template that is not
  EVEX-encoded also requires the low-16 subclass, so XMM16..31 only match
  EVEX templates.
- mask -> opmask bits 0..3, z -> zeroing, b32/b64 -> broadcast with element
  size 32/64, er -> embedded rounding and SAE, sae -> SAE.

Encodings (database token -> byte code, octal)
- hex bytes -> runs of literal bytes (01..04); "66"/"f2"/"f3" before the first
  opcode byte -> 0361/0332/0333, so that a REX byte goes after them.
- XX+r -> 010+r then XX; /r -> 0100+(m<<3)+r; /d -> 0200+(m<<3)+d, with an
  extension code (05..07) in front when an operand number is 4.
- ib 020, ib,u 024, ib,s 0274, iw 030, iwd 034, id 040, id,s 0254, iwdq 044,
  iq 054, rel8 050, rel 064, seg 074, each plus its operand; the first
  immediate token takes the 'i' operand, the second the 'j' operand.
- /is4 -> 0172 with (s<<3)|i when the row has an immediate operand, else
  0174+s.
- vex./xop. -> 0260+v (0270 without vvvv; a row with a 'v' operand role
  uses vvvv even when its VEX/EVEX token does not say nds/ndd/dds) + map byte + W/L/pp byte;
  evex. -> 0240+v (0250) + map byte + W/L/pp byte + 0xC0+tuple.
  Map byte: 0f=1, 0f38=2, 0f3a=3, m3=3, map5=5, map6=6; XOP maps 8..10 are
  0x40 plus the map. W/L/pp byte: W rule << 4 | L << 2 | pp, W rule w0=0,
  w1=1, wig=2 (also the default), ww=3; L: 128/l0/lz/lig=0, 256/l1=1, 512=2
  (LIG is encoded as L=0); pp: np/none=0, 66=1, f3=2, f2=3.
- A "t1s" row whose memory operand is 16 bits (the half-precision scalars)
  is tuple t1s16: its compressed displacement counts in 2-byte units.
- Tuple numbers: fv 1, hv 2, fvm 3, t1s8 4, t1s16 5, t1s 6, t1f32 7,
  t1f64 8, t2 9, t4 10, t8 11, hvm 12, qvm 13, ovm 14, m128 15, dup 16.
- o16 0320, o32 0321, o64 0324, o64nw 0323, a16 0310, a32 0311, a64 0313,
  hlexr 0271, hlenl 0272, hle 0273, rex.l 0334, nohi 0325, f2i 0332,
  f3i 0333, mustrep 0336, mustrepne 0337, wait 0341, jcc8 0370, jmp8 0371,
  jlen 0373, vsibx/vm32x/vm64x 0374, vsiby/vm32y/vm64y 0375, vsibz 0376.
- 'x' operand (MIB index) -> 014+x at the start of the program.
- "odf" (operand size of the mode) on the near and far CALL/JMP through an
  unsized memory operand becomes the size rule SIZE (bit 9): the operand has
  the mode's size, so CALL DWORD [x] in 16-bit mode goes on to the template
  with the operand-size prefix instead of taking this one.
- Tokens with no effect on the emitted bytes are not stored (odf, adf, np,
  nof3, norep, repe, norexb/x/r/w): the program holds only what the encoder
  acts on.

Instruction flags (database flag -> bit of the 128-bit set)
- SM 0, SM2 1, SB 2, SW 3, SD 4, SQ 5, SO 6, SY 7, SZ 8, SIZE 9, SX 10,
  AR0..AR4 11..15, OPT 16, LOCK 35, NOLONG 36, LONG 37, MIB 39, BND 40,
  VEX (any vex./xop. row) 94, EVEX (any evex. row) 95.
- CPU level: 8086 96, 186 97, 286 98, 386 99, 486 100, PENT 101, P6 102,
  KATMAI 103, WILLAMETTE 104, PRESCOTT 105, X86_64 106, NEHALEM 107,
  WESTMERE 108, SANDYBRIDGE 109, FUTURE 110, IA64 111; the highest level
  named by the row is set. Rows that name only their extension get the
  level of the first processors that had it: SSSE3 -> X86_64, SSE41, SSE42
  and SSE4A -> NEHALEM, VMX -> PRESCOTT (the AMD virtualisation rows ->
  X86_64), SSE5 (the AMD four-operand FMA and XOP rows) -> SANDYBRIDGE,
  MONITORX/MWAITX -> FUTURE; so a lower CPU directive refuses them.
- Bit 42 (no XACQUIRE/XRELEASE) is set on every template whose encoding has
  no hle/hlenl/hlexr marker, not only on the database's NOHLE rows: the
  prefixes are then refused at matching on every instruction where the
  instruction set gives them no meaning, and accepted (and checked further by
  the HLE kind) exactly on the rows that carry a marker.
- Feature and informational flags (AVX512VL, UNDOC, ND, PRIV, ANYSIZE,
  LATEVEX, ...) do not influence matching or encoding and are not stored.

Opcode entries
- Group: the widest operand size (in bits) among the mnemonic's templates,
  capped at 256, 0 when none of its operands has a size. It classifies the
  mnemonic and is not used by matching.
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
DATA = os.path.join(ROOT, 'third_party', 'x86-instruction-database')

# ---------------------------------------------------------------- flag bits

REGISTER, IMMEDIATE, REGMEM, MEMBIT = 1 << 0, 1 << 1, 1 << 2, 1 << 3
MEMORY = REGMEM | MEMBIT
TO, COLON = 1 << 4, 1 << 5
CDT, GPR, SREG, FPU, MMX, XMM, YMM, ZMM, OPMASK, BND = [1 << b for b in range(7, 17)]
SUB = [1 << b for b in range(18, 26)]
ACCUM, NOTACC, DATAREG, HIGHBYTE, COUNTREG, _, REXBYTE, _ = SUB
SEG_ES, SEG_CS, SEG_SS, SEG_DS, SEG_FS, SEG_GS, SEG_DESS, SEG_FSGS = SUB
CREG, DREG, TREG = SUB[1], SUB[2], SUB[3]
FIRST = SUB[0]
LOW16 = SUB[5]
UNITY = 1 << 17
SBYTEWORD, SBYTEDWORD, SDWORD, UDWORD = SUB[0:4]
MEMOFFS, XMEM, YMEM, ZMEM = SUB[0], SUB[2], SUB[3], SUB[4]
SIZE_BITS = {8: 1 << 32, 16: 1 << 33, 32: 1 << 34, 64: 1 << 35, 80: 1 << 36,
             128: 1 << 37, 256: 1 << 38, 512: 1 << 39}
FAR, NEAR, SHORT = 1 << 40, 1 << 41, 1 << 42
SIZE_MASK = 0x7FF << 32

REG_GPR = REGISTER | REGMEM | GPR

DECO_MASK, DECO_Z, DECO_BRDCAST = 0x0F, 1 << 4, 1 << 5
DECO_ER, DECO_SAE = 1 << 6, 1 << 7
DECO_B32, DECO_B64 = 1 << 8, 2 << 8

IFLAG_BITS = {'SM': 0, 'SM2': 1, 'SB': 2, 'SW': 3, 'SD': 4, 'SQ': 5, 'SO': 6,
              'SY': 7, 'SZ': 8, 'SIZE': 9, 'SX': 10, 'AR0': 11, 'AR1': 12,
              'AR2': 13, 'AR3': 14, 'AR4': 15, 'OPT': 16, 'LOCK': 35,
              'NOLONG': 36, 'LONG': 37, 'MIB': 39, 'BND': 40}
IF_NOHLE, IF_VEX, IF_EVEX = 42, 94, 95
CPU_LEVELS = ['8086', '186', '286', '386', '486', 'PENT', 'P6', 'KATMAI',
              'WILLAMETTE', 'PRESCOTT', 'X86_64', 'NEHALEM', 'WESTMERE',
              'SANDYBRIDGE', 'FUTURE', 'IA64']

# Levels for the rows that name only their instruction-set extension.
FEATURE_LEVELS = [(('SSSE3',), 'X86_64'), (('SSE41',), 'NEHALEM'), (('SSE42',), 'NEHALEM'),
                  (('SSE4A',), 'NEHALEM'), (('VMX', 'AMD'), 'X86_64'), (('VMX',), 'PRESCOTT'),
                  (('SSE5',), 'SANDYBRIDGE'), (('AMD',), 'FUTURE')]

CONDITIONS = [('O', 0), ('NO', 1), ('B', 2), ('C', 2), ('NAE', 2), ('AE', 3),
              ('NB', 3), ('NC', 3), ('E', 4), ('Z', 4), ('NE', 5), ('NZ', 5),
              ('BE', 6), ('NA', 6), ('A', 7), ('NBE', 7), ('S', 8), ('NS', 9),
              ('P', 10), ('PE', 10), ('NP', 11), ('PO', 11), ('L', 12),
              ('NGE', 12), ('GE', 13), ('NL', 13), ('LE', 14), ('NG', 14),
              ('G', 15), ('NLE', 15)]

TUPLES = {'fv': 1, 'hv': 2, 'fvm': 3, 't1s8': 4, 't1s16': 5, 't1s': 6,
          't1f32': 7, 't1f64': 8, 't2': 9, 't4': 10, 't8': 11, 'hvm': 12,
          'qvm': 13, 'ovm': 14, 'm128': 15, 'dup': 16}

SIMPLE_CODES = {'o16': 0o320, 'o32': 0o321, 'o64': 0o324, 'o64nw': 0o323,
                'a16': 0o310, 'a32': 0o311, 'a64': 0o313, 'hlexr': 0o271,
                'hlenl': 0o272, 'hle': 0o273, 'rex.l': 0o334, 'nohi': 0o325,
                'f2i': 0o332, 'f3i': 0o333, 'mustrep': 0o336,
                'mustrepne': 0o337, 'wait': 0o341, 'jcc8': 0o370,
                'jmp8': 0o371, 'jlen': 0o373, 'vsibx': 0o374, 'vm32x': 0o374,
                'vm64x': 0o374, 'vsiby': 0o375, 'vm32y': 0o375,
                'vm64y': 0o375, 'vsibz': 0o376}
NO_EFFECT = {'odf', 'adf', 'np', 'nof3', 'norep', 'repe', 'norexb', 'norexx',
             'norexr', 'norexw'}
IMMEDIATE_CODES = {'ib': 0o20, 'ib,u': 0o24, 'ib,s': 0o274, 'iw': 0o30,
                   'iwd': 0o34, 'id': 0o40, 'id,s': 0o254, 'iwdq': 0o44,
                   'iq': 0o54}
OPERAND_CODES = {'rel8': 0o50, 'rel': 0o64, 'seg': 0o74}
PREFIX_BYTES = {0x66: 0o361, 0xF2: 0o332, 0xF3: 0o333}

# Rows whose operand roles do not match their operand order (see the notes).
ROLE_CORRECTIONS = {('VREDUCESH', 'xmmreg|mask|z,xmmreg*,xmmrm16|sae,imm8'): 'rvmi'}


class GeneratorError(Exception):
    pass


class Unsupported(Exception):
    """A row the assembler cannot express; it is left out of the tables."""


# ---------------------------------------------------------------- registers

def register_rows():
    """The register table in its fixed order: (name, flags, number, special)."""
    rows = [('', 0, 0, 0)]
    gpr = [('A', 0), ('B', 3), ('C', 1), ('D', 2)]
    sub = {'A': ACCUM, 'B': NOTACC, 'C': NOTACC | COUNTREG, 'D': NOTACC | DATAREG}
    for letter, number in gpr:
        rows.append((letter + 'L', REG_GPR | SIZE_BITS[8] | sub[letter], number, 0))
        rows.append((letter + 'H', REG_GPR | SIZE_BITS[8] | NOTACC | HIGHBYTE, number + 4, 0))
        rows.append((letter + 'X', REG_GPR | SIZE_BITS[16] | sub[letter], number, 0))
        rows.append(('E' + letter + 'X', REG_GPR | SIZE_BITS[32] | sub[letter], number, 0))
        rows.append(('R' + letter + 'X', REG_GPR | SIZE_BITS[64] | sub[letter], number, 0))
    for base, number in [('SP', 4), ('BP', 5), ('SI', 6), ('DI', 7)]:
        rows.append((base + 'L', REG_GPR | SIZE_BITS[8] | NOTACC | REXBYTE, number, 0))
        rows.append((base, REG_GPR | SIZE_BITS[16] | NOTACC, number, 0))
        rows.append(('E' + base, REG_GPR | SIZE_BITS[32] | NOTACC, number, 0))
        rows.append(('R' + base, REG_GPR | SIZE_BITS[64] | NOTACC, number, 0))
    for suffix, size in [('B', 8), ('W', 16), ('D', 32), ('', 64)]:
        for number in range(8, 16):
            rows.append(('R%d%s' % (number, suffix), REG_GPR | SIZE_BITS[size] | NOTACC, number, 0))
    segments = [('ES', SEG_ES | SEG_DESS), ('CS', SEG_CS), ('SS', SEG_SS | SEG_DESS),
                ('DS', SEG_DS | SEG_DESS), ('FS', SEG_FS | SEG_FSGS), ('GS', SEG_GS | SEG_FSGS),
                ('SEGR6', 0), ('SEGR7', 0)]
    for number, (name, bits) in enumerate(segments):
        rows.append((name, REGISTER | SREG | SIZE_BITS[16] | bits, number, 0))
    for prefix, count, bits in [('CR', 16, CREG), ('DR', 16, DREG), ('TR', 8, TREG)]:
        for number in range(count):
            rows.append(('%s%d' % (prefix, number), REGISTER | CDT | bits, number, 0))
    for number in range(8):
        rows.append(('ST%d' % number, REGISTER | FPU | (FIRST if number == 0 else 0), number, 0))
    for number in range(8):
        rows.append(('MM%d' % number, REGISTER | REGMEM | MMX, number, 0))
    for prefix, cls in [('XMM', XMM), ('YMM', YMM), ('ZMM', ZMM)]:
        for number in range(32):
            flags = REGISTER | REGMEM | cls
            if number == 0:
                flags |= FIRST
            if number < 16:
                flags |= LOW16
            rows.append(('%s%d' % (prefix, number), flags, number, 0))
    for number in range(8):
        rows.append(('K%d' % number, REGISTER | REGMEM | OPMASK | (FIRST if number == 0 else 0),
                     number, 2 if number else 0))
    for number in range(4):
        rows.append(('BND%d' % number, REGISTER | REGMEM | BND, number, 0))
    rows.append(('RIP', REGISTER | GPR | SIZE_BITS[64], 0, 0))
    return rows


def check_registers_against_database(rows):
    """Every register the database names (except the tile registers) is in the
    table with the database's hardware number."""
    numbers = {name: number for name, _, number, _ in rows}
    for line in open(os.path.join(DATA, 'regs.dat'), encoding='ascii'):
        line = line.split('#')[0].strip()
        if not line:
            continue
        fields = line.split()
        name, first = fields[0], int(fields[3])
        match = re.match(r'^([a-z]+)(\d+)-(\d+)([a-z]*)$', name)
        if match:
            names = ['%s%d%s' % (match.group(1), n, match.group(4))
                     for n in range(int(match.group(2)), int(match.group(3)) + 1)]
            start = first
        else:
            names = [name]
            start = first
        for offset, each in enumerate(names):
            if each.startswith('tmm'):
                continue
            expected = start + offset if match else start
            if each.upper() not in numbers:
                raise GeneratorError('register %s missing from the table' % each)
            if numbers[each.upper()] != expected:
                raise GeneratorError('register %s: number %d, database %d'
                                     % (each, numbers[each.upper()], expected))


# ---------------------------------------------------------------- keywords and prefixes

KEYWORD_GROUPS = [
    (0x0020, '__BASE__ __COUNTER__ __DEFINED__ __EVAL__ __FLOAT128__ __FLOAT16__ '
             '__FLOAT256__ __FLOAT32__ __FLOAT512__ __FLOAT64__ __FLOAT8__ __FLOAT80__ '
             '__GOT__ __GOTOFF__ __GOTPC__ __GOTTPOFF__ __HERE__ __INTEGER__ '
             '__NO_RELOCATION__ __NOBASE__ __PARAMETER__ __PLT__ __RAWINT__ '
             '__RELOCATION__ __STRCOPY__ __STRING__ __STRLEN__ __SYM__ __TLSIE__ '
             '__UTF16__ __UTF16BE__ __UTF16LE__ __UTF32__ __UTF32BE__ __UTF32LE__ '
             '__UTF8__ __VALUE___ ABS ADDRESS DISPLACEMENT FAR NEAR NOSPLIT PTR REL '
             'SEG16 OFS16 SHORT STRICT TO'),
    (0x0060, 'BYTE DOUBLE DQWORD DWORD EXTENDED FLOAT LONG OWORD QWORD TWORD WORD '
             'XMMWORD YMMWORD YWORD ZMMWORD ZWORD'),
    (0x0080, 'DB DD DDQ DO DQ DSTR DT DW DWSTR DY DZ RESB RESD RESDQ RESO RESQ REST '
             'RESW RESY RESZ TIMES'),
    (0x0008, 'ALIGN BITS BYTEDIFF CODE COMMENT CPU DEFAULT DEFINE DIRECTORYENTRY ELSE '
             'END ENTRYPOINT ERROR EXPORT EXTERNAL IF IMPORT INCBIN INCLUDE LIBRARY MACRO '
             'OFFSET OPTIMIZE ORG PARSE PUBLIC REPEAT SCRIPT SECTION SEGMENT SET SMARTLINK '
             'STARTOFFSET STRUCT TARGET UNMACRO USE16 USE32 USE64 WARNING WHILE'),
    (0x0100, 'DUP'),
    (0x0200, 'EQU'),
]
KEYWORD_EXTRA = {'IF': 0x0408, 'OFFSET': 0x0028}

PREFIX_NAMES = ['A16', 'A32', 'A64', 'ASP', 'BND', 'EVEX', 'LOCK', 'NOBND', 'O16',
                'O32', 'O64', 'OSP', 'REP', 'REPE', 'REPNE', 'REPNZ', 'REPZ', 'VEX2',
                'VEX3', 'WAIT', 'XACQUIRE', 'XRELEASE']
# The codes parsed instructions store in their prefix slots.
PREFIX_CODES = ['A16', 'A32', 'A64', 'ASP', 'LOCK', 'O16', 'O32', 'O64', 'OSP', 'REP',
                'REPE', 'REPNE', 'REPNZ', 'REPZ', 'WAIT', 'XACQUIRE', 'XRELEASE', 'BND',
                'NOBND', 'EVEX', 'VEX3', 'VEX2']


def keyword_rows():
    rows = [('', 0)]
    for kinds, names in KEYWORD_GROUPS:
        for name in names.split():
            rows.append((name, KEYWORD_EXTRA.get(name, kinds)))
    return rows


# ---------------------------------------------------------------- operands

def operand_class(text, evex):
    """Operand flag word and decorator word of one database operand."""
    parts = text.split('|')
    base, modifiers = parts[0], parts[1:]
    if 'b16' in modifiers:
        modifiers.remove('b16')
        match = re.match(r'^([xyz])mmrm16$', base)
        if match:
            base = '%smmrm%d' % (match.group(1), {'x': 128, 'y': 256, 'z': 512}[match.group(1)])
    flags = base_class(base, evex)
    deco = 0
    for modifier in modifiers:
        if modifier == 'mask':
            deco |= DECO_MASK
        elif modifier == 'z':
            deco |= DECO_Z
        elif modifier == 'b32':
            deco |= DECO_BRDCAST | DECO_B32
        elif modifier == 'b64':
            deco |= DECO_BRDCAST | DECO_B64
        elif modifier == 'er':
            deco |= DECO_ER | DECO_SAE
        elif modifier == 'sae':
            deco |= DECO_SAE
        elif modifier == 'far':
            flags |= FAR
        elif modifier == 'near':
            flags |= NEAR
        elif modifier == 'short':
            flags |= SHORT
        elif modifier == 'to':
            flags |= TO
        elif modifier in ('rs2', 'rs4'):
            pass
        else:
            raise GeneratorError('unknown operand modifier %r' % modifier)
    return flags, deco


def base_class(name, evex):
    def sized(flags, bits):
        return flags | (SIZE_BITS[int(bits)] if bits else 0)

    low16 = 0 if evex else LOW16
    fixed = {
        'reg_al': REG_GPR | ACCUM | SIZE_BITS[8], 'reg_ax': REG_GPR | ACCUM | SIZE_BITS[16],
        'reg_eax': REG_GPR | ACCUM | SIZE_BITS[32], 'reg_rax': REG_GPR | ACCUM | SIZE_BITS[64],
        'reg_cl': REG_GPR | NOTACC | COUNTREG | SIZE_BITS[8],
        'reg_cx': REG_GPR | NOTACC | COUNTREG | SIZE_BITS[16],
        'reg_ecx': REG_GPR | NOTACC | COUNTREG | SIZE_BITS[32],
        'reg_rcx': REG_GPR | NOTACC | COUNTREG | SIZE_BITS[64],
        'reg_dx': REG_GPR | NOTACC | DATAREG | SIZE_BITS[16],
        'reg_edx': REG_GPR | NOTACC | DATAREG | SIZE_BITS[32],
        'reg32na': REG_GPR | NOTACC | SIZE_BITS[32],
        'reg_sreg': REGISTER | SREG | SIZE_BITS[16],
        'reg_es': REGISTER | SREG | SEG_ES | SIZE_BITS[16],
        'reg_cs': REGISTER | SREG | SEG_CS | SIZE_BITS[16],
        'reg_ss': REGISTER | SREG | SEG_SS | SIZE_BITS[16],
        'reg_ds': REGISTER | SREG | SEG_DS | SIZE_BITS[16],
        'reg_fs': REGISTER | SREG | SEG_FS | SIZE_BITS[16],
        'reg_gs': REGISTER | SREG | SEG_GS | SIZE_BITS[16],
        'reg_dess': REGISTER | SREG | SEG_DESS | SIZE_BITS[16],
        'reg_fsgs': REGISTER | SREG | SEG_FSGS | SIZE_BITS[16],
        'reg_creg': REGISTER | CDT | CREG, 'reg_dreg': REGISTER | CDT | DREG,
        'reg_treg': REGISTER | CDT | TREG,
        'fpureg': REGISTER | FPU, 'fpu0': REGISTER | FPU | FIRST,
        'mmxreg': REGISTER | REGMEM | MMX,
        'xmm0': REGISTER | REGMEM | XMM | FIRST | low16,
        'kreg': REGISTER | REGMEM | OPMASK, 'bndreg': REGISTER | REGMEM | BND,
        'mem_offs': MEMORY | MEMOFFS,
        'unity': IMMEDIATE | UNITY, 'sbyteword': IMMEDIATE | SBYTEWORD,
        'sbyteword16': IMMEDIATE | SBYTEWORD | SIZE_BITS[16],
        'sbytedword': IMMEDIATE | SBYTEDWORD,
        'sbytedword32': IMMEDIATE | SBYTEDWORD | SIZE_BITS[32],
        'sbytedword64': IMMEDIATE | SBYTEDWORD | SIZE_BITS[64],
        'sdword': IMMEDIATE | SDWORD, 'udword': IMMEDIATE | UDWORD,
    }
    if name in fixed:
        return fixed[name]
    if name.startswith('tmm'):
        raise Unsupported('tile register')
    patterns = [
        (r'^reg(8|16|32|64)$', lambda b: REG_GPR | SIZE_BITS[int(b)]),
        (r'^rm(8|16|32|64)$', lambda b: REGMEM | GPR | SIZE_BITS[int(b)]),
        (r'^mem(\d*)$', lambda b: sized(MEMORY, b)),
        (r'^imm(\d*)$', lambda b: sized(IMMEDIATE, b)),
        (r'^mmxrm(\d*)$', lambda b: sized(REGMEM | MMX, b)),
        (r'^xmmreg$', lambda b: REGISTER | REGMEM | XMM | low16),
        (r'^ymmreg$', lambda b: REGISTER | REGMEM | YMM | low16),
        (r'^zmmreg$', lambda b: REGISTER | REGMEM | ZMM | low16),
        (r'^xmmrm(\d*)$', lambda b: sized(REGMEM | XMM | low16, b)),
        (r'^ymmrm(\d*)$', lambda b: sized(REGMEM | YMM | low16, b)),
        (r'^zmmrm(\d*)$', lambda b: sized(REGMEM | ZMM | low16, b)),
        (r'^kreg(8|16|32|64)$', lambda b: REGISTER | REGMEM | OPMASK | SIZE_BITS[int(b)]),
        (r'^krm(8|16|32|64)$', lambda b: REGMEM | OPMASK | SIZE_BITS[int(b)]),
        (r'^xmem(32|64)$', lambda b: MEMORY | XMEM | SIZE_BITS[int(b)]),
        (r'^ymem(32|64)$', lambda b: MEMORY | YMEM | SIZE_BITS[int(b)]),
        (r'^zmem(32|64)$', lambda b: MEMORY | ZMEM | SIZE_BITS[int(b)]),
    ]
    for pattern, make in patterns:
        match = re.match(pattern, name)
        if match:
            return make(match.group(1) if match.groups() else None)
    raise GeneratorError('unknown operand class %r' % name)


def split_operands(text):
    """Database operand list -> list of (operand text, optional, colon)."""
    if text == 'void':
        return []
    result = []
    for item in text.split(','):
        pieces = item.split(':')
        for index, piece in enumerate(pieces):
            optional = piece.endswith('*')
            result.append((piece.rstrip('*'), optional, index < len(pieces) - 1))
    return result


# ---------------------------------------------------------------- encodings

def parse_roles(text):
    """'r+mi' -> {'r': 0, 'm': 0, 'i': 1} and the operand count it implies."""
    roles = {}
    index = -1
    join = False
    for ch in text:
        if ch == '+':
            join = True
            continue
        if not join:
            index += 1
        join = False
        if ch != '-':
            roles[ch] = index
    return roles, index + 1


def operand_code(base, number, secondary=None):
    """A code whose low two bits (and bits 3-4) name operands, with the
    extension code in front when an operand number is 4 or more."""
    extension = 0
    if number >= 4:
        extension |= 1
        number -= 4
    code = base + number
    if secondary is not None:
        if secondary >= 4:
            extension |= 2
            secondary -= 4
        code += secondary << 3
    return ([0o4 + extension] if extension else []) + [code]


def vex_bytes(fields, evex):
    """The map byte, the W/L/pp byte and whether vvvv is used."""
    m, w, l, pp, uses_v = None, 2, None, 0, False
    for field in fields:
        if field in ('nds', 'ndd', 'dds'):
            uses_v = True
        elif field in ('128', 'l0', 'lz', 'lig'):
            l = 0
        elif field in ('256', 'l1'):
            l = 1
        elif field == '512':
            l = 2
        elif field in ('np', 'p0'):
            pp = 0
        elif field in ('66', 'p1'):
            pp = 1
        elif field in ('f3', 'p2'):
            pp = 2
        elif field in ('f2', 'p3'):
            pp = 3
        elif field == '0f':
            m = 1
        elif field == '0f38':
            m = 2
        elif field == '0f3a':
            m = 3
        elif re.match(r'^m\d+$', field):
            m = int(field[1:])
        elif re.match(r'^map\d+$', field):
            m = int(field[3:])
        elif field in ('w0', 'w1', 'wig', 'ww'):
            w = {'w0': 0, 'w1': 1, 'wig': 2, 'ww': 3}[field]
        else:
            raise GeneratorError('unknown VEX/EVEX field %r' % field)
    if m is None or l is None:
        raise GeneratorError('VEX/EVEX without map or length: %r' % '.'.join(fields))
    return m, (w << 4) | (l << 2) | pp, uses_v


def encode(tokens, roles, tuple_type, condition):
    """Database encoding tokens -> (byte-code program, uses VEX, uses EVEX, HLE kind)."""
    codes = []
    literal = []
    vex = evex = False
    prefix_position = True
    immediates = ['i', 'j']
    has_hle = False

    def flush():
        while literal:
            run = literal[:4]
            del literal[:4]
            codes.extend([len(run)] + run)

    def role(letter, token):
        if letter not in roles:
            raise GeneratorError('%s without a %r operand' % (token, letter))
        return roles[letter]

    if 'x' in roles:
        codes.extend(operand_code(0o14, roles['x']))
    for token in tokens:
        hexbyte = re.match(r'^([0-9a-fA-F]{2})(\+([rc]))?$', token)
        if hexbyte:
            value = int(hexbyte.group(1), 16)
            if hexbyte.group(3) == 'r':
                flush()
                codes.extend(operand_code(0o10, role('r', token)) + [value])
                prefix_position = False
            elif hexbyte.group(3) == 'c':
                if condition is None:
                    raise GeneratorError('+c outside a condition-code mnemonic')
                literal.append(value ^ condition)
                prefix_position = False
            elif prefix_position and value in PREFIX_BYTES and not vex and not evex:
                flush()
                codes.append(PREFIX_BYTES[value])
            else:
                literal.append(value)
                prefix_position = False
            continue
        flush()
        if token in NO_EFFECT:
            continue
        if token in SIMPLE_CODES:
            codes.append(SIMPLE_CODES[token])
            has_hle = has_hle or token in ('hle', 'hlenl', 'hlexr')
        elif token == '/r':
            codes.extend(operand_code(0o100, role('r', token), role('m', token)))
        elif re.match(r'^/[0-7]$', token):
            codes.extend(operand_code(0o200 + int(token[1]), 0, role('m', token)))
        elif token in IMMEDIATE_CODES:
            if not immediates:
                raise GeneratorError('more than two immediates')
            codes.extend(operand_code(IMMEDIATE_CODES[token], role(immediates.pop(0), token)))
        elif token in OPERAND_CODES:
            codes.extend(operand_code(OPERAND_CODES[token], role('i', token)))
        elif token == '/is4':
            if 'i' in roles:
                codes.extend([0o172, (role('s', token) << 3) | roles['i']])
            else:
                codes.extend(operand_code(0o174, role('s', token)))
        elif token == 'resb':
            raise Unsupported('reserve pseudo-instruction')
        elif re.match(r'^(vex|xop|evex)\.', token):
            fields = token.split('.')
            kind = fields[0]
            m, wlp, uses_v = vex_bytes(fields[1:], kind == 'evex')
            if kind == 'evex':
                evex = True
                head = operand_code(0o240, role('v', token)) if uses_v or 'v' in roles else [0o250]
                if tuple_type is None:
                    tuple_value = 0
                else:
                    tuple_value = TUPLES[tuple_type]
                codes.extend(head + [m, wlp, 0xC0 + tuple_value])
            else:
                vex = True
                if kind == 'xop':
                    m |= 0x40
                head = operand_code(0o260, role('v', token)) if uses_v or 'v' in roles else [0o270]
                codes.extend(head + [m, wlp])
            prefix_position = False
        elif token == '/3r0':
            raise Unsupported('tile instruction')
        else:
            raise GeneratorError('unknown encoding token %r' % token)
    flush()
    return codes, vex, evex, has_hle


# ---------------------------------------------------------------- rows

LINE = re.compile(r'^(\S+)\s+(\S+)\s+(\[.*?\]|ignore)\s+(\S+)\s*$')


def read_rows():
    rows = []
    path = os.path.join(DATA, 'insns.dat')
    for number, line in enumerate(open(path, encoding='ascii'), 1):
        if line.startswith(';'):
            continue
        line = line.strip()
        if not line:
            continue
        match = LINE.match(line)
        if not match:
            raise GeneratorError('insns.dat:%d: unreadable line' % number)
        rows.append((number,) + match.groups())
    return rows


def cpu_level(flag_list):
    """Index in CPU_LEVELS of the level a row needs."""
    levels = [index for index, cpu in enumerate(CPU_LEVELS) if cpu in flag_list]
    if levels:
        return max(levels)
    for features, cpu in FEATURE_LEVELS:
        if all(feature in flag_list for feature in features):
            return CPU_LEVELS.index(cpu)
    return 0


def expand_row(name, operands, encoding, flags):
    """Templates of one database row: list of (name, operand list, codes, iflags)."""
    if encoding == 'ignore' or 'ignore' in flags.split(','):
        return []
    if name.startswith('RES'):
        return []
    body = encoding[1:-1]
    parts = body.split(':')
    tokens = parts[-1].split()
    role_text = parts[0].strip() if len(parts) > 1 else ''
    tuple_type = parts[1].strip() if len(parts) > 2 else None
    if tuple_type == 't1s' and re.search(r'(rm|mem)16\b', operands):
        tuple_type = 't1s16'
    if tuple_type is not None and tuple_type not in TUPLES:
        raise GeneratorError('unknown tuple type %r' % tuple_type)
    role_text = ROLE_CORRECTIONS.get((name, operands), role_text)
    roles, _ = parse_roles(role_text)
    ops = split_operands(operands)
    # Some rows name a role for an operand they do not have (the EVEX
    # compare-predicate forms list "rvmi" for three operands); such a role is
    # never used by the row's encoding, and a use would be reported.
    roles = {letter: index for letter, index in roles.items() if index < len(ops)}
    flag_list = flags.split(',')
    is_evex = any(t.startswith('evex.') for t in tokens)

    forms = [(ops, roles)]
    optional = [index for index, op in enumerate(ops) if op[1]]
    if optional:
        keep = [op for index, op in enumerate(ops) if index not in optional]
        remap = {}
        new_index = 0
        for index in range(len(ops)):
            if index in optional:
                remap[index] = None
            else:
                remap[index] = new_index
                new_index += 1
        for index in optional:
            remap[index] = remap[index - 1]
        if not any(ops[index - 1][0].startswith('mem') for index in optional):
            forms.append((keep, {letter: remap[i] for letter, i in roles.items()}))

    names = [(name, None)]
    if 'cc' in name:
        names = [(name.replace('cc', suffix, 1), value) for suffix, value in CONDITIONS]

    result = []
    for form_ops, form_roles in forms:
        operand_flags = []
        decorators = []
        for text, _, colon in form_ops:
            op_flags, deco = operand_class(text, is_evex)
            if colon:
                op_flags |= COLON
            operand_flags.append(op_flags)
            decorators.append(deco)
        for each_name, condition in names:
            codes, vex, evex, has_hle = encode(tokens, form_roles, tuple_type, condition)
            iflags = set()
            for flag in flag_list:
                if flag in IFLAG_BITS:
                    iflags.add(IFLAG_BITS[flag])
            iflags.add(96 + cpu_level(flag_list))
            if vex:
                iflags.add(IF_VEX)
            if evex:
                iflags.add(IF_EVEX)
            if not has_hle:
                iflags.add(IF_NOHLE)
            if 'odf' in tokens and any(text == 'mem' for text, _, _ in form_ops):
                iflags.add(IFLAG_BITS['SIZE'])
            result.append((each_name, operand_flags, decorators, codes, iflags, 'LATEVEX' in flag_list))
    return result


def build_templates():
    templates = []
    dropped = 0
    for number, name, operands, encoding, flags in read_rows():
        try:
            rows = expand_row(name, operands, encoding, flags)
        except Unsupported:
            dropped += 1
            continue
        except GeneratorError as error:
            raise GeneratorError('insns.dat:%d: %s' % (number, error))
        for row in rows:
            if len(row[3]) > 8:
                dropped += 1
                continue
            if len(row[1]) > 5:
                raise GeneratorError('insns.dat:%d: more than five operands' % number)
            templates.append(row)
    order = sorted(range(len(templates)), key=lambda i: (templates[i][0].encode('ascii'), templates[i][5], i))
    return [templates[i][:5] for i in order], dropped


def opcode_rows(templates):
    rows = [('', -1, -2, 0, 0)]
    index = 0
    while index < len(templates):
        name = templates[index][0]
        last = index
        while last + 1 < len(templates) and templates[last + 1][0] == name:
            last += 1
        widest = 0
        most = 0
        for each in templates[index:last + 1]:
            most = max(most, len(each[1]))
            for flags in each[1]:
                for bits, bit in SIZE_BITS.items():
                    if flags & bit:
                        widest = max(widest, bits)
        rows.append((name, index + 1, last + 1, min(widest, 256), most))
        index = last + 1
    return rows


# ---------------------------------------------------------------- output

HEADER_NOTE = ('// Generated by tools/gen_instruction_tables.py from '
               'third_party/x86-instruction-database. Do not edit.\n')


def identifier(name):
    """Enumerator text of a table name: __BASE__ -> U_BASE, R8B -> R8B."""
    if name.startswith('__'):
        return 'U_' + name.strip('_')
    return name


def flag_words(bits):
    words = [0, 0]
    for bit in bits:
        words[bit >> 6] |= 1 << (bit & 63)
    return words


def write_names(path, templates, opcodes, registers, keywords):
    out = [HEADER_NOTE, '#pragma once\n\n#include <cstdint>\n\n']
    out.append('constexpr int InstructionTemplateCount = %d;\n' % (len(templates) + 1))
    out.append('constexpr int OpcodeTemplateCount = %d;\n' % len(opcodes))
    out.append('constexpr int RegisterTemplateCount = %d;\n' % len(registers))
    out.append('constexpr int KeywordTemplateCount = %d;\n' % len(keywords))
    out.append('constexpr int PrefixTemplateCount = %d;\n\n' % (len(PREFIX_NAMES) + 1))
    out.append('// Index into TOpcodeTemplates.\nenum TOpcodes : uint16_t {\n  opNone = 0,\n')
    for index, row in enumerate(opcodes[1:], 1):
        out.append('  op%s = %d,\n' % (row[0], index))
    out.append('};\n\n// Index into TRegisterTemplates.\nenum TRegister : uint8_t {\n  regNone = 0,\n')
    for index, row in enumerate(registers[1:], 1):
        out.append('  reg%s = %d,\n' % (row[0], index))
    out.append('};\n\n// Index into TKeywordTemplates.\nenum TKeywordIndex : int32_t {\n  kwNone = 0,\n')
    for index, row in enumerate(keywords[1:], 1):
        out.append('  kw%s = %d,\n' % (identifier(row[0]), index))
    out.append('};\n\n// Index into TPrefixTemplates (alphabetical).\n'
               'enum TPrefixIndex : int32_t {\n  piNone = 0,\n')
    for index, name in enumerate(PREFIX_NAMES, 1):
        out.append('  pi%s = %d,\n' % (name, index))
    out.append('};\n\n// Codes stored in the prefix slots of a parsed instruction.\n'
               'enum TPrefixCode : int32_t {\n  pcNone = 0,\n')
    for index, name in enumerate(PREFIX_CODES, 1):
        out.append('  pc%s = %d,\n' % (name, index))
    out.append('};\n')
    write(path, ''.join(out))


def format_codes(codes):
    """Byte codes in octal, the bytes they carry (opcodes, VEX/EVEX fields) in hex."""
    text = []
    index = 0
    while index < len(codes):
        code = codes[index]
        text.append('0%o' % code if code else '0')
        index += 1
        if 1 <= code <= 4:
            carried = code
        elif 0o10 <= code <= 0o13 or code in (0o172, 0o173, 0o330):
            carried = 1
        elif 0o240 <= code <= 0o243 or code == 0o250:
            carried = 3
        elif 0o260 <= code <= 0o263 or code == 0o270:
            carried = 2
        else:
            carried = 0
        for value in codes[index:index + carried]:
            text.append('0x%02X' % value)
        index += carried
    return text


def write_data(path, templates, opcodes, registers, keywords):
    out = [HEADER_NOTE, '#include "assembler/instruction_table.h"\n\n']
    out.append('const TInstructionTemplate TInstructionTemplates[InstructionTemplateCount] = {\n')
    out.append('    {"", {}, {}, {}, {{0, 0}}, 0, 0, 0},\n')
    opcode_of = {row[0]: index for index, row in enumerate(opcodes)}
    for name, operand_flags, decorators, codes, iflags in templates:
        ops = ', '.join('0x%X' % f for f in operand_flags)
        decos = ', '.join('0x%X' % d for d in decorators)
        code = ', '.join(format_codes(codes))
        words = flag_words(iflags)
        out.append('    {"%s", {%s}, {%s}, {%s}, {{0x%X, 0x%X}}, %d, %d, %d},\n'
                   % (name, ops, decos, code, words[0], words[1], len(operand_flags),
                      len(codes), opcode_of[name]))
    out.append('};\n\nconst TOpcodeTemplate TOpcodeTemplates[OpcodeTemplateCount] = {\n')
    for name, first, last, group, most in opcodes:
        out.append('    {"%s", %d, %d, %d, %d},\n' % (name, first, last, group, most))
    out.append('};\n\nconst TRegisterTemplate TRegisterTemplates[RegisterTemplateCount] = {\n')
    for name, flags, number, special in registers:
        out.append('    {"%s", 0x%X, %d, %d},\n' % (name, flags, number, special))
    out.append('};\n\nconst TKeywordTemplate TKeywordTemplates[KeywordTemplateCount] = {\n')
    for name, kinds in keywords:
        out.append('    {"%s", 0x%04X},\n' % (name, kinds))
    out.append('};\n\nconst TPrefixTemplate TPrefixTemplates[PrefixTemplateCount] = {\n    {""},\n')
    for name in PREFIX_NAMES:
        out.append('    {"%s"},\n' % name)
    out.append('};\n\n// The prefix-slot code of each entry of TPrefixTemplates.\n'
               'const TPrefixCode PrefixTemplateCodes[PrefixTemplateCount] = {\n    pcNone,\n')
    for name in PREFIX_NAMES:
        out.append('    pc%s,\n' % name)
    out.append('};\n')
    write(path, ''.join(out))


def write(path, text):
    with open(path, 'w', encoding='ascii', newline='\n') as handle:
        handle.write(text)


def main(argv):
    outdir = argv[1] if len(argv) > 1 else os.path.join(ROOT, 'assembler')
    registers = register_rows()
    check_registers_against_database(registers)
    templates, _ = build_templates()
    opcodes = opcode_rows(templates)
    keywords = keyword_rows()
    write_names(os.path.join(outdir, 'instruction_table_names.h'), templates, opcodes,
                registers, keywords)
    write_data(os.path.join(outdir, 'instruction_table_data.cpp'), templates, opcodes,
               registers, keywords)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv))
    except GeneratorError as error:
        sys.stderr.write('gen_instruction_tables: %s\n' % error)
        sys.exit(1)
