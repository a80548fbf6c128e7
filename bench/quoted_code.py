#!/usr/bin/env python3
"""Benchmark of the quoted-code check of `vintrel view build`: one file of S x 10,000 lines that
the change edits every 40th line, and a notes section of S x 100 notes, each quoting code that
the file does not hold (the check then reads the whole file at both sides for each quote). The
file and the notes grow together, so the time should grow about as S does: near 2 from one size
to the next (the sizes go by twos); a check that reads the file once a quote grows near 4. With
--against, the same run folders through another build.

Usage: bench/quoted_code.py <vintrel> [--against <vintrel>] [--sizes 1,2,4] [--runs N]
Prints one line per size; never run by the test command.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the bench's helpers

GIT_ENV = {**os.environ, "GIT_CONFIG_GLOBAL": "/dev/null", "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "b",
           "GIT_AUTHOR_EMAIL": "b@example.com", "GIT_COMMITTER_NAME": "b", "GIT_COMMITTER_EMAIL": "b@example.com"}


def git(repo, *args):
    subprocess.run(["git", *args], cwd=repo, env=GIT_ENV, check=True, capture_output=True)


def lines(n, changed):
    return "".join(f"const v{i} = compute{i}(a, {'c' if changed and i % 40 == 0 else 'b'});\n" for i in range(n))


def run_folder(vintrel, tmp, size):
    root = os.path.join(tmp, f"size-{size}")
    repo = os.path.join(root, "repo")
    os.makedirs(os.path.join(repo, "src"))
    git(repo, "init", "-q", "-b", "main")
    count = size * 10000
    with open(os.path.join(repo, "src", "big.ts"), "w") as f:
        f.write(lines(count, False))
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "base")
    with open(os.path.join(repo, "src", "big.ts"), "w") as f:
        f.write(lines(count, True))
    git(repo, "commit", "-q", "-am", "head")
    run = os.path.join(root, "run")
    env = {**GIT_ENV, "VINTREL_NO_NPX": "1", "VINTREL_DATA_DIR": os.path.join(root, "data"), "HOME": root}
    subprocess.run([vintrel, "view", "skeleton", "--repo", repo, "--base", "main~1", "--run-dir", run], env=env,
                   check=True, capture_output=True)
    with open(os.path.join(run, "run.json"), "w") as f:
        json.dump({"repo": repo}, f)
    notes = [{"id": f"R-{k + 1}", "claim": f"La ligne appelle `ghost{k}(a, c)`.", "severity": "low",
              "status": "proposed", "prov": {"k": "ai"}, "at": {"path": "src/big.ts", "line": (k % 250) * 40 + 1}}
             for k in range(size * 100)]
    os.makedirs(os.path.join(run, "sections"), exist_ok=True)
    with open(os.path.join(run, "sections", "notes.json"), "w") as f:
        json.dump(notes, f)
    return run, env


def timed(vintrel, run, env, repeats):
    return build.best_answered(repeats, [vintrel, "view", "build", "--run-dir", run, "--json"],
                               lambda p: p.returncode == 0 and "quoted code `ghost0(a, c)`" in p.stdout, env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vintrel")
    ap.add_argument("--against")
    ap.add_argument("--sizes", default="1,2,4")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vintrel-bench-quotes-") as tmp:
        before = None
        for size in [int(s) for s in a.sizes.split(",")]:
            run, env = run_folder(a.vintrel, tmp, size)
            t = timed(a.vintrel, run, env, a.runs)
            o = timed(a.against, run, env, a.runs) if a.against else None
            print(build.growth_line(f"{size * 10000:>7} lines, {size * 100:>5} quotes", t, before, o), flush=True)
            before = t


if __name__ == "__main__":
    main()
