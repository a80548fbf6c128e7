#!/usr/bin/env python3
"""Sweep of the quick looks at every head file over the paths of real repositories.

Every path any commit of a repository ever held (all refs) is told by the quick look of the
data-schema collector (whether it is a data file) and of the collector that traces requirements
(whether it looks like a document of requirements or stories), and by the patterns those looks
stand for. What holds on any input: the two agree on every path. Prints, per repository, the
paths read, the data files and document-like files among them, and each path where they
disagree (a non-zero status then).

Usage: bench/head_looks_sweep.py [--build DIR] REPO...
Each REPO is a git directory (a clone or a bare mirror). Never run by the test command.
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def every_path(repo):
    """The paths the commits of `repo` held, each once, NUL-separated."""
    out = subprocess.run(["git", "-C", repo, "log", "--all", "--name-only", "--no-renames", "-z",
                          "--format="], env=build.GIT_ENV, check=True, capture_output=True).stdout
    names = {n for n in out.split(b"\0") if n.strip(b"\n")}
    return b"".join(n.lstrip(b"\n") + b"\0" for n in sorted(names))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("repos", nargs="+")
    args = parser.parse_args()
    program = build.build_target(args.build, "vintrel_bench_head_looks_sweep")
    wrong = 0
    print(f"{'repository':40} {'paths':>9} {'data files':>11} {'documents':>10} {'wrong':>6}")
    for repo in args.repos:
        told = json.loads(subprocess.run([program], input=every_path(repo), check=True,
                                         capture_output=True).stdout)
        name = os.path.basename(os.path.normpath(repo))
        if name in ("repo", ".git"):  # a mirror's or a clone's git directory: its owner's name
            name = os.path.basename(os.path.dirname(os.path.normpath(repo)))
        print(f"{name:40} {told['paths']:9} {told['dataFiles']:11} {told['documents']:10} "
              f"{len(told['wrong']):6}")
        for look, path in told["wrong"]:
            print(f"  {look}: {path!r}")
        wrong += len(told["wrong"])
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
