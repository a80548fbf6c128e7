#!/usr/bin/env python3
"""Sweep of the module-graph collector over the first-parent history of JavaScript or TypeScript
repositories whose imports go through the path aliases of their tsconfig.json or jsconfig.json.

For each commit C (its first parent as base), in a detached worktree of C, it runs
`vintrel facts --only module-graph` and dependency-cruiser itself with the project's file
(`--ts-config`), and checks on every module-graph fact of head:
  - its dependencies are the files of the tree dependency-cruiser resolved for that module;
  - its unresolved references are the imports dependency-cruiser could not resolve (or resolved
    out of the tree), as written;
  - no dependency, dependent or impacted module lies out of the tree;
  - no unresolved reference names, through the aliases of the project's file, a file that is
    there (a resolution the collector missed);
  - the facts say why when the project's file was not used.
It prints the figures and every breach, and exits 1 on a breach.

The tool is tools/node_modules/.bin/depcruise (scripts/setup installs it); the program is
build/vintrel unless --program names another.

Usage: bench/module_graph_sweep.py [--program PATH] [--max N] REPO...
Never run by the test command.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "tools", "node_modules", ".bin", "depcruise")
EXTS = ["", ".ts", ".tsx", ".d.ts", ".js", ".jsx", ".mjs", ".cjs", ".json",
        "/index.ts", "/index.tsx", "/index.js", "/index.jsx"]


def git(repo, *args):
    return subprocess.run(["git", *args], cwd=repo, check=True, capture_output=True, text=True).stdout


def config_of(tree):
    for name in ("tsconfig.json", "jsconfig.json"):
        path = os.path.join(tree, name)
        if os.path.isfile(path) and not os.path.islink(path):
            return name
    return None


def aliases(tree, name):
    """The "paths" of the project's file as (prefix, [target prefixes]) for patterns ending in
    "*", read leniently (comments and trailing commas are not JSON); none when unreadable."""
    try:
        text = open(os.path.join(tree, name)).read()
        import re
        text = re.sub(r"//[^\n]*", "", text)
        text = re.sub(r",(\s*[}\]])", r"\1", text)
        opts = json.loads(text).get("compilerOptions", {})
    except (OSError, ValueError):
        return []
    base = opts.get("baseUrl", ".")
    out = []
    for pattern, targets in (opts.get("paths") or {}).items():
        if not pattern.endswith("*"):
            continue
        out.append((pattern[:-1], [os.path.normpath(os.path.join(base, t[:-1])) + ("/" if t[:-1].endswith("/") else "")
                                   for t in targets if t.endswith("*")]))
    return out


def missed(tree, name, reference):
    """Whether the project's aliases map `reference` to a file that is in the tree."""
    for prefix, targets in aliases(tree, name):
        if not reference.startswith(prefix):
            continue
        for t in targets:
            candidate = os.path.join(tree, t + reference[len(prefix):])
            if not os.path.realpath(candidate).startswith(os.path.realpath(tree) + os.sep):
                continue
            if any(os.path.isfile(candidate + e) for e in EXTS):
                return True
    return False


def outside(name):
    return name.startswith("/") or name == ".." or name.startswith("../")


