#!/usr/bin/env python3
"""Writes a 1.3 MB XM module for load measurements: 16 channels, 64 patterns
of 64 rows of random packed cells (half of them empty), and 32 instruments of
one 34,000-byte sample each, 8-bit and 16-bit in turn. The same bytes every
time (a fixed seed).

usage: big_module.py OUTPUT.xm
"""
import random
import struct
import sys

CHANNELS, PATTERNS, INSTRUMENTS, SAMPLE_BYTES = 16, 64, 32, 34000


def big_module():
    rng = random.Random(7)
    out = bytearray(b"Extended Module: " + b"load benchmark".ljust(20, b"\0") + b"\x1a")
    out += b"big_module.py".ljust(20, b"\0") + struct.pack("<H", 0x104)
    orders = list(range(PATTERNS)) + [0] * (256 - PATTERNS)
    out += struct.pack("<IHHHHHHHH", 276, PATTERNS, 0, CHANNELS, PATTERNS, INSTRUMENTS, 1, 6, 125)
    out += bytes(orders)
    for _ in range(PATTERNS):
        cells = bytearray()
        for _ in range(64 * CHANNELS):
            if rng.random() < 0.5:
                cells.append(0x80)
            else:
                # note, instrument, effect and parameter
                cells += bytes((0x9B, rng.randint(1, 96), rng.randint(1, INSTRUMENTS), rng.randint(0, 15),
                                rng.randint(0, 255)))
        out += struct.pack("<IBHH", 9, 0, 64, len(cells)) + cells
    for i in range(INSTRUMENTS):
        header = struct.pack("<I", 263) + b"instrument".ljust(22, b"\0") + b"\0" + struct.pack("<HI", 1, 40)
        out += header + bytes(263 - len(header))
        kind = 0x11 if i % 2 else 0x01  # forward loop, 16-bit every other one
        out += struct.pack("<IIIBbBBbB", SAMPLE_BYTES, 0, SAMPLE_BYTES // 2, 64, 0, kind, 128, 0, 0)
        out += b"sample".ljust(22, b"\0")
        out += bytes(rng.getrandbits(8) for _ in range(SAMPLE_BYTES))
    return bytes(out)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(big_module())
