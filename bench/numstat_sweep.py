#!/usr/bin/env python3
"""Sweep of the line counts of `vintrel facts` against `git diff -M50% --numstat` over the merges
of real repositories, with a user's global git configuration that changes how git diffs.

For each of the last --merges merges on the first-parent line of HEAD (newest first), the range is
the merge's first parent..the merge. `vintrel facts` runs on it with a global configuration of
its own (HOME points at a folder whose .gitconfig sets the histogram algorithm, signatures shown,
a wider inter-hunk context, copies found and more; see SETTINGS), and every diff-composition
fact's added and deleted lines and binary flag are compared with git's numstat of the same range
under git's defaults (no global or system configuration). Prints each difference (with --show)
and the totals: ranges, files compared, differences.

With --rename 30 the numstat finds renames as the facts do by default (the move collector's
threshold); at 50 a file renamed with 30 to 49% of it kept is a removal and an addition there.

Usage: bench/numstat_sweep.py [--merges N] [--program PATH] [--show] [--rename PERCENT] REPO...
Each REPO is a clone with a working tree. Never run by the test command.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs

# What a user may have in ~/.gitconfig that shapes what git prints of a diff or a commit.
SETTINGS = """[diff]
    algorithm = histogram
    interHunkContext = 5
    renames = copies
    renameLimit = 1
    indentHeuristic = false
    context = 7
    mnemonicPrefix = true
    noprefix = true
[log]
    showSignature = true
    abbrevCommit = true
    decorate = full
[core]
    quotePath = true
[color]
    ui = always
"""


def numstat(repo, base, head, env, rename):
    """git's counts of the range, by path at head: (added, deleted) or None for a binary."""
    out = subprocess.run(["git", "diff", f"-M{rename}%", "-l10000", "--numstat", "-z", base, head], cwd=repo, env=env,
                         check=True, stdout=subprocess.PIPE).stdout.decode("utf-8", "surrogateescape")
    counts = {}
    parts = out.split("\0")
    i = 0
    while i < len(parts) and parts[i]:
        added, deleted, path = parts[i].split("\t", 2)
        if path == "":  # a rename or copy: the two paths follow
            path = parts[i + 2]
            i += 3
        else:
            i += 1
        counts[path] = None if added == "-" else (int(added), int(deleted))
    return counts


def merges(repo, n):
    out = subprocess.run(["git", "rev-list", "--first-parent", "--merges", "-n", str(n), "HEAD"], cwd=repo,
                         check=True, stdout=subprocess.PIPE, env=build.GIT_ENV).stdout.decode()
    return out.split()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--merges", type=int, default=300)
    ap.add_argument("--program")
    ap.add_argument("--show", action="store_true")
    ap.add_argument("--rename", type=int, default=50,
                    help="git's rename threshold of the numstat (the facts find renames at 30%% by default)")
    ap.add_argument("repos", nargs="+")
    a = ap.parse_args()
    program = os.path.abspath(a.program) if a.program else os.path.join(build.ROOT, "build", "vintrel")
    total_ranges = total_files = total_diff = total_failed = 0
    with tempfile.TemporaryDirectory(prefix="vintrel-numstat-sweep-") as tmp:
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        with open(os.path.join(home, ".gitconfig"), "w") as f:
            f.write(SETTINGS)
        user_env = dict(os.environ, HOME=home, VINTREL_DATA_DIR=os.path.join(tmp, "data"))
        for k in ("GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL"):
            user_env.pop(k, None)
        plain = dict(build.GIT_ENV, HOME=os.path.join(tmp, "empty"), GIT_CONFIG_NOSYSTEM="1")
        for repo in a.repos:
            ranges = files = diffs = failed = 0
            for m in merges(repo, a.merges):
                base = subprocess.run(["git", "rev-parse", m + "^1"], cwd=repo, env=plain, check=True,
                                      stdout=subprocess.PIPE).stdout.decode().strip()
                run_dir = os.path.join(tmp, "run")
                p = subprocess.run([program, "facts", "--repo", repo, "--base", base, "--head", m, "--run-dir", run_dir,
                                    "--only", "diff-composition"], cwd=repo, env=user_env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if p.returncode != 0:
                    failed += 1
                    if a.show:
                        print(f"{repo} {m[:10]}: facts failed: {p.stderr.decode(errors='replace').strip()[:300]}")
                    continue
                ranges += 1
                git_counts = numstat(repo, base, m, plain, a.rename)
                facts = json.load(open(os.path.join(run_dir, "facts.json")))["facts"]
                seen = set()
                for fact in facts:
                    if fact.get("kind") != "diff-composition":
                        continue
                    path = fact["subject"]
                    seen.add(path)
                    d = fact["data"]
                    ours = None if d.get("binary") else (d.get("added"), d.get("deleted"))
                    files += 1
                    theirs = git_counts.get(path, "absent")
                    if ours != theirs:
                        diffs += 1
                        if a.show:
                            print(f"{repo} {base[:10]}..{m[:10]} {path}: facts {ours}, numstat {theirs}")
                for path in git_counts:
                    if path not in seen:
                        diffs += 1
                        if a.show:
                            print(f"{repo} {base[:10]}..{m[:10]} {path}: no fact, numstat {git_counts[path]}")
            print(f"{repo}: {ranges} ranges, {files} files compared, {diffs} differences, {failed} runs failed")
            total_ranges += ranges
            total_files += files
            total_diff += diffs
            total_failed += failed
    print(f"all: {total_ranges} ranges, {total_files} files compared, {total_diff} differences, {total_failed} failed")
    return 1 if total_diff or total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
