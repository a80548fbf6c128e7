#!/usr/bin/env python3
"""Sweep of vintrel's test, coverage and mutation readers against the real runners' own printed
summaries. Each PROJECT (a folder, its working tree as it is: green, or made red by hand) is
copied whole into a throwaway repository whose base holds only the configuration and whose head
adds every file of the project; the runner runs there, at head, and its report goes through
`vintrel facts` as an untracked report of head. What the facts count must be what the runner
printed:

- JUnit runners (pytest, gotestsum, jest, vitest, mocha, node, cargo, surefire, phpunit): total, passed,
  failed and skipped of the test-result facts, summed, against the runner's closing lines (for
  Maven Surefire, the "Tests run" line closing each module's results, read offline from
  Debian's Maven repository). Where a runner's
  line and its report count apart, the line is read as the report counts: pytest's error beside
  a test's own outcome (its teardown's, told by -rA's node ids) is no test of its own; the lines
  gotestsum counts as errors outside any test (a package that does not build) are one failure;
  a vitest or jest suite that failed outside its tests ("Failed Suites", "Test suite failed to
  run", which jest-junit is made to report) is one failed case; gotestsum's sums over reruns are
  printed for a look only.
- coverage tools (coverage-py, gcovr, lcov, llvm-cov, c8, nyc, jest-coverage, vitest-coverage): the
  coverable and covered changed lines of the changed-lines fact (every line of the report is a
  changed line here) against the tool's own text totals, and each file of the tree the report
  lists (with lines or none) must be read as in the report; a report that lists other figures than
  its tool prints is said apart, when the facts are what it lists. coverage.py measuring two
  sources that both hold a file of one name (two __init__.py) keeps one of them in its report,
  under a name either may have: the facts give its lines to neither, and such a run differs by
  those lines. llvm-cov (clang's source-based coverage: the --build command builds with
  -fprofile-instr-generate -fcoverage-mapping and runs the binaries, LLVM_PROFILE_FILE set to
  prof/ of the copy; llvm-profdata-14 merges, llvm-cov-14 export -format=lcov writes the report
  of the objects --args names, globs of the copy) is read against the Lines of its own
  "llvm-cov report" TOTAL; that report sums the lines of each function in its own file: a
  lambda's lines count in it and in the function around it, the lines of a macro's body where
  it is expanded in none, when its export lists each line once, as its line view ("llvm-cov
  show", printed beside it) does: such a run is what the report lists, and differs when the
  facts are not what the line view shows.
- stryker: the mutation summary's killed, timeout, survived and noCoverage against the
  "All files" row of Stryker's clear-text table (the project holds its stryker.conf.json).
- ctest (JUnit through --output-junit, the project built by --build into b/): its closing
  "N% tests passed, F tests failed out of T" and the tests it lists as not run; a disabled test,
  outside ctest's T, is a skipped test of its report and is counted so.
- linters and analysers writing SARIF (eslint with @microsoft/eslint-formatter-sarif,
  clang-analyzer, axe through axe-sarif-converter, markdownlint with its SARIF formatter): the
  rule-violation facts by level against the findings the tool printed in its own text output
  (ESLint's "N problems (E errors, W warnings)", clang's "N warnings generated." of each unit,
  the violation nodes of axe's results, markdownlint-cli2's "Summary: N error(s)"). A result a
  disable comment silences, which the facts tell on a line the change adds, is counted apart; a
  file ESLint could not parse (one error of its summary) is the facts' "could not check"; a result
  placed past its file's last line (markdownlint's MD012 after a final newline) touches no
  changed line, and is said apart.

Each OVERLAY folder given with --overlay is copied over the project for a second, red, run. The
folders under bench/runner_overlays/ hold generic red tests for each runner, in files of their
own: failing parametrized cases, a test that fails on its first try only (with the runner's
retries), skips, to-dos, expected failures, hooks that throw, errors, and in the *-import,
*-build and *-panic folders a test file that does not load or compile or a test that panics.
surefire (JUnit 5) and surefire-junit4 hold a class whose
@BeforeAll/@BeforeClass throws, one whose @AfterAll/@AfterClass throws, one whose teardown throws
after each test, classes disabled or assumed away whole, parametrized and repeated tests; with
--args="-Dsurefire.rerunFailingTestsCount=2" (JUnit 4 only in Surefire 2.22) their tests that fail
once give flakyFailure and flakyError, those that fail each time rerunFailure and rerunError.
phpunit holds PHPUnit's outcomes (a failure, an error, a risky test, a warning, incomplete and
skipped tests, a data set that fails, a test that depends on a failed one, a class whose
setUpBeforeClass throws); --args="--disallow-test-output tests" makes a test that prints risky too.
gcov-cpp (C++: a header's inline functions, template and macro in several translation units,
built twice by its build.sh, once with WIDE, into two programs that it runs) and gcov-excluded (C:
a file whose every line lies between LCOV_EXCL_START and LCOV_EXCL_STOP) are projects of their own
for the coverage tools of gcc and clang.
node-subtests holds tests with subtests, which node counts as tests of their own while its report
writes them as suites, as it writes describe blocks: the failure of such a test's own assertion
is in its closing summary alone, and that run differs.

Usage: bench/runner_sweep.py --runner NAME [--program PATH] [--tools NODE_PROJECT]
                             [--overlay DIR]... [--into SUBDIR] [--build CMD] [--args ...] PROJECT...
  --tools      a folder whose node_modules holds the JavaScript runners (jest, jest-junit,
               vitest, @vitest/coverage-v8, mocha, mocha-junit-reporter, c8, nyc,
               @stryker-mutator/core with its jest and mocha runners) and linters; a project's own
               node_modules, when it has one, is used for its packages
  --into       the folder of the project the overlays are copied into (where its runner looks)
  --build      a shell command run in the copy before the runner (gcovr, lcov: building the
               instrumented binaries and running them; coverage-py: writing a .coveragerc)
  --args       the runner's arguments, replacing its defaults (one shell word list; --args="-n 3")
e.g.
  bench/runner_sweep.py --runner pytest --overlay bench/runner_overlays/pytest --into toolz/tests toolz
  bench/runner_sweep.py --runner gotestsum --overlay bench/runner_overlays/gotestsum \\
      --overlay bench/runner_overlays/gotestsum-build --overlay bench/runner_overlays/gotestsum-panic uuid
  bench/runner_sweep.py --runner surefire --args="-Dsurefire.rerunFailingTestsCount=2" \\
      --overlay bench/runner_overlays/surefire-junit4 PROJECT
      (offline, a Maven project's pom names the versions Debian's repository holds:
      maven-compiler-plugin 3.10.1, maven-resources-plugin 3.3.0, maven-surefire-plugin 2.22.3,
      junit 4.13.2 or junit-jupiter-engine and junit-jupiter-params 5.9.2)
  bench/runner_sweep.py --runner phpunit --args="--disallow-test-output tests" --overlay bench/runner_overlays/phpunit PROJECT
  bench/runner_sweep.py --runner gcovr --args="-e b/" --build "cmake -S . -B b -DENABLE_CJSON_TEST=On \\
      -DCMAKE_C_FLAGS=--coverage && make -C b && (cd b && ctest)" cJSON
  bench/runner_sweep.py --runner lcov --args="--no-external --rc lcov_branch_coverage=1" \\
      --build "cmake -S test -B b -DCMAKE_CXX_FLAGS=--coverage && make -C b && b/tests" argparse
  bench/runner_sweep.py --runner llvm-cov --args="b/tests/*" --build "CC=clang-14 cmake -S . -B b \\
      -DENABLE_CJSON_TEST=On -DENABLE_CJSON_UTILS=On -DENABLE_CUSTOM_COMPILER_FLAGS=Off \\
      -DBUILD_SHARED_LIBS=Off -DCMAKE_C_FLAGS='-fprofile-instr-generate -fcoverage-mapping' && make -C b && (cd b && ctest)" cJSON
  bench/runner_sweep.py --runner lcov --args="--rc lcov_branch_coverage=1" --build "FLAGS=--coverage ./build.sh" \\
      bench/runner_overlays/gcov-cpp
  bench/runner_sweep.py --runner gcovr --args="-e b/ --gcov-executable 'llvm-cov-14 gcov'" \\
      --build "CXX=clang++-14 FLAGS=--coverage ./build.sh" bench/runner_overlays/gcov-cpp
  bench/runner_sweep.py --runner llvm-cov --args="b/*/prog" --build "CXX=clang++-14 \\
      FLAGS='-fprofile-instr-generate -fcoverage-mapping' ./build.sh" bench/runner_overlays/gcov-cpp
  bench/runner_sweep.py --runner gcovr --build "gcc --coverage trace.c main.c -o prog && ./prog" \\
      bench/runner_overlays/gcov-excluded
  bench/runner_sweep.py --runner ctest --build "cmake -S . -B b && cmake --build b" bench/runner_overlays/ctest-red
  bench/runner_sweep.py --runner eslint --tools NODE_PROJECT --env ESLINT_USE_FLAT_CONFIG=false \\
      --overlay bench/runner_overlays/eslint --overlay bench/runner_overlays/eslint-parse is-number express
      (NODE_PROJECT holds eslint 8.57 and @microsoft/eslint-formatter-sarif 3; for axe, axe-core,
      jsdom and axe-sarif-converter; for markdownlint, markdownlint-cli2 and
      markdownlint-cli2-formatter-sarif)
  bench/runner_sweep.py --runner clang-analyzer --overlay bench/runner_overlays/clang-analyzer cJSON
Never run by the test command; every figure is printed, and the exit status is 1 when one
differs.
"""
import argparse
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from urllib.parse import unquote

