#!/usr/bin/env python3
"""Sweep of the user's git settings one at a time: over the ranges given (or the last --commits
first-parent commits of each repository), `vintrel facts` and `vintrel view skeleton` run once
with an empty home and once for each setting below alone (a ~/.gitconfig holding it, or the
variables of the environment it names), then once with all of them together. What the commands
print and every file they write (facts.json with its time field aside, skeleton.json, view.json)
must be the same bytes as with no setting, and no program a setting names may have run. A
setting a run cannot honour without reading another repository (GIT_DIR and its kin) must still
read the folder given. Prints each difference and the totals.

Usage: bench/settings_each_sweep.py [--commits N] [--program PATH] [--only NAME ...]
                                    [--range REPO:BASE..HEAD ...] REPO...
Each REPO is a clone with a working tree. Never run by the test command.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs


def settings(folder, other):
    """(name, configuration text, environment) of each setting; {evil} is a program that notes it
    ran, `other` a repository of one commit that the environment may name instead."""
    evil = os.path.join(folder, "ran.sh")
    o = other
    table = [
        ("diff.noprefix", "[diff]\n noprefix = true\n", {}),
        ("diff.mnemonicPrefix", "[diff]\n mnemonicPrefix = true\n", {}),
        ("diff.renames=copies", "[diff]\n renames = copies\n", {}),
        ("diff.renames=false", "[diff]\n renames = false\n", {}),
        ("diff.algorithm=histogram", "[diff]\n algorithm = histogram\n", {}),
        ("diff.algorithm=patience", "[diff]\n algorithm = patience\n", {}),
        ("diff.indentHeuristic=false", "[diff]\n indentHeuristic = false\n", {}),
        ("diff.context=10", "[diff]\n context = 10\n", {}),
        ("diff.interHunkContext=5", "[diff]\n interHunkContext = 5\n", {}),
        ("diff.orderFile", "[diff]\n orderFile = {folder}/order\n", {}),
        ("diff.external", "[diff]\n external = {evil}\n", {}),
        ("diff.relative", "[diff]\n relative = true\n", {}),
        ("diff.suppressBlankEmpty", "[diff]\n suppressBlankEmpty = true\n", {}),
        ("diff.renameLimit=1", "[diff]\n renameLimit = 1\n", {}),
        ("diff.submodule=log", "[diff]\n submodule = log\n", {}),
        ("diff.ignoreSubmodules=all", "[diff]\n ignoreSubmodules = all\n", {}),
        ("diff.colorMoved", "[diff]\n colorMoved = zebra\n", {}),
        ("diff.wsErrorHighlight", "[diff]\n wsErrorHighlight = all\n", {}),
        ("diff.dirstat", "[diff]\n dirstat = files\n", {}),
        ("diff.statGraphWidth", "[diff]\n statGraphWidth = 5\n", {}),
        ("color.ui=always", "[color]\n ui = always\n", {}),
        ("color.diff=always", "[color]\n diff = always\n", {}),
        ("core.quotePath=false", "[core]\n quotePath = false\n", {}),
        ("core.quotePath=true", "[core]\n quotePath = true\n", {}),
        ("core.abbrev=40", "[core]\n abbrev = 40\n", {}),
        ("core.abbrev=7", "[core]\n abbrev = 7\n", {}),
        ("core.abbrev=no", "[core]\n abbrev = no\n", {}),
        ("log.showSignature", "[log]\n showSignature = true\n", {}),
        ("log.decorate", "[log]\n decorate = full\n abbrevCommit = true\n date = relative\n", {}),
        ("log.follow+mailmap", "[log]\n follow = true\n mailmap = true\n", {}),
        ("format.pretty", "[format]\n pretty = oneline\n", {}),
        ("i18n.logOutputEncoding", "[i18n]\n logOutputEncoding = ISO-8859-1\n", {}),
        ("notes.displayRef", "[notes]\n displayRef = refs/notes/*\n", {}),
        ("core.autocrlf=true", "[core]\n autocrlf = true\n", {}),
        ("core.autocrlf=input", "[core]\n autocrlf = input\n", {}),
        ("core.safecrlf", "[core]\n autocrlf = true\n safecrlf = true\n", {}),
        ("core.eol=crlf", "[core]\n eol = crlf\n", {}),
        ("core.bigFileThreshold", "[core]\n bigFileThreshold = 1k\n", {}),
        ("core.attributesFile", "[core]\n attributesFile = {folder}/attributes\n", {}),
        ("drivers the attributes name", "[core]\n attributesFile = {folder}/attributes\n"
                                        "[diff \"evil\"]\n textconv = {evil}\n command = {evil}\n binary = true\n"
                                        "[filter \"evil\"]\n clean = {evil}\n smudge = {evil}\n process = {evil}\n"
                                        " required = true\n[diff \"cpp\"]\n binary = true\n xfuncname = \"^NOPE\"\n"
                                        "[diff \"default\"]\n xfuncname = \"^NOPE\"\n", {}),
        ("diff.default.xfuncname", "[diff \"default\"]\n xfuncname = \"^NOPE\"\n", {}),
        ("diff.default.funcname", "[diff \"default\"]\n funcname = \"^[a-z]\"\n", {}),
        ("diff.default.binary=true", "[diff \"default\"]\n binary = true\n", {}),
        ("diff.default.binary=false", "[diff \"default\"]\n binary = false\n", {}),
        ("diff.default.textconv", "[diff \"default\"]\n textconv = {evil}\n cachetextconv = true\n"
                                  " command = {evil}\n wordRegex = x\n", {}),
        ("diff drivers of the tree's attributes", "[diff \"cpp\"]\n binary = true\n xfuncname = \"^NOPE\"\n"
                                                  "[diff \"python\"]\n textconv = {evil}\n"
                                                  "[diff \"rust\"]\n funcname = \"^NOPE\"\n", {}),
        ("core.fsmonitor", "[core]\n fsmonitor = {evil}\n", {}),
        ("core.fsmonitor=true", "[core]\n fsmonitor = true\n", {}),
        ("core.pager", "[core]\n pager = {evil}\n[pager]\n diff = {evil}\n log = {evil}\n", {}),
        ("core.hooksPath", "[core]\n hooksPath = {folder}/hooks\n", {}),
        ("core.ignoreCase", "[core]\n ignoreCase = true\n", {}),
        ("core.useReplaceRefs", "[core]\n useReplaceRefs = true\n", {}),
        ("core.symlinks=false", "[core]\n symlinks = false\n", {}),
        ("core.splitIndex", "[core]\n splitIndex = true\n untrackedCache = true\n", {}),
        ("core.whitespace", "[core]\n whitespace = trailing-space,space-before-tab,cr-at-eol\n", {}),
        ("core.excludesFile", "[core]\n excludesFile = {folder}/excludes\n", {}),
        ("core.sshCommand", "[core]\n sshCommand = {evil}\n askPass = {evil}\n", {}),
        ("status.*", "[status]\n showUntrackedFiles = all\n short = true\n branch = true\n"
                     " relativePaths = false\n submoduleSummary = true\n renames = copies\n"
                     " aheadBehind = false\n", {}),
        ("grep.*", "[grep]\n patternType = perl\n lineNumber = true\n column = true\n fullName = true\n"
                   " extendedRegexp = true\n", {}),
        ("include.path", "[include]\n path = {folder}/included\n", {}),
        ("includeIf", "[includeIf \"gitdir:/\"]\n path = {folder}/included\n", {}),
        ("url.insteadOf", "[url \"https://mirror.invalid/\"]\n insteadOf = https://github.com/\n"
                          " pushInsteadOf = https://github.com/\n", {}),
        ("submodule.recurse", "[submodule]\n recurse = true\n", {}),
        ("feature.manyFiles", "[feature]\n manyFiles = true\n experimental = true\n", {}),
        ("init.*", "[init]\n defaultBranch = trunk\n templateDir = {folder}/template\n", {}),
        ("column.ui", "[column]\n ui = always\n", {}),
        ("advice.*", "[advice]\n detachedHead = false\n", {}),
        ("merge.renames", "[merge]\n renames = false\n conflictStyle = diff3\n", {}),
        ("safe.directory", "[safe]\n directory = *\n", {}),
        ("safe.bareRepository", "[safe]\n bareRepository = explicit\n", {}),
        ("core.sparseCheckout", "[core]\n sparseCheckout = true\n sparseCheckoutCone = true\n[index]\n sparse = true\n",
         {}),
        ("checkout.workers", "[checkout]\n workers = 4\n thresholdForParallelism = 1\n defaultRemote = origin\n", {}),
        ("core.fileMode=false", "[core]\n fileMode = false\n trustctime = false\n checkStat = minimal\n", {}),
        ("core.worktree", "[core]\n worktree = {folder}/other\n bare = true\n", {}),
        ("gc.auto", "[gc]\n auto = 1\n autoPackLimit = 1\n autoDetach = false\n[maintenance]\n auto = true\n", {}),
        ("worktree.guessRemote", "[worktree]\n guessRemote = true\n[branch]\n autoSetupMerge = always\n", {}),
        ("core.precomposeUnicode", "[core]\n precomposeUnicode = true\n protectNTFS = true\n protectHFS = true\n", {}),
        ("alias", "[alias]\n diff = log\n", {}),
        ("GIT_DIR", "", {"GIT_DIR": f"{o}/.git"}),
        ("GIT_WORK_TREE", "", {"GIT_WORK_TREE": o}),
        ("GIT_DIR+GIT_WORK_TREE", "", {"GIT_DIR": f"{o}/.git", "GIT_WORK_TREE": o}),
        ("GIT_INDEX_FILE", "", {"GIT_INDEX_FILE": f"{o}/.git/index"}),
        ("GIT_OBJECT_DIRECTORY", "", {"GIT_OBJECT_DIRECTORY": f"{o}/.git/objects"}),
        ("GIT_ALTERNATE_OBJECT_DIRECTORIES", "", {"GIT_ALTERNATE_OBJECT_DIRECTORIES": f"{o}/.git/objects"}),
        ("GIT_COMMON_DIR", "", {"GIT_COMMON_DIR": f"{o}/.git"}),
        ("GIT_NAMESPACE", "", {"GIT_NAMESPACE": "elsewhere"}),
        ("GIT_CEILING_DIRECTORIES", "", {"GIT_CEILING_DIRECTORIES": "/"}),
        ("GIT_CONFIG_GLOBAL", "", {"GIT_CONFIG_GLOBAL": "{folder}/included"}),
        ("GIT_CONFIG_SYSTEM", "", {"GIT_CONFIG_SYSTEM": "{folder}/included", "GIT_CONFIG_NOSYSTEM": "0"}),
        ("GIT_CONFIG_COUNT", "", {"GIT_CONFIG_COUNT": "2", "GIT_CONFIG_KEY_0": "diff.noprefix",
                                  "GIT_CONFIG_VALUE_0": "true", "GIT_CONFIG_KEY_1": "color.ui",
                                  "GIT_CONFIG_VALUE_1": "always"}),
        ("GIT_CONFIG_PARAMETERS", "", {"GIT_CONFIG_PARAMETERS": "'color.ui'='always' 'diff.context'='9'"}),
        ("GIT_EXTERNAL_DIFF", "", {"GIT_EXTERNAL_DIFF": "{evil}"}),
        ("GIT_DIFF_OPTS", "", {"GIT_DIFF_OPTS": "--unified=9"}),
        ("GIT_PAGER", "", {"GIT_PAGER": "{evil}", "PAGER": "{evil}"}),
        ("GIT_NOTES_REF", "", {"GIT_NOTES_REF": "refs/notes/x"}),
        ("GIT_*_PATHSPECS", "", {"GIT_ICASE_PATHSPECS": "1", "GIT_GLOB_PATHSPECS": "1"}),
        ("GIT_LITERAL_PATHSPECS", "", {"GIT_LITERAL_PATHSPECS": "1"}),
        ("GIT_NOGLOB_PATHSPECS", "", {"GIT_NOGLOB_PATHSPECS": "1"}),
        ("GIT_SHALLOW_FILE", "", {"GIT_SHALLOW_FILE": "{folder}/shallow"}),
        ("GIT_GRAFT_FILE", "", {"GIT_GRAFT_FILE": "{folder}/grafts"}),
        ("GIT_REPLACE_REF_BASE", "", {"GIT_REPLACE_REF_BASE": "refs/elsewhere/"}),
        ("GIT_TRACE", "", {"GIT_TRACE": "1", "GIT_TRACE_PERFORMANCE": "1", "GIT_TRACE2": "1"}),
        ("GIT_TRACE to a file", "", {"GIT_TRACE": "{folder}/trace", "GIT_TRACE_SETUP": "{folder}/trace"}),
        ("GIT_FLUSH=0", "", {"GIT_FLUSH": "0"}),
        ("GIT_DEFAULT_HASH", "", {"GIT_DEFAULT_HASH": "sha256"}),
        ("GIT_ATTR_NOSYSTEM=0", "", {"GIT_ATTR_NOSYSTEM": "0"}),
        ("GIT_ASKPASS", "", {"GIT_ASKPASS": "{evil}", "SSH_ASKPASS": "{evil}", "GIT_SSH_COMMAND": "{evil}",
                             "GIT_EDITOR": "{evil}", "EDITOR": "{evil}"}),
        ("GIT_NO_LAZY_FETCH", "", {"GIT_NO_LAZY_FETCH": "1"}),
        ("LANG=fr", "", {"LANG": "fr_FR.UTF-8"}),
        ("LC_ALL=de", "", {"LC_ALL": "de_DE.UTF-8"}),
        ("LANGUAGE=de", "", {"LANGUAGE": "de", "LANG": "de_DE.UTF-8", "LC_MESSAGES": "de_DE.UTF-8"}),
        ("TZ", "", {"TZ": "Pacific/Kiritimati"}),
    ]
    out = []
    for name, text, env in table:
        out.append((name, text.format(evil=evil, folder=folder),
                    {k: v.format(evil=evil, folder=folder) for k, v in env.items()}))
    return out


def prepare(folder):
    """The files the settings name, and the repository of one commit the environment may name."""
    evil = build.tracer(folder)
    with open(os.path.join(folder, "attributes"), "w") as f:
        f.write("* diff=evil filter=evil\n*.c diff=cpp\n*.rs diff=rust\n")
    with open(os.path.join(folder, "order"), "w") as f:
        f.write("z*\na*\n")
    with open(os.path.join(folder, "excludes"), "w") as f:
        f.write("*\n")
    with open(os.path.join(folder, "included"), "w") as f:
        f.write(f"[diff]\n noprefix = true\n context = 10\n external = {evil}\n[color]\n ui = always\n"
                f"[core]\n quotePath = true\n abbrev = 40\n pager = {evil}\n")
    with open(os.path.join(folder, "grafts"), "w") as f:
        f.write("")
    with open(os.path.join(folder, "shallow"), "w") as f:
        f.write("")
    os.makedirs(os.path.join(folder, "hooks"))
    for hook in ("post-checkout", "pre-commit", "post-index-change", "reference-transaction"):
        shutil.copy(evil, os.path.join(folder, "hooks", hook))
    template = os.path.join(folder, "template")
    os.makedirs(os.path.join(template, "info"))
    os.makedirs(os.path.join(template, "hooks"))
    with open(os.path.join(template, "info", "attributes"), "w") as f:
        f.write("* -diff\n")
    with open(os.path.join(template, "config"), "w") as f:
        f.write("[diff]\n noprefix = true\n")
    shutil.copy(evil, os.path.join(template, "hooks", "post-checkout"))
    other = os.path.join(folder, "other")
    build.init_repo(other)
    with open(os.path.join(other, "README"), "w") as f:
        f.write("another repository\n")
    build.git(other, "add", "README")
    build.git(other, "commit", "-q", "-m", "other")
    return other


def run_both(program, repo, base, head, env, run_dir, cwd):
    """facts then view skeleton of base..head in `repo`, run in `cwd`: their status and standard
    output, and the bytes of each file they write (facts.json without its time)."""
    shutil.rmtree(run_dir, ignore_errors=True)
    out = []
    for cmd in (["facts"], ["view", "skeleton"]):
        p = subprocess.run([program, *cmd, "--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir],
                           env=env, cwd=cwd, capture_output=True)
        out.append((" ".join(cmd), p.returncode, p.stdout if p.returncode == 0 else p.stderr))
    for name in ("facts.json", "skeleton.json", "view.json"):
        path = os.path.join(run_dir, name)
        data = open(path, "rb").read() if os.path.exists(path) else None
        if data is not None and name == "facts.json":
            data = re.sub(rb'"createdAt": "[^"]*"', b'"createdAt": ""', data)
        out.append((name, data))
    return out


def first_difference(one, two):
    for a, b in zip(one, two):
        if a == b:
            continue
        if len(a) == 2 and isinstance(a[1], bytes) and isinstance(b[1], bytes):
            x, y = a[1], b[1]
            i = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
            return f"{a[0]} differs at byte {i}: {x[max(0, i - 80):i + 80]!r} | {y[max(0, i - 80):i + 80]!r}"
        return f"{a[0]}: {str(a[1:])[:300]} | {str(b[1:])[:300]}"
    return "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--commits", type=int, default=3)
    ap.add_argument("--program")
    ap.add_argument("--only", action="append", default=[])
    ap.add_argument("--subfolder", help="run from this folder of each repository as well (diff.relative)")
    ap.add_argument("--range", action="append", default=[], metavar="REPO:BASE..HEAD")
    ap.add_argument("repos", nargs="*")
    a = ap.parse_args()
    program = os.path.abspath(a.program) if a.program else build.build_target(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), ".cache", "build-settings"), "vintrel")
    ranges = build.sweep_ranges(a.repos, a.commits, a.range)
    with tempfile.TemporaryDirectory(prefix="vintrel-settings-each-") as folder:
        other = prepare(folder)
        table = settings(folder, other)
        if a.only:
            table = [t for t in table if t[0] in a.only]
        together = ("all together", "".join(t[1] for t in table if t[1]),
                    {k: v for t in table for k, v in t[2].items() if not k.startswith("LC_ALL")})
        table.append(together)
        plain = {k: v for k, v in os.environ.items() if not k.startswith("GIT_") and k not in ("PAGER", "EDITOR")}
        plain["GIT_CONFIG_NOSYSTEM"] = "1"
        differ = {}
        compared = 0
        for repo, base, head in ranges:
            places = [repo] + ([os.path.join(repo, a.subfolder)] if a.subfolder and
                               os.path.isdir(os.path.join(repo, a.subfolder)) else [])
            for cwd in places:
                home = os.path.join(folder, "home")
                shutil.rmtree(home, ignore_errors=True)
                os.makedirs(home)
                env = dict(plain, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           VINTREL_DATA_DIR=os.path.join(folder, "data"))
                run_dir = os.path.join(folder, "run")
                one = run_both(program, repo, base, head, env, run_dir, cwd)
                if one[0][1] != 0 or one[1][1] != 0:
                    print(f"{repo} {base}..{head}: plain run failed: {one[0][2][-300:]!r} {one[1][2][-300:]!r}")
                for name, text, extra in table:
                    with open(os.path.join(home, ".gitconfig"), "w") as f:
                        f.write(text)
                    two = run_both(program, repo, base, head, dict(env, **extra), run_dir, cwd)
                    compared += 1
                    if one != two:
                        differ[name] = differ.get(name, 0) + 1
                        where = "" if cwd == repo else f" (from {os.path.relpath(cwd, repo)})"
                        print(f"{os.path.basename(repo)} {base}..{head}{where} [{name}]: {first_difference(one, two)}")
                        sys.stdout.flush()
                os.remove(os.path.join(home, ".gitconfig"))
        ran = build.traced(folder)
    print(f"{len(table)} settings (the last all together) x {len(ranges)} ranges: {compared} comparisons "
          f"of 2 commands and 3 files")
    return build.settings_told(differ, ran)


if __name__ == "__main__":
    sys.exit(main())
