#!/usr/bin/env python3
"""Benchmark of view validation on the view of a synthetic change of 1,000 files.

Uses the repository and facts.json of bench/skeleton.py (built once, cached under bench/.cache/),
builds the skeleton of its change, lays a large agent part over it (subjects, doors, criteria,
behaviors, notes and annotations on the lines the hunks show), writes the view to a file, then
prints the time of reading and parsing that file (the floor) and of reading, parsing and
validating it (schema stage and rules), and the ratio.

Usage: bench/view_validate.py [--runs N] [--rebuild]
Never run by the test command.
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs
import skeleton as sk  # noqa: E402  the repository and facts of the skeleton benchmark


def build_bench():
    return build.build_target(sk.BUILD, "vintrel_bench_validate")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rebuild", action="store_true")
    a = ap.parse_args()
    os.makedirs(sk.CACHE, exist_ok=True)
    shape = os.path.join(sk.REPO, ".bench-shape")
    if a.rebuild or not os.path.exists(shape) or open(shape).read() != sk.SHAPE:
        sk.make_repo()
    sk.make_facts()
    exe = build_bench()
    out = subprocess.run([exe, str(a.runs), sk.REPO, "main", "change", sk.FACTS], check=True, capture_output=True,
                         text=True).stdout
    r = dict(l.split(" ", 1) for l in out.splitlines())
    print(f"view of {r['files']} files, {int(r['view_bytes']) // 1024} KiB, {r['diagnostics']} diagnostics "
          f"({r['errors']} errors)")
    print(f"  read + parse (floor):         best {r['read_parse_ms']} ms")
    print(f"  schema stage:                 best {r['schema_stage_ms']} ms")
    print(f"  rules:                        best {r['rules_ms']} ms")
    print(f"  read + parse + validate:      best {r['read_parse_validate_ms']} ms")
    print(f"  validate / parse = {float(r['ratio_validate_to_parse']):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
