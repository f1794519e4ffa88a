#!/usr/bin/env python3
"""Prints how many bytes a module takes once decoded: every sample as 16-bit
values plus 8 values of slack, every pattern as rows x channels cells of
CELL bytes (default 5: note, instrument, volume, effect, parameter).

usage: decoded_size.py MODULE.xm [CELL]
"""
import struct
import sys


def decoded_size(image, cell):
    header_size = struct.unpack_from("<I", image, 60)[0]
    channels, patterns, instruments = struct.unpack_from("<HHH", image, 68)
    at = 60 + header_size
    pattern_bytes = 0
    for _ in range(patterns):
        head, _, rows, packed = struct.unpack_from("<IBHH", image, at)
        pattern_bytes += rows * channels * cell
        at += head + packed
    sample_bytes = 0
    for _ in range(instruments):
        size = struct.unpack_from("<I", image, at)[0]
        count = struct.unpack_from("<H", image, at + 27)[0]
        header = struct.unpack_from("<I", image, at + 29)[0] if count else 0
        at += size
        lengths = []
        for _ in range(count):
            length, = struct.unpack_from("<I", image, at)
            kind = image[at + 14]
            lengths.append((length, kind & 0x10))
            at += header
        for length, sixteen in lengths:
            values = length // 2 if sixteen else length
            sample_bytes += 2 * (values + 8)
            at += length
    return pattern_bytes, sample_bytes


if __name__ == "__main__":
    cell = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with open(sys.argv[1], "rb") as f:
        patterns, samples = decoded_size(f.read(), cell)
    print(f"{patterns + samples} bytes decoded ({patterns} in patterns, {samples} in samples)")