import build  # the sweeps' repositories

ap = argparse.ArgumentParser()
ap.add_argument("--program", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                  "build", "vintrel"))
ap.add_argument("--runner", required=True,
                choices=("pytest", "gotestsum", "jest", "vitest", "mocha", "node", "cargo", "surefire", "phpunit", "ctest",
                         "coverage-py", "gcovr", "lcov", "llvm-cov", "c8", "nyc", "jest-coverage", "vitest-coverage", "stryker",
                         "eslint", "clang-analyzer", "axe", "markdownlint"))
ap.add_argument("--tools", help="a folder whose node_modules holds the JavaScript runners")
ap.add_argument("--overlay", action="append", default=[])
ap.add_argument("--into", default=".", help="the project's folder the overlays are copied into")
ap.add_argument("--build")
ap.add_argument("--args")
ap.add_argument("--shards", type=int, default=1, help="jest, vitest: run in that many shards, a report each")
ap.add_argument("--env", action="append", default=[], help="K=V set for the runner (jest-junit's JEST_JUNIT_*)")
ap.add_argument("--reporter-options", action="append", default=[], help="mocha: K=V for mocha-junit-reporter")
ap.add_argument("--maven-repo", default="/usr/share/maven-repo", help="surefire: the Maven repository read offline")
ap.add_argument("--keep", action="store_true", help="keep the throwaway repositories (printed)")
ap.add_argument("projects", nargs="+")
args = ap.parse_args()
V = os.path.abspath(args.program)
ver = subprocess.run([V, "--version"], capture_output=True, text=True).stdout.split()[1]
PY = "/usr/bin/python3"


def bin_of(name):
    if args.tools:
        p = os.path.join(os.path.abspath(args.tools), "node_modules", ".bin", name)
        if os.path.exists(p):
            return p
    return shutil.which(name) or name


def module_of(name):
    """The folder of a package of the runners, for a runner that loads it by path."""
    return os.path.join(os.path.abspath(args.tools), "node_modules", name) if args.tools else name


# The runners: the command (its report at out/), what the collector is, and how the summary
# is read from what the runner printed.
def run_cmd(cmd, cwd, env=None, timeout=1200):
    given = dict(e.split("=", 1) for e in args.env)
    p = subprocess.run(cmd, cwd=cwd, shell=isinstance(cmd, str), capture_output=True, text=True,
                       env=dict(os.environ, **(env or {}), **given), timeout=timeout)
    return p.returncode, p.stdout + "\n" + p.stderr


def counts(**kw):
    c = {"total": 0, "passed": 0, "failed": 0, "skipped": 0}
    c.update(kw)
    return c


