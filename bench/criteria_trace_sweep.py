#!/usr/bin/env python3
"""Sweep of the trace of acceptance criteria over the first-parent history of real repositories,
with a trace configured from outside (a local configuration: spec.paths and spec.criterionPattern
given on the command line), against a reading of the same files made here.

For each of the newest --commits first-parent commits of each repository (against its first
parent), `vintrel facts --only spec-trace --local-config` runs twice, and what holds on any input
is checked:
  status    the run ends with status 0 and gives no unavailable fact but "no file at head
            matches spec.paths" when no file matches;
  same      the two runs give the same facts, byte for byte;
  criteria  the criteria are the ids the pattern matches in the criteria documents at head, each
            once, at its first place (file in listing order, line, left to right): the fact's
            line holds the id;
  tests     every test a fact cites is in a test file at head whose name holds the id (a
            criterion's "tests", an orphan's), and an orphan's id is no criterion.
Prints the figures and every break (a non-zero status then).

Usage: bench/criteria_trace_sweep.py [--commits N] [--program PATH] --paths GLOB[,GLOB] --pattern RE REPO...
The pattern is read here by Python's engine: keep to what both engines read alike. Never run by
the test command.
"""

import argparse
import fnmatch
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment
from contract_sweep import Blobs, git_out, tracked  # noqa: E402  one cat-file for a repository's texts


def glob_re(pattern):
    """A glob of the configuration ("**" any folders, "*" and "?" within one name) as a regex."""
    out, i = "", 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out += "(?:.*/)?"
            i += 3
        elif pattern.startswith("**", i):
            out += ".*"
            i += 2
        elif pattern[i] == "*":
            out += "[^/]*"
            i += 1
        elif pattern[i] == "?":
            out += "[^/]"
            i += 1
        else:
            out += re.escape(pattern[i])
            i += 1
    return re.compile(out + r"\Z")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--commits", type=int, default=300)
    ap.add_argument("--program", default=os.path.join(build.ROOT, "build", "vintrel"))
    ap.add_argument("--paths", required=True)
    ap.add_argument("--pattern", required=True)
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    globs = [g for g in args.paths.split(",") if g]
    matchers = [glob_re(g) for g in globs]
    pattern = re.compile(args.pattern)
    figures = {"ranges": 0, "runs": 0, "facts": 0, "criteria": 0, "tested": 0, "orphans": 0, "breaks": 0}

    def fail(where, what):
        figures["breaks"] += 1
        print(f"{where}: {what}", flush=True)

    version = subprocess.run([args.program, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]
    with tempfile.TemporaryDirectory(prefix="vintrel-criteria-trace-sweep-") as tmp:
        config = os.path.join(tmp, "config")
        os.makedirs(os.path.join(config, ".review"))
        with open(os.path.join(config, ".review", "config.yml"), "w") as f:
            f.write(f"version: 1\nvintrel: {version}\nspec:\n  paths: " + json.dumps(globs) + "\n  criterionPattern: " +
                    json.dumps(args.pattern) + "\n")
        for source in args.repos:
            name = os.path.basename(source.rstrip("/").removesuffix("/repo"))
            repo = os.path.join(tmp, name)
            subprocess.run(["git", "clone", "-q", "--no-checkout", source, repo], env=build.GIT_ENV, check=True)
            blobs = Blobs(repo)
            before = dict(figures)
            for head in git_out(repo, "rev-list", "--first-parent", "-n", str(args.commits), "HEAD").split():
                parents = git_out(repo, "rev-list", "--parents", "-n", "1", head).split()[1:]
                if not parents:
                    continue
                where = f"{name} {head[:10]}"
                figures["ranges"] += 1
                runs = []
                for i in range(2):
                    run = os.path.join(tmp, f"run{i}")
                    r = subprocess.run([args.program, "facts", "--repo", repo, "--base", parents[0], "--head", head,
                                        "--run-dir", run, "--only", "spec-trace", "--local-config", config],
                                       env=dict(build.GIT_ENV, VINTREL_NO_NPX="1"), capture_output=True, text=True,
                                       errors="replace")
                    figures["runs"] += 1
                    if r.returncode != 0:
                        fail(where, f"facts ended {r.returncode}: {r.stderr.strip()[-300:]}")
                        break
                    with open(os.path.join(run, "facts.json"), encoding="utf-8") as f:
                        runs.append(json.load(f)["facts"])
                if len(runs) < 2:
                    continue
                if json.dumps(runs[0]) != json.dumps(runs[1]):
                    fail(where, "two runs gave different facts")
                facts = runs[0]
                figures["facts"] += len(facts)
                files = tracked(repo, head)
                documents = [p for p in files if any(m.match(p) for m in matchers)]
                want = []
                seen = set()
                for p in documents:
                    for n, line in enumerate((blobs.text(head, p) or "").split("\n"), 1):
                        for m in pattern.finditer(line):
                            if m.group(0) not in seen:
                                seen.add(m.group(0))
                                want.append((m.group(0), p, n))
                unavailable = [x for x in facts if x["kind"] == "unavailable"]
                if not documents:
                    if [x["data"].get("reason", "") for x in unavailable] != [
                            "no file at head matches spec.paths " + ", ".join(globs)]:
                        fail(where, f"no criteria document, facts {[x['data'].get('reason') for x in unavailable]}")
                    continue
                for x in unavailable:
                    fail(where, f"unavailable: {x['data'].get('reason')}")
                trace = [x for x in facts if x["kind"] == "spec-trace"]
                criteria = [x for x in trace if x["data"].get("status") != "orphan"]
                orphans = [x for x in trace if x["data"].get("status") == "orphan"]
                figures["criteria"] += len(criteria)
                figures["orphans"] += len(orphans)
                got = [(x["subject"], x["source"]["path"], x["source"].get("line")) for x in criteria]
                if got != want:
                    extra = [g for g in got if g not in want][:3]
                    lost = [w for w in want if w not in got][:3]
                    fail(where, f"{len(got)} criteria, the files hold {len(want)}: told not held {extra}, "
                                f"held not told {lost}")
                ids = {w[0] for w in want}
                for x in trace:
                    for ref in x["data"].get("tests", []) + x["data"].get("skippedTests", []):
                        path, _, test = ref.partition("::")
                        if path not in files or x["subject"] not in [m.group(0) for m in pattern.finditer(test)]:
                            fail(where, f"{x['subject']} cites {ref[:200]}: no test of that file naming it")
                    if x in orphans and x["subject"] in ids:
                        fail(where, f"{x['subject']} is an orphan, though a criteria document holds it")
                    if x in criteria and x["data"].get("tests"):
                        figures["tested"] += 1
            blobs.close()
            got = {k: v - before[k] for k, v in figures.items()}
            print(f"{name}: " + ", ".join(f"{v} {k}" for k, v in got.items()), flush=True)
    print("all: " + ", ".join(f"{v} {k}" for k, v in figures.items()))
    return 1 if figures["breaks"] else 0


if __name__ == "__main__":
    sys.exit(main())
