#!/usr/bin/python3
"""Prints wide-integer test cases computed with Python's big integers.

Each line is: operation, operands and expected result, separated by blanks.
Operands are written in hexadecimal as signed values; results in decimal
(signed), except where the operation yields a truth value or a sign.
"""
import random
import sys

BITS = 1024
MOD = 1 << BITS


def signed(v):
    v %= MOD
    return v - MOD if v >> (BITS - 1) else v


def hexs(v):
    v = signed(v)
    return ("-" if v < 0 else "") + hex(abs(v))


def edge_operands():
    values = [0, 1, -1, 2, -2, 3, 5, -7, 10, 255, -255]
    for k in (31, 32, 33, 63, 64, 65, 127, 128, 500, 511, 512, 1000, 1022, 1023):
        for v in (1 << k, (1 << k) - 1, (1 << k) + 1):
            values += [v, -v]
    values += [10 ** 300, -(10 ** 300), (1 << 1023) - 1, -(1 << 1023)]
    return [signed(v) for v in values]


def random_operand(rng):
    bits = rng.choice((8, 32, 64, 65, 200, 511, 700, 1023, 1024))
    return signed(rng.getrandbits(bits) * rng.choice((1, -1)))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1024)
    edges = edge_operands()
    pairs = [(a, b) for a in edges for b in edges[::3]]
    pairs += [(random_operand(rng), random_operand(rng)) for _ in range(1500)]
    out = []
    for a, b in pairs:
        A, B = hexs(a), hexs(b)
        out.append(f"add {A} {B} {signed(a + b)}")
        out.append(f"sub {A} {B} {signed(a - b)}")
        out.append(f"mul {A} {B} {signed(a * b)}")
        if b != 0:
            q = trunc_div(a, b)
            out.append(f"div {A} {B} {signed(q)}")
            out.append(f"mod {A} {B} {signed(a - q * b)}")
        out.append(f"and {A} {B} {signed(a & b)}")
        out.append(f"or {A} {B} {signed(a | b)}")
        out.append(f"xor {A} {B} {signed(a ^ b)}")
        out.append(f"cmp {A} {B} {(a > b) - (a < b)}")
        ua, ub = a % MOD, b % MOD
        out.append(f"cmpu {A} {B} {(ua > ub) - (ua < ub)}")
    for a in edges + [random_operand(rng) for _ in range(300)]:
        A = hexs(a)
        out.append(f"neg {A} {signed(-a)}")
        out.append(f"not {A} {signed(~a)}")
        out.append(f"dec {A} {a}")
        out.append(f"sqrt {A} {signed(__import__('math').isqrt(abs(a)))}" if abs(a) < MOD else "")
        out.append(f"fits32 {A} {int(-(1 << 32) <= a < (1 << 32))}")
        for n in (64, 80, 128, 256, 512):
            out.append(f"fitsbits {A} {n} {int(-(1 << n) <= a < (1 << n))}")
        for s in (-3, 0, 1, 31, 32, 33, 100, 1023, 1024, 2000):
            ua = a % MOD
            shl = a if s <= 0 else (0 if s >= BITS else signed(ua << s))
            shr = a if s <= 0 else (0 if s >= BITS else signed(ua >> s))
            sar = a if s <= 0 else (a >> min(s, BITS))
            out.append(f"shl {A} {s} {shl}")
            out.append(f"shr {A} {s} {shr}")
            out.append(f"sar {A} {s} {signed(sar)}")
    for a in edges[:40] + [random_operand(rng) for _ in range(100)]:
        sign, m = ("-" if a < 0 else ""), abs(a)
        for prefix, digits in (("0b", format(m, "b")), ("0Y", format(m, "b")), ("0o", format(m, "o")),
                               ("0Q", format(m, "o")), ("0x", format(m, "x")), ("0H", format(m, "X")),
                               ("0d", str(m)), ("0T", str(m)), ("", str(m))):
            out.append(f"parse {sign}{prefix}{digits} {signed(a)}")
    print("\n".join(line for line in out if line))


main()
