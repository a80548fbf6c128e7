#!/usr/bin/env python3
"""Benchmark of the git front end on a large synthetic change.

Builds once (cached under bench/.cache/) a repository of about 50,000 files and a change that
touches 2,000 of them (edits, renames with and without edits, deletions, additions, binaries,
large files, a few odd names), then prints the time the front end takes to diff and parse the
range and to read both sides of every changed file, beside `git diff -M50% --numstat` and
`git cat-file --batch` run directly on the same range, and the ratios.

Usage: bench/git_front_end.py [--runs N] [--rebuild]
Never run by the test command.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(ROOT, "bench", ".cache")
REPO = os.path.join(CACHE, "repo-50k")
BUILD = os.path.join(CACHE, "build")
SHAPE = "v1 dirs=500 files=100 touched=2000"

GIT_ENV = build.GIT_ENV

WORDS = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi "
         "rho sigma tau upsilon phi chi psi omega return value index count total result item "
         "node edge graph tree list map set queue stack buffer stream reader writer").split()

ODD = ["docs/with space.md", "docs/caf\u00e9.md", "docs/\u65e5\u672c.md", "docs/quote\"d.md",
       "docs/tab\there.md"]


def text_file(rng, lines):
    out = []
    for i in range(lines):
        n = rng.randint(3, 10)
        out.append(" ".join(rng.choice(WORDS) for _ in range(n)) + f" {i}")
    return ("\n".join(out) + "\n").encode()


def edit(rng, data, changes):
    lines = data.split(b"\n")
    for _ in range(changes):
        k = rng.randrange(len(lines))
        lines[k] = lines[k] + b" edited " + str(rng.randint(0, 10**6)).encode()
    return b"\n".join(lines)


def quote(path):
    if any(c in path for c in "\"\\\n\t") or path.startswith('"'):
        esc = path.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        esc = esc.replace("\t", "\\t")
        return '"' + esc + '"'
    return path


def build_repo():
    build.init_repo(REPO, "base")
    rng = random.Random(20240102)
    t0 = time.perf_counter()
    with build.FastImport(REPO) as s:
        contents = {}
        base_ops = []
        paths = [f"src/mod{d:03d}/file{f:03d}.txt" for d in range(500) for f in range(100)]
        # A few binaries and large files among them, and some odd names.
        binaries = [f"assets/img{i:03d}.bin" for i in range(100)]
        large = [f"data/large{i:02d}.txt" for i in range(20)]
        paths = paths[: 50000 - len(binaries) - len(large) - len(ODD)] + binaries + large + ODD
        for p in paths:
            if p in binaries:
                data = bytes([0]) + rng.randbytes(rng.randint(4096, 65536))
            elif p in large:
                data = text_file(rng, 40000)  # about 2 MB
            else:
                data = text_file(rng, rng.randint(10, 60))
            contents[p] = data
            base_ops.append(f"M 100644 :{s.blob(data)} {quote(p)}")
        s.commit("refs/heads/base", "base", when=1704164645)
        s.changes(base_ops)

        texts = [p for p in paths if p.startswith("src/")]
        rng.shuffle(texts)
        pick = iter(texts)
        take = lambda n: [next(pick) for _ in range(n)]
        modified, pure, edited_renames, deleted = take(1295), take(250), take(150), take(100)
        ops = []
        for p in modified + ODD:
            ops.append(f"M 100644 :{s.blob(edit(rng, contents[p], rng.randint(1, 4)))} {quote(p)}")
        for p in pure:
            ops.append(f"D {quote(p)}")
            ops.append(f"M 100644 :{s.blob(contents[p])} {quote(p.replace('src/', 'moved/'))}")
        for p in edited_renames:
            ops.append(f"D {quote(p)}")
            new = p.replace("src/", "renamed/")
            ops.append(f"M 100644 :{s.blob(edit(rng, contents[p], 2))} {quote(new)}")
        for p in deleted:
            ops.append(f"D {quote(p)}")
        for i in range(100):
            ops.append(f"M 100644 :{s.blob(text_file(rng, rng.randint(10, 80)))} new/file{i:03d}.txt")
        for p in binaries[:50]:
            ops.append(f"M 100644 :{s.blob(bytes([0]) + rng.randbytes(len(contents[p])))} {p}")
        for i in range(30):
            ops.append(f"M 100644 :{s.blob(bytes([0]) + rng.randbytes(20000))} assets/new{i:02d}.bin")
        for p in large:
            ops.append(f"M 100644 :{s.blob(edit(rng, contents[p], 40))} {p}")
        s.commit("refs/heads/head", "change", parent="refs/heads/base", when=1704164705)
        s.changes(ops)
    with open(os.path.join(REPO, ".bench-shape"), "w") as f:
        f.write(SHAPE)
    touched = len(modified) + len(ODD) + len(pure) + len(edited_renames) + len(deleted) + 100 + 50 + 30 + 20
    print(f"built {REPO}: {len(paths)} files, {touched} touched, "
          f"in {time.perf_counter() - t0:.1f} s", flush=True)


def build_program():
    return build.build_target(BUILD, "vintrel_bench_git")


def timed(cmd, runs, stdin_file=None):
    times = []
    for _ in range(runs):
        data = open(stdin_file, "rb").read() if stdin_file else None
        t0 = time.perf_counter()
        r = subprocess.run(cmd, cwd=REPO, input=data, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=GIT_ENV)
        times.append((time.perf_counter() - t0) * 1000)
        if r.returncode != 0:
            sys.exit(f"{' '.join(cmd)} failed: {r.stderr.decode(errors='replace')}")
    return min(times), statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--rebuild", action="store_true")
    args = ap.parse_args()

    os.makedirs(CACHE, exist_ok=True)
    shape = os.path.join(REPO, ".bench-shape")
    if args.rebuild or not os.path.exists(shape) or open(shape).read() != SHAPE:
        build_repo()
    program = build_program()

    req = os.path.join(CACHE, "requests")
    os.makedirs(req, exist_ok=True)
    out = subprocess.run([program, REPO, "base", "head", str(args.runs), req], check=True,
                         stdout=subprocess.PIPE, env=GIT_ENV).stdout.decode()
    m = dict(line.split(" ", 1) for line in out.strip().splitlines())
    f = {k: float(v) for k, v in m.items() if k.endswith("_ms")}
    base, head = m["base"], m["head"]

    numstat = timed(["git", "diff", "-M50%", "--numstat", base, head], args.runs)
    patch = timed(["git", "diff", "--no-ext-diff", "--no-color", "-M50%", "-U3", base, head],
                  args.runs)
    cat_base = timed(["git", "cat-file", "--batch", "-z"], args.runs, os.path.join(req, "base.req"))
    cat_head = timed(["git", "cat-file", "--batch", "-z"], args.runs, os.path.join(req, "head.req"))

    print(f"repository: {REPO}")
    print(f"change: {m['files']} files, {m['hunks']} hunks, {m['lines']} diff lines, "
          f"{int(m['diff_bytes']) / 1e6:.1f} MB of diff; read {m['base_paths']} base + "
          f"{m['head_paths']} head files, {int(m['bytes_read']) / 1e6:.1f} MB")
    print(f"runs: {args.runs} (best / median, ms)\n")
    rows = [
        ("front end: git diff run (captured)", f["git_diff_run_best_ms"], f["git_diff_run_median_ms"]),
        ("front end: diff::parse", f["parse_best_ms"], f["parse_median_ms"]),
        ("front end: Git::diff (run + parse + sort)", f["diff_call_best_ms"], f["diff_call_median_ms"]),
        ("direct: git diff -M50% --numstat", *numstat),
        ("direct: git diff -M50% -U3 (patch)", *patch),
        ("front end: Git::files_at base", f["files_at_base_best_ms"], f["files_at_base_median_ms"]),
        ("front end: Git::files_at head", f["files_at_head_best_ms"], f["files_at_head_median_ms"]),
        ("direct: git cat-file --batch base", *cat_base),
        ("direct: git cat-file --batch head", *cat_head),
    ]
    for name, b, med in rows:
        print(f"  {name:<44} {b:9.1f} {med:9.1f}")
    fe_diff = f["diff_call_median_ms"]
    fe_read = f["files_at_base_median_ms"] + f["files_at_head_median_ms"]
    raw_read = cat_base[1] + cat_head[1]
    print()
    print(f"  ratio Git::diff / git diff --numstat        {fe_diff / numstat[1]:6.2f}")
    print(f"  ratio Git::diff / git diff patch            {fe_diff / patch[1]:6.2f}")
    print(f"  ratio Git::files_at / git cat-file --batch  {fe_read / raw_read:6.2f}")
    total = fe_diff + fe_read
    print(f"  ratio whole front end / direct numstat + cat-file  {total / (numstat[1] + raw_read):6.2f}")


if __name__ == "__main__":
    main()