def pytest_summary(text):
    lines = [l for l in text.splitlines()
             if re.search(r"\b(passed|failed|errors?|skipped|xfailed|xpassed|no tests ran)\b", l)]
    line = lines[-1] if lines else ""
    s = {k: 0 for k in ("passed", "failed", "skipped", "xfailed", "xpassed", "error", "rerun")}
    for n, k in re.findall(r"(\d+) (passed|failed|skipped|xfailed|xpassed|errors?|rerun)", line):
        s["error" if k.startswith("error") else k] += int(n)
    c = counts(total=s["passed"] + s["xpassed"] + s["failed"] + s["error"] + s["skipped"] + s["xfailed"],
               passed=s["passed"] + s["xpassed"], failed=s["failed"] + s["error"], skipped=s["skipped"] + s["xfailed"])
    # An error beside a test's own outcome (its teardown's) is no test of its own: the short
    # summary of -rA names both under one node id, and the test is one failed test.
    seen = {}
    for outcome, node in re.findall(r"^(PASSED|FAILED|ERROR|XFAIL|XPASS) (\S+)", text, re.M):
        seen.setdefault(node, []).append(outcome)
    for node, outcomes in seen.items():
        if "ERROR" not in outcomes:
            continue
        for other in outcomes:
            if other == "ERROR":
                continue
            c["total"] -= 1
            c["passed" if other in ("PASSED", "XPASS") else "failed" if other == "FAILED" else "skipped"] -= 1
    return c, line.strip("= ")


def gotestsum_summary(text):
    m = re.findall(r"DONE (?:(\d+) runs, )?(\d+) tests?(?:, (\d+) skipped)?(?:, (\d+) failures?)?(?:, (\d+) errors?)?",
                   text)
    if not m:
        return None, ""
    runs, tests, skipped, failures, errors = (int(x or 0) for x in m[-1])
    line = [l for l in text.splitlines() if "DONE" in l][-1]
    # gotestsum's errors are the lines of output outside any test (a package that does not
    # build, each line of its compiler's message): the report counts them on its root alone, and
    # they stand as one failure outside the cases.
    outside = 1 if errors else 0
    if runs > 1:
        # Reruns: gotestsum adds up every run's tests and failures, and no line of it counts the
        # tests once each; the facts are printed for a look.
        return {"look": True}, line.strip()
    return counts(total=tests + outside, passed=tests - skipped - failures, failed=failures + outside,
                  skipped=skipped), line.strip()


def jest_summary(text):
    line = [l for l in text.splitlines() if l.startswith("Tests:")]
    if not line:
        return None, ""
    line = line[-1]
    g = lambda k: sum(int(n) for n in re.findall(rf"(\d+) {k}\b", line))
    # A suite that failed outside its tests (a hook, a file that does not load) is a failed case
    # of the report (the sweep has jest-junit report the suites that did not run); jest prints
    # it as "Test suite failed to run".
    # (once for each file, which jest's summary of failing tests prints again).
    failed_files, current = set(), None
    for l in text.splitlines():
        m = re.match(r"\s*FAIL\s+(\S+)", l)
        if m:
            current = m.group(1)
        elif "● Test suite failed to run" in l:
            failed_files.add(current)
    suites = len(failed_files)
    return counts(total=g("total") + suites, passed=g("passed"), failed=g("failed") + suites,
                  skipped=g("skipped") + g("todo")), line + (f" + {suites} suites failed to run" if suites else "")


def vitest_summary(text):
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    line = [l for l in text.splitlines() if re.match(r"\s*Tests\s", l)]
    if not line:
        return None, ""
    line = line[-1]
    g = lambda k: sum(int(n) for n in re.findall(rf"(\d+) {k}\b", line))
    total = re.search(r"\((\d+)\)", line)
    # A suite that failed outside its tests (a hook, a file that does not import) is listed in
    # the report as a failed case of the suite's name; vitest counts it under "Failed Suites".
    suites = sum(int(n) for n in re.findall(r"Failed Suites (\d+)", text))
    return counts(total=(int(total.group(1)) if total else 0) + suites, passed=g("passed"), failed=g("failed") + suites,
                  skipped=g("skipped") + g("todo")), line.strip() + (f" + {suites} failed suites" if suites else "")


def mocha_summary(text):
    g = lambda k: sum(int(n) for n in re.findall(rf"^\s+(\d+) {k}\b", text, re.M))
    c = counts(passed=g("passing"), failed=g("failing"), skipped=g("pending"))
    c["total"] = c["passed"] + c["failed"] + c["skipped"]
    return c, f"{c['passed']} passing, {c['failed']} failing, {c['skipped']} pending"


def node_summary(text):
    g = lambda k: sum(int(n) for n in re.findall(rf"^\S*\s*{k} (\d+)$", text, re.M))
    c = counts(total=g("tests"), passed=g("pass"), failed=g("fail") + g("cancelled"), skipped=g("skipped") + g("todo"))
    return c, f"tests {c['total']}, pass {c['passed']}, fail {c['failed']}, skipped/todo {c['skipped']}"


def cargo_summary(text):
    c = counts()
    for p, f, i in re.findall(r"test result: \w+\. (\d+) passed; (\d+) failed; (\d+) ignored", text):
        c["passed"] += int(p)
        c["failed"] += int(f)
        c["skipped"] += int(i)
    c["total"] = c["passed"] + c["failed"] + c["skipped"]
    return c, f"{c['passed']} passed; {c['failed']} failed; {c['skipped']} ignored"


def surefire_summary(text):
    # Each module's "Results:" closes with its totals, a line without " - in " (a class's own
    # line has one); a flaky test is counted run and not failed.
    c = counts()
    lines = []
    for m in re.finditer(r"^\[\w+\] Tests run: (\d+), Failures: (\d+), Errors: (\d+), Skipped: (\d+)(?:, Flakes: (\d+))?\s*$",
                         text, re.M):
        run, failures, errors, skipped = (int(x) for x in m.groups()[:4])
        c["total"] += run
        c["failed"] += failures + errors
        c["skipped"] += skipped
        c["passed"] += run - failures - errors - skipped
        lines.append(m.group(0).split("] ", 1)[1].strip())
    if not lines:
        return None, ""
    return c, " / ".join(lines)


