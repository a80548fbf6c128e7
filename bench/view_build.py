#!/usr/bin/env python3
"""Benchmark of `vintrel view build` on the synthetic change of 1,000 files.

Reuses the repository and facts of bench/skeleton.py (built once under bench/.cache/), runs
`vintrel view skeleton` once to lay out a run folder, adds agent sections (notes quoting code of
the change, behaviors, title, an annotated file, a thread) and a run.json naming the repository,
then times `vintrel view build` (whole process: read, merge, quotation check through git,
validation, repair, write, log line) against the floor, `git diff` of the same range with three
lines of context (what the skeleton starts from). Prints best and median of N runs and the ratio.

Usage: bench/view_build.py [--runs N] [--vintrel PATH]
Never run by the test command.
"""

import argparse
import importlib.util
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
spec = importlib.util.spec_from_file_location("skeleton_bench", os.path.join(ROOT, "bench", "skeleton.py"))
sk = importlib.util.module_from_spec(spec)
spec.loader.exec_module(sk)
RUN = os.path.join(sk.CACHE, "run-view-build")
bench_build = sk.build  # the benchmarks' shared module, as the skeleton benchmark loaded it


def timed(args, **kw):
    return bench_build.timed_ms(args, ok=(0, 1), **kw)  # 1: the view has errors, still built


def sections(view):
    files = [f for f in view["files"] if f.get("hunks")]
    notes, behaviors = [], []
    for i, f in enumerate(files[:40]):
        line = f["hunks"][0]["lines"][-1].get("n") or 1
        notes.append({"id": f"R-{i + 1}", "severity": "low", "status": "proposed",
                      "claim": f"La constante `changed{5 if i % 2 else 40}` change, et `ghostValue{i}()` aussi.",
                      "at": {"path": f["path"], "line": line}, "prov": {"k": "ai", "by": "bench"}})
    for i in range(30):
        behaviors.append({"id": f"b-{i}", "subject": "s-bench", "input": {"label": f"appel {i}"},
                          "base": {"out": "1"}, "head": {"out": "2"}, "verdict": "intended",
                          "prov": {"k": "ai", "by": "bench"}})
    return {
        "title": "Bench : 1 000 fichiers",
        "notes": notes,
        "subjects": [{"id": "s-bench", "label": "Module", "kind": "module"}],
        "behaviors": behaviors,
        "files": [{"path": files[0]["path"], "why": "Le cœur du changement."}],
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--vintrel", default=os.path.join(ROOT, "build", "vintrel"))
    a = ap.parse_args()
    os.makedirs(sk.CACHE, exist_ok=True)
    shape = os.path.join(sk.REPO, ".bench-shape")
    if not os.path.exists(shape) or open(shape).read() != sk.SHAPE:
        sk.make_repo()
    sk.make_facts()
    if os.path.exists(RUN):
        shutil.rmtree(RUN)
    os.makedirs(os.path.join(RUN, "sections"))
    shutil.copy(sk.FACTS, os.path.join(RUN, "facts.json"))
    env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(sk.CACHE, "data"))
    subprocess.run([a.vintrel, "view", "skeleton", "--repo", sk.REPO, "--base", "main", "--head", "change",
                    "--run-dir", RUN], check=True, capture_output=True, env=env)
    view = json.load(open(os.path.join(RUN, "skeleton.json")))
    for name, value in sections(view).items():
        with open(os.path.join(RUN, "sections", name + ".json"), "w") as out:
            json.dump(value, out, ensure_ascii=False)
    with open(os.path.join(RUN, "run.json"), "w") as out:
        json.dump({"repo": sk.REPO}, out)
    with open(os.path.join(RUN, "threads.jsonl"), "w") as out:
        out.write(json.dumps({"type": "question", "id": "Q-1", "text": "Pourquoi ?",
                              "context": {"path": view["files"][0]["path"], "line": 1}}) + "\n")

    floor = [timed(["git", "-c", "core.fsmonitor=false", "diff", "--no-textconv", "-M50%", "-U3", "main", "change"],
                   cwd=sk.REPO, env=sk.GIT_ENV) for _ in range(a.runs)]
    build = [timed([a.vintrel, "view", "build", "--run-dir", RUN], env=env) for _ in range(a.runs)]
    summary = subprocess.run([a.vintrel, "view", "build", "--run-dir", RUN], capture_output=True, text=True,
                             env=env).stdout.strip()
    size = os.path.getsize(os.path.join(RUN, "view.json")) // 1024
    print(f"{len(view['files'])} files, view.json {size} KiB")
    print(f"  {summary}")
    print(f"  git diff of the range (floor): {bench_build.best_median(floor)}")
    print(f"  vintrel view build:            {bench_build.best_median(build)}")
    print(f"  build / diff = {min(build) / min(floor):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
