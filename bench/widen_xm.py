#!/usr/bin/env python3
"""Widens an XM module for benchmarks: every pattern row is repeated FACTOR
times side by side, so a song of N channels becomes one of N x FACTOR
channels (at most 32) that plays the same notes on every copy.

usage: widen_xm.py INPUT.xm OUTPUT.xm FACTOR
"""
import struct
import sys


def cell_size(data, at):
    flags = data[at]
    if flags & 0x80:
        return 1 + bin(flags & 0x1F).count("1")
    return 5


def widen(image, factor):
    header_size = struct.unpack_from("<I", image, 60)[0]
    channels, patterns = struct.unpack_from("<HH", image, 68)
    if channels * factor > 32:
        raise SystemExit("widen_xm: %d x %d channels is more than 32" % (channels, factor))
    out = bytearray(image[: 60 + header_size])
    struct.pack_into("<H", out, 68, channels * factor)
    at = 60 + header_size
    for _ in range(patterns):
        head_length = struct.unpack_from("<I", image, at)[0]
        rows, packed = struct.unpack_from("<HH", image, at + 5)
        data = image[at + head_length : at + head_length + packed]
        wide = bytearray()
        if packed:
            pos = 0
            for _row in range(rows):
                start = pos
                for _channel in range(channels):
                    pos += cell_size(data, pos) if pos < len(data) else 0
                wide += bytes(data[start:pos]) * factor
        if len(wide) > 0xFFFF:
            raise SystemExit("widen_xm: a widened pattern exceeds 64 KiB")
        head = bytearray(image[at : at + head_length])
        struct.pack_into("<H", head, 7, len(wide))
        out += head + wide
        at += head_length + packed
    out += image[at:]
    return bytes(out)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__.strip())
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    with open(sys.argv[2], "wb") as f:
        f.write(widen(image, int(sys.argv[3])))


if __name__ == "__main__":
    main()