def phpunit_summary(text):
    # "OK (5 tests, 7 assertions)", or "Tests: 13, Assertions: 6, Errors: 2, Failures: 3, ...": a
    # risky test or one that warned is among those that passed, an incomplete one skipped.
    ok = re.findall(r"^OK \((\d+) tests?, \d+ assertions?\)", text, re.M)
    if ok:
        n = int(ok[-1])
        return counts(total=n, passed=n), f"OK ({n} tests)"
    line = [l for l in text.splitlines() if l.startswith("Tests: ")]
    if not line:
        return None, ""
    g = lambda k: sum(int(n) for n in re.findall(rf"{k}: (\d+)", line[-1]))
    c = counts(total=g("Tests"), failed=g("Errors") + g("Failures"), skipped=g("Skipped") + g("Incomplete"))
    c["passed"] = c["total"] - c["failed"] - c["skipped"]
    return c, line[-1].strip()


def ctest_summary(text):
    # "45% tests passed, 6 tests failed out of 11": ctest counts a skipped test among those that
    # passed, and names each under "The following tests did not run:", a disabled test there too
    # though outside its "out of N". Its report writes a disabled test as one, skipped, as the
    # facts count it: the line is read so.
    m = re.findall(r"^\d+% tests passed, (\d+) tests? failed out of (\d+)", text, re.M)
    if not m:
        return None, ""
    failed, total = (int(x) for x in m[-1])
    skipped = disabled = 0
    if "The following tests did not run:" in text:
        block = text.split("The following tests did not run:", 1)[1]
        for l in block.splitlines()[1:]:
            if not re.match(r"\s+\d+ - ", l):
                break
            if l.rstrip().endswith("(Disabled)"):
                disabled += 1
            else:
                skipped += 1
    line = [l for l in text.splitlines() if "tests passed" in l][-1]
    return counts(total=total + disabled, passed=total - failed - skipped, failed=failed, skipped=skipped + disabled), \
        line.strip() + (f" + {disabled} disabled" if disabled else "")


def junit_runner(name):
    """The command writing out/*.xml, the summary it prints, and the environment."""
    if name == "pytest":
        # The flaky plugin, where it is installed, takes rerunfailures' flaky mark for its own.
        return [PY, "-m", "pytest", "-p", "no:cacheprovider", "-p", "no:flaky", "-rA", "--junitxml", "out/pytest.xml"] + (
            shlex.split(args.args) if args.args else []), pytest_summary, {}
    if name == "gotestsum":
        return ["gotestsum", "--junitfile", "out/go.xml", "--format", "standard-quiet"] + (
            shlex.split(args.args) if args.args else ["./..."]), gotestsum_summary, {}
    if name == "jest":
        return [bin_of("jest"), "--ci", "--reporters=default", "--reporters=" + module_of("jest-junit")] + (
            shlex.split(args.args) if args.args else []), jest_summary, {"JEST_JUNIT_OUTPUT_DIR": "out",
                                                                       "JEST_JUNIT_OUTPUT_NAME": "jest.xml",
                                                                       "JEST_JUNIT_REPORT_TEST_SUITE_ERRORS": "true"}
    if name == "vitest":
        return [bin_of("vitest"), "run", "--reporter=default", "--reporter=junit", "--outputFile.junit=out/vitest.xml"] + (
            shlex.split(args.args) if args.args else []), vitest_summary, {"NO_COLOR": "1"}
    if name == "mocha":
        return None, mocha_summary, {}
    if name == "cargo":
        return None, cargo_summary, {}
    if name == "surefire":
        return None, surefire_summary, {}
    if name == "phpunit":
        return ["phpunit", "--log-junit", "out/phpunit.xml"] + (shlex.split(args.args) if args.args else []), \
            phpunit_summary, {}
    if name == "ctest":
        # The project is built first (--build), into b/ unless --args names another test folder.
        return ["ctest", "--output-junit", "OUT/ctest.xml"] + (shlex.split(args.args) if args.args else ["--test-dir", "b"]), \
            ctest_summary, {}
    if name == "node":
        return ["node", "--test", "--test-reporter=spec", "--test-reporter-destination=stdout",
                "--test-reporter=junit", "--test-reporter-destination=out/node.xml"] + (
            shlex.split(args.args) if args.args else []), node_summary, {"NO_COLOR": "1"}
    return None


def run_junit(t):
    cmd, summary, env = junit_runner(args.runner)
    if args.runner == "mocha":
        extra = shlex.split(args.args) if args.args else []
        _, text = run_cmd([bin_of("mocha"), "--reporter", "spec"] + extra, t)
        rc, _ = run_cmd([bin_of("mocha"), "--reporter", module_of("mocha-junit-reporter"),
                         "--reporter-options", ",".join(["mochaFile=out/mocha.xml"] + args.reporter_options)] + extra, t)
    elif args.runner == "cargo":
        # libtest writes its JUnit report on stdout, one document a test binary, and no summary.
        extra = shlex.split(args.args) if args.args else []
        _, text = run_cmd(["cargo", "test", "--offline", "--no-fail-fast"] + extra, t)
        p = subprocess.run(["cargo", "test", "--offline", "--no-fail-fast", "-q"] + extra +
                           ["--", "-Z", "unstable-options", "--format", "junit"], cwd=t, capture_output=True,
                           env=dict(os.environ, RUSTC_BOOTSTRAP="1"), timeout=1200)
        if p.stdout.strip():
            with open(f"{t}/out/cargo.xml", "wb") as f:
                f.write(p.stdout)
    elif args.runner == "surefire":
        # Offline, from Debian's Maven repository (libsurefire-java, junit4, junit5); every
        # module's reports go to out/, named by their module.
        extra = shlex.split(args.args) if args.args else []
        _, text = run_cmd(["mvn", "-o", "-B", "-Dmaven.repo.local=" + args.maven_repo, "test",
                           "-Dmaven.test.failure.ignore=true"] + extra, t)
        for p in glob.glob(f"{t}/**/surefire-reports/TEST-*.xml", recursive=True):
            module = os.path.relpath(p, t).split("target/")[0].strip("/").replace("/", "-")
            shutil.copy(p, f"{t}/out/{module + '-' if module else ''}{os.path.basename(p)}")
    elif args.shards > 1:
        # One report a shard, the suite in several files: the shards' summaries add up.
        want, lines = counts(), []
        for i in range(1, args.shards + 1):
            sharded = [re.sub(r"(\.xml)$", f"-{i}\\1", w) if w.startswith(("out/", "--outputFile")) else w for w in cmd]
            shard_env = dict(env)
            if "JEST_JUNIT_OUTPUT_NAME" in shard_env:
                shard_env["JEST_JUNIT_OUTPUT_NAME"] = f"jest-{i}.xml"
            rc, text = run_cmd(sharded + [f"--shard={i}/{args.shards}"], t, shard_env)
            part, line = summary(text)
            if part is None:
                return None, "", text
            for k in want:
                want[k] += part[k]
            lines.append(line)
        return want, " / ".join(lines), text
    else:
        if args.build:
            rc, text = run_cmd(args.build, t)
            if rc != 0:
                print(text[-2000:])
        # ctest writes its report relative to the test folder: it is given an absolute path.
        rc, text = run_cmd([w.replace("OUT/", f"{t}/out/") for w in cmd], t, env)
    want, line = summary(text)
    return want, line, text


