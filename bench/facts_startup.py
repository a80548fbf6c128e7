#!/usr/bin/env python3
"""Benchmark of `vintrel facts` against git on four real projects: the one-file change nearest
to each project's head and a release range of more than 1,000 files; and of `vintrel view
skeleton` on the one-file change against `git diff -M50% -U3` of it.

The projects are a C networking library, a version-control system, a Rust package manager and
a Rust command-line tool, cloned once under bench/.cache/real/ (or taken from --clones DIR,
which holds clones named curl, git, cargo and bat). The bat range is the one its trials were
measured on: HEAD~5..HEAD at 2ba8db9c (two files). For each change it runs `vintrel facts` and `git diff -M50% --numstat` of
the same range by turns, and prints the median of each with the fastest and slowest run, the
ratio of the medians, and how many git processes one run of each starts. The goals are at most
3 on a one-file change and at most 1.5 on a release range; for the skeleton of a one-file
change, at most 4. With --compare PROGRAM another build
runs by turns with the two (its median, fastest and slowest run, its ratio to git and its git
processes), and the benchmark says whether it writes the same facts.json, byte for byte once the
time field is blanked.

Usage: bench/facts_startup.py [--runs N] [--clones DIR] [--program PROGRAM] [--compare PROGRAM]
                              [--only NAME,...]
Never run by the test command.
"""

import argparse
import importlib.machinery
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

import build  # the bench's git, timed runs and the lines that sum them up

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(HERE, ".cache", "real")


