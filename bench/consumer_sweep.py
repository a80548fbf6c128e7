#!/usr/bin/env python3
"""Sweep of the consumer search over the histories of real repositories.

For each repository, the identifiers its head uses most (and a few it uses once) are searched at
commits spread over its first-parent history, as the consumer search searches a local consumer
repository at a commit. What holds on any input: every usage found is the file's line at that
commit, its text that line trimmed and clipped, with the identifier a whole word in it, each
line once per identifier. The repository is also named by its file:// address, cloned shallow
into a cache and searched at its head: it finds what the search of the head commit in place
found. Prints, per repository, the commits searched, the usages checked, the searches cut at a
limit, the time of the searches and of the clone, and every usage that does not hold (a non-zero
status then).

Usage: bench/consumer_sweep.py [--build DIR] [--commits N] REPO...
Each REPO is a git directory (a clone or a bare mirror). Never run by the test command.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORD = re.compile(rb"[A-Za-z_$][A-Za-z0-9_$]{5,}")


def identifiers(repo):
    """The 30 identifiers the head's text files use most, and 10 that one line uses once."""
    out = subprocess.run(["git", "-C", repo, "grep", "-h", "-I", "-E", "[A-Za-z_]{6}", "HEAD", "--"],
                         env=build.GIT_ENV, capture_output=True).stdout
    counts = collections.Counter(WORD.findall(out))
    common = [w for w, _ in counts.most_common(30)]
    rare = sorted(w for w, n in counts.items() if n == 1)[:: max(1, len(counts) // 200)][:10]
    return [w.decode("utf-8", "replace") for w in common + rare]


def commits(repo, n):
    """`n` commits spread over the first-parent history of HEAD, the head first."""
    every = build.git(repo, "rev-list", "--first-parent", "HEAD").split()
    step = max(1, len(every) // n)
    return every[::step][:n]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--commits", type=int, default=12)
    parser.add_argument("repos", nargs="+")
    args = parser.parse_args()
    program = build.build_target(args.build, "vintrel_bench_consumer_sweep")
    wrong = 0
    print(f"{'repository':32} {'commits':>8} {'usages':>7} {'cut':>4} {'search ms':>10} {'clone ms':>9} "
          f"{'clone':>6} {'wrong':>6}")
    for repo in args.repos:
        with tempfile.TemporaryDirectory(prefix="vintrel-consumer-sweep-") as cache:
            request = {"repo": os.path.abspath(repo), "commits": commits(repo, args.commits),
                       "identifiers": identifiers(repo), "cache": cache}
            told = json.loads(subprocess.run([program], input=json.dumps(request).encode(), check=True,
                                             capture_output=True).stdout)
        name = os.path.basename(os.path.normpath(repo))
        if name in ("repo", ".git"):  # a mirror's or a clone's git directory: its owner's name
            name = os.path.basename(os.path.dirname(os.path.normpath(repo)))
        clone = told["clone"]
        agrees = "yes" if clone.get("agrees") else "no"
        print(f"{name:32} {told['commits']:8} {told['usages']:7} {told['truncated']:4} "
              f"{told['searchMs']:10.0f} {clone.get('ms', 0):9.0f} {agrees:>6} {len(told['wrong']):6}")
        if "error" in clone:
            print(f"  clone: {clone['error']}")
        for place in clone.get("differ", []):
            print(f"  {place[:160]}")
        for commit, path, line, why in told["wrong"]:
            print(f"  {commit[:12]} {path}:{line}: {why}")
        wrong += len(told["wrong"]) + (0 if clone.get("agrees") else 1)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
