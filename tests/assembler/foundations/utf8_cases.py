#!/usr/bin/python3
"""Prints UTF-8 test cases judged by Python's codecs.

Each line: the input bytes in hex ("-" for none), 1 when the strict UTF-8
codec accepts them else 0, and the UTF-16LE units in hex of the program's
lenient reading: Python's decoder, resumed after an error with one U+FFFD
per byte, except that the shapes the program reads leniently (over-long
forms, encoded surrogates and values past U+10FFFF in a well-shaped two- to
four-byte sequence) count as one character, U+FFFD when it cannot be carried
in UTF-16. The program's UTF-16 encoder also writes the non-characters
U+FFFE and U+FFFF as U+FFFD.
"""
import codecs
import random
import sys


def is_continuation(b):
    return 0x80 <= b <= 0xBF


def lenient(err):
    data, i = err.object, err.start
    b = data[i]
    for length, mask, lead, bits in ((2, 0xE0, 0xC0, 0x1F), (3, 0xF0, 0xE0, 0x0F), (4, 0xF8, 0xF0, 0x07)):
        if (b & mask) == lead and i + length <= len(data) and all(is_continuation(c) for c in data[i + 1:i + length]):
            value = b & bits
            for c in data[i + 1:i + length]:
                value = (value << 6) | (c & 0x3F)
            keep = value <= 0x10FFFF and not 0xD800 <= value <= 0xDFFF
            return (chr(value) if keep else "\ufffd", i + length)
    return ("\ufffd", i + 1)


codecs.register_error("jovra-lenient", lenient)

INTERESTING = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
               0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFC, 0xFE, 0xFF]


def random_valid(rng):
    text = ""
    for _ in range(rng.randint(0, 6)):
        cp = rng.choice((rng.randint(0, 0x7F), rng.randint(0x80, 0x7FF), rng.randint(0x800, 0xFFFF),
                         rng.randint(0x10000, 0x10FFFF)))
        if 0xD800 <= cp <= 0xDFFF:
            cp = 0xFFFD
        text += chr(cp)
    return text.encode("utf-8")


def fuzz(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        action = rng.randint(0, 3)
        pos = rng.randint(0, len(data))
        if action == 0 and data:
            del data[min(pos, len(data) - 1)]
        elif action == 1:
            data.insert(pos, rng.choice(INTERESTING))
        elif data:
            data[min(pos, len(data) - 1)] = rng.choice(INTERESTING) if action == 2 else rng.randint(0, 255)
    return bytes(data)


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 9)
    cases = [b"", b"\xc0\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\x80", b"\xf0\x9f\x98\x80", b"\xef\xbf\xbe"]
    for _ in range(6000):
        kind = rng.randint(0, 2)
        if kind == 0:
            cases.append(random_valid(rng))
        elif kind == 1:
            cases.append(fuzz(rng, random_valid(rng)))
        else:
            cases.append(bytes(rng.choice(INTERESTING) if rng.random() < 0.7 else rng.randint(0, 255)
                               for _ in range(rng.randint(1, 8))))
    for data in cases:
        try:
            data.decode("utf-8")
            valid = 1
        except UnicodeDecodeError:
            valid = 0
        text = data.decode("utf-8", "jovra-lenient").replace("\ufffe", "\ufffd").replace("\uffff", "\ufffd")
        units = text.encode("utf-16-le")
        print(data.hex() or "-", valid, units.hex() or "-")


main()
