#!/usr/bin/env python3
"""Benchmark of `vintrel facts` against git on real projects: the one-file change nearest to
each project's head and a release range of more than 1,000 files; and of `vintrel view
skeleton` on the one-file change against `git diff -M50% -U3` of it.

The projects are a C networking library, a version-control system, a Rust package manager, a
Rust command-line tool and a JavaScript monorepo, cloned once under bench/.cache/real/ (or taken
from --clones DIR, which holds clones named curl, git, cargo, bat and astro). The bat range is
the one its trials were measured on: HEAD~5..HEAD at 2ba8db9c (two files). Each command runs by
turns with git doing the same work, and each line gives the median wall time and the median CPU
time (the program's with every child it waited for, git's processes among them, as the system
counts it when the program is reaped) with the fastest and slowest runs, then the ratios of the
medians against their goals, with the load of the machine at the start and at the end:

- `vintrel facts` against `git diff -M50% --numstat`: wall at most 3 on a one-file change and
  at most 1.5 on a release range; CPU against git's numstat and -U3 patch together, at most 4 on
  a one-file change and at most 2 on a release range;
- `vintrel view skeleton` of a one-file change against `git diff -M50% -U3`: wall at most 4,
  CPU at most 5.

It also prints how many git processes one run of each starts. With --compare PROGRAM another
build runs by turns with the two (its medians and ratios, its git processes), and the benchmark
says whether it writes the same facts.json (byte for byte once the time field is blanked), and
for the skeleton the same skeleton.json and view.json.

Usage: bench/facts_startup.py [--runs N] [--clones DIR] [--program PROGRAM] [--compare PROGRAM]
                              [--only NAME,...] [--no-release]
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
    ("astro", "https://github.com/withastro/astro", "astro@5.10.0", "astro@5.16.0"),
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


def medians(runs):
    """The medians of wall and CPU milliseconds of `runs` ((wall, cpu) pairs)."""
    return statistics.median(w for w, _ in runs), statistics.median(c for _, c in runs)


def timing_line(label, runs):
    """One command's wall and CPU times: medians with the fastest and slowest runs."""
    return (f"  {label:27s} wall {build.spread([w for w, _ in runs], 7)} ms, "
            f"CPU {build.spread([c for _, c in runs], 7)} ms")


def ratio_line(label, wall, wall_floor, wall_goal, cpu, cpu_floor, cpu_goal):
    """The ratios of the medians to their floors, each with its goal and whether it holds."""
    w, c = wall / wall_floor, cpu / cpu_floor
    return (f"  {label:27s} wall {w:6.2f} (goal {wall_goal}: {'holds' if w <= wall_goal else 'OVER'}), "
            f"CPU {c:6.2f} (goal {cpu_goal}: {'holds' if c <= cpu_goal else 'OVER'})")


def by_turns(cmds, repo, env, runs):
    """Each command of `cmds` (warmed once) run `runs` times by turns: a load that comes and goes
    weighs on each alike. The (wall, CPU) pairs of each."""
    for cmd in cmds:
        build.timed_cpu_ms(cmd, repo, env)
    out = [[] for _ in cmds]
    for _ in range(runs):
        for i, cmd in enumerate(cmds):
            out[i].append(build.timed_cpu_ms(cmd, repo, env))
    return out


def measure(label, program, repo, base, head, runs, compare, one_file):
    """`vintrel facts` of base..head against git's numstat (wall) and its numstat and patch
    (CPU); the goals of a one-file change or of a release range. Its ratios (wall, CPU)."""
    with tempfile.TemporaryDirectory(prefix="vintrel-bench-startup-") as data:
        env = dict(build.GIT_ENV, VINTREL_DATA_DIR=data)
        run_dir = os.path.join(data, "run")
        other = os.path.join(data, "other")
        cmds = [fb.facts_cmd(program, repo, base, head, run_dir, False),
                ["git", "diff", "-M50%", "--numstat", base, head],
                ["git", "diff", "-M50%", "-U3", base, head]]
        if compare:
            cmds.append(fb.facts_cmd(compare, repo, base, head, other, False))
        times = by_turns(cmds, repo, env, runs)
        files = sum(1 for _ in fb.git(["diff", "--name-only", "-M50%", base, head], repo).split("\n") if _)
        own, floor = counted(cmds[0], repo, env, data), counted(cmds[1], repo, env, data)
        same = theirs = None
        if compare:
            theirs = counted(cmds[3], repo, env, data)
            same = fb.without_times(os.path.join(run_dir, "facts.json")) == fb.without_times(
                os.path.join(other, "facts.json"))
    (fw, fc), (nw, nc), (_, pc) = medians(times[0]), medians(times[1]), medians(times[2])
    wall_goal, cpu_goal = (3, 4) if one_file else (1.5, 2)
    print(f"{label}: {base[:10]}..{head[:10]} ({files} files)")
    print(timing_line("vintrel facts", times[0]))
    print(timing_line("git diff -M50% --numstat", times[1]))
    print(timing_line("git diff -M50% -U3", times[2]))
    print(ratio_line("ratio", fw, nw, wall_goal, fc, nc + pc, cpu_goal) + " (CPU: of numstat and -U3 together)")
    print(f"  git processes              {own:8d} (git: {floor})")
    if compare:
        cw, cc = medians(times[3])
        print(timing_line(os.path.basename(compare), times[3]))
        print(ratio_line(f"its ratio", cw, nw, wall_goal, cc, nc + pc, cpu_goal) + f", {theirs} git processes")
        print(f"  facts.json as {compare} writes it: {'same' if same else 'DIFFERENT'}")
    return fw / nw, fc / (nc + pc)


