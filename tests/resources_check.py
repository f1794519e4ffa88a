#!/usr/bin/env python3
"""The content resources are what their programs make, and in the form the
Windows resources need: resources/tarvolin.xm is what tools/compose writes,
banner.bmp and tarvolin.ico are what scripts/draw-art draws, the banner is a
364 x 82 24-bit bottom-up BMP and the icon one 48 x 48 32-bit image.

usage: resources_check.py --source DIR [--compose PATH] --work DIR CASE
"""
import argparse
import os
import struct
import subprocess
import sys


class Failure(Exception):
    pass


def read(path):
    with open(path, "rb") as f:
        return f.read()


def case_module_is_what_compose_writes(args):
    out = os.path.join(args.work, "composed.xm")
    subprocess.run([args.compose, out], check=True, stdout=subprocess.DEVNULL)
    if read(out) != read(os.path.join(args.source, "resources", "tarvolin.xm")):
        raise Failure("resources/tarvolin.xm differs from what compose writes; run scripts/compose-resources")


def case_art_is_what_draw_art_draws(args):
    out = os.path.join(args.work, "art")
    subprocess.run([sys.executable, os.path.join(args.source, "scripts", "draw-art"), out], check=True,
                   stdout=subprocess.DEVNULL)
    for name in ("banner.bmp", "tarvolin.ico"):
        if read(os.path.join(out, name)) != read(os.path.join(args.source, "resources", name)):
            raise Failure("resources/%s differs from what draw-art draws; run scripts/compose-resources" % name)


def case_banner_is_a_364_by_82_24_bit_bmp(args):
    data = read(os.path.join(args.source, "resources", "banner.bmp"))
    magic, size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    header = struct.unpack_from("<IiiHHIIiiII", data, 14)
    expected = (40, 364, 82, 1, 24, 0, 82 * 1092)
    if (magic, size, offset) != (b"BM", len(data), 54) or header[:7] != expected:
        raise Failure("file header %r, info header %r" % ((magic, size, offset), header))
    if len(data) - 14 != 89584:
        raise Failure("%d bytes after the file header, not 89,584" % (len(data) - 14))


def case_icon_is_one_48_by_48_32_bit_image(args):
    data = read(os.path.join(args.source, "resources", "tarvolin.ico"))
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    width, height, colours, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6)
    if (reserved, kind, count, width, height, colours, planes, bpp, offset) != (0, 1, 1, 48, 48, 0, 1, 32, 22):
        raise Failure("directory %r" % ((reserved, kind, count, width, height, colours, planes, bpp, offset),))
    if offset + size != len(data):
        raise Failure("the image does not end the file")
    header = struct.unpack_from("<IiiHHI", data, offset)
    if header != (40, 48, 96, 1, 32, 0):
        raise Failure("image header %r" % (header,))
    # BGRA rows, then an AND mask of 48 rows of 8 bytes (48 bits padded to 32-bit units).
    if size != 40 + 48 * 48 * 4 + 48 * 8:
        raise Failure("image of %d bytes" % size)
    alphas = {data[offset + 40 + i * 4 + 3] for i in range(48 * 48)}
    if not (0 in alphas and 255 in alphas and len(alphas) > 2):
        raise Failure("the icon has no real alpha channel")


CASES = {name[len("case_"):]: func for name, func in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--compose")
    parser.add_argument("--work", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    try:
        CASES[args.case](args)
    except (Failure, subprocess.CalledProcessError) as failure:
        print("FAILED %s: %s" % (args.case, failure))
        return 1
    print("passed %s" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