def _load_facts_bench():
    loader = importlib.machinery.SourceFileLoader("facts_bench", os.path.join(HERE, "facts"))
    spec = importlib.util.spec_from_loader("facts_bench", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


fb = _load_facts_bench()

# name, address, release range (base is an ancestor of head).
PROJECTS = [
    ("curl", "https://github.com/curl/curl", "curl-8_20_0", "curl-8_21_0"),
    ("git", "https://github.com/git/git", "v2.52.0", "v2.55.0"),
    ("cargo", "https://github.com/rust-lang/cargo", "0.85.0", "0.99.0"),
    ("bat", "https://github.com/sharkdp/bat", "2ba8db9c~5", "2ba8db9c"),
]


def clone(name, address, clones):
    if clones:
        path = os.path.join(clones, name)
        if not os.path.isdir(os.path.join(path, ".git")):
            sys.exit(f"--clones {clones}: no clone {name} there")
        return path
    path = os.path.join(CACHE, name)
    if not os.path.isdir(os.path.join(path, ".git")):
        os.makedirs(CACHE, exist_ok=True)
        subprocess.run(["git", "clone", "-q", address, path], check=True, env=build.GIT_ENV)
    return path


def one_file_change(repo):
    """The commit nearest to HEAD, merges aside, whose diff with its parent touches one file."""
    for sha in fb.git(["rev-list", "--no-merges", "-n", "200", "HEAD"], repo).split():
        parents = fb.git(["rev-list", "--parents", "-n", "1", sha], repo).split()[1:]
        if len(parents) != 1:
            continue
        files = [f for f in fb.git(["diff", "--name-only", "-M50%", parents[0], sha], repo).split("\n") if f]
        if len(files) == 1:
            return parents[0], sha
    sys.exit(f"{repo}: no one-file commit among the last 200")


def counted(argv, repo, env, data):
    """The git processes one run of `argv` starts."""
    folder = os.path.join(data, "count")
    shutil.rmtree(folder, ignore_errors=True)
    return fb.git_processes(argv, repo, env, folder)


def measure(label, program, repo, base, head, runs, compare):
    with tempfile.TemporaryDirectory(prefix="vintrel-bench-startup-") as data:
        env = dict(build.GIT_ENV, VINTREL_DATA_DIR=data)
        run_dir = os.path.join(data, "run")
        cmd = fb.facts_cmd(program, repo, base, head, run_dir, False)
        numstat = ["git", "diff", "-M50%", "--numstat", base, head]
        other = os.path.join(data, "other")
        other_cmd = fb.facts_cmd(compare, repo, base, head, other, False) if compare else None
        build.timed_ms(cmd, repo, env)  # warm the caches once
        build.timed_ms(numstat, repo, env)
        if other_cmd:
            build.timed_ms(other_cmd, repo, env)
        facts, gits, others = [], [], []
        for _ in range(runs):  # by turns: a load that comes and goes weighs on each alike
            facts.append(build.timed_ms(cmd, repo, env))
            gits.append(build.timed_ms(numstat, repo, env))
            if other_cmd:
                others.append(build.timed_ms(other_cmd, repo, env))
        files = sum(1 for _ in fb.git(["diff", "--name-only", "-M50%", base, head], repo).split("\n") if _)
        own, floor = counted(cmd, repo, env, data), counted(numstat, repo, env, data)
        same = None
        if other_cmd:
            theirs = counted(other_cmd, repo, env, data)
            same = fb.without_times(os.path.join(run_dir, "facts.json")) == fb.without_times(
                os.path.join(other, "facts.json"))
    f, g = statistics.median(facts), statistics.median(gits)
    print(f"{label}: {base[:10]}..{head[:10]} ({files} files)")
    print(f"  vintrel facts              {build.spread(facts, 8)} ms")
    print(f"  git diff -M50% --numstat   {build.spread(gits, 8)} ms")
    print(f"  ratio                      {f / g:8.2f}")
    print(f"  git processes              {own:8d} (git: {floor})")
    if same is not None:
        print(f"  {compare}: {build.spread(others)} ms, ratio {statistics.median(others) / g:.2f}, "
              f"{theirs} git processes")
        print(f"  facts.json as {compare} writes it: {'same' if same else 'DIFFERENT'}")
    return f / g


def measure_skeleton(label, program, repo, base, head, runs):
    """`vintrel view skeleton` of a range whose facts are written, against `git diff -U3`."""
    with tempfile.TemporaryDirectory(prefix="vintrel-bench-skeleton-") as data:
        env = dict(build.GIT_ENV, VINTREL_DATA_DIR=data)
        run_dir = os.path.join(data, "run")
        subprocess.run(fb.facts_cmd(program, repo, base, head, run_dir, False), cwd=repo, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        cmd = [program, "view", "skeleton", "--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir]
        patch = ["git", "diff", "-M50%", "-U3", base, head]
        build.timed_ms(cmd, repo, env)
        build.timed_ms(patch, repo, env)
        own, gits = [], []
        for _ in range(runs):
            own.append(build.timed_ms(cmd, repo, env))
            gits.append(build.timed_ms(patch, repo, env))
    o, g = statistics.median(own), statistics.median(gits)
    print(f"{label}: {base[:10]}..{head[:10]}")
    print(f"  vintrel view skeleton      {build.spread(own, 8)} ms")
    print(f"  git diff -M50% -U3         {build.spread(gits, 8)} ms")
    print(f"  ratio                      {o / g:8.2f}")
    return o / g


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--clones", metavar="DIR")
    ap.add_argument("--program", metavar="PROGRAM")
    ap.add_argument("--compare", metavar="PROGRAM")
    ap.add_argument("--only", metavar="NAME,...", help="of curl, git, cargo, bat")
    args = ap.parse_args()
    only = set(args.only.split(",")) if args.only else None
    program = os.path.abspath(args.program) if args.program else fb.build_program()
    compare = os.path.abspath(args.compare) if args.compare else None
    print(f"runs: {args.runs} pairs, medians\n")
    summary = []
    for name, address, release_base, release_head in PROJECTS:
        if only and name not in only:
            continue
        repo = clone(name, address, args.clones)
        rb = fb.git(["rev-parse", "--verify", release_base + "^{commit}"], repo)
        rh = fb.git(["rev-parse", "--verify", release_head + "^{commit}"], repo)
        if name == "bat":  # its one range is its trials' one
            one = measure(f"{name} {release_base}..{release_head}", program, repo, rb, rh, args.runs, compare)
            print()
            summary.append(f"{name}: facts {one:.2f}")
            continue
        base, head = one_file_change(repo)
        one = measure(f"{name} one file", program, repo, base, head, args.runs, compare)
        print()
        skeleton = measure_skeleton(f"{name} one file, skeleton", program, repo, base, head, args.runs)
        print()
        release = measure(f"{name} {release_base}..{release_head}", program, repo, rb, rh, args.runs, compare)
        print()
        summary.append(f"{name}: one file {one:.2f}, skeleton {skeleton:.2f}, release {release:.2f}")
    print("; ".join(summary) + " (goals: at most 3 on one file, at most 4 for its skeleton, at most 1.5 on a release)")


if __name__ == "__main__":
    main()
