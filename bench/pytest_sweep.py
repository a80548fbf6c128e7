#!/usr/bin/env python3
"""Sweep of vintrel's reading of pytest's JUnit reports against pytest's own summary line, over
commits of a Python repository whose tests run with pytest alone: for each commit a green head
(the commit as it is) and a red one (its tests on the code folder of the commit 40 before). The
report of each run goes through `vintrel facts --run-tests` of a throwaway repository whose test
command hands it over; its test-result fact must count what pytest's summary counts: every test
once, errors and failures failed, skips and xfails skipped, passes and xpasses passed.

Usage: bench/pytest_sweep.py [--program PATH] REPO CODE_DIR COMMIT...
Never run by the test command.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ap = argparse.ArgumentParser()
ap.add_argument("--program", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                  "build", "vintrel"))
ap.add_argument("repo")
ap.add_argument("code")
ap.add_argument("commits", nargs="+")
args = ap.parse_args()
V, repo, code, commits = os.path.abspath(args.program), args.repo, args.code, args.commits
ver = subprocess.run([V, "--version"], capture_output=True, text=True).stdout.split()[1]
def summary(text):
    line = [l for l in text.splitlines() if re.search(r"\b(passed|failed|error|errors|skipped|xfailed|xpassed|no tests ran)\b", l)][-1]
    c = {k: 0 for k in ("passed", "failed", "skipped", "xfailed", "xpassed", "error")}
    for n, k in re.findall(r"(\d+) (passed|failed|skipped|xfailed|xpassed|errors?)", line):
        c["error" if k.startswith("error") else k] += int(n)
    return c, line.strip("= ")
def vintrel_counts(report):
    d = tempfile.mkdtemp(prefix="pysweep-")
    try:
        g = lambda *a: subprocess.run(["git", *a], cwd=d, check=True, capture_output=True)
        g("init", "-q"); g("config", "user.email", "a@b"); g("config", "user.name", "a")
        os.makedirs(f"{d}/.review")
        open(f"{d}/.review/config.yml", "w").write(f'version: 1\nvintrel: "{ver}"\ntests:\n  command: cp given.xml report.xml\n  junit:\n    - report.xml\n')
        open(f"{d}/a.txt", "w").write("a\n"); g("add", "-A"); g("commit", "-qm", "base")
        shutil.copy(report, f"{d}/given.xml"); g("add", "-A"); g("commit", "-qm", "head")
        env = dict(os.environ, VINTREL_DATA_DIR=f"{d}/data")
        subprocess.run([V, "facts", "--base", "HEAD~1", "--head", "HEAD", "--only", "test-result", "--run-tests", "--run-dir", f"{d}/run"],
                       cwd=d, env=env, capture_output=True)
        facts = [f for f in json.load(open(f"{d}/run/facts.json"))["facts"] if f["kind"] == "test-result"]
        x = facts[0]["data"]
        return {k: x[k] for k in ("total", "passed", "failed", "skipped")}
    finally:
        shutil.rmtree(d)
bad = runs = 0
for c in commits:
    for red in (False, True):
        w = tempfile.mkdtemp(prefix="pysweep-wt-")
        subprocess.run(["git", "worktree", "add", "-q", "--detach", w, c], cwd=repo, check=True, capture_output=True)
        try:
            if red:
                old = subprocess.run(["git", "rev-parse", c + "~40"], cwd=repo, capture_output=True, text=True).stdout.strip()
                subprocess.run(["git", "checkout", "-q", old, "--", code], cwd=w, check=True)
            p = subprocess.run(["pytest", "-q", "-p", "no:cacheprovider", "--junitxml", f"{w}/r.xml", "tests"], cwd=w,
                               capture_output=True, text=True, timeout=600)
            if not os.path.exists(f"{w}/r.xml"):
                print(c[:10], "red" if red else "green", "no report"); continue
            s, line = summary(p.stdout)
            v = vintrel_counts(f"{w}/r.xml")
            want = {"total": sum(s.values()), "passed": s["passed"] + s["xpassed"], "failed": s["failed"] + s["error"],
                    "skipped": s["skipped"] + s["xfailed"]}
            runs += 1
            ok = v == want
            bad += not ok
            print(c[:10], "red  " if red else "green", "ok " if ok else "DIFF", line, "| vintrel", v, "" if ok else f"| expected {want}")
            sys.stdout.flush()
        finally:
            subprocess.run(["git", "worktree", "remove", "--force", w], cwd=repo, capture_output=True)
print(f"{runs} runs, {bad} differ")
sys.exit(1 if bad else 0)