def same_files(first, second, names):
    """The names of `names` whose bytes differ between the folders `first` and `second`."""
    return [n for n in names if open(os.path.join(first, n), "rb").read() != open(os.path.join(second, n), "rb").read()]


def measure_skeleton(label, program, repo, base, head, runs, compare):
    """`vintrel view skeleton` of a range whose facts are written, against `git diff -U3`: its
    ratios (wall, CPU)."""
    with tempfile.TemporaryDirectory(prefix="vintrel-bench-skeleton-") as data:
        env = dict(build.GIT_ENV, VINTREL_DATA_DIR=data)
        folders = [os.path.join(data, "run")] + ([os.path.join(data, "other")] if compare else [])
        programs = [program] + ([compare] if compare else [])
        for p, run_dir in zip(programs, folders):
            subprocess.run(fb.facts_cmd(p, repo, base, head, run_dir, False), cwd=repo, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        cmds = [[p, "view", "skeleton", "--repo", repo, "--base", base, "--head", head, "--run-dir", d]
                for p, d in zip(programs, folders)]
        cmds.insert(1, ["git", "diff", "-M50%", "-U3", base, head])
        times = by_turns(cmds, repo, env, runs)
        differ = same_files(folders[0], folders[1], ["skeleton.json", "view.json"]) if compare else None
    (ow, oc), (gw, gc) = medians(times[0]), medians(times[1])
    print(f"{label}: {base[:10]}..{head[:10]}")
    print(timing_line("vintrel view skeleton", times[0]))
    print(timing_line("git diff -M50% -U3", times[1]))
    print(ratio_line("ratio", ow, gw, 4, oc, gc, 5))
    if compare:
        cw, cc = medians(times[2])
        print(timing_line(os.path.basename(compare), times[2]))
        print(ratio_line("its ratio", cw, gw, 4, cc, gc, 5))
        print(f"  skeleton.json and view.json as {compare} writes them: "
              f"{'same' if not differ else 'DIFFERENT: ' + ', '.join(differ)}")
    return ow / gw, oc / gc


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--clones", metavar="DIR")
    ap.add_argument("--program", metavar="PROGRAM")
    ap.add_argument("--compare", metavar="PROGRAM")
    ap.add_argument("--only", metavar="NAME,...", help="of curl, git, cargo, bat, astro")
    ap.add_argument("--no-release", action="store_true", help="the one-file changes only")
    args = ap.parse_args()
    only = set(args.only.split(",")) if args.only else None
    program = os.path.abspath(args.program) if args.program else fb.build_program()
    compare = os.path.abspath(args.compare) if args.compare else None
    print(f"runs: {args.runs} by turns, medians; {build.load()}\n")
    summary = []
    for name, address, release_base, release_head in PROJECTS:
        if only and name not in only:
            continue
        repo = clone(name, address, args.clones)
        rb = fb.git(["rev-parse", "--verify", release_base + "^{commit}"], repo)
        rh = fb.git(["rev-parse", "--verify", release_head + "^{commit}"], repo)
        if name == "bat":  # its range of its trials, then its one-file change
            two = measure(f"{name} {release_base}..{release_head}", program, repo, rb, rh, args.runs, compare, True)
            print()
            summary.append(f"{name}: {release_base}..{release_head} {two[0]:.2f}/{two[1]:.2f}")
        base, head = one_file_change(repo)
        one = measure(f"{name} one file", program, repo, base, head, args.runs, compare, True)
        print()
        skeleton = measure_skeleton(f"{name} one file, skeleton", program, repo, base, head, args.runs, compare)
        print()
        release = None
        if name != "bat" and not args.no_release:
            release = measure(f"{name} {release_base}..{release_head}", program, repo, rb, rh, args.runs, compare,
                              False)
            print()
        summary.append(f"{name}: one file {one[0]:.2f}/{one[1]:.2f}, skeleton {skeleton[0]:.2f}/{skeleton[1]:.2f}" +
                       (f", release {release[0]:.2f}/{release[1]:.2f}" if release else ""))
    print("ratios wall/CPU: " + "; ".join(summary))
    print("goals: one file at most 3/4, its skeleton at most 4/5, a release at most 1.5/2")
    print(build.load())


if __name__ == "__main__":
    main()
