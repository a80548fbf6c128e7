#!/usr/bin/env python3
"""Benchmark of the skeleton builder on a synthetic change of 1,000 files.

Builds once (cached under bench/.cache/) a repository of 5,000 files and a change that touches
1,000 of them (edits of several hunks, additions, deletions, renames, a few large files), writes
a facts.json with a fact set of every kind the builder reads (composition, zones, coverage,
markers, module graph, test changes, dependencies, rule violations), then prints the time of the
range's diff (git's run and the parse: the floor) and of `skeleton::build` on it, and the ratio.

With --scale SIZES (e.g. 1000,4000,10000,32000) it times instead the whole `vintrel view
skeleton` process (diff, build, validation, skeleton.json, view.json) on the synthetic changes of
bench/large_change.py against `git diff -M50% -l10000 -U3` of the same range (the rename search the
skeleton asks for; git's default limit, which skips that search past 1,000 removed or added
files, is printed beside), prints its own peak memory
against the size of the view it writes, and how the time grows from each size to the one 8×
larger (the goals: within 4× git at 32,000 files, at most 10× the time for 8× the files, peak
memory within 6× the view), and the peak with its git processes beside.

Usage: bench/skeleton.py [--runs N] [--rebuild] [--scale SIZES [--vintrel PATH]]
Never run by the test command.
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(ROOT, "bench", ".cache")
REPO = os.path.join(CACHE, "repo-skeleton-1k")
BUILD = os.path.join(CACHE, "build-skeleton")
FACTS = os.path.join(CACHE, "skeleton-facts.json")
SHAPE = "v1 dirs=100 files=50 touched=1000"

GIT_ENV = build.GIT_ENV


def git(*args, cwd=REPO):
    return build.git(cwd, *args)


def lines(rng, n):
    return "".join(f"export const v{i} = {rng.randint(0, 10**6)}; // line {i}\n" for i in range(n))


def make_repo():
    build.init_repo(REPO)
    rng = random.Random(17)
    paths = []
    for d in range(100):
        for f in range(50):
            p = f"src/m{d:03}/f{f:02}.ts"
            os.makedirs(os.path.dirname(os.path.join(REPO, p)), exist_ok=True)
            with open(os.path.join(REPO, p), "w") as out:
                out.write(lines(rng, 120))
            paths.append(p)
    git("add", "-A")
    git("commit", "-q", "-m", "base")
    git("checkout", "-q", "-b", "change")
    touched = rng.sample(paths, 1000)
    for i, p in enumerate(touched):
        full = os.path.join(REPO, p)
        kind = i % 10
        if kind == 0:
            os.remove(full)
        elif kind == 1:
            os.rename(full, full.replace(".ts", "_moved.ts"))
        elif kind == 2 and i % 100 == 2:
            with open(full, "a") as out:
                out.write(lines(rng, 4000))
        else:
            with open(full) as src:
                text = src.read().splitlines(True)
            for at in (5, 40, 80, 110):
                text[at] = f"export const changed{at} = {i}; // edited\n"
            text.insert(60, "// TODO BENCH-1 follow up\n")
            with open(full, "w") as out:
                out.writelines(text)
    for i in range(50):
        p = os.path.join(REPO, f"src/new/n{i:02}.test.ts")
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "w") as out:
            out.write(lines(rng, 30))
    git("add", "-A")
    git("commit", "-q", "-m", "BENCH-1 change")
    with open(os.path.join(REPO, ".bench-shape"), "w") as out:
        out.write(SHAPE)
    return touched


def make_facts():
    import large_change
    changed = [l.split("\t")[-1] for l in git("diff", "--name-status", "-M50%", "main", "change").splitlines()]
    facts = large_change.bench_facts(changed, uncovered=(6, 41), marker_line=61, rule_line=6)
    with open(FACTS, "w") as out:
        json.dump({"run": {"profiles": ["node"]}, "facts": facts}, out)
    return len(facts)


def build_bench():
    return build.build_target(BUILD, "vintrel_bench_skeleton")


def run(exe, runs, facts):
    args = [exe, REPO, "main", "change", str(runs)] + ([FACTS] if facts else [])
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return dict(l.split(" ", 1) for l in out.splitlines())


def scale(sizes, runs, vintrel, rebuild):
    import large_change
    env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(CACHE, "data"))
    times = {}
    for n in sizes:
        c = large_change.make(n, rebuild)
        run_dir = c.repo + "-run"
        if os.path.exists(run_dir):
            shutil.rmtree(run_dir)
        os.makedirs(run_dir)
        shutil.copy(c.facts, os.path.join(run_dir, "facts.json"))
        diff = ["git", "-c", "core.fsmonitor=false", "diff", "--no-ext-diff", "--no-textconv", "-M50%"]
        floor = build.best_of(runs, diff + ["-l10000", "-U3", c.base, c.head], cwd=c.repo, env=GIT_ENV)
        default = build.best_of(runs, diff + ["-U3", c.base, c.head], cwd=c.repo, env=GIT_ENV)
        skipped = "rename detection was skipped" in subprocess.run(
            diff + ["--name-status", c.base, c.head], cwd=c.repo, env=GIT_ENV, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, text=True).stderr
        cmd = [vintrel, "view", "skeleton", "--repo", c.repo, "--base", c.base, "--head", c.head, "--run-dir", run_dir]
        sk = build.best_of(runs, cmd, env=env)
        rss, tree = build.peaks_kib(cmd, env=env)
        view = os.path.getsize(os.path.join(run_dir, "view.json"))
        times[n] = sk
        print(f"{n} files: view.json {view / 2**20:.1f} MiB")
        print(f"  git diff -M50% -l10000 -U3 (floor: the rename search the skeleton asks for): {floor:9.1f} ms")
        print(f"  git diff -M50% -U3 at git's default rename limit: {default:9.1f} ms"
              f"{' (git skips the rename search here)' if skipped else ''}")
        print(f"  vintrel view skeleton:      {sk:9.1f} ms   skeleton / git = {sk / floor:.2f} (goal at 32,000: 4), "
              f"{sk / default:.2f} at git's default limit")
        print(f"  peak memory:                {rss / 1024:9.1f} MiB memory / view = {rss * 1024 / view:.2f} (goal: 6)")
        print(f"  with its git processes:     {tree / 1024:9.1f} MiB")
    for n in sizes:
        if 8 * n in times:
            print(f"growth {n} -> {8 * n} files: time x{times[8 * n] / times[n]:.2f} (goal: at most 10)")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rebuild", action="store_true")
    ap.add_argument("--scale", metavar="SIZES")
    ap.add_argument("--vintrel", default=os.path.join(ROOT, "build", "vintrel"))
    a = ap.parse_args()
    if a.scale:
        return scale([int(x) for x in a.scale.split(",")], a.runs, a.vintrel, a.rebuild)
    os.makedirs(CACHE, exist_ok=True)
    shape = os.path.join(REPO, ".bench-shape")
    if a.rebuild or not os.path.exists(shape) or open(shape).read() != SHAPE:
        make_repo()
    nfacts = make_facts()
    exe = build_bench()
    for label, with_facts in (("without facts.json", False), (f"with {nfacts} facts", True)):
        r = run(exe, a.runs, with_facts)
        print(f"{label}: {r['files']} files, skeleton {int(r['skeleton_bytes']) // 1024} KiB")
        print(f"  diff (git + parse, floor): best {r['diff_best_ms']} ms, median {r['diff_median_ms']} ms")
        print(f"  skeleton build:            best {r['build_best_ms']} ms, median {r['build_median_ms']} ms")
        print(f"  compact text:              best {r['compact_best_ms']} ms")
        print(f"  build / diff = {float(r['build_over_diff']):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
