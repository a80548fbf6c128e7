#!/usr/bin/env python3
"""Benchmark of `vintrel discovery validate` on a scenario whose reading chapter repeats one step
N times under one identifier, as an organiser may send it: each repeat is given the next free
number ("-2", "-3", …). The scenario is the one `discovery build` computes from the committed
view fixture, the repeats added to it. The time should grow about as N does: near 2 from one
size to the next (the sizes go by twos). With --against, the same files through another build.

Usage: bench/discovery_ids.py <vintrel> [--against <vintrel>] [--sizes 5000,10000,20000] [--runs N]
Prints one line per size; never run by the test command.
"""

import argparse
import copy
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the bench's helpers

VIEW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "view", "tests", "fixtures", "full_view.json")


def timed(vintrel, view, scenario, repeats):
    return build.best_answered(repeats, [vintrel, "discovery", "validate", "--view", view, scenario],
                               lambda p: p.returncode == 1 and "the id is used twice" in p.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vintrel")
    ap.add_argument("--against")
    ap.add_argument("--sizes", default="5000,10000,20000")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vintrel-bench-ids-") as tmp:
        built = subprocess.run([a.vintrel, "discovery", "build", "--view", VIEW, "--now", "2026-01-01T00:00:00Z"],
                               capture_output=True, text=True, check=True)
        computed = json.loads(built.stdout)
        reading = next(c for c in computed["chapters"] if c["id"] == "reading")
        step = next(s for s in reading["steps"] if s["kind"] == "file")
        before = None
        for n in [int(s) for s in a.sizes.split(",")]:
            scenario = copy.deepcopy(computed)
            reading = next(c for c in scenario["chapters"] if c["id"] == "reading")
            reading["steps"] += [copy.deepcopy(step) for _ in range(n)]
            path = os.path.join(tmp, f"repeats-{n}.json")
            with open(path, "w") as f:
                json.dump(scenario, f)
            t = timed(a.vintrel, VIEW, path, a.runs)
            o = timed(a.against, VIEW, path, a.runs) if a.against else None
            print(build.growth_line(f"{n:>7} repeats", t, before, o), flush=True)
            before = t


if __name__ == "__main__":
    main()