def got_junit(facts):
    res = [f["data"] for f in facts if f["kind"] == "test-result"]
    if not res:
        return {"unavailable": [f["data"].get("reason") for f in facts if f["kind"] == "unavailable"]}
    c = counts()
    for x in res:
        for k in c:
            c[k] += x[k]
    flaky = sum(x.get("flaky", 0) for x in res)
    if flaky:
        c["flaky"] = flaky
    return c


# Coverage

# llvm-cov's line view of each copy: what the facts of its export must count.
SHOWN = {}


def run_coverage(t):
    """The coverage report(s) written to out/ and the tool's own totals (coverable, covered)."""
    r = args.runner
    if args.build:
        rc, text = run_cmd(args.build, t, {"LLVM_PROFILE_FILE": f"{t}/prof/%p-%m.profraw"} if r == "llvm-cov" else None)
        if rc != 0:
            print(text[-2000:])
    if r == "coverage-py":
        run_cmd([PY, "-m", "coverage", "run", "-m", "pytest", "-q", "-p", "no:cacheprovider"] + (
            shlex.split(args.args) if args.args else []), t)
        run_cmd([PY, "-m", "coverage", "xml", "-o", "out/coverage.xml"], t)
        _, text = run_cmd([PY, "-m", "coverage", "report"], t)
        m = re.search(r"^TOTAL\s+(\d+)\s+(\d+)", text, re.M)
        return (int(m.group(1)), int(m.group(1)) - int(m.group(2))) if m else None, m.group(0) if m else text[-500:]
    if r == "gcovr":
        run_cmd(["gcovr", "-r", ".", "--cobertura", "out/gcovr.xml"] + (shlex.split(args.args) if args.args else []), t)
        _, text = run_cmd(["gcovr", "-r", "."] + (shlex.split(args.args) if args.args else []), t)
        m = re.search(r"^TOTAL\s+(\d+)\s+(\d+)", text, re.M)
        return (int(m.group(1)), int(m.group(2))) if m else None, m.group(0) if m else text[-500:]
    if r == "lcov":
        run_cmd(["lcov", "-q", "-c", "-d", ".", "-o", "out/lcov.info"] + (shlex.split(args.args) if args.args else []), t)
        _, text = run_cmd(["lcov", "--summary", "out/lcov.info"], t)
        m = re.search(r"lines\.*: [\d.]+% \((\d+) of (\d+) lines\)", text)
        return (int(m.group(2)), int(m.group(1))) if m else None, m.group(0) if m else text[-500:]
    if r == "llvm-cov":
        objects = [o for a in shlex.split(args.args or "") for o in sorted(glob.glob(os.path.join(t, a)))
                   if os.path.isfile(o) and os.access(o, os.X_OK)]
        profiles = glob.glob(f"{t}/prof/*.profraw")
        if not objects or not profiles:
            return None, f"no objects ({args.args}) or no profiles in prof/"
        run_cmd(["llvm-profdata-14", "merge", "-o", "prof/all.profdata"] + profiles, t)
        named = [objects[0]] + [f"-object={o}" for o in objects[1:]]
        p = subprocess.run(["llvm-cov-14", "export", "-format=lcov", "-instr-profile=prof/all.profdata"] + named,
                           cwd=t, capture_output=True, text=True)
        with open(f"{t}/out/llvm-cov.info", "w") as f:
            f.write(p.stdout)
        _, text = run_cmd(["llvm-cov-14", "report", "-instr-profile=prof/all.profdata"] + named, t)
        # Regions, missed, cover, functions, missed, executed, lines, missed, cover, branches...
        m = re.search(r"^TOTAL\s+\d+\s+\d+\s+\S+\s+\d+\s+\d+\s+\S+\s+(\d+)\s+(\d+)", text, re.M)
        if not m:
            return None, text[-500:]
        # Its line view, for a look: the lines it gives a count, and those run.
        _, shown = run_cmd(["llvm-cov-14", "show", "-instr-profile=prof/all.profdata"] + named, t)
        counted = re.findall(r"^\s*\d+\|\s*([\d.]+[kMG]?)\|", shown, re.M)
        run = sum(1 for c in counted if float(c.rstrip("kMG")) > 0)
        SHOWN[t] = {"coverable": len(counted), "covered": run}
        return (int(m.group(1)), int(m.group(1)) - int(m.group(2))), \
            f"lines {m.group(1)}, missed {m.group(2)}; show: {run} of {len(counted)}"
    if r in ("c8", "nyc"):
        test = shlex.split(args.args) if args.args else [bin_of("mocha")]
        out = ["--reporter=lcov", "--reporter=cobertura", "--reporter=text-summary", "--report-dir=out"]
        if r == "nyc":
            out = [f"--reporter={x}" for x in ("lcovonly", "cobertura", "text-summary")] + ["--report-dir=out"]
        _, text = run_cmd([bin_of(r)] + out + test, t)
        m = re.search(r"Lines\s*:\s*[\d.]+%\s*\(\s*(\d+)/(\d+)\s*\)", text)
        return (int(m.group(2)), int(m.group(1))) if m else None, m.group(0) if m else text[-500:]
    if r in ("jest-coverage", "vitest-coverage"):
        extra = shlex.split(args.args) if args.args else []
        if r == "jest-coverage":
            cmd = [bin_of("jest"), "--ci", "--coverage", "--coverageDirectory=out"] + [
                f"--coverageReporters={x}" for x in ("lcov", "cobertura", "text-summary")] + extra
        else:
            cmd = [bin_of("vitest"), "run", "--coverage.enabled", "--coverage.reportOnFailure", "--coverage.reportsDirectory=out"] + [
                f"--coverage.reporter={x}" for x in ("lcov", "cobertura", "text-summary")] + extra
        _, text = run_cmd(cmd, t, {"NO_COLOR": "1"})
        m = re.search(r"Lines\s*:\s*[\d.]+%\s*\(\s*(\d+)/(\d+)\s*\)", text)
        return (int(m.group(2)), int(m.group(1))) if m else None, m.group(0) if m else text[-500:]
    return None


