"""Writes a random S3M module with Python's struct, independently of the
program's own writer: header, order list with skip and end markers, sample
instruments (8- and 16-bit, mono and stereo, signed or unsigned, looped) and
packed patterns. Usage: make_s3m.py SEED OUT.s3m [OUT.f32]; the second file
gets every instrument's values as the stereo float frames a reader should
produce, one instrument after the other."""
import random
import struct
import sys

seed, out = int(sys.argv[1]), sys.argv[2]
rng = random.Random(seed)
unsigned = rng.random() < 0.7
channels = rng.randint(4, 16)
pattern_count = rng.randint(2, 6)
orders = [rng.randrange(pattern_count) for _ in range(rng.randint(3, 9))]
orders.insert(rng.randrange(1, len(orders)), 254)
if len(orders) % 2:
    orders.append(255)

EFFECTS = [(1, lambda: rng.randint(1, 31)), (4, lambda: rng.choice([0x0F, 0xF0, 0x34, 0x07])),
           (5, lambda: rng.randint(1, 0xDF)), (6, lambda: rng.randint(1, 0xDF)),
           (7, lambda: rng.randint(1, 255)), (8, lambda: rng.randint(0x11, 0xFF)),
           (10, lambda: rng.randint(1, 255)), (15, lambda: rng.randint(1, 255)),
           (17, lambda: rng.randint(1, 255)), (18, lambda: rng.randint(0x11, 0xFF)),
           (20, lambda: rng.randint(0x40, 0xFF))]

instruments = []
for i in range(rng.randint(2, 5)):
    stereo = rng.random() < 0.3
    wide = rng.random() < 0.5
    length = rng.randint(16, 300)
    values = [rng.randint(-(1 << (15 if wide else 7)), (1 << (15 if wide else 7)) - 1)
              for _ in range(length * (2 if stereo else 1))]
    loop = rng.random() < 0.5
    instruments.append(dict(name=b'sample %d' % i, file=b'SMP%d.RAW' % i, stereo=stereo, wide=wide,
                            length=length, values=values, loop=loop,
                            loop_start=length // 4, loop_end=length - 3, volume=rng.randint(0, 64),
                            c4=rng.choice([8363, 22050, 44100, 16000])))

def pack_pattern():
    data = bytearray()
    for row in range(64):
        for ch in range(channels):
            if rng.random() < 0.6:
                continue
            what, body = ch, bytearray()
            if rng.random() < 0.7:
                what |= 0x20
                r = rng.random()
                note = 0xFE if r < 0.05 else 0xFF if r < 0.1 else (rng.randint(1, 7) << 4) | rng.randint(0, 11)
                body += bytes([note, rng.randint(0, len(instruments))])
            if rng.random() < 0.4:
                what |= 0x40
                body.append(rng.randint(0, 64))
            if rng.random() < 0.4:
                what |= 0x80
                # Speed and tempo only in the first channel: players differ
                # in which channel wins when a row holds several.
                effect, parameter = rng.choice(EFFECTS if ch == 0 else EFFECTS[1:-1])
                body += bytes([effect, parameter()])
            if what & 0xE0:
                data.append(what)
                data += body
        data.append(0)
    return bytes(data)

patterns = [pack_pattern() for _ in range(pattern_count)]

def pad(buf, fill=0):
    buf += bytes([fill]) * (-len(buf) % 16)

f = bytearray(96)
header_at = len(f)
f += bytes(orders)
ins_ptr_at = len(f)
f += bytes(2 * len(instruments))
pat_ptr_at = len(f)
f += bytes(2 * pattern_count)
pannings = [0x20 | rng.randint(0, 15) for _ in range(32)]
f += bytes(pannings)
pad(f)

ins_at = []
for ins in instruments:
    ins_at.append(len(f))
    f += bytes(80)
    pad(f)
pat_at = []
for p in patterns:
    pat_at.append(len(f))
    f += struct.pack('<H', len(p)) + p
    pad(f)
data_at = []
for ins in instruments:
    data_at.append(len(f))
    fmt = '<%dh' % len(ins['values']) if ins['wide'] else '<%db' % len(ins['values'])
    if unsigned:
        bias = 0x8000 if ins['wide'] else 0x80
        fmt = fmt.upper() if ins['wide'] else fmt.replace('b', 'B')
        raw = struct.pack(fmt, *[v + bias for v in ins['values']])
    else:
        raw = struct.pack(fmt, *ins['values'])
    f += raw  # planar: all left values, then all right values
    pad(f, 0x80)

for ins, at, data in zip(instruments, ins_at, data_at):
    para = data // 16
    flags = (1 if ins['loop'] else 0) | (2 if ins['stereo'] else 0) | (4 if ins['wide'] else 0)
    f[at:at + 80] = struct.pack('<B12sBHIIIBBBBI12s28s4s', 1, ins['file'], para >> 16, para & 0xFFFF,
                                ins['length'], ins['loop_start'], ins['loop_end'], ins['volume'], 0, 0,
                                flags, ins['c4'], bytes(12), ins['name'], b'SCRS')
for i, at in enumerate(ins_at):
    struct.pack_into('<H', f, ins_ptr_at + 2 * i, at // 16)
for i, at in enumerate(pat_at):
    struct.pack_into('<H', f, pat_ptr_at + 2 * i, at // 16)
settings = bytes([c // 2 + (8 if c % 2 else 0) if c < channels else 255 for c in range(32)])
struct.pack_into('<28sBBHHHHHHH4sBBBBBB8sH32s', f, 0, b'random song %d' % seed, 0x1A, 16, 0, len(orders),
                 len(instruments), pattern_count, 0, 0x1320, 2 if unsigned else 1, b'SCRM', 64,
                 rng.randint(3, 8), rng.randint(100, 180), 0xB0, 16, 0xFC, bytes(8), 0, settings)
open(out, 'wb').write(f)
if len(sys.argv) > 3:
    frames = []
    for ins in instruments:
        scale = 32768.0 if ins['wide'] else 128.0
        n, v = ins['length'], ins['values']
        for i in range(n):
            left, right = (v[i], v[n + i]) if ins['stereo'] else (v[i], v[i])
            frames += [left / scale, right / scale]
    open(sys.argv[3], 'wb').write(struct.pack('<%df' % len(frames), *frames))
