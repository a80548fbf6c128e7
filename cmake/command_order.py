#!/usr/bin/env python3
"""Writes cmake/command_order.txt: the functions `vintrel facts` executes, first those that every
run executes. The command is linked with them first and together (see CMakeLists.txt), so that a
run maps the pages of the code it needs rather than pages of code spread over the whole command.

Usage: cmake/command_order.py [--command build/vintrel] [REPO BASE HEAD]...

Each range is collected once under valgrind's callgrind (which records every function a run
enters); without one, the last commit of this repository. A list made on other code is only
less useful: names that no longer exist are skipped by the linker.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "cmake", "command_order.txt")


def executed(command, repo, base, head, scratch):
    """The symbol names of the functions one run of `vintrel facts` entered."""
    profile = os.path.join(scratch, "callgrind.out")
    data = os.path.join(scratch, "data")
    env = dict(os.environ, VINTREL_DATA_DIR=data)
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no",
                    f"--callgrind-out-file={profile}", command, "facts", "--repo", repo,
                    "--base", base, "--head", head, "--run-dir", os.path.join(data, "run")],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    # "fn=(id) name" names a function the first time its id appears, "fn=(id)" after.
    names, entered = {}, set()
    with open(profile, errors="replace") as f:
        for line in f:
            m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if not m:
                continue
            if m.group(3):
                names[m.group(2)] = m.group(3)
            if m.group(1) == "fn" and m.group(2) in names:
                entered.add(names[m.group(2)])
    shutil.rmtree(data, ignore_errors=True)
    # callgrind tells apart functions of one name by a "'N" suffix; the linker knows the name.
    return {re.sub(r"'\d+$", "", n) for n in entered if re.fullmatch(r"[A-Za-z0-9_.$']+", n)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--command", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("ranges", nargs="*", help="REPO BASE HEAD, repeated")
    args = ap.parse_args()
    if shutil.which("valgrind") is None:
        sys.exit("command_order: valgrind is not installed (apt-get install valgrind)")
    if len(args.ranges) % 3 != 0:
        sys.exit("command_order: give each range as REPO BASE HEAD")
    ranges = [tuple(args.ranges[i:i + 3]) for i in range(0, len(args.ranges), 3)]
    if not ranges:
        ranges = [(ROOT, "HEAD~1", "HEAD")]
    runs = collections.Counter()
    with tempfile.TemporaryDirectory() as scratch:
        for repo, base, head in ranges:
            print(f"command_order: {repo} {base}..{head}", file=sys.stderr)
            runs.update(executed(args.command, repo, base, head, scratch))
    order = sorted(runs, key=lambda n: (-runs[n], n))
    with open(OUT, "w") as f:
        f.write("".join(n + "\n" for n in order))
    print(f"command_order: {len(order)} functions from {len(ranges)} runs in {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
