#!/usr/bin/env python3
"""Two changes that git reads whole and a review could lose part of, timed against git in the
same run.

- dump: a change that adds a 280 MB SQL dump and edits one source file. `vintrel view skeleton`
  against `git diff -M50% -U3` of the range (the floor): time, peak memory, and whether every
  file is in the view with its counts.
- renames: 1,200 files moved under new names and edited, past git's default rename limit.
  `vintrel facts` against `git diff -M30% --numstat` with the limit raised (`-l0`): time, and
  how many moves each reads.
- moved: a folder of 20,000 files moved unchanged. `vintrel facts` against
  `git diff -M50% --numstat`: time, and how many moves each reads.

The repositories are written once under bench/.cache/ with `git fast-import`. Prints one line per
measure with the median, fastest and slowest of the runs and the ratio of the medians to git.

Usage: bench/cut_and_renames.py [--runs N] [--vintrel PATH] [--only dump|renames|moved]
Never run by the test command.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the bench's git environment

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(ROOT, "bench", ".cache")
DUMP_BYTES = 280 * 1000 * 1000
MOVED = 1200
MOVED_UNCHANGED = 20000


def fast_import(repo, write):
    build.init_repo(repo)
    with build.FastImport(repo) as out:
        write(out)
    build.git(repo, "checkout", "-q", "change")


def commit(out, branch, message, files, parent=None, deletes=()):
    out.commit(f"refs/heads/{branch}", message, f"refs/heads/{parent}" if parent else None)
    for path in deletes:
        out.write(f"D {path}\n")
    for path, data in files.items():
        out.inline(path, data)


def dump_repo():
    repo = os.path.join(CACHE, "dump-280mb")
    if os.path.exists(os.path.join(repo, ".done")):
        return repo
    source = b"".join(b"int f%d(void) { return %d; }\n" % (i, i) for i in range(200))

    def write(out):
        commit(out, "main", "base", {"src/app.c": source})
        row = b"INSERT INTO t VALUES (%d, 'some text of a row, long enough to weigh', 3.14159);\n"
        lines, size, i = [], 0, 0
        while size < DUMP_BYTES:
            line = row % i
            lines.append(line)
            size += len(line)
            i += 1
        edited = source.replace(b"return 7;", b"return 8;")
        commit(out, "change", "head", {"db/dump.sql": b"".join(lines), "src/app.c": edited}, parent="main")

    fast_import(repo, write)
    open(os.path.join(repo, ".done"), "w").close()
    return repo


def rename_repo():
    repo = os.path.join(CACHE, f"renames-{MOVED}")
    if os.path.exists(os.path.join(repo, ".done")):
        return repo

    def text(i, edited):
        body = b"".join(b"line %d of file %d\n" % (n, i) for n in range(30))
        return body + (b"edited\n" if edited else b"")

    def write(out):
        commit(out, "main", "base", {f"old/f{i}.txt": text(i, False) for i in range(MOVED)})
        commit(out, "change", "head", {f"new/g{i}.txt": text(i, True) for i in range(MOVED)}, parent="main",
               deletes=[f"old/f{i}.txt" for i in range(MOVED)])

    fast_import(repo, write)
    open(os.path.join(repo, ".done"), "w").close()
    return repo


def moved_repo():
    repo = os.path.join(CACHE, f"moved-{MOVED_UNCHANGED}")
    if os.path.exists(os.path.join(repo, ".done")):
        return repo
    files = {i: b"content %d\nline two %d\n" % (i, i) for i in range(MOVED_UNCHANGED)}

    def write(out):
        commit(out, "main", "base", {f"app/f{i}.txt": data for i, data in files.items()})
        commit(out, "change", "head", {f"app2/f{i}.txt": data for i, data in files.items()}, parent="main",
               deletes=[f"app/f{i}.txt" for i in files])

    fast_import(repo, write)
    open(os.path.join(repo, ".done"), "w").close()
    return repo


def timed(argv, cwd, env=None, quiet=False):
    """Seconds of one run of `argv`, the peak resident kilobytes of the children so far, its output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    t0 = time.perf_counter()
    p = subprocess.run(argv, cwd=cwd, env=env or build.GIT_ENV, stdout=subprocess.DEVNULL if quiet else subprocess.PIPE,
                       stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - t0
    if p.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {p.stderr.decode(errors='replace')}")
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    return elapsed, max(peak, before), p.stdout


def line(name, values, unit="s"):
    print(f"{name:32} median {build.spread(values, 8, 3)} {unit}")
    return statistics.median(values)


def bench_dump(vintrel, runs):
    repo = dump_repo()
    git_t, vin_t = [], []
    for _ in range(runs):
        git_t.append(timed(["git", "diff", "-M50%", "-U3", "main", "change"], repo)[0])
        with tempfile.TemporaryDirectory() as run:
            t, _, out = timed([vintrel, "view", "skeleton", "--base", "main", "--run-dir", run], repo)
            vin_t.append(t)
            sk = json.load(open(os.path.join(run, "skeleton.json")))
    g = line("dump: git diff -U3", git_t)
    v = line("dump: vintrel view skeleton", vin_t)
    print(f"dump: ratio to git {v / g:.2f}")
    files = {f["path"]: f for f in sk["files"]}
    print(f"dump: files in the view {len(files)} (git: 2); {out.decode().splitlines()[0]}")
    dump = files.get("db/dump.sql", {})
    print(f"dump: db/dump.sql truncated {json.dumps(dump.get('truncated'))}")
    print(f"dump: src/app.c in the view: {'src/app.c' in files}")
    # The peak of a process of its own: the children's peak above is the largest run's.
    with tempfile.TemporaryDirectory() as run:
        mine = peak_of([vintrel, "view", "skeleton", "--base", "main", "--run-dir", run], repo)
        view = os.path.getsize(os.path.join(run, "view.json"))
        theirs = peak_of(["git", "diff", "-M50%", "-U3", "main", "change"], repo)
        print(f"dump: peak memory vintrel view skeleton {mine / 1024:.0f} MiB, git {theirs / 1024:.0f} MiB, "
              f"view.json {view / 1048576:.1f} MiB")
        # The whole diff of the dump, as the app's Code tab asks for it.
        one = ["git", "diff", "-M50%", "-U3", "main", "change", "--", "db/dump.sql"]
        fd = [vintrel, "view", "file-diff", "--run-dir", run, "db/dump.sql"]
        g = timed(one, repo, quiet=True)[0]
        v = timed(fd, repo, quiet=True)[0]
        print(f"dump: view file-diff {v:.3f} s, git {g:.3f} s, ratio {v / g:.2f}; peak memory "
              f"vintrel {peak_of(fd, repo) / 1024:.0f} MiB, git {peak_of(one, repo) / 1024:.0f} MiB")


def peak_of(argv, repo):
    """The peak resident kilobytes of the process of `argv` itself, its git children apart."""
    return build.peaks_kib(argv, cwd=repo, env=build.GIT_ENV)[0]


def bench_moves(name, repo, git_argv, vintrel, runs):
    """`vintrel facts` of main..change in `repo` against `git_argv`: time, and how many moves each reads."""
    git_t, vin_t = [], []
    for _ in range(runs):
        t, _, out = timed(git_argv, repo)
        git_t.append(t)
        with tempfile.TemporaryDirectory() as run:
            t, _, _ = timed([vintrel, "facts", "--base", "main", "--run-dir", run], repo)
            vin_t.append(t)
            facts = json.load(open(os.path.join(run, "facts.json")))
    g = line(f"{name}: {' '.join(git_argv[:2] + git_argv[3:-3])}", git_t)
    v = line(f"{name}: vintrel facts", vin_t)
    print(f"{name}: ratio to git {v / g:.2f}")
    git_moves = sum(1 for l in out.decode().splitlines() if l.startswith("R"))
    moves = sum(1 for f in facts["facts"] if f["kind"] == "diff-composition" and f.get("change") == "moved")
    print(f"{name}: moves read: vintrel {moves}, git {git_moves}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--vintrel", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--only", choices=["dump", "renames", "moved"])
    a = ap.parse_args()
    os.makedirs(CACHE, exist_ok=True)
    vintrel = os.path.abspath(a.vintrel)
    if a.only in (None, "dump"):
        bench_dump(vintrel, a.runs)
    if a.only in (None, "renames"):
        git_argv = ["git", "diff", "-M30%", "-l0", "--numstat", "--name-status", "main", "change"]
        bench_moves("renames", rename_repo(), git_argv, vintrel, a.runs)
    if a.only in (None, "moved"):
        git_argv = ["git", "diff", "-M50%", "--numstat", "--name-status", "main", "change"]
        bench_moves("moved", moved_repo(), git_argv, vintrel, a.runs)


if __name__ == "__main__":
    main()
