#!/usr/bin/env python3
"""Sweep of vintrel's reading of SARIF logs over every version of every *.sarif file in the
histories of git repositories (bare or not). Each log goes alone through `vintrel facts --only
rule-violation` in a throwaway repository whose head adds every file the log's results name
(relative URIs), long enough for their lines, so that each result may land on the change. What
holds on any input:

- the run ends with facts.json written (a log never aborts it);
- a log that is JSON with version 2.1.0 and a tool name in each run is never "cannot parse";
- the rule-violation facts are never more than the locations of the results of the log that are
  not suppressed (one a result without any), and each names one of the files the results name.

Usage: bench/sarif_sweep.py [--program PATH] REPO...
Never run by the test command.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from urllib.parse import unquote

ap = argparse.ArgumentParser()
ap.add_argument("--program", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                  "build", "vintrel"))
ap.add_argument("repos", nargs="+")
args = ap.parse_args()
V = os.path.abspath(args.program)
ver = subprocess.run([V, "--version"], capture_output=True, text=True).stdout.split()[1]


def blobs(repo):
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
        if (path.endswith(".sarif") or path.endswith(".sarif.json")) and sha not in seen:
            seen[sha] = path
    return seen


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
        for r in rs if isinstance(rs, list) else []:
            if not isinstance(r, dict):
                continue
            if isinstance(r.get("suppressions"), list) and r["suppressions"]:
                continue
            # One hit a location, one for a result without any.
            locs = r.get("locations")
            results += len(locs) if isinstance(locs, list) and locs else 1
            for loc in r.get("locations") or []:
                try:
                    uri = loc["physicalLocation"]["artifactLocation"]["uri"]
                    line = int((loc["physicalLocation"].get("region") or {}).get("startLine", 1))
                except (KeyError, TypeError, ValueError):
                    continue
                if not isinstance(uri, str) or ":" in uri or uri.startswith("/") or ".." in uri or not uri:
                    continue
                uri = unquote(uri).lstrip("./")
                if uri and 0 < line < 100000:
                    files[uri] = max(files.get(uri, 1), line)
    return results, files, sound


def facts_of(data, files):
    d = tempfile.mkdtemp(prefix="sarif-sweep-")
    try:
        g = lambda *a: subprocess.run(["git", *a], cwd=d, check=True, capture_output=True)
        g("init", "-q")
        g("config", "user.email", "a@b")
        g("config", "user.name", "a")
        os.makedirs(f"{d}/.review")
        with open(f"{d}/.review/config.yml", "w") as f:
            f.write(f'version: 1\nvintrel: "{ver}"\nsarif: ["reports/*.sarif"]\n')
        with open(f"{d}/.gitignore", "w") as f:
            f.write("reports/\nrun/\ndata/\n")
        with open(f"{d}/a.txt", "w") as f:
            f.write("a\n")
        g("add", "-A")
        g("commit", "-qm", "base")
        with open(f"{d}/a.txt", "w") as f:
            f.write("b\n")
        for path, lines in files.items():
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
        with open(f"{d}/reports/log.sarif", "wb") as f:
            f.write(data)
        env = dict(os.environ, VINTREL_DATA_DIR=f"{d}/data")
        p = subprocess.run([V, "facts", "--base", "HEAD~1", "--head", "HEAD", "--only", "rule-violation", "--run-dir",
                            f"{d}/run"], cwd=d, env=env, capture_output=True, text=True)
        try:
            with open(f"{d}/run/facts.json") as f:
                return p.returncode, json.load(f)["facts"], p.stderr
        except (OSError, ValueError):
            return p.returncode, None, p.stderr
    finally:
        shutil.rmtree(d)


all_logs = all_hits = all_broken = 0
for repo in args.repos:
    logs = hits = broken = 0
    for sha, path in blobs(repo).items():
        blob = subprocess.run(["git", "-C", repo, "cat-file", "blob", sha], capture_output=True)
        if blob.returncode != 0:
            continue  # a blob the snapshot does not hold
        data = blob.stdout
        try:
            log = json.loads(data.decode("utf-8-sig"))
        except (ValueError, UnicodeDecodeError):
            log = None
        results, files, sound = face(log) if log is not None else (0, {}, False)
        logs += 1
        rc, facts, err = facts_of(data, files)
        bad = []
        if facts is None:
            bad.append(f"no facts.json (exit {rc}): {err.strip()[-300:]}")
        else:
            found = [f for f in facts if f["kind"] == "rule-violation"]
            hits += len(found)
            reasons = [f["data"].get("reason", "") for f in facts if f["kind"] == "unavailable"]
            if sound and any(r.startswith("cannot parse") for r in reasons):
                bad.append(f"a sound log is not read: {reasons}")
            if len(found) > results:
                bad.append(f"{len(found)} facts for {results} locations of results")
            for f in found:
                if f["source"]["path"] not in files:
                    bad.append(f"a fact on {f['source']['path']}, which no result names")
        for b in bad:
            print(f"  BROKEN {path} @{sha[:10]}: {b}")
        broken += bool(bad)
    print(f"== {repo}: {logs} SARIF logs, {hits} rule-violation facts, {broken} broken", flush=True)
    all_logs, all_hits, all_broken = all_logs + logs, all_hits + hits, all_broken + broken
print(f"== all: {all_logs} SARIF logs, {all_hits} rule-violation facts, {all_broken} broken")
sys.exit(1 if all_broken else 0)
