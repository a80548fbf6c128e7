#!/usr/bin/env python3
"""Benchmark of the review server's `diff` tool on one large file and on a very long line.

Builds once under --dir (default /tmp/vintrel-bench-pages, never in the tree) a repository whose
change rewrites a file of 400,000 lines and adds a file holding one line of 20 MiB, then, against
`git diff base head -- <file>` measured in the same run:

The server's base is a worktree of the base commit beside the repository, its head the
repository (checked out at head).

- pages: with the run's view.json (which clips the large file, so its pages come from git), the
  first three pages of the large file through one `vintrel mcp`, each timed;
- long line: with no view.json (the tool's git path), every page of the long line's file
  through a fresh server: their time, the largest answer line, and whether a line was said cut.

Usage: bench/mcp_pages.py [--vintrel PATH] [--dir PATH] [--pages N]
Never run by the test command.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import build  # noqa: E402

SHAPE = "v2"
BIG = "data/big.txt"
LONG = "data/long.txt"


def make(repo):
    shape = os.path.join(repo, ".git", "bench-shape")
    if os.path.exists(shape) and open(shape).read() == SHAPE:
        return
    build.init_repo(repo)
    os.makedirs(os.path.join(repo, "data"))
    with open(os.path.join(repo, BIG), "w") as f:
        f.writelines(f"row {i} of the table\n" for i in range(400_000))
    build.git(repo, "add", ".")
    build.git(repo, "commit", "-qm", "base")
    build.git(repo, "branch", "base")
    with open(os.path.join(repo, BIG), "w") as f:
        f.writelines(f"row {i} of the new table\n" for i in range(400_000))
    with open(os.path.join(repo, LONG), "w") as f:
        f.write("short\n" + "x" * (20 << 20) + "\n")
    build.git(repo, "add", ".")
    build.git(repo, "commit", "-qm", "head")
    build.git(repo, "branch", "head")
    base_tree = os.path.join(os.path.dirname(repo), "base-tree")
    if os.path.exists(base_tree):
        shutil.rmtree(base_tree)
    build.git(repo, "worktree", "prune")
    build.git(repo, "worktree", "add", "-q", "--detach", base_tree, "base")
    with open(shape, "w") as f:
        f.write(SHAPE)


class Server:
    def __init__(self, vintrel, run, base, head):
        env = dict(os.environ, SPDLOG_LEVEL="warn")
        self.p = subprocess.Popen([vintrel, "mcp", "--run", run, "--base", base, "--head", head],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.next = 1
        self.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "1"}})
        self.p.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
        self.p.stdin.flush()

    def call(self, method, params):
        self.next += 1
        self.p.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.next, "method": method,
                                       "params": params}).encode() + b"\n")
        self.p.stdin.flush()
        return self.p.stdout.readline()

    def diff(self, path, offset):
        t0 = time.perf_counter()
        line = self.call("tools/call", {"name": "diff", "arguments": {"path": path, "offset": offset}})
        ms = (time.perf_counter() - t0) * 1000
        answer = json.loads(line)
        result = answer.get("result", {})
        content = result.get("structuredContent", {})
        if result.get("isError") or "error" in answer:
            sys.exit(f"diff {path} failed: {line[:300]!r}")
        return ms, len(line), content

    def stop(self):
        self.p.stdin.close()
        self.p.wait()


def git_ms(repo, path, runs=3):
    return statistics.median(build.timed_ms(["git", "diff", "base", "head", "--", path], cwd=repo)
                             for _ in range(runs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vintrel", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--dir", default="/tmp/vintrel-bench-pages")
    ap.add_argument("--pages", type=int, default=3)
    a = ap.parse_args()
    repo = os.path.join(a.dir, "repo")
    make(repo)
    run = os.path.join(a.dir, "run")
    if os.path.exists(run):
        shutil.rmtree(run)
    os.makedirs(run)
    env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(a.dir, "data"))
    subprocess.run([a.vintrel, "view", "skeleton", "--repo", repo, "--base", "base", "--head", "head",
                    "--run-dir", run], check=True, capture_output=True, env=env)
    floor = git_ms(repo, BIG)
    print(f"git diff base head -- {BIG} (floor): median {floor:.1f} ms")
    base_tree = os.path.join(a.dir, "base-tree")
    s = Server(a.vintrel, run, base_tree, repo)
    offset = 0
    for k in range(a.pages):
        ms, size, content = s.diff(BIG, offset)
        print(f"  page {k + 1} of {BIG} (source {content.get('source')}): {ms:9.1f} ms, {size} bytes   "
              f"page / git = {ms / floor:.2f}")
        if "nextOffset" not in content:
            break
        offset = content["nextOffset"]
    s.stop()
    os.remove(os.path.join(run, "view.json"))
    os.remove(os.path.join(run, "skeleton.json"))
    floor = git_ms(repo, LONG)
    print(f"git diff base head -- {LONG} (floor): median {floor:.1f} ms")
    s = Server(a.vintrel, run, base_tree, repo)
    offset, total, largest, said = 0, 0.0, 0, "no line said cut"
    while offset is not None:
        ms, size, content = s.diff(LONG, offset)
        total += ms
        largest = max(largest, size)
        said = content.get("linesCut", said)
        offset = content.get("nextOffset")
    print(f"  {LONG}, one line of 20 MiB, from git, every page: {total:9.1f} ms, largest answer line "
          f"{largest / 2**20:.2f} MiB   diff / git = {total / floor:.2f}; {said}")
    s.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
