#!/usr/bin/env python3
"""Each tool's man page renders with man -l without a warning, has the usual
sections, and names every option that the tool's --help lists.

usage: man_pages.py PAGE TOOL
"""
import os
import re
import subprocess
import sys


def main():
    page, tool = sys.argv[1], sys.argv[2]
    name = os.path.basename(tool)
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    problems = []
    if shown.returncode != 0:
        problems.append("man -l exited with %d" % shown.returncode)
    if shown.stderr.strip():
        problems.append("man -l warned:\n" + shown.stderr)
    text = shown.stdout
    # The page's own headings, and the name line the whatis database reads.
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "SEE ALSO"):
        if not re.search(r"^%s$" % section, text, re.M):
            problems.append("no %s section" % section)
    if not re.search(r"^\s+%s - \S" % re.escape(name), text, re.M):
        problems.append("no NAME line for %s" % name)
    helped = subprocess.run([tool, "--help"], capture_output=True, text=True).stdout
    # Hyphens may be rendered as Unicode minus or hyphen signs.
    flat = text.replace("\u2010", "-").replace("\u2212", "-")
    for option in sorted(set(re.findall(r"--[a-z][a-z0-9-]*", helped))):
        if option not in flat:
            problems.append("%s is in --help but not in the page" % option)
    if problems:
        print("FAILED %s:\n  %s" % (page, "\n  ".join(problems)))
        return 1
    print("passed %s: %d lines" % (page, text.count("\n")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
