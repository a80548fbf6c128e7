#!/usr/bin/env python3
"""Sweep of what a user's git settings and the repository's layout can do to `vintrel facts` and
`vintrel view skeleton`: over the last --commits first-parent commits of each repository (each
against its parent) and the ranges given with --range, both commands run once with no settings
and once with hostile ones (a ~/.gitconfig that changes every part of what git prints and names a
program for every hook, driver, pager and helper git could run, the GIT_* variables that do the
same, and the repository's own attributes file, info/attributes, naming those drivers and
marking every file binary), once with those settings where only a scrubbed environment reads
them (GIT_CONFIG_GLOBAL=/dev/null beside them), then once in each other layout git reads: a git folder outside the
working tree that names it (core.worktree), named with --repo and run from inside it, and a
linked worktree. facts.json (its time field aside) and skeleton.json must be the same as with no
settings, and none of the programs may have run. Prints each difference and the totals.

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
[diff "python"]
    xfuncname = "^NOPE"
[filter "evil"]
    clean = {evil}
    smudge = {evil}
    process = {evil}
    required = true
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
    evil = build.tracer(folder)
    with open(os.path.join(folder, "attributes"), "w") as f:
        f.write("* diff=evil\n")
    # The repository's own attributes file, put in place for the hostile runs only.
    with open(os.path.join(folder, "info-attributes"), "w") as f:
        f.write("* -diff diff=evil filter=evil\n*.c diff=cpp\n*.py diff=python\n")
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


def outputs(program, repo, base, head, env, run_dir, cwd=None):
    """facts then view skeleton of base..head: --repo `repo` (none when it is None), run in `cwd`
    (the repository by default)."""
    shutil.rmtree(run_dir, ignore_errors=True)
    named = ["--repo", repo] if repo is not None else []
    where = cwd or repo
    facts = subprocess.run([program, "facts", *named, "--base", base, "--head", head, "--run-dir", run_dir],
                           env=env, cwd=where, capture_output=True, text=True)
    skel = subprocess.run([program, "view", "skeleton", *named, "--base", base, "--head", head,
                           "--run-dir", run_dir], env=env, cwd=where, capture_output=True, text=True)
    doc = None
    if os.path.exists(os.path.join(run_dir, "facts.json")):
        doc = json.load(open(os.path.join(run_dir, "facts.json")))
        doc.get("run", {}).pop("createdAt", None)
    view = json.load(open(os.path.join(run_dir, "skeleton.json"))) if skel.returncode == 0 else skel.stderr
    return facts.returncode, doc if doc is not None else facts.stderr, view


def git_dir_of(repo):
    return os.path.join(repo, build.git(repo, "rev-parse", "--git-dir").strip())


class Layouts:
    """The other layouts of one repository, made once and removed at the end: a git folder outside
    its tree, which only the folder's core.worktree names (a copy sharing the objects, its tree
    checked out at the same commit), and a linked worktree at that commit."""

    def __init__(self, repo, folder):
        self.repo = repo
        name = os.path.basename(os.path.abspath(repo))
        self.outside = os.path.join(folder, name + "-outside.git")
        self.tree = os.path.join(folder, name + "-tree")
        build.git(folder, "clone", "-q", "--bare", "--shared", repo, self.outside)
        build.git(self.outside, "config", "core.bare", "false")
        build.git(self.outside, "config", "core.worktree", self.tree)
        os.makedirs(self.tree)
        head = build.git(repo, "rev-parse", "HEAD").strip()
        branch = build.git(repo, "symbolic-ref", "-q", "HEAD").strip() if subprocess.run(
            ["git", "symbolic-ref", "-q", "HEAD"], cwd=repo, env=build.GIT_ENV, capture_output=True).returncode == 0 \
            else ""
        if branch:
            build.git(self.outside, "update-ref", branch, head)
            build.git(self.outside, "symbolic-ref", "HEAD", branch)
        else:
            build.git(self.outside, "update-ref", "--no-deref", "HEAD", head)
        # The same refs as the repository's (its remote branches too), the tree at its commit.
        for line in build.git(repo, "for-each-ref", "--format=%(objectname) %(refname)").splitlines():
            oid, ref = line.split(" ", 1)
            build.git(self.outside, "update-ref", ref, oid)
        subprocess.run(["git", "--git-dir", self.outside, "checkout", "-q", "-f"], cwd=self.tree, env=build.GIT_ENV,
                       capture_output=True)
        self.linked = os.path.join(folder, name + "-linked")
        build.git(repo, "worktree", "add", "-q", "--detach", self.linked, head)

    def close(self):
        subprocess.run(["git", "worktree", "remove", "--force", self.linked], cwd=self.repo, env=build.GIT_ENV,
                       capture_output=True)
        shutil.rmtree(self.outside, ignore_errors=True)
        shutil.rmtree(self.tree, ignore_errors=True)


def with_own_attributes(repo, folder, run):
    """`run()` with the hostile info/attributes in the repository's git folder, then the folder as
    it was."""
    info = os.path.join(build.git(repo, "rev-parse", "--git-common-dir").strip(), "info")
    info = info if os.path.isabs(info) else os.path.join(repo, info)
    os.makedirs(info, exist_ok=True)
    kept = os.path.join(info, "attributes")
    saved = open(kept, "rb").read() if os.path.exists(kept) else None
    shutil.copy(os.path.join(folder, "info-attributes"), kept)
    try:
        return run()
    finally:
        if saved is None:
            os.remove(kept)
        else:
            open(kept, "wb").write(saved)


def same_but_places(one, two):
    """Whether two outputs are the same once the folders that name the repository are set aside
    (a layout's run names its own git folder or tree there)."""
    def plain(out):
        code, doc, view = out
        if isinstance(view, dict) and isinstance(view.get("run"), dict):
            view = dict(view, run={k: v for k, v in view["run"].items() if k != "repo"})
        return code, doc, view
    return plain(one) == plain(two)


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
    ranges = build.sweep_ranges(a.repos, a.commits, a.range)
    with tempfile.TemporaryDirectory(prefix="vintrel-settings-sweep-") as folder:
        plain, hostile = environments(folder)
        differ = {}
        layouts = {}
        try:
            for repo, base, head in ranges:
                if repo not in layouts:
                    layouts[repo] = Layouts(repo, folder)
                lay = layouts[repo]
                one = outputs(program, repo, base, head, plain, os.path.join(folder, "run-plain"))
                runs = {
                    "hostile settings": lambda: with_own_attributes(repo, folder, lambda: outputs(
                        program, repo, base, head, hostile, os.path.join(folder, "run-hostile"))),
                    # The home's settings that git reads only where the environment is scrubbed.
                    "home settings, GIT_CONFIG_GLOBAL naming none": lambda: with_own_attributes(
                        repo, folder, lambda: outputs(program, repo, base, head, dict(hostile, GIT_CONFIG_GLOBAL="/dev/null"),
                                                      os.path.join(folder, "run-unread-home"))),
                    "git folder outside its tree": lambda: outputs(
                        program, lay.outside, base, head, plain, os.path.join(folder, "run-outside")),
                    "run inside that git folder": lambda: outputs(
                        program, None, base, head, plain, os.path.join(folder, "run-inside"), cwd=lay.outside),
                    "linked worktree": lambda: outputs(
                        program, lay.linked, base, head, plain, os.path.join(folder, "run-linked")),
                }
                for name, run in runs.items():
                    two = run()
                    if not same_but_places(one, two):
                        differ[name] = differ.get(name, 0) + 1
                        print(f"{repo} {base}..{head} [{name}]: {first_difference(list(one), list(two))}")
                        sys.stdout.flush()
        finally:
            for lay in layouts.values():
                lay.close()
        ran = build.traced(folder)
    print(f"{len(ranges)} ranges, each in {len(runs)} settings and layouts besides the plain one")
    return build.settings_told(differ, ran)


if __name__ == "__main__":
    sys.exit(main())
