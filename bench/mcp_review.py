#!/usr/bin/env python3
"""Benchmark of the review server's read tools on large changes.

For each size (default 1,000 and 16,000 changed files) it builds once the synthetic change of
bench/large_change.py, lays out its run folder with `vintrel view skeleton` (facts.json,
skeleton.json, view.json), then has bench/mcp_roundtrip.cpp start `vintrel mcp` on it and time a
repeated `diff` of one changed file and `facts` of one kind against `git diff base head -- <file>`
measured in the same run. The goals: `diff` within git's time, `facts` within 5×.

Usage: bench/mcp_review.py [--sizes 1000,16000] [--calls N] [--vintrel PATH]
Never run by the test command.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402
import large_change  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,16000")
    ap.add_argument("--calls", type=int, default=30)
    ap.add_argument("--vintrel", default=os.path.join(ROOT, "build", "vintrel"))
    a = ap.parse_args()
    exe = build.build_target(os.path.join(large_change.CACHE, "build-mcp"), "vintrel_bench_mcp")
    env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(large_change.CACHE, "data"))
    for n in [int(x) for x in a.sizes.split(",")]:
        c = large_change.make(n)
        run = c.repo + "-review"
        if os.path.exists(run):
            shutil.rmtree(run)
        os.makedirs(run)
        shutil.copy(c.facts, os.path.join(run, "facts.json"))
        subprocess.run([a.vintrel, "view", "skeleton", "--repo", c.repo, "--base", c.base, "--head", c.head,
                        "--run-dir", run], check=True, capture_output=True, env=env)
        files = json.load(open(os.path.join(run, "view.json")))["files"]
        shown = [f["path"] for f in files if f.get("status") == "modified" and "truncated" not in f]
        path = shown[len(shown) // 2]
        print(f"{n} files, view.json {os.path.getsize(os.path.join(run, 'view.json')) / 2**20:.1f} MiB", flush=True)
        subprocess.run([exe, a.vintrel, "--review", run, c.repo, c.base, c.head, path, str(a.calls)], check=True,
                       env=env)
    return 0


if __name__ == "__main__":
    sys.exit(main())
