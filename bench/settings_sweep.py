#!/usr/bin/env python3
"""Sweep of what a user's git settings can do to `vintrel facts` and `vintrel view skeleton`: over
the last --commits first-parent commits of each repository (each against its parent) and the
ranges given with --range, both commands run once with no settings and once with hostile ones (a
~/.gitconfig that changes every part of what git prints and names a program for every hook,
driver, pager and helper git could run, and the GIT_* variables that do the same), and facts.json
(its time field aside) and skeleton.json must be the same, and none of the programs may have run.
Prints each difference and the totals.

Usage: bench/settings_sweep.py [--commits N] [--program PATH] [--range REPO:BASE..HEAD ...] REPO...
Each REPO is a clone with a working tree. Never run by the test command.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs

# Every program named below is this one: it notes that it ran.
SETTINGS = """[diff]
    noprefix = true
    mnemonicPrefix = true
    renames = copies
    algorithm = patience
    indentHeuristic = false
    context = 10
    interHunkContext = 7
    relative = true
    external = {evil}
    wsErrorHighlight = all
    submodule = diff
    colorMoved = zebra
    suppressBlankEmpty = true
    orderFile = {folder}/order
    renameLimit = 1
    ignoreSubmodules = all
    dirstat = files
[diff "evil"]
    textconv = {evil}
    binary = true
    command = {evil}
[diff "cpp"]
    binary = true
    xfuncname = "^NOPE"
[color]
    ui = always
[core]
    quotePath = true
    abbrev = 7
    autocrlf = true
    attributesFile = {folder}/attributes
    fsmonitor = {evil}
    pager = {evil}
    hooksPath = {folder}/hooks
    splitIndex = true
    untrackedCache = true
    sshCommand = {evil}
    askPass = {evil}
[log]
    showSignature = true
    decorate = full
    abbrevCommit = true
    follow = true
    date = relative
    mailmap = true
[format]
    pretty = oneline
[i18n]
    logOutputEncoding = ISO-8859-1
[gpg]
    program = {evil}
[notes]
    displayRef = refs/notes/*
[pager]
    diff = {evil}
    log = {evil}
[grep]
    patternType = perl
[status]
    showUntrackedFiles = all
[merge]
    renames = false
[feature]
    manyFiles = true
    experimental = true
[column]
    ui = always
[safe]
    directory = *
"""

ENV = {"GIT_DIFF_OPTS": "--unified=9", "GIT_PAGER": "{evil}", "GIT_EXTERNAL_DIFF": "{evil}",
       "GIT_NOTES_REF": "refs/notes/x", "GIT_CONFIG_PARAMETERS": "'color.ui'='always' 'diff.noprefix'='true'",
       "GIT_CONFIG_COUNT": "1", "GIT_CONFIG_KEY_0": "diff.mnemonicPrefix", "GIT_CONFIG_VALUE_0": "true",
       "GIT_ICASE_PATHSPECS": "1", "GIT_GLOB_PATHSPECS": "1"}


def environments(folder):
    evil = os.path.join(folder, "ran.sh")
    with open(evil, "w") as f:
        f.write(f"#!/bin/sh\necho \"$0 $*\" >> '{folder}/ran'\ncat\n")
    os.chmod(evil, 0o755)
    with open(os.path.join(folder, "attributes"), "w") as f:
        f.write("* diff=evil\n")
    with open(os.path.join(folder, "order"), "w") as f:
        f.write("z*\na*\n")
    os.makedirs(os.path.join(folder, "hooks"))
    for hook in ("post-checkout", "pre-commit", "post-index-change", "reference-transaction"):
        shutil.copy(evil, os.path.join(folder, "hooks", hook))
    plain = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    out = []
    for name, hostile in (("plain", False), ("hostile", True)):
        home = os.path.join(folder, "home-" + name)
        os.makedirs(home)
        env = dict(plain, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), GIT_CONFIG_NOSYSTEM="1",
                   VINTREL_DATA_DIR=os.path.join(folder, "data-" + name))
        if hostile:
            with open(os.path.join(home, ".gitconfig"), "w") as f:
                f.write(SETTINGS.format(evil=evil, folder=folder))
            env.update({k: v.format(evil=evil) for k, v in ENV.items()})
        out.append(env)
    return out


def outputs(program, repo, base, head, env, run_dir):
    shutil.rmtree(run_dir, ignore_errors=True)
    facts = subprocess.run([program, "facts", "--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir],
                           env=env, cwd=repo, capture_output=True, text=True)
    skel = subprocess.run([program, "view", "skeleton", "--repo", repo, "--base", base, "--head", head,
                           "--run-dir", run_dir], env=env, cwd=repo, capture_output=True, text=True)
    doc = None
    if os.path.exists(os.path.join(run_dir, "facts.json")):
        doc = json.load(open(os.path.join(run_dir, "facts.json")))
        doc.get("run", {}).pop("createdAt", None)
    view = json.load(open(os.path.join(run_dir, "skeleton.json"))) if skel.returncode == 0 else skel.stderr
    return facts.returncode, doc if doc is not None else facts.stderr, view


def first_difference(a, b, where=""):
    if type(a) is not type(b):
        return f"{where}: {str(a)[:200]} | {str(b)[:200]}"
    if isinstance(a, dict):
        for k in list(a) + [k for k in b if k not in a]:
            if a.get(k) != b.get(k):
                return first_difference(a.get(k), b.get(k), f"{where}/{k}")
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{where}: {len(a)} items | {len(b)} items"
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                return first_difference(x, y, f"{where}/{i}")
    return f"{where}: {str(a)[:200]} | {str(b)[:200]}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--commits", type=int, default=12)
    ap.add_argument("--program")
    ap.add_argument("--range", action="append", default=[], metavar="REPO:BASE..HEAD")
    ap.add_argument("repos", nargs="*")
    a = ap.parse_args()
    program = os.path.abspath(a.program) if a.program else build.build_target(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), ".cache", "build-settings"), "vintrel")
    ranges = []
    for repo in a.repos:
        heads = subprocess.run(["git", "rev-list", "--first-parent", "-n", str(a.commits), "HEAD"], cwd=repo,
                               env=build.GIT_ENV, check=True, capture_output=True, text=True).stdout.split()
        ranges += [(os.path.abspath(repo), h + "~1", h) for h in heads]
    for r in a.range:
        repo, _, span = r.rpartition(":")
        base, _, head = span.partition("..")
        ranges.append((os.path.abspath(repo), base, head))
    with tempfile.TemporaryDirectory(prefix="vintrel-settings-sweep-") as folder:
        plain, hostile = environments(folder)
        differ = 0
        for repo, base, head in ranges:
            one = outputs(program, repo, base, head, plain, os.path.join(folder, "run-plain"))
            two = outputs(program, repo, base, head, hostile, os.path.join(folder, "run-hostile"))
            if one != two:
                differ += 1
                print(f"{repo} {base}..{head}: {first_difference(list(one), list(two))}")
                sys.stdout.flush()
        ran = open(os.path.join(folder, "ran")).read().splitlines() if os.path.exists(os.path.join(folder, "ran")) else []
    print(f"{len(ranges)} ranges, {differ} differ; programs of the settings run: {len(ran)}")
    for line in ran[:10]:
        print("  ran:", line)
    return 1 if differ or ran else 0


if __name__ == "__main__":
    sys.exit(main())
