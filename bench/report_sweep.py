#!/usr/bin/env python3
"""Sweep of vintrel's report readers over every version of every report committed in the
histories of git repositories (bare, or a snapshot of its head alone). Each report goes alone
through `vintrel facts` in a throwaway repository, as an untracked report of head; what its facts
must hold holds on any input.

JUnit (--format junit, files ending in .xml unless --ext says otherwise), the test-result facts:
- the run ends with facts.json written (a report never aborts it);
- every count is a whole number, total = passed + failed + skipped, and the statuses under
  "tests" count what the totals say (failed and passed exactly, skipped at most);
- a report with a case holding a failure or an error is never green (failed + flaky > 0), but for
  the failing to-dos of node's runner and the risky tests PHPUnit 9 writes as errors, which their
  runners count no failure;
- a well-formed report that lists a case gives a test-result fact.
It also prints, as a look for a human, the reports whose total is not the number of their case
elements.

SARIF (--format sarif, files ending in .sarif or .sarif.json), the rule-violation facts, on a
head that adds every file the log's results name (relative URIs), long enough for their lines:
- the run ends with facts.json written;
- a log that is JSON with version 2.1.0 and a tool name in each run is never "cannot parse";
- the facts are never more than the locations and related locations of the results that are
  findings (of kind "fail", not gone since the baseline, not suppressed by a suppression in force;
  one a result without any location), and each names one of the files the results name (or their
  artifacts by index).

Coverage (--format coverage, files ending in .info, .lcov or .xml; the XML ones read only when
they are Cobertura reports), the coverage facts, on a head that adds every file the report names
(relative paths) with all its lines:
- the run ends with facts.json written;
- a file's covered changed lines are never more than its coverable ones, nor those more than its
  changed ones; its percent is covered / coverable (one decimal), its uncovered lines the rest;
- a file the report names has as many coverable and covered changed lines as the report's lines
  of it say (a line covered when one of its hit counts is above 0);
- the changed-lines fact sums the files' counts.

Usage: bench/report_sweep.py --format junit|sarif|coverage [--program PATH] [--ext .xml ...] REPO...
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
from urllib.parse import unquote

import build  # the sweeps' repositories

ap = argparse.ArgumentParser()
ap.add_argument("--program", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                  "build", "vintrel"))
ap.add_argument("--format", choices=("junit", "sarif", "coverage"), required=True)
ap.add_argument("--ext", action="append", help="the endings of the files looked at")
ap.add_argument("repos", nargs="+")
args = ap.parse_args()
endings = tuple(args.ext or {"junit": [".xml"], "sarif": [".sarif", ".sarif.json"],
                             "coverage": [".info", ".lcov", ".xml"]}[args.format])
V = os.path.abspath(args.program)
ver = subprocess.run([V, "--version"], capture_output=True, text=True).stdout.split()[1]


def blobs(repo):
    """The distinct blobs of the paths of the endings looked at in every commit of `repo`, with
    one path of each."""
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


def facts_of(config, collector, report, data, files=None):
    """The facts of `collector` with the report `data` at `report` and `config` the lines of the
    configuration after its version; head adds `files` (path: number of lines)."""
    d = tempfile.mkdtemp(prefix="report-sweep-")
    try:
        g = build.review_repo(d, f'version: 1\nvintrel: "{ver}"\n{config}', "reports/\nrun/\ndata/\n")
        with open(f"{d}/a.txt", "w") as f:
            f.write("a\n")
        g("add", "-A")
        g("commit", "-qm", "base")
        with open(f"{d}/a.txt", "w") as f:
            f.write("b\n")
        for path, lines in (files or {}).items():
            full = os.path.join(d, path)
            try:
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w") as f:
                    f.write("".join(f"line {i}\n" for i in range(1, lines + 2)))
            except OSError:
                continue
        g("add", "-A")
        g("commit", "-qm", "head")
        os.makedirs(f"{d}/reports")
        with open(f"{d}/reports/{report}", "wb") as f:
            f.write(data)
        env = dict(os.environ, VINTREL_DATA_DIR=f"{d}/data")
        p = subprocess.run([V, "facts", "--base", "HEAD~1", "--head", "HEAD", "--only", collector, "--run-dir",
                            f"{d}/run"], cwd=d, env=env, capture_output=True, text=True)
        try:
            with open(f"{d}/run/facts.json") as f:
                return p.returncode, json.load(f)["facts"], p.stderr
        except (OSError, ValueError):
            return p.returncode, None, p.stderr
    finally:
        shutil.rmtree(d)


# JUnit

def local(tag):
    return tag.rsplit("}", 1)[-1]


PHPUNIT_RISKY = {"PHPUnit\\Framework\\" + t for t in (
    "RiskyTestError", "OutputError", "CoveredCodeNotExecutedException", "MissingCoversAnnotationException",
    "UnintentionallyCoveredCodeError")}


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
        # node writes a to-do test that ran and failed with its failure beside the to-do's
        # skipped element, and counts no failure.
        todo = any(local(c.tag) == "skipped" and c.get("type") == "todo" for c in el)
        # PHPUnit 9 writes a risky test, which it counts passed, as an error of its risky type.
        faults = [c for c in el if local(c.tag) == "failure"] or [
            c for c in el if local(c.tag) == "error" and c.get("type") not in PHPUNIT_RISKY]
        if not todo and faults:
            failing += 1
    return {"cases": cases, "failing": failing}


def is_junit_root(data):
    head = data[:4096].decode("utf-8", "replace")
    return "<testsuite" in head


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


def sweep_junit(repo, sha, path, data, figures):
    if not is_junit_root(data):
        return []
    figures["reports"] += 1
    face = naive(data)
    name = os.path.basename(path)
    if not name.endswith(".xml"):
        name += ".xml"  # what the configured glob matches
    rc, facts, err = facts_of('tests:\n  junit:\n    - "reports/*.xml"\n', "test-result", name, data)
    if facts is None:
        return [f"no facts.json (exit {rc}): {err.strip()[-300:]}"]
    bad = check(facts, face)
    total = sum(f["data"]["total"] for f in facts if f["kind"] == "test-result")
    figures["tests counted"] += total
    if not bad and face and total != face["cases"]:
        figures["totals not the case elements"] += 1
        print(f"  look {path} @{sha[:10]}: {face['cases']} case elements, total {total}")
    return bad


# SARIF

def face(log):
    """The hits the results not suppressed may give, the files they name with their largest line, and whether the
    log has the shape every reader takes (version 2.1.0, runs each with a tool name)."""
    results, files = 0, {}
    runs = log.get("runs") if isinstance(log, dict) else None
    sound = isinstance(runs, list) and log.get("version") == "2.1.0"
    for run in runs if isinstance(runs, list) else []:
        if not isinstance(run, dict):
            sound = False
            continue
        driver = ((run.get("tool") or {}).get("driver") or {}) if isinstance(run.get("tool"), dict) else {}
        if not isinstance(driver, dict) or not isinstance(driver.get("name"), str):
            sound = False
        rs = run.get("results")
        if rs is not None and not isinstance(rs, list):
            sound = False
        artifacts = run.get("artifacts") if isinstance(run.get("artifacts"), list) else []
        for r in rs if isinstance(rs, list) else []:
            if not isinstance(r, dict):
                continue
            # No finding: a result of another kind than a failure, one gone since the baseline, one
            # whose suppressions hold (none of them under review or rejected).
            if r.get("kind") in ("pass", "notApplicable", "informational", "review", "open"):
                continue
            if r.get("baselineState") == "absent":
                continue
            sup = r.get("suppressions")
            if isinstance(sup, list) and sup and not any(
                    isinstance(x, dict) and x.get("status") in ("underReview", "rejected") for x in sup):
                continue
            # One hit a location, one for a result without any; a related location may be told
            # where the result's own lie on no added line.
            locs = r.get("locations")
            related = r.get("relatedLocations") if isinstance(r.get("relatedLocations"), list) else []
            results += (len(locs) if isinstance(locs, list) and locs else 1) + len(related)
            for loc in (locs if isinstance(locs, list) else []) + related:
                try:
                    art = loc["physicalLocation"]["artifactLocation"]
                    uri = art.get("uri")
                    if uri is None and isinstance(art.get("index"), int) and 0 <= art["index"] < len(artifacts):
                        uri = artifacts[art["index"]]["location"]["uri"]
                    line = int((loc["physicalLocation"].get("region") or {}).get("startLine", 1))
                except (KeyError, TypeError, ValueError, AttributeError):
                    continue
                if not isinstance(uri, str) or ":" in uri or uri.startswith("/") or ".." in uri or not uri:
                    continue
                uri = unquote(uri).lstrip("./")
                if uri and 0 < line < 100000:
                    files[uri] = max(files.get(uri, 1), line)
    return results, files, sound


def sweep_sarif(repo, sha, path, data, figures):
    try:
        log = json.loads(data.decode("utf-8-sig"))
    except (ValueError, UnicodeDecodeError):
        log = None
    results, files, sound = face(log) if log is not None else (0, {}, False)
    figures["logs"] += 1
    rc, facts, err = facts_of('sarif: ["reports/*.sarif"]\n', "rule-violation", "log.sarif", data, files)
    if facts is None:
        return [f"no facts.json (exit {rc}): {err.strip()[-300:]}"]
    bad = []
    found = [f for f in facts if f["kind"] == "rule-violation"]
    figures["rule-violation facts"] += len(found)
    reasons = [f["data"].get("reason", "") for f in facts if f["kind"] == "unavailable"]
    if sound and any(r.startswith("cannot parse") for r in reasons):
        bad.append(f"a sound log is not read: {reasons}")
    if len(found) > results:
        bad.append(f"{len(found)} facts for {results} locations of results")
    for f in found:
        if f["source"]["path"] not in files:
            bad.append(f"a fact on {f['source']['path']}, which no result names")
    return bad


# Coverage

def plain_path(path):
    """A report's path that can stand for a file of the head: relative, without odd parts."""
    path = path.strip().replace("\\", "/")
    while path.startswith("./"):
        path = path[2:]
    if not path or path.startswith("/") or ":" in path or ".." in path.split("/") or "<" in path:
        return None
    return path


