#!/usr/bin/env python3
"""Sweeps the test parsers over the history of real repositories with vintrel_bench_test_sweep
(built with -DVINTREL_BENCH=ON) and prints its counts and anomalies per repository.

    bench/test_sweep.py <build-dir> <repo>[:<commits>[:<files-glob>:<marker>:<assertion>]] ...

A repository whose tests no built-in parser reads (C, say) names a syntax: the glob of its test
files, the pattern of a test's first line and that of an assertion, e.g.
    material/cJSON:1200:tests/*.c:'^static\\s+void\\s+\\w+\\s*\\(\\s*void\\s*\\)':'\\bTEST_ASSERT\\w*\\s*\\('
"""
import subprocess
import sys


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    driver = f"{argv[1]}/vintrel_bench_test_sweep"
    failed = 0
    for spec in argv[2:]:
        parts = spec.split(":", 4)
        repo, commits = parts[0], parts[1] if len(parts) > 1 else "500"
        args = [driver, repo, commits] + parts[2:5]
        print(f"== {repo} ({commits} commits)", flush=True)
        run = subprocess.run(args, capture_output=True, text=True, check=False)
        sys.stdout.write(run.stdout)
        if run.returncode != 0:
            failed += 1
            sys.stderr.write(run.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
