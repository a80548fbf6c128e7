#!/usr/bin/env python3
"""Benchmark of `vintrel facts` on changes of binary files, against git in the same run.

It builds, once, under --dir (default /tmp/vintrel-bench-binaries, never in the tree), one
repository per set with `git fast-import`, then measures each with bench/facts --repo --range
(`vintrel facts` against `git diff -M50% --numstat` of the same range, by turns: medians with
the fastest and slowest run, the git processes of one run, the peak memory):

- many-1m: 1,000 binary files of 1 MiB, each modified, and one source file edited;
- many-2k: 10,000 binary files of 2 KiB, each modified, and one source file edited;
- big-added: one binary file of 200 MB added, and one source file edited;
- big-modified: the same file modified;
- renamed-1m: the folder of 1,000 binary files of 1 MiB renamed, their bytes unchanged;
- renamed-text-1m: a folder of 300 text files of 1 MiB renamed, their bytes unchanged;
- edited-text-1m: 300 text files of 1 MiB, every other line of each edited: 300 MiB of changed
  lines, a patch of some 450 MiB;
- edited-text-10m: the same bytes in 30 text files of 10 MiB.

Each set's peak memory is printed against 64 MiB + 4x its facts.json, the bound a run keeps
whatever the size of the files, renamed or not, and of the patch.

A binary file is what git takes for one: a NUL byte among its first bytes. Their bytes repeat a
random block, so that the repositories stay small on disk while every blob keeps its full size.

Usage: bench/binaries.py [--sets many-1m,many-2k,big-added,big-modified] [--runs N]
                         [--program PATH] [--dir PATH] [--rebuild]
Never run by the test command.
"""

import argparse
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import build  # noqa: E402

SETS = {
    # name: (files, bytes per file, changed at head: "modified" or "added")
    "many-1m": (1000, 1 << 20, "modified"),
    "many-2k": (10000, 2048, "modified"),
    "big-added": (1, 200_000_000, "added"),
    "big-modified": (1, 200_000_000, "modified"),
    "renamed-1m": (1000, 1 << 20, "renamed"),
    "renamed-text-1m": (300, 1 << 20, "renamed-text"),
    "edited-text-1m": (300, 1 << 20, "edited-text"),
    "edited-text-10m": (30, 10 << 20, "edited-text"),
}
SHAPE = "v2"


def binary(rng_block, tag, size):
    """`size` bytes that git takes for binary: a header with a NUL, then a repeated block."""
    head = b"BIN\0" + tag.encode() + b"\0"
    body = (rng_block * (size // len(rng_block) + 1))[: size - len(head)]
    return head + body


def text(tag, size):
    """`size` bytes of text lines, the first naming `tag`."""
    head = f"// {tag}\n".encode()
    line = b"the same line of text, again and again, in a large text file\n"
    return head + (line * (size // len(line) + 1))[: size - len(head)]


def edited_text(tag, size, side):
    """`size` bytes of text lines, the first naming `tag`, every other one naming `side`."""
    head = f"// {tag}\n".encode()
    pair = (b"the same line of text, again and again, in a large text file\n" +
            f"a line that names its side, {side}, in a large text file\n".encode())
    return head + (pair * (size // len(pair) + 1))[: size - len(head)]


def write_set(repo, files, size, kind):
    build.init_repo(repo)
    block = random.Random(files * 7 + size).randbytes(4096)
    paths = [f"assets/d{i // 100:03}/b{i % 100:02}.bin" for i in range(files)]
    source = "".join(f"int v{i} = {i};\n" for i in range(200))
    if kind.startswith("renamed"):
        made = (lambda p: text(p, size)) if kind == "renamed-text" else (lambda p: binary(block, p, size))
        with build.FastImport(repo) as out:
            marks = [out.blob(made(p)) for p in paths]
            out.commit("refs/heads/base", "base")
            out.inline("src/main.c", source)
            out.changes([f"M 100644 :{m} {p}" for m, p in zip(marks, paths)])
            out.commit("refs/heads/head", "change", parent="refs/heads/base")
            out.inline("src/main.c", source.replace("int v7 = 7;", "int v7 = 8;"))
            out.changes(["D assets"] + [f"M 100644 :{m} moved/{p[len('assets/'):]}" for m, p in zip(marks, paths)])
        build.git(repo, "checkout", "-q", "head")
        with open(os.path.join(repo, ".git", "bench-shape"), "w") as f:
            f.write(SHAPE)
        return
    with build.FastImport(repo) as out:
        out.commit("refs/heads/base", "base")
        out.inline("src/main.c", source)
        if kind == "modified":
            for p in paths:
                out.inline(p, binary(block, p + " base", size))
        elif kind == "edited-text":
            for p in paths:
                out.inline(p, edited_text(p, size, "base"))
        out.write("\n")
        out.commit("refs/heads/head", "change", parent="refs/heads/base")
        out.inline("src/main.c", source.replace("int v7 = 7;", "int v7 = 8;"))
        for p in paths:
            out.inline(p, edited_text(p, size, "head") if kind == "edited-text" else binary(block, p + " head", size))
        out.write("\n")
    build.git(repo, "checkout", "-q", "head")
    with open(os.path.join(repo, ".git", "bench-shape"), "w") as f:
        f.write(SHAPE)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sets", default=",".join(SETS))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--program", help="the vintrel to measure (default: built by bench/facts)")
    ap.add_argument("--dir", default="/tmp/vintrel-bench-binaries")
    ap.add_argument("--rebuild", action="store_true")
    a = ap.parse_args()
    for name in a.sets.split(","):
        if name not in SETS:
            sys.exit(f"unknown set {name}: one of {', '.join(SETS)}")
        files, size, kind = SETS[name]
        repo = os.path.join(a.dir, name)
        shape = os.path.join(repo, ".git", "bench-shape")
        if a.rebuild or not os.path.exists(shape) or open(shape).read() != SHAPE:
            print(f"building {repo}", flush=True)
            write_set(repo, files, size, kind)
        what = "text" if "text" in kind else "binary"
        print(f"== {name}: {files} {what} file(s) of {size} bytes {kind}, one source file edited", flush=True)
        cmd = [os.path.join(HERE, "facts"), "--repo", repo, "--range", "base..head", "--runs", str(a.runs)]
        if a.program:
            cmd += ["--program", os.path.abspath(a.program)]
        subprocess.run(cmd, check=True)
        print(flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