def lines_of(data):
    """The lines of each file the report names, each covered or not; the report's kind, or None
    when it is neither LCOV nor Cobertura."""
    text = data.decode("utf-8", "replace")
    files = {}
    if any(l.startswith(("TN:", "SF:")) for l in text.splitlines()):
        current = None
        for line in text.splitlines():
            if line.startswith("SF:"):
                path = plain_path(line[3:])
                current = files.setdefault(path, {}) if path else None
            elif line.startswith("DA:") and current is not None:
                parts = line[3:].split(",")
                try:
                    n, hits = int(parts[0]), float(parts[1]) if len(parts) > 1 else 0.0
                except ValueError:
                    continue
                if 0 < n < 100000:
                    current[n] = current.get(n, False) or hits > 0
            elif line.startswith("end_of_record"):
                current = None
        return "lcov", files
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None, {}
    if local(root.tag) != "coverage" or root.find(".//sources/source") is not None:
        return None, {}  # not Cobertura, or paths below sources this sweep does not place
    for cls in root.iter():
        if local(cls.tag) != "class":
            continue
        path = plain_path(cls.get("filename", ""))
        if not path:
            continue
        mine = files.setdefault(path, {})
        for line in cls.iter():
            if local(line.tag) != "line":
                continue
            try:
                n, hits = int(line.get("number", "")), float(line.get("hits", "0"))
            except ValueError:
                continue
            if 0 < n < 100000:
                mine[n] = mine.get(n, False) or hits > 0
    return "cobertura", files


