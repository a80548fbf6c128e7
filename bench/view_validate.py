#!/usr/bin/env python3
"""Benchmark of view validation on the view of a synthetic change of 1,000 files.

Uses the repository and facts.json of bench/skeleton.py (built once, cached under bench/.cache/),
builds the skeleton of its change, lays a large agent part over it (subjects, doors, criteria,
behaviors, notes and annotations on the lines the hunks show), writes the view to a file, then
prints the time of reading and parsing that file (the floor) and of reading, parsing and
validating it (schema stage and rules), and the ratio.

With --scale SIZES (e.g. 1000,10000) it times instead, on the view.json of each synthetic change
of bench/large_change.py (laid out by `vintrel view skeleton`), Python's json.load of the file
(the floor) against the whole `vintrel view validate` and `vintrel discovery build` processes,
best of N runs, and prints the ratios (the goal: within json.load's time).

Usage: bench/view_validate.py [--runs N] [--rebuild] [--scale SIZES [--vintrel PATH]]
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


def scale(sizes, runs, vintrel):
    import json
    import shutil
    import time
    import large_change
    env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(large_change.CACHE, "data"))
    for n in sizes:
        c = large_change.make(n)
        run = c.repo + "-validate"
        if os.path.exists(run):
            shutil.rmtree(run)
        os.makedirs(run)
        shutil.copy(c.facts, os.path.join(run, "facts.json"))
        subprocess.run([vintrel, "view", "skeleton", "--repo", c.repo, "--base", c.base, "--head", c.head,
                        "--run-dir", run], check=True, capture_output=True, env=env)
        view = os.path.join(run, "view.json")

        def load():
            t = time.perf_counter()
            with open(view, "rb") as f:
                json.load(f)
            return (time.perf_counter() - t) * 1000

        floor = min(load() for _ in range(runs))
        validate = build.best_of(runs, [vintrel, "view", "validate", view], env=env, ok=(0, 1))
        discovery = build.best_of(runs, [vintrel, "discovery", "build", "--view", view, "--now",
                                                   "2026-01-01T00:00:00.000Z"], env=env)
        print(f"{n} files: view.json {os.path.getsize(view) / 2**20:.1f} MiB")
        print(f"  Python json.load (floor):   {floor:9.1f} ms")
        print(f"  vintrel view validate:      {validate:9.1f} ms   validate / json.load = {validate / floor:.2f} (goal: 1)")
        print(f"  vintrel discovery build:    {discovery:9.1f} ms   discovery / json.load = {discovery / floor:.2f} (goal: 1)")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rebuild", action="store_true")
    ap.add_argument("--scale", metavar="SIZES")
    ap.add_argument("--vintrel", default=os.path.join(sk.ROOT, "build", "vintrel"))
    a = ap.parse_args()
    if a.scale:
        return scale([int(x) for x in a.scale.split(",")], a.runs, a.vintrel)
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