def report_files(path, tree):
    """The files of the tree a coverage report lists, with lines or none (gcovr's class of a file
    whose every line is excluded has <lines/>, lcov's record of it no DA)."""
    names = []
    if path.endswith(".info"):
        names = [l[3:].strip() for l in open(path, errors="replace") if l.startswith("SF:")]
    else:
        import xml.etree.ElementTree as ET
        root = ET.parse(path).getroot()
        sources = [s.text or "" for s in root.iter("source")] or [""]
        for cl in root.iter("class"):
            name = cl.get("filename") or ""
            names += [name if name.startswith("/") else os.path.join(s, name) for s in sources]
    out = set()
    for n in names:
        full = os.path.normpath(os.path.join(tree, n))
        if full.startswith(tree + os.sep) and os.path.isfile(full):
            out.add(os.path.relpath(full, tree))
    return out


def report_lines(path):
    """What a coverage report lists of itself: its lines (one a file and number) and those hit."""
    seen = {}
    if path.endswith(".info"):
        current = None
        for line in open(path, errors="replace"):
            if line.startswith("SF:"):
                current = line[3:].strip()
            elif line.startswith("DA:") and current is not None:
                n, _, rest = line[3:].partition(",")
                key = (current, n)
                seen[key] = seen.get(key, False) or float(rest.split(",")[0] or 0) > 0
        return len(seen), sum(seen.values())
    import xml.etree.ElementTree as ET
    for cl in ET.parse(path).getroot().iter("class"):
        # A class's own lines; istanbul also lists its functions' first lines under <methods>.
        for ln in (cl.find("lines") if cl.find("lines") is not None else []):
            key = (cl.get("filename"), ln.get("number"))
            seen[key] = seen.get(key, False) or float(ln.get("hits", "0")) > 0
    return len(seen), sum(seen.values())


# Linters and analysers writing SARIF: the findings of the tool's own text output, by level,
# against the rule-violation facts of its SARIF log (every line is a changed line here).

LEVELS = ("error", "warning", "note")


def run_lint(t):
    """The SARIF log(s) written to out/ and the findings the tool printed, by level."""
    r = args.runner
    extra = shlex.split(args.args) if args.args else []
    if args.build:
        run_cmd(args.build, t)
    if r == "eslint":
        # "✖ 5 problems (2 errors, 3 warnings)", or no line at all when nothing is found.
        rc, text = run_cmd([bin_of("eslint"), "-f", "stylish"] + (extra or ["."]), t)
        if rc not in (0, 1):
            return None, text[-1500:]
        run_cmd([bin_of("eslint"), "-f", module_of("@microsoft/eslint-formatter-sarif") + "/sarif.js", "-o",
                 "out/eslint.sarif"] + (extra or ["."]), t)
        m = re.search(r"(\d+) problems? \((\d+) errors?, (\d+) warnings?\)", text)
        want = {"error": int(m.group(2)), "warning": int(m.group(3)), "note": 0} if m else dict.fromkeys(LEVELS, 0)
        return want, m.group(0) if m else "no problem"
    if r == "clang-analyzer":
        # One log a translation unit; clang's own text: "N warnings generated." a unit.
        files = subprocess.run(["git", "ls-files", "*.c"], cwd=t, capture_output=True, text=True).stdout.split()
        want = dict.fromkeys(LEVELS, 0)
        for i, f in enumerate(files):
            _, text = run_cmd(["clang-14", "--analyze", "-o", "/dev/null"] + extra + [f], t)
            want["warning"] += sum(int(n) for n in re.findall(r"^(\d+) warnings? generated", text, re.M))
            run_cmd(["clang-14", "--analyze", "--analyzer-output", "sarif", "-o", f"out/{i}.sarif"] + extra + [f], t)
        return want, f"{want['warning']} warnings generated in {len(files)} units"
    if r == "axe":
        # axe-core in jsdom on every page; axe prints nothing of its own, its results object
        # counts the violations' nodes; axe-sarif-converter writes the log.
        pages = subprocess.run(["git", "ls-files", "*.html"], cwd=t, capture_output=True, text=True).stdout.split()
        script = ("const fs=require('fs'),path=require('path');const {JSDOM}=require(process.argv[1]+'/jsdom');"
                  "const src=fs.readFileSync(process.argv[1]+'/axe-core/axe.min.js','utf8');(async()=>{let n=0,all=[];"
                  "for(const p of process.argv.slice(3)){const d=new JSDOM(fs.readFileSync(p,'utf8'),"
                  "{runScripts:'outside-only',url:'file://'+path.resolve(p)});d.window.eval(src);"
                  "const r=await d.window.axe.run(d.window.document);all.push(r);"
                  "n+=r.violations.reduce((a,v)=>a+v.nodes.length,0);}"
                  "fs.writeFileSync(process.argv[2],JSON.stringify(all));console.log('violation nodes '+n);})()")
        _, text = run_cmd(["node", "-e", script, os.path.join(os.path.abspath(args.tools), "node_modules"),
                           "out/axe.json"] + pages, t)
        m = re.search(r"violation nodes (\d+)", text)
        if not m:
            return None, text[-1500:]
        run_cmd([bin_of("axe-sarif-converter"), "-i", "out/axe.json", "-o", "out/axe.sarif", "-f"], t)
        os.remove(f"{t}/out/axe.json")
        return {"error": int(m.group(1)), "warning": 0, "note": 0}, m.group(0)
    if r == "markdownlint":
        # markdownlint-cli2 prints "Summary: N error(s)" and, through its SARIF formatter, the log.
        with open(f"{t}/.markdownlint-cli2.jsonc", "w") as f:
            f.write('{"outputFormatters": [["markdownlint-cli2-formatter-default"], '
                    '["markdownlint-cli2-formatter-sarif", {"name": "out/markdownlint.sarif"}]]}')
        _, text = run_cmd([bin_of("markdownlint-cli2")] + (extra or ["**/*.md", "#node_modules"]), t)
        m = re.search(r"Summary: (\d+) error", text)
        if not m:
            return None, text[-1500:]
        return {"error": int(m.group(1)), "warning": 0, "note": 0}, m.group(0)
    return None, ""