def sweep_coverage(repo, sha, path, data, figures):
    kind, files = lines_of(data)
    if kind is None:
        return []
    figures["reports"] += 1
    length = {f: max(lines) if lines else 1 for f, lines in files.items()}
    rc, facts, err = facts_of('tests:\n  coverage: ["reports/*"]\n', "coverage",
                              "cov.info" if kind == "lcov" else "cov.xml", data, length)
    if facts is None:
        return [f"no facts.json (exit {rc}): {err.strip()[-300:]}"]
    bad = []
    sums = [0, 0]
    summary = None
    for f in facts:
        if f["kind"] != "coverage":
            continue
        x = f["data"]
        if f["subject"] == "changed-lines":
            summary = x
            continue
        covered, coverable, changed = x.get("coveredChanged"), x.get("coverableChanged"), x.get("changedLines")
        if not all(isinstance(v, int) and v >= 0 for v in (covered, coverable, changed)):
            bad.append(f"{f['subject']}: counts not whole numbers: {x}")
            continue
        figures["files"] += 1
        sums[0] += covered
        sums[1] += coverable
        if not covered <= coverable <= changed:
            bad.append(f"{f['subject']}: {covered} covered, {coverable} coverable, {changed} changed")
        want = round(100.0 * covered / coverable, 1) if coverable else None
        if (want is None) != (x.get("percent") is None) or (want is not None and abs(x["percent"] - want) > 0.051):
            bad.append(f"{f['subject']}: percent {x.get('percent')} for {covered} of {coverable}")
        uncovered = x.get("uncoveredLines")
        if isinstance(uncovered, list) and len(uncovered) > coverable - covered:
            bad.append(f"{f['subject']}: {len(uncovered)} uncovered lines for {coverable - covered}")
        lines = files.get(f["subject"])
        if lines is not None and (coverable, covered) != (len(lines), sum(lines.values())):
            bad.append(f"{f['subject']}: {covered} of {coverable} coverable lines covered, the report says "
                       f"{sum(lines.values())} of {len(lines)}")
    if summary is not None and (summary.get("coveredChanged"), summary.get("coverableChanged")) != tuple(sums):
        bad.append(f"changed-lines: {summary.get('coveredChanged')} of {summary.get('coverableChanged')}, the files "
                   f"sum {sums[0]} of {sums[1]}")
    return bad


sweep = {"junit": sweep_junit, "sarif": sweep_sarif, "coverage": sweep_coverage}[args.format]
every = {}
for repo in args.repos:
    found = blobs(repo)
    figures = {"junit": {"reports": 0, "tests counted": 0, "totals not the case elements": 0},
               "sarif": {"logs": 0, "rule-violation facts": 0},
               "coverage": {"reports": 0, "files": 0}}[args.format]
    figures["broken"] = 0
    for sha, path in found.items():
        blob = subprocess.run(["git", "-C", repo, "cat-file", "blob", sha], capture_output=True)
        if blob.returncode != 0:
            continue  # a blob the snapshot does not hold
        bad = sweep(repo, sha, path, blob.stdout, figures)
        for b in bad:
            print(f"  BROKEN {path} @{sha[:10]}: {b}")
        figures["broken"] += bool(bad)
    print(f"== {repo}: {len(found)} files, " + ", ".join(f"{v} {k}" for k, v in figures.items()), flush=True)
    for k, v in figures.items():
        every[k] = every.get(k, 0) + v
print("== all: " + ", ".join(f"{v} {k}" for k, v in every.items()))
sys.exit(1 if every.get("broken") else 0)
