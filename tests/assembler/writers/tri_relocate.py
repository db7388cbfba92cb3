#!/usr/bin/python3
"""Loads a TRI code object at a fixed address, the way a loader does, and
writes the relocated image. Independent of the program's own reader: the
layout is read with struct, fields are patched with Python integers.
Usage: tri_relocate.py OBJECT BASE OUTPUT"""
import struct
import sys


def name(data, at):
    (length,) = struct.unpack_from("<I", data, at)
    if length < 1 or data[at + 4 + length - 1] != 0:
        raise ValueError("bad name at %d" % at)
    return data[at + 4:at + 4 + length - 1].decode("latin-1"), at + 4 + length


def main():
    data = open(sys.argv[1], "rb").read()
    base = int(sys.argv[2], 0)
    magic, code_size, image_size, fixups, symbols, fixup_offset, symbol_offset = struct.unpack_from("<4s6I", data, 0)
    if magic != b"TRI\0" or code_size > image_size or fixup_offset != 28 + code_size:
        raise ValueError("bad header")
    image = bytearray(data[28:28 + code_size]) + bytearray(image_size - code_size)
    at = fixup_offset
    for _ in range(fixups):
        tag = data[at]
        if tag != 1:
            raise ValueError("unexpected fix-up tag %d in a self-contained program" % tag)
        width, relative, position = struct.unpack_from("<BBI", data, at + 1)
        at += 7
        if width != 32 or relative != 0:
            raise ValueError("unexpected relocation")
        (value,) = struct.unpack_from("<I", image, position)
        struct.pack_into("<I", image, position, (value + base) & 0xFFFFFFFF)
    if at != symbol_offset:
        raise ValueError("symbol table not after the fix-ups")
    for _ in range(symbols):
        _, at = name(data, at)
        at += 4
    if at != len(data):
        raise ValueError("bytes after the symbol table")
    open(sys.argv[3], "wb").write(image[:code_size])


main()
