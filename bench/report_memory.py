#!/usr/bin/env python3
"""Benchmark of the memory `vintrel facts --run-tests` takes to read the JUnit reports a test
command writes, against its bound: 64 MiB and four times the size of the facts.json it writes.

Each case is a throwaway repository whose test command (run confined, as a review runs it)
writes reports of passing test cases, the shortest a case can be written: one report of
300,000, 1,000,000 and 5,000,000 cases, three of 1,000,000 (about 23 MB each), and three of
200,000, which the reports read together pass; and an LCOV report of 1,000,000 lines over 100
files, one of them changed, and a SARIF log of 200,000 results over the same files; and reports
near the cap of their reader, each over 1,000 files, one of them changed: an LCOV tracefile of
about 240 MB and a SARIF log of about 250 MB (the cap of a report: 256 MiB), a Cobertura report
of about 129 MB (the cap of an XML report: 128 MiB). For each it prints the peak resident memory of
the run (as /usr/bin/time measures it), the size of facts.json, the bound and the ratio of the
peak to it (at most 1), then the cases read and those left as the facts say, or, for a coverage
or SARIF report, the facts made of it and any report the facts say was not read.

Usage: bench/report_memory.py [--program PATH] [--only NAME,...]
Never run by the test command.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import build  # the bench's git and peak memory

HERE = os.path.dirname(os.path.abspath(__file__))

# name, the cases of each report the test command writes.
CASES = [
    ("300k", [300_000]),
    ("1m", [1_000_000]),
    ("5m", [5_000_000]),
    ("3x1m", [1_000_000] * 3),
    ("3x200k", [200_000] * 3),
    ("lcov1m", ["lcov"]),
    ("sarif200k", ["sarif"]),
    ("lcov240mb", ["lcov-big"]),
    ("sarif250mb", ["sarif-big"]),
    ("cobertura129mb", ["cobertura-big"]),
]

# The head's own writer of reports: cases one after another, never held.
WRITER = r'''import os, sys
for i, n in enumerate(sys.argv[1:]):
    if n == "lcov":
        os.makedirs("coverage", exist_ok=True)
        with open("coverage/lcov.info", "w") as f:
            for k in range(100):
                f.write("TN:\nSF:src/f%d.c\n" % k)
                for line in range(1, 10001):
                    f.write("DA:%d,%d\n" % (line, line % 3))
                f.write("end_of_record\n")
        continue
    if n == "lcov-big":
        # About 240 MB: 1,000 files of 24,000 lines, one of them the changed one.
        os.makedirs("coverage", exist_ok=True)
        with open("coverage/lcov.info", "w") as f:
            for k in range(1000):
                f.write("TN:\nSF:src/f%d.c\n" % k)
                f.write("".join("DA:%d,%d\n" % (line, line % 3) for line in range(1, 24001)))
                f.write("end_of_record\n")
        continue
    if n == "cobertura-big":
        # About 129 MB, under the 128 MiB an XML report may take: 1,000 classes of 2,800 lines, one
        # of them the changed file's.
        os.makedirs("coverage", exist_ok=True)
        with open("coverage/coverage.xml", "w") as f:
            f.write('<?xml version="1.0"?>\n<coverage><sources><source>.</source></sources><packages>'
                    '<package name="p"><classes>\n')
            for k in range(1000):
                f.write('<class name="c%d" filename="src/f%d.c"><lines>\n' % (k, k))
                f.write("".join('<line number="%d" hits="%d" branch="false"/>\n' % (line, line % 3)
                                for line in range(1, 2801)))
                f.write("</lines></class>\n")
            f.write("</classes></package></packages></coverage>\n")
        continue
    if n == "sarif-big":
        # About 250 MB of results, none on the changed file.
        with open("reports/big.sarif", "w") as f:
            f.write('{"version":"2.1.0","runs":[{"tool":{"driver":{"name":"t"}},"results":[')
            for k in range(1000000):
                f.write('%s{"ruleId":"r%d","level":"warning","message":{"text":"a finding of some length, as tools '
                        'write them"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"src/f%d.c"},'
                        '"region":{"startLine":%d}}}]}' % ("," if k else "", k % 50, 2 + k % 98, k % 1000 + 1))
            f.write("]}]}")
        continue
    if n == "sarif":
        with open("reports/big.sarif", "w") as f:
            f.write('{"version":"2.1.0","runs":[{"tool":{"driver":{"name":"t"}},"results":[')
            for k in range(200000):
                f.write('%s{"ruleId":"r","message":{"text":"m"},"locations":[{"physicalLocation":'
                        '{"artifactLocation":{"uri":"src/f%d.c"},"region":{"startLine":%d}}}]}'
                        % ("," if k else "", k % 100, k % 1000 + 1))
            f.write("]}]}")
        continue
    with open("reports/r%d.xml" % i, "w") as f:
        f.write('<testsuite tests="%s">' % n)
        for k in range(int(n)):
            f.write('<testcase name="%d"/>' % k)
        f.write("</testsuite>")
'''


def case_repo(folder, version, counts):
    build.init_repo(folder)
    os.makedirs(os.path.join(folder, ".review"))
    command = "python3 write_reports.py " + " ".join(str(n) for n in counts)
    with open(os.path.join(folder, ".review", "config.yml"), "w") as f:
        f.write(f'version: 1\nvintrel: "{version}"\nsarif: ["reports/*.sarif"]\ntests:\n  junit: ["reports/*.xml"]\n'
                f'  coverage: ["coverage/lcov.info", "coverage/coverage.xml"]\n  command: "{command}"\n')
    with open(os.path.join(folder, ".gitignore"), "w") as f:
        f.write("reports/\ncoverage/\n")
    os.makedirs(os.path.join(folder, "src"))
    with open(os.path.join(folder, "src", "f1.c"), "w") as f:
        f.write("int a;\n")
    with open(os.path.join(folder, "write_reports.py"), "w") as f:
        f.write(WRITER)
    os.makedirs(os.path.join(folder, "reports"))
    build.git(folder, "add", "-A")
    build.git(folder, "commit", "-qm", "base")
    with open(os.path.join(folder, "src", "f1.c"), "a") as f:
        f.write("int b;\n")
    build.git(folder, "add", "-A")
    build.git(folder, "commit", "-qm", "head")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(os.path.dirname(HERE), "build", "vintrel"))
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    version = subprocess.run([program, "--version"], capture_output=True, text=True, check=True).stdout.split()[1]
    only = [n for n in args.only.split(",") if n]
    print(f"{'case':15} {'peak MiB':>9} {'facts.json MB':>14} {'bound MiB':>10} {'ratio':>6}  read / left")
    worst = 0.0
    for name, counts in CASES:
        if only and name not in only:
            continue
        place = tempfile.mkdtemp(prefix="vintrel-report-memory-")
        try:
            repo = os.path.join(place, "repo")
            case_repo(repo, version, counts)
            run = os.path.join(place, "run")
            env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(place, "data"))
            peak = build.peak_kib([program, "facts", "--repo", repo, "--base", "HEAD~1", "--run-tests", "--only",
                                   "test-result,coverage,rule-violation", "--run-dir", run], env=env)
            facts_path = os.path.join(run, "facts.json")
            size = os.path.getsize(facts_path)
            with open(facts_path) as f:
                facts = json.load(f)["facts"]
            read = left = 0
            said = []
            made = {}
            for fact in facts:
                if fact["kind"] in ("coverage", "rule-violation"):
                    made[fact["kind"]] = made.get(fact["kind"], 0) + 1
                reason = str((fact.get("data") or {}).get("reason", ""))
                if fact["kind"] == "unavailable" and reason.startswith("cannot"):
                    said.append(reason[:120])
                data = fact.get("data") or {}
                if fact["kind"] == "test-result":
                    read = data.get("cut", {}).get("casesRead", data.get("total", 0))
                    left = data.get("cut", {}).get("casesLeft", 0)
                elif "not read" in str(data.get("reason", "")):
                    said.append(data["reason"].split(":")[0])
                    if read == 0:
                        left += int(data["reason"].split("its ")[1].split(" ")[0])
            bound = 64 * 1024 * 1024 + 4 * size
            ratio = peak * 1024 / bound
            worst = max(worst, ratio)
            shown = f"{read} / {left}" if not made else ", ".join(f"{n} {k}" for k, n in sorted(made.items()))
            print(f"{name:15} {peak / 1024:9.1f} {size / 1e6:14.1f} {bound / 1048576:10.1f} {ratio:6.2f}  "
                  f"{shown}" + (f" (left: {'; '.join(said)})" if said else ""))
        finally:
            shutil.rmtree(place, ignore_errors=True)
    print(f"worst ratio to the bound: {worst:.2f} (goal: at most 1)")
    return 0 if worst <= 1 else 1


if __name__ == "__main__":
    sys.exit(main())
