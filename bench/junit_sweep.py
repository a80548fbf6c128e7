#!/usr/bin/env python3
"""Sweep of vintrel's reading of JUnit reports over every version of every XML file (or file of the
endings given) in the histories of git repositories (bare or not) that commit reports of real
runners. Each JUnit report goes alone through `vintrel facts` in a throwaway repository, as an
untracked report of head, and its test-result facts must hold what holds on any input:

- the run ends with facts.json written (a report never aborts it);
- every count is a whole number, total = passed + failed + skipped, and the statuses under
  "tests" count what the totals say (failed and passed exactly, skipped at most);
- a report with a case holding a failure or an error is never green (failed + flaky > 0);
- a well-formed report that lists a case gives a test-result fact.

It prints the figures and each broken invariant, and, as a look for a human, the reports whose
total is not the number of their case elements.

Usage: bench/junit_sweep.py [--program PATH] [--limit N] [--ext .xml --ext .golden ...] REPO...
Never run by the test command.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ap = argparse.ArgumentParser()
ap.add_argument("--program", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                  "build", "vintrel"))
ap.add_argument("--ext", action="append", help="the endings of the files looked at (.xml when none is given)")
ap.add_argument("--limit", type=int, default=0, help="at most this many reports a repository (0: all)")
ap.add_argument("repos", nargs="+")
args = ap.parse_args()
endings = tuple(args.ext or [".xml"])
V = os.path.abspath(args.program)
ver = subprocess.run([V, "--version"], capture_output=True, text=True).stdout.split()[1]


def blobs(repo):
    """The distinct blobs of the paths of the endings looked at in every commit of `repo`, with one path of each."""
    run = subprocess.run(["git", "-C", repo, "rev-list", "--all", "--objects"], capture_output=True, text=True)
    out = run.stdout
    if run.returncode != 0:
        # A snapshot without its whole history: the files of its head.
        tree = subprocess.run(["git", "-C", repo, "ls-tree", "-r", "HEAD"], capture_output=True, text=True,
                              check=True).stdout
        out = "\n".join(f"{line.split()[2]} {line.split(chr(9), 1)[1]}" for line in tree.splitlines())
    seen = {}
    for line in out.splitlines():
        sha, _, path = line.partition(" ")
        if path.endswith(endings) and sha not in seen:
            seen[sha] = path
    return seen


def local(tag):
    return tag.rsplit("}", 1)[-1]


def naive(text):
    """What the report's elements say on their face: its case elements and those holding a
    failure or an error; None when it does not parse or is no JUnit report."""
    try:
        root = ET.fromstring(text)
    except ET.ParseError:
        return None
    if local(root.tag) not in ("testsuites", "testsuite"):
        return None
    cases = failing = 0
    for el in root.iter():
        if local(el.tag) != "testcase":
            continue
        cases += 1
        if any(local(c.tag) in ("failure", "error") for c in el):
            failing += 1
    return {"cases": cases, "failing": failing}


def is_junit_root(data):
    head = data[:4096].decode("utf-8", "replace")
    return "<testsuite" in head


def facts_of(data, name):
    d = tempfile.mkdtemp(prefix="junit-sweep-")
    try:
        g = lambda *a: subprocess.run(["git", *a], cwd=d, check=True, capture_output=True)
        g("init", "-q")
        g("config", "user.email", "a@b")
        g("config", "user.name", "a")
        os.makedirs(f"{d}/.review")
        with open(f"{d}/.review/config.yml", "w") as f:
            f.write(f'version: 1\nvintrel: "{ver}"\ntests:\n  junit:\n    - "reports/*.xml"\n')
        with open(f"{d}/.gitignore", "w") as f:
            f.write("reports/\nrun/\ndata/\n")
        with open(f"{d}/a.txt", "w") as f:
            f.write("a\n")
        g("add", "-A")
        g("commit", "-qm", "base")
        with open(f"{d}/a.txt", "w") as f:
            f.write("b\n")
        g("add", "-A")
        g("commit", "-qm", "head")
        os.makedirs(f"{d}/reports")
        if not name.endswith(".xml"):
            name += ".xml"  # what the configured glob matches
        with open(f"{d}/reports/{name}", "wb") as f:
            f.write(data)
        env = dict(os.environ, VINTREL_DATA_DIR=f"{d}/data")
        p = subprocess.run([V, "facts", "--base", "HEAD~1", "--head", "HEAD", "--only", "test-result", "--run-dir",
                            f"{d}/run"], cwd=d, env=env, capture_output=True, text=True)
        try:
            with open(f"{d}/run/facts.json") as f:
                return p.returncode, json.load(f)["facts"], p.stderr
        except (OSError, ValueError):
            return p.returncode, None, p.stderr
    finally:
        shutil.rmtree(d)


def check(facts, face):
    bad = []
    results = [f for f in facts if f["kind"] == "test-result"]
    for f in results:
        x = f["data"]
        counts = {k: x.get(k) for k in ("total", "passed", "failed", "skipped", "flaky")}
        if any(not isinstance(v, int) or v < 0 for v in counts.values()):
            bad.append(f"counts not whole numbers: {counts}")
            continue
        if counts["total"] != counts["passed"] + counts["failed"] + counts["skipped"]:
            bad.append(f"total is not passed + failed + skipped: {counts}")
        listed = [t["status"] for t in x.get("tests", [])]
        if listed.count("failed") != counts["failed"]:
            bad.append(f"{listed.count('failed')} tests failed under \"tests\", {counts['failed']} counted")
        if listed.count("passed") + listed.count("flaky") != counts["passed"]:
            bad.append(f"{listed.count('passed') + listed.count('flaky')} tests passed under \"tests\", "
                       f"{counts['passed']} counted")
        if listed.count("skipped") > counts["skipped"]:
            bad.append(f"{listed.count('skipped')} tests skipped under \"tests\", {counts['skipped']} counted")
    if face and face["failing"] > 0 and not any(f["data"]["failed"] + f["data"]["flaky"] > 0 for f in results):
        bad.append(f"{face['failing']} failing case elements, and the facts are green")
    if face and face["cases"] > 0 and not results:
        reasons = [f["data"].get("reason") for f in facts if f["kind"] == "unavailable"]
        bad.append(f"{face['cases']} case elements and no test-result fact: {reasons}")
    return bad


totals = {"reports": 0, "cases": 0, "broken": 0, "off": 0}
for repo in args.repos:
    found = blobs(repo)
    n = reports = cases = broken = off = 0
    for sha, path in found.items():
        blob = subprocess.run(["git", "-C", repo, "cat-file", "blob", sha], capture_output=True)
        if blob.returncode != 0:
            continue  # a blob the snapshot does not hold
        data = blob.stdout
        if not is_junit_root(data):
            continue
        if args.limit and reports >= args.limit:
            break
        reports += 1
        face = naive(data)
        rc, facts, err = facts_of(data, os.path.basename(path))
        if facts is None:
            broken += 1
            print(f"  BROKEN {path} @{sha[:10]}: no facts.json (exit {rc}): {err.strip()[-300:]}")
            continue
        bad = check(facts, face)
        results = [f["data"] for f in facts if f["kind"] == "test-result"]
        total = sum(x["total"] for x in results)
        cases += total
        if bad:
            broken += 1
            for b in bad:
                print(f"  BROKEN {path} @{sha[:10]}: {b}")
        elif face and total != face["cases"]:
            off += 1
            print(f"  look {path} @{sha[:10]}: {face['cases']} case elements, total {total}")
    print(f"== {repo}: {len(found)} XML blobs, {reports} JUnit reports, {cases} tests counted, "
          f"{broken} broken, {off} totals not the case elements", flush=True)
    for k, v in (("reports", reports), ("cases", cases), ("broken", broken), ("off", off)):
        totals[k] += v
print(f"== all: {totals['reports']} JUnit reports, {totals['cases']} tests counted, {totals['broken']} broken, "
      f"{totals['off']} totals not the case elements")
sys.exit(1 if totals["broken"] else 0)