def got_lint(facts):
    """The findings by level; a result a disable comment silences, which the facts tell on a line
    the change adds, is counted apart, and a file the tool could not check (a parse error, which
    ESLint counts as one error) is one error."""
    res = [f["data"] for f in facts if f["kind"] == "rule-violation" and f["data"].get("origin") == "sarif"]
    reasons = [f["data"].get("reason", "") for f in facts if f["kind"] == "unavailable"
               and "deterministic rule card" not in f["data"].get("reason", "")]
    c = dict.fromkeys(LEVELS, 0)
    silenced = 0
    for x in res:
        if x["message"].endswith("(suppressed in the code)"):
            silenced += 1
        else:
            c[x["level"]] += 1
    unchecked = [r for r in reasons if " could not check " in r]
    c["error"] += len(unchecked)
    bad = [r for r in reasons if r not in unchecked]
    if silenced:
        c["silenced in the code"] = silenced
    if unchecked:
        c["files not checked"] = len(unchecked)
    if bad:
        c["unavailable"] = bad
    return c


def sarif_lines(path, tree):
    """What a log lists of itself: its results that are findings, by level, and those placed past
    the last line of their file (markdownlint's MD012 on the empty text after a file's final
    newline), which touch no line the change adds."""
    d = json.load(open(path))
    c = dict.fromkeys(LEVELS, 0)
    past = 0
    sizes = {}
    for run in d.get("runs", []):
        for res in run.get("results", []):
            if res.get("kind", "fail") != "fail" or res.get("baselineState") == "absent":
                continue
            if res.get("suppressions"):
                continue
            lv = res.get("level", "warning")
            if lv not in c:
                continue
            c[lv] += max(1, len(res.get("locations") or []))
            for loc in res.get("locations") or []:
                phys = loc.get("physicalLocation") or {}
                uri = unquote((phys.get("artifactLocation") or {}).get("uri", ""))
                line = (phys.get("region") or {}).get("startLine")
                if not uri or not line:
                    continue
                file = re.sub(r"^file://", "", uri) if uri.startswith("file:") else os.path.join(tree, uri)
                if file not in sizes:
                    try:
                        with open(file, "rb") as f:
                            sizes[file] = f.read().count(b"\n")
                    except OSError:
                        sizes[file] = None
                if sizes[file] is not None and line > max(sizes[file], 1):
                    past += 1
    return c, past


# Facts

JUNIT = ("pytest", "gotestsum", "jest", "vitest", "mocha", "node", "cargo", "surefire", "phpunit", "ctest")
LINT = ("eslint", "clang-analyzer", "axe", "markdownlint")
IGNORED = "reports/\nrun/\ndata/\nout/\nnode_modules\n__pycache__/\n*.pyc\n.coverage\ncoverage/\n.nyc_output/\n" \
          ".stryker-tmp/\n*.gcda\n*.gcno\n*.o\ntarget/\nCargo.lock\n"


def copy_tree(src, dst):
    listed = subprocess.run(["git", "-C", src, "ls-files", "-co", "--exclude-standard", "-z"], capture_output=True)
    names = listed.stdout.decode().split("\0") if listed.returncode == 0 else None
    if names is None:
        shutil.copytree(src, dst, dirs_exist_ok=True, symlinks=True)
        return
    for n in names:
        if not n or not os.path.lexists(os.path.join(src, n)):
            continue
        os.makedirs(os.path.dirname(os.path.join(dst, n)), exist_ok=True)
        shutil.copy2(os.path.join(src, n), os.path.join(dst, n), follow_symlinks=False)


def config_of():
    if args.runner in LINT:
        return 'sarif: ["reports/*.sarif"]\n'
    if args.runner in JUNIT:
        return 'tests:\n  junit: ["reports/*.xml"]\n'
    if args.runner == "stryker":
        return "collectors:\n  mutation:\n    format: stryker\n    output: reports/mutation.json\n"
    return 'tests:\n  coverage: ["reports/*"]\n'


def collector_of():
    if args.runner in LINT:
        return "rule-violation"
    if args.runner in JUNIT:
        return "test-result"
    return "mutation" if args.runner == "stryker" else "coverage"


