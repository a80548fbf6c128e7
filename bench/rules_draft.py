#!/usr/bin/env python3
"""Benchmark of the grouping of `vintrel rules draft`: the runs of one repository holding N
decisions (half "rule", half dropped as false, over two runs), each on a remark whose claim
shares some words with the others, and the time the command takes to group them into
candidates (asked for a candidate that does not exist, so that no draft is written). Every pair
of decisions is compared, so the time grows with the square of N: near 4 from one size to the
next (the sizes go by twos). Two shapes: decisions without keys, matched to their remark by id,
and decisions with keys in views whose notes carry none (each note's key is worked out). With
--against, the same runs through another build, and the ratio.

Usage: bench/rules_draft.py <vintrel> [--against <vintrel>] [--sizes 1000,2000,4000] [--runs N]
Prints one line per size; never run by the test command.
"""

import argparse
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the bench's helpers

WORDS = ["cache", "redis", "invalide", "ecriture", "session", "token", "retry", "timeout", "logger", "parser",
         "buffer", "socket", "handler", "router", "schema", "query", "index", "worker", "queue", "lock"]


def make_runs(app, n, keyed, runs=2):
    """The app data folder `app` with `runs` runs of the repository "app" sharing `n` decisions,
    each naming its remark's key when `keyed`."""
    rng = random.Random(1)
    last = None
    for r in range(runs):
        head = "%040x" % (r + 1)
        d = os.path.join(app, "runs", "app", "range-a..b", head)
        os.makedirs(d)
        notes, lines = [], []
        for i in range(n // runs):
            claim = " ".join(rng.sample(WORDS, 5)) + f" w{i} x{i} y{i} z{i}"
            notes.append({"id": f"R-{i + 1}", "kind": "risk", "claim": claim,
                          "at": {"path": f"src/f{i % 50}.py", "line": 3}})
            dec = {"at": "2026-01-01T00:00:%02d.%03dZ" % (i % 60, i % 1000), "head": head, "pr": None,
                   "finding": f"R-{i + 1}", "decision": "drop" if i % 2 else "rule"}
            if keyed:
                dec["key"] = "K-%012x" % (i + 1)
            if i % 2:
                dec["reason"] = "false"
            lines.append(json.dumps(dec))
        with open(os.path.join(d, "run.json"), "w") as f:
            json.dump({"repoKey": "app", "head": head}, f)
        with open(os.path.join(d, "view.json"), "w") as f:
            json.dump({"run": {"head": head}, "notes": notes, "files": []}, f)
        with open(os.path.join(d, "decisions.jsonl"), "w") as f:
            f.write("\n".join(lines) + "\n")
        last = d
    return last


def timed(vintrel, run_dir, repeats):
    return build.best_answered(repeats, [vintrel, "rules", "draft", "--run-dir", run_dir, "--candidate", "C-none"],
                               lambda p: "no rule candidate C-none" in p.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vintrel")
    ap.add_argument("--against")
    ap.add_argument("--sizes", default="1000,2000,4000")
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    for keyed in (False, True):
        before = None
        for n in [int(s) for s in a.sizes.split(",")]:
            with tempfile.TemporaryDirectory(prefix="vintrel-bench-draft-") as app:
                run_dir = make_runs(app, n, keyed)
                t = timed(a.vintrel, run_dir, a.runs)
                shape = "keyed" if keyed else "by id"
                o = timed(a.against, run_dir, a.runs) if a.against else None
                print(build.growth_line(f"{shape} {n:>7} decisions", t, before, o), flush=True)
                before = t


if __name__ == "__main__":
    main()
