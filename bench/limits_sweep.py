#!/usr/bin/env python3
"""Sweep of `vintrel facts` under limits on its address space (ulimit -v) over the history of real
repositories: every run ends as the command ends, whatever memory it was refused.

For each of the last --commits commits on the first-parent line of HEAD (newest first), the range
is the commit's first parent..the commit, and `vintrel facts` runs on it once under each limit of
--limits (MiB) and once without a limit. The invariants, on any input:

- the run ends with status 0 (and a facts.json) or 2, never by a signal or an abort;
- a run that ends with 2 says why on its last line, "vintrel facts: " and a cause, and leaves no
  facts.json; a refused allocation says "out of memory: the system refused more" and the limit;
- a run under a limit that ends with 0 writes the facts the run without a limit writes, but that
  a tool the limit reaches too (its own memory refused, as its unavailable fact says) leaves its
  collector's facts out of both (counted apart: "a tool refused memory").

Prints each broken invariant (with --show, every run that was refused memory too) and, per
repository and limit, the ranges that ended with 0, with a refusal of memory, with another failure
and against an invariant.

Usage: bench/limits_sweep.py [--commits N] [--limits 100,200,500] [--program PATH] [--show] REPO...
Each REPO is a clone with a working tree. Never run by the test command.
"""

import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git's fixed environment and the sweeps' lines

REFUSED = "out of memory: the system refused more"


def commits(repo, n):
    out = subprocess.run(["git", "rev-list", "--first-parent", "--no-merges", "-n", str(n), "HEAD"], cwd=repo,
                         check=True, stdout=subprocess.PIPE, env=build.GIT_ENV).stdout.decode()
    return [c for c in out.split() if subprocess.run(["git", "rev-parse", "-q", "--verify", c + "^1"], cwd=repo,
                                                     stdout=subprocess.DEVNULL, env=build.GIT_ENV).returncode == 0]


def facts_of(run_dir):
    """The facts of a run folder without what changes from one run to the next (times)."""
    with open(os.path.join(run_dir, "facts.json")) as f:
        doc = json.load(f)
    return json.dumps(doc.get("facts"), sort_keys=True)


# What a tool prints when the system refuses it memory (node's V8, git, the C library's words).
TOOL_REFUSED = re.compile(r"Fatal process OOM|[Oo]ut of memory|Cannot allocate memory|malloc failed|"
                          r"std::bad_alloc|JavaScript heap out of memory")


def tools_refused(limited):
    """The collectors whose tool the limit reached too, by one of their unavailable facts."""
    return {(f.get("data") or {}).get("collector") for f in json.loads(limited)
            if f.get("kind") == "unavailable" and TOOL_REFUSED.search((f.get("data") or {}).get("reason") or "")}


def without(facts, collectors):
    """The facts (JSON text) but those of `collectors`, without their ids (numbered per kind)."""
    def of(f):
        return (f.get("data") or {}).get("collector") if f.get("kind") == "unavailable" else f.get("kind")
    return sorted(json.dumps({k: v for k, v in f.items() if k != "id"}, sort_keys=True)
                  for f in json.loads(facts) if of(f) not in collectors)


def run_facts(program, repo, base, head, run_dir, env, limit_mib):
    shutil.rmtree(run_dir, ignore_errors=True)

    def limited():
        if limit_mib:
            b = limit_mib << 20
            resource.setrlimit(resource.RLIMIT_AS, (b, b))

    p = subprocess.run([program, "facts", "--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir],
                       cwd=repo, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=limited)
    return p.returncode, p.stderr.decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--commits", type=int, default=100)
    ap.add_argument("--limits", default="100,200,500")
    ap.add_argument("--program")
    ap.add_argument("--show", action="store_true")
    ap.add_argument("repos", nargs="+")
    a = ap.parse_args()
    program = os.path.abspath(a.program) if a.program else os.path.join(build.ROOT, "build", "vintrel")
    limits = [int(x) for x in a.limits.split(",") if x]
    broken_total = 0
    with tempfile.TemporaryDirectory(prefix="vintrel-limits-sweep-") as tmp:
        env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(tmp, "data"), NO_COLOR="1")
        run_dir = os.path.join(tmp, "run")
        for repo in a.repos:
            counts = {lim: {"ok": 0, "refused": 0, "failed": 0, "broken": 0, "tool": 0} for lim in limits}
            for c in commits(repo, a.commits):
                base = c + "^1"
                status, err = run_facts(program, repo, base, c, run_dir, env, 0)
                free = facts_of(run_dir) if status == 0 else None
                for lim in limits:
                    status, err = run_facts(program, repo, base, c, run_dir, env, lim)
                    last = err.rstrip("\n").split("\n")[-1] if err.strip() else ""
                    wrote = os.path.exists(os.path.join(run_dir, "facts.json"))
                    why = None
                    if status < 0 or status not in (0, 2):
                        why = f"ended with {status}: {last[:200]}"
                    elif status == 0 and not wrote:
                        why = "status 0 without facts.json"
                    elif status == 0 and free is not None and facts_of(run_dir) != free:
                        limited = facts_of(run_dir)
                        refused = tools_refused(limited)
                        if not refused or without(limited, refused) != without(free, refused):
                            why = "facts differ from the run without a limit"
                        else:
                            counts[lim]["tool"] += 1
                    elif status == 2 and (wrote or not last.startswith("vintrel facts: ")):
                        why = f"status 2 {'with a facts.json' if wrote else 'saying ' + repr(last[:200])}"
                    elif status == 2 and REFUSED in last and f"limited to {lim << 10} KiB" not in last:
                        why = f"a refusal that does not name the limit: {last[:200]}"
                    if why:
                        counts[lim]["broken"] += 1
                        print(f"{repo} {c[:10]} at {lim} MiB: {why}")
                    elif status == 0:
                        counts[lim]["ok"] += 1
                    elif REFUSED in last:
                        counts[lim]["refused"] += 1
                        if a.show:
                            print(f"{repo} {c[:10]} at {lim} MiB: {last[:200]}")
                    else:
                        counts[lim]["failed"] += 1
            name = repo.rstrip("/").split("/")[-1]
            for lim in limits:
                n = counts[lim]
                broken_total += n["broken"]
                print(f"{name} at {lim} MiB: {n['ok']} ended 0 ({n['tool']} where a tool refused memory), "
                      f"{n['refused']} refused memory, {n['failed']} other failures, {n['broken']} against an invariant")
    return 1 if broken_total else 0


if __name__ == "__main__":
    sys.exit(main())