def cruise(tree, name):
    """dependency-cruiser's own view: module -> (local dependencies, unresolved imports)."""
    folders = ["src"] if os.path.isdir(os.path.join(tree, "src")) else ["."]
    args = [TOOL, *folders, "--no-config"] + (["--ts-config", name] if name else []) + \
           ["--exclude", "node_modules", "-T", "json"]
    r = subprocess.run(args, cwd=tree, capture_output=True, text=True)
    if r.returncode != 0:
        return None
    view = {}
    for m in json.loads(r.stdout)["modules"]:
        if m.get("coreModule") or m.get("couldNotResolve") or "node_modules/" in m["source"] or outside(m["source"]):
            continue
        deps, unresolved = set(), []
        for d in m.get("dependencies") or []:
            if d.get("coreModule"):
                continue
            if d.get("couldNotResolve") or outside(d["resolved"]):
                unresolved.append(d.get("module", ""))
                continue
            if "node_modules/" in d["resolved"] or ":" in d["resolved"].split("/")[0]:
                continue
            deps.add(d["resolved"])
        view.setdefault(m["source"], (deps, sorted(unresolved)))
    return view


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--max", type=int, default=0, help="the last N commits of each repository")
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    figures = {"commits": 0, "not checked out": 0, "runs failed": 0, "facts": 0, "modules compared": 0, "edges": 0,
               "unresolved": 0, "file not used": 0}
    breaches = []
    for repo in args.repos:
        repo = os.path.abspath(repo)
        commits = git(repo, "rev-list", "--first-parent", "HEAD").split()
        commits = [c for c in commits if git(repo, "rev-list", "--parents", "-n", "1", c).split()[1:]]
        if args.max:
            commits = commits[:args.max]
        for c in commits:
            work = tempfile.mkdtemp(prefix="vintrel-mg-sweep-")
            tree = os.path.join(work, "tree")
            added = subprocess.run(["git", "worktree", "add", "-q", "--detach", tree, c], cwd=repo,
                                   capture_output=True, text=True)
            if added.returncode != 0:
                # A commit whose files the copy of the repository lacks (a blob left out of it).
                figures["not checked out"] += 1
                subprocess.run(["git", "worktree", "prune"], cwd=repo, capture_output=True)
                shutil.rmtree(work, ignore_errors=True)
                continue
            try:
                name = config_of(tree)
                env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(work, "data"), VINTREL_NO_NPX="1",
                           VINTREL_TOOL_DEPENDENCY_CRUISER=TOOL)
                r = subprocess.run([program, "facts", "--repo", tree, "--base", c + "^", "--run-dir",
                                    os.path.join(work, "run"), "--only", "module-graph"],
                                   cwd=tree, env=env, capture_output=True, text=True)
                figures["commits"] += 1
                where = f"{os.path.basename(repo)} {c[:10]}"
                if r.returncode != 0 and "unable to read" in r.stderr:
                    # git cannot read an object the copy of the repository lacks.
                    figures["not checked out"] += 1
                    continue
                if r.returncode != 0:
                    figures["runs failed"] += 1
                    breaches.append(f"{where}: facts exited with {r.returncode}: {r.stderr.strip()[:300]}")
                    continue
                facts = json.load(open(os.path.join(work, "run", "facts.json")))["facts"]
                graph = [f for f in facts if f["kind"] == "module-graph"]
                for f in facts:
                    if f["kind"] == "unavailable":
                        breaches.append(f"{where}: unavailable: {f['data'].get('reason')}")
                if not graph:
                    continue
                view = cruise(tree, name)
                if view is None:
                    breaches.append(f"{where}: dependency-cruiser with {name} failed on its own")
                for f in graph:
                    figures["facts"] += 1
                    d, n = f["data"], f["subject"]
                    if "resolutionUnavailable" in d:
                        figures["file not used"] += 1
                    for key in ("dependencies", "dependents", "impacted"):
                        for m in d[key]:
                            if outside(m):
                                breaches.append(f"{where} {n}: {key} out of the tree: {m}")
                    unresolved = sorted(d.get("unresolved", []))
                    figures["unresolved"] += len(unresolved)
                    figures["edges"] += len(d["dependencies"])
                    for u in unresolved:
                        if name and "resolutionUnavailable" not in d and missed(tree, name, u):
                            breaches.append(f"{where} {n}: {u} names a file of the tree through {name}")
                    if f["change"] == "removed" or view is None or n not in view:
                        continue
                    figures["modules compared"] += 1
                    deps, want = view[n]
                    if set(d["dependencies"]) != deps:
                        breaches.append(f"{where} {n}: dependencies {sorted(d['dependencies'])} != {sorted(deps)}")
                    if "resolutionUnavailable" not in d and unresolved != want:
                        breaches.append(f"{where} {n}: unresolved {unresolved} != {want}")
            finally:
                subprocess.run(["git", "worktree", "remove", "--force", tree], cwd=repo, capture_output=True)
                shutil.rmtree(work, ignore_errors=True)
    for k, v in figures.items():
        print(f"{k}: {v}")
    for b in breaches:
        print("BREACH " + b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
