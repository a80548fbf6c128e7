#!/usr/bin/env python3
"""Benchmark of the api-contract collector on a large GraphQL schema diff, against
graphql-inspector alone in the same run.

Builds, in a temporary folder removed at the end, a repository whose base holds one schema of
about 18,000 lines (1,000 types of 8 described fields) and whose head rewrites the descriptions of
4,922 of those fields. It then times, by turns, graphql-inspector comparing the two texts with the
completion hook the collector gives it (the floor), and `vintrel facts --only api-contract` on the
same range, and prints the median of each and their ratio (goal: at most 1.5).

The tool is tools/node_modules/.bin/graphql-inspector (scripts/setup installs it); the program
is build/vintrel unless --program names another.

Usage: bench/graphql_contract.py [--runs N] [--program PROGRAM]
Never run by the test command.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment and timed runs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "tools", "node_modules", ".bin", "graphql-inspector")
HOOK = os.path.join(ROOT, "profiles", "graphql", "on-complete.cjs")
TYPES = 1000
FIELDS = 8
CHANGED = 4922


def schema(changed):
    """The schema text; the field descriptions of the first `changed` fields of a fixed scramble
    of them are rewritten."""
    total = TYPES * FIELDS
    rewritten = {(k * 7919) % total for k in range(changed)}
    lines = ['"""The root of every query."""', "type Query {"]
    lines += [f"  type{t}(id: ID!): Type{t}" for t in range(TYPES)]
    lines += ["}", ""]
    for t in range(TYPES):
        lines.append(f'"""Type number {t}, with its fields."""')
        lines.append(f"type Type{t} {{")
        for f in range(FIELDS):
            word = "Rewritten" if t * FIELDS + f in rewritten else "Field"
            lines.append(f'  "{word} {f} of type {t}: what it holds."')
            lines.append(f"  field{f}: {'Int' if f % 2 else 'String'}")
        lines += ["}", ""]
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "vintrel"))
    args = ap.parse_args()
    if not os.access(TOOL, os.X_OK):
        raise SystemExit(f"{TOOL} is not installed (scripts/setup installs it)")
    if not os.access(args.program, os.X_OK):
        raise SystemExit(f"{args.program} is not built (cmake --build build)")

    work = tempfile.mkdtemp(prefix="vintrel-bench-gql-")
    try:
        repo = os.path.join(work, "repo")
        build.init_repo(repo)
        base_text, head_text = schema(0), schema(CHANGED)
        os.makedirs(os.path.join(repo, "api"))
        with open(os.path.join(repo, "api", "schema.graphql"), "w") as f:
            f.write(base_text)
        build.git(repo, "add", "-A")
        build.git(repo, "commit", "-q", "-m", "base")
        with open(os.path.join(repo, "api", "schema.graphql"), "w") as f:
            f.write(head_text)
        build.git(repo, "commit", "-q", "-am", "rewrite descriptions")

        pair = os.path.join(work, "pair")
        os.makedirs(pair)
        for name, text in (("old.graphql", base_text), ("new.graphql", head_text)):
            with open(os.path.join(pair, name), "w") as f:
                f.write(text)
        tool_cmd = [TOOL, "diff", "old.graphql", "new.graphql", "--onComplete", HOOK]

        env = dict(os.environ, VINTREL_TOOL_GRAPHQL_INSPECTOR=TOOL, VINTREL_NO_NPX="1",
                   VINTREL_DATA_DIR=os.path.join(work, "data"), HOME=os.path.join(work, "data"))
        run_dir = os.path.join(work, "run")
        facts_cmd = [args.program, "facts", "--repo", repo, "--base", "HEAD~1", "--run-dir", run_dir,
                     "--only", "api-contract"]

        tool_ms, facts_ms = [], []
        for _ in range(args.runs):
            tool_ms.append(build.timed_ms(tool_cmd, cwd=pair))
            shutil.rmtree(run_dir, ignore_errors=True)
            facts_ms.append(build.timed_ms(facts_cmd, env=env))
        lines = head_text.count("\n")
        print(f"schema: {lines} lines, {CHANGED} description changes")
        print(f"graphql-inspector alone: {build.spread(tool_ms, digits=0)} ms")
        print(f"vintrel facts --only api-contract: {build.spread(facts_ms, digits=0)} ms")
        ratio = statistics.median(facts_ms) / statistics.median(tool_ms)
        print(f"ratio to the tool: {ratio:.2f} (goal: at most 1.5)")
        with open(os.path.join(run_dir, "facts.json")) as f:
            facts = json.load(f)["facts"]
        print(f"facts: {sum(1 for x in facts if x['kind'] == 'api-contract')} api-contract, "
              f"{sum(1 for x in facts if x['kind'] == 'unavailable')} unavailable")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
