#!/usr/bin/python3
"""Writes a small S3M module for the main window tests: name "Test Song",
speed 5, tempo 140, global volume 50, master volume 60 in stereo, the Amiga
limits flag, one looped 8-bit sine sample and one pattern of notes, played
in orders 0 and 1 (pattern 0 twice)."""
import math
import struct
import sys

ORDERS = [0, 0, 255, 255]
SAMPLE_LENGTH = 4000


def pattern():
    rows = []
    for row in range(64):
        data = b""
        if row % 4 == 0:
            note = (4 << 4) | (row // 4 % 12)  # octave 4, a rising scale
            data += struct.pack("<BBBB", 0x20 | 0x40 | 0, note, 1, 48)
        if row % 8 == 4:
            data += struct.pack("<BBB", 0x20 | 1, (5 << 4) | 0, 1)
        rows.append(data + b"\0")
    body = b"".join(rows)
    return struct.pack("<H", len(body) + 2) + body


def main(path):
    header_size = 96
    orders_at = header_size
    pointers_at = orders_at + len(ORDERS)
    panning_at = pointers_at + 2 + 2
    instrument_at = (panning_at + 32 + 15) // 16 * 16
    pattern_at = instrument_at + 80
    pattern_bytes = pattern()
    sample_at = (pattern_at + len(pattern_bytes) + 15) // 16 * 16

    out = bytearray()
    channels = bytes([0, 8] + [255] * 30)
    out += struct.pack("<28sBBHHHHHHH4sBBBBBB10s", b"Test Song", 0x1A, 16, 0, len(ORDERS), 1, 1, 0x10, 0x1320, 2,
                       b"SCRM", 50, 5, 140, 0x80 | 60, 0, 252, b"\0" * 10)
    out += channels
    assert len(out) == header_size
    out += bytes(ORDERS)
    out += struct.pack("<H", instrument_at // 16)
    out += struct.pack("<H", pattern_at // 16)
    out += bytes([0x13] * 2 + [0x20] * 30)
    out += b"\0" * (instrument_at - len(out))
    segment = sample_at // 16
    out += struct.pack("<B12sBHIIIBBBBI12s28s4s", 1, b"SINE.SMP", segment >> 16, segment & 0xFFFF, SAMPLE_LENGTH, 0,
                       SAMPLE_LENGTH, 64, 0, 0, 1, 8363, b"\0" * 12, b"Sine", b"SCRS")
    out += pattern_bytes
    out += b"\0" * (sample_at - len(out))
    # Unsigned 8-bit, 40 periods over the loop.
    out += bytes(128 + int(100 * math.sin(2 * math.pi * 40 * i / SAMPLE_LENGTH)) for i in range(SAMPLE_LENGTH))
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1])