def one_run(project, overlay):
    t = tempfile.mkdtemp(prefix="runner-sweep-")
    try:
        g = build.review_repo(t, f'version: 1\nvintrel: "{ver}"\n{config_of()}', IGNORED)
        g("add", "-A")
        g("commit", "-qm", "base")
        copy_tree(project, t)
        if overlay:
            shutil.copytree(overlay, os.path.join(t, args.into), dirs_exist_ok=True)
        with open(f"{t}/.gitignore", "a") as f:
            f.write(IGNORED)
        g("add", "-A")
        g("commit", "-qm", "head")
        # The project's own packages when it has them installed, else the runners'.
        if os.path.isdir(os.path.join(project, "node_modules")):
            os.symlink(os.path.join(project, "node_modules"), f"{t}/node_modules")
        elif args.tools and not os.path.exists(f"{t}/node_modules"):
            os.symlink(os.path.join(os.path.abspath(args.tools), "node_modules"), f"{t}/node_modules")
        os.makedirs(f"{t}/out", exist_ok=True)
        collector = collector_of()
        if collector == "test-result":
            want, line, text = run_junit(t)
            if want is None:
                return None, None, "no summary: " + text[-1500:]
        elif collector == "rule-violation":
            want, line = run_lint(t)
            if want is None:
                return None, None, "no summary: " + line
        elif collector == "coverage":
            totals, line = run_coverage(t)
            if totals is None:
                return None, None, "no totals: " + line
            want = {"coverable": totals[0], "covered": totals[1]}
        else:
            want, line = run_stryker(t)
            if want is None:
                return None, None, "no summary: " + line
        reports = [p for p in glob.glob(f"{t}/out/**", recursive=True) if os.path.isfile(p)]
        if collector == "coverage":
            reports = [p for p in reports if p.endswith((".xml", ".info"))]
        if collector == "mutation":
            reports = [p for p in reports if p.endswith(".json")]
        if collector == "rule-violation":
            reports = [p for p in reports if p.endswith(".sarif")]
        if not reports:
            return None, None, "no report in out/"
        results = []
        for rep in reports if collector not in ("test-result", "rule-violation") else [None]:
            shutil.rmtree(f"{t}/reports", ignore_errors=True)
            os.makedirs(f"{t}/reports")
            chosen = [rep] if rep else reports
            for p in chosen:
                name = os.path.basename(p)
                if collector == "mutation":
                    name = "mutation.json"
                shutil.copy(p, f"{t}/reports/{name}")
            env = dict(os.environ, VINTREL_DATA_DIR=f"{t}/data")
            p = subprocess.run([V, "facts", "--base", "HEAD~1", "--head", "HEAD", "--only", collector, "--run-dir",
                                f"{t}/run"], cwd=t, env=env, capture_output=True, text=True)
            try:
                with open(f"{t}/run/facts.json") as f:
                    facts = json.load(f)["facts"]
            except (OSError, ValueError):
                return want, None, f"no facts.json (exit {p.returncode}): {p.stderr[-500:]}"
            if collector == "test-result":
                got = got_junit(facts)
            elif collector == "rule-violation":
                got = got_lint(facts)
                listed, past = dict.fromkeys(LEVELS, 0), 0
                for p in chosen:
                    levels, beyond = sarif_lines(p, t)
                    past += beyond
                    for k, v in levels.items():
                        listed[k] += v
                if listed != want:
                    got["report lists"] = listed
                if past:
                    # Counted as the tool counts them, said apart.
                    got["past the file's end"] = past
                    for k in ("error", "warning", "note"):
                        if got[k] + past == want[k] and listed[k] == want[k]:
                            got[k] += past
            elif collector == "coverage":
                s = [f["data"] for f in facts if f["kind"] == "coverage" and f["subject"] == "changed-lines"]
                got = {"coverable": s[0]["coverableChanged"], "covered": s[0]["coveredChanged"]} if s else {
                    "unavailable": [f["data"].get("reason") for f in facts if f["kind"] == "unavailable"]}
                listed = report_lines(rep)
                # A file the report lists is in the report, whatever lines it has.
                absent = sorted(f["subject"] for f in facts if f["kind"] == "coverage" and f["subject"] !=
                                "changed-lines" and not f["data"].get("inReport") and f["subject"] in
                                report_files(rep, t))
                if absent:
                    got["listed, read as absent"] = absent
                if t in SHOWN and s and SHOWN[t] != {k: got[k] for k in SHOWN[t]}:
                    got["not as shown"] = SHOWN[t]
                if s and listed != (want["coverable"], want["covered"]):
                    # The report itself lists other figures than the tool prints (coverage.py keeps
                    # one of two files of one name under two sources): said beside the comparison.
                    got["report lists"] = f"{listed[1]} of {listed[0]}"
            else:
                s = [f["data"] for f in facts if f["kind"] == "mutation" and f["data"].get("summary")]
                got = {k: s[0][k] for k in ("killed", "timeout", "survived", "noCoverage")} if s else {
                    "unavailable": [f["data"].get("reason") for f in facts if f["kind"] == "unavailable"]}
            results.append((os.path.basename(rep) if rep else "", got))
        return want, results, line
    finally:
        if args.keep:
            print("   kept", t)
        else:
            shutil.rmtree(t, ignore_errors=True)


def run_stryker(t):
    cmd = [bin_of("stryker"), "run", "--reporters", "json,clear-text"] + (shlex.split(args.args) if args.args else [])
    rc, text = run_cmd(cmd, t, timeout=3000)
    # Stryker's json reporter writes reports/mutation/mutation.json.
    if os.path.exists(f"{t}/reports/mutation/mutation.json"):
        shutil.move(f"{t}/reports/mutation/mutation.json", f"{t}/out/mutation.json")
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    row = [l for l in text.splitlines() if l.strip().startswith("All files")]
    if not row:
        return None, text[-1500:]
    cells = [c.strip() for c in row[-1].split("|")]
    nums = [c for c in cells[1:] if c]
    # % score (total[, covered]), # killed, # timeout, # survived, # no cov, # errors
    n = [int(x) for x in nums if re.fullmatch(r"\d+", x)]
    k, to, sv, nc = n[-5], n[-4], n[-3], n[-2]
    return {"killed": k, "timeout": to, "survived": sv, "noCoverage": nc}, row[-1].strip()


runs = differ = unreported = report_says = 0
for project in args.projects:
    for overlay in [None] + args.overlay:
        label = f"{os.path.basename(os.path.abspath(project))}{' + ' + os.path.basename(overlay) if overlay else ''}"
        want, results, line = one_run(os.path.abspath(project), overlay and os.path.abspath(overlay))
        if results is None:
            print(f"{label}: {line}")
            if line == "no report in out/":
                unreported += 1  # the runner wrote none (mocha ends on a file that does not load)
            else:
                differ += 1
            continue
        for rep, got in results:
            runs += 1
            if want.get("look"):
                print(f"{label}{' ' + rep if rep else ''}: look {args.runner}: {line} | vintrel {got}", flush=True)
                continue
            wrong = "unavailable" in got or "listed, read as absent" in got or "not as shown" in got
            ok = all(got.get(k) == v for k, v in want.items()) and not wrong
            if not ok and not wrong and \
                    got.get("report lists") == f"{got.get('covered')} of {got.get('coverable')}":
                print(f"{label} {rep}: rept {args.runner}: {line} | vintrel {got}: what the report lists", flush=True)
                report_says += 1
                continue
            differ += not ok
            print(f"{label}{' ' + rep if rep else ''}: {'ok  ' if ok else 'DIFF'} {args.runner}: {line} | vintrel {got}"
                  + ("" if ok else f" | expected {want}"), flush=True)
print(f"{runs} reports compared, {differ} differ, {report_says} read as they list other figures than their tool "
      f"prints, {unreported} runs wrote no report")
sys.exit(1 if differ else 0)
