#!/usr/bin/env python3
"""Compares two xmrender builds on whole renders.

usage: compare_renders.py OLD_XMRENDER NEW_XMRENDER MODULE... [--pairs N] [--seconds S] [--core C]

Renders S seconds (default 120) of each module to /dev/null with both
builds, pinned to one core, in N pairs (default 12) whose order alternates.
On a shared machine single timings drift with the load; the ratio within a
pair does much less, so the median of the pair ratios is the figure to read.
"""
import argparse
import statistics
import subprocess
import sys
import time


def render_seconds(xmrender, module, seconds, core):
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", str(core), xmrender, "--seconds", str(seconds), "--format", "raw", module,
                    "/dev/null"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("modules", nargs="+")
    parser.add_argument("--pairs", type=int, default=12)
    parser.add_argument("--seconds", type=int, default=120)
    parser.add_argument("--core", type=int, default=7)
    args = parser.parse_args()

    print(f"{'module':36} {'old min ms':>10} {'new min ms':>10} {'new/old':>8}")
    for module in args.modules:
        old, new, ratios = [], [], []
        for pair in range(args.pairs):
            order = [(args.old, old), (args.new, new)]
            if pair % 2 == 1:
                order.reverse()
            for binary, times in order:
                times.append(render_seconds(binary, module, args.seconds, args.core))
            ratios.append(new[-1] / old[-1])
        name = module.rsplit("/", 1)[-1]
        print(f"{name:36} {min(old) * 1000:10.1f} {min(new) * 1000:10.1f} {statistics.median(ratios):8.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
