#!/usr/bin/env python3
"""Sweeps `vintrel facts` and `vintrel view skeleton` over the one-commit ranges of real
repositories and checks what holds on any input between the test-change facts, the diff and the
review document. Prints per repository the counts, then one line per violation; exits 1 when
there is one.

    bench/test_change_sweep.py [--against <vintrel>] <build-dir> <repo>[:<commits>[:<profile>]] ...

<repo> is a clone; <commits> the number of first-parent commits read from its head (default
100); <profile> a folder holding a `.review/` (a configuration and a profile with the test
syntax its tests need, a JUnit one say): each range is then read between two commits made for
the sweep in a scratch clone, the range's two trees each with that `.review/` laid over them, so
that the diff is the range's own.

With --against, each range's facts are also made by that other build of vintrel (the one before
a change, say), and every test-change fact that is not the same in both is a violation `against`.

The checks:
  removed  a test called removed does not stand in head: its body past its first line, white
           space collapsed, stands in fewer places of head than of base, by as many as the tests
           of that body removed;
  files    the files of the skeleton are the facts' pairing of the changed files (status, path,
           old path), each with the facts' counts of added and removed lines;
  items    each item of the test changes is the one its fact's case gives (text and severity),
           in the facts' order, and none tells of a weakening no fact counts;
  at       an item about a test points at its test: a removed one at its base line, on the
           base side; another one within its head lines.
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
from collections import Counter

DISABLED = {"skipped", "skip", "only", "todo", "xfail"}


def git(repo, *args, stdin=None):
    run = subprocess.run(["git", "-C", repo, *args], input=stdin, capture_output=True, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)}: {run.stderr.decode(errors='replace')}")
    return run.stdout


def show(repo, rev, path):
    run = subprocess.run(["git", "-C", repo, "show", f"{rev}:{path}"], capture_output=True, check=False)
    return run.stdout.decode("utf-8", errors="replace") if run.returncode == 0 else None


def collapse(text):
    return " ".join(text.split())


# The extent of a test on base from its first line: its lines, as a parser of its language ends it.
def extent(text, line, path):
    lines = text.split("\n")
    i = line - 1
    if i < 0 or i >= len(lines):
        return None
    if path.endswith(".py"):
        own = len(lines[i]) - len(lines[i].lstrip())
        end = i
        for k in range(i + 1, len(lines)):
            if not lines[k].strip():
                continue
            if len(lines[k]) - len(lines[k].lstrip()) <= own:
                break
            end = k
        return "\n".join(lines[i:end + 1])
    if path.endswith(".go"):
        for k in range(i, len(lines)):
            if lines[k].startswith("}"):
                return "\n".join(lines[i:k + 1])
        return None
    # Brackets: a JavaScript call's parenthesis, a block's brace.
    start = sum(len(x) + 1 for x in lines[:i])
    js = re.search(r"\.[cm]?[jt]sx?$", path) is not None
    opener = "(" if js else "{"
    closer = ")" if js else "}"
    at = text.find(opener, start)
    if at < 0:
        return None
    depth = 0
    for k in range(at, len(text)):
        if text[k] == opener:
            depth += 1
        elif text[k] == closer:
            depth -= 1
            if depth == 0:
                return text[start:k + 1]
    return None


# The first line of `text` that names the test `name` as a test does (a facts file without base
# lines): as a title, or as a function.
def first_line_naming(text, name):
    if not text:
        return None
    for i, line in enumerate(text.split("\n")):
        if any(f"{q}{name}{q}" in line for q in "'\"`") or re.search(r"\b" + re.escape(name) + r"\s*\(", line):
            return i + 1
    return None


def leaf(name):
    name = name.rsplit(" > ", 1)[-1].rsplit("::", 1)[-1]
    return re.sub(r"#\d+$", "", name)


# The files at `rev` that hold `word`, with their texts.
def files_holding(repo, rev, word):
    run = subprocess.run(["git", "-C", repo, "grep", "-l", "-F", "-e", word, rev, "--"], capture_output=True,
                         check=False)
    out = {}
    for entry in run.stdout.decode("utf-8", errors="replace").splitlines():
        path = entry.split(":", 1)[1]
        text = show(repo, rev, path)
        if text is not None:
            out[path] = collapse(text)
    return out


def expected_item(f):
    d = f.get("data") or {}
    name = d.get("name") if isinstance(d.get("name"), str) else f.get("subject", "")
    dropped = d.get("assertionsRemoved") if isinstance(d.get("assertionsRemoved"), int) else 0
    state = d.get("stateAfter") if d.get("stateAfter") in DISABLED and d.get("stateBefore") != d.get("stateAfter") else None
    change = f.get("change")
    if change == "added":
        if state:
            return "high", f"Test ajouté désactivé ({state}) : {name}"
        if d.get("withoutAssertion") is True:
            return "high", f"Test ajouté sans assertion : {name}"
        return "info", f"Test ajouté : {name}"
    if change == "removed":
        return "high", f"Test supprimé : {name}"
    if d.get("renamed") is True:
        more = f", {dropped} assertion(s) en moins" if dropped > 0 else ""
        return ("high" if dropped > 0 else "low"), f"Test renommé : {d.get('renamedFrom', '?')} → {name}{more}"
    if dropped > 0:
        return "high", f"{dropped} assertion(s) en moins : {name}"
    if state:
        return "high", f"Test désactivé ({state}) : {name}"
    return "low", f"Test modifié : {name}"


def view_files(doc):
    out = {}
    for f in doc.get("files", []):
        if "truncated" in f:
            added, removed = f["truncated"].get("added"), f["truncated"].get("deleted")
        else:
            added = sum(1 for h in f.get("hunks", []) for l in h["lines"] if l["t"] == "+")
            removed = sum(1 for h in f.get("hunks", []) for l in h["lines"] if l["t"] == "-")
        out[f["path"]] = (f["status"], f.get("oldPath"), added, removed)
    return out


def fact_files(facts):
    word = {"added": "added", "removed": "removed", "modified": "modified", "moved": "renamed"}
    out = {}
    for f in facts:
        if f["kind"] != "diff-composition":
            continue
        d = f.get("data") or {}
        old = f.get("before") if f.get("change") == "moved" and f.get("before") != f.get("subject") else None
        out[f["subject"]] = (word.get(f.get("change")), old, d.get("added"), d.get("deleted"), d.get("binary"))
    return out


class Sweep:
    def __init__(self, build, against=None):
        self.vintrel = os.path.join(build, "vintrel")
        self.against = against
        self.tally = Counter()
        self.violations = []
        self.samples = []

    def violation(self, kind, where):
        self.tally["violations " + kind] += 1
        self.violations.append(f"{kind}: {where}")

    def compare(self, common, run_dir, facts, label, env):
        """The test-change facts of the other build on the same range, against these."""
        other_dir = run_dir + "-against"
        shutil.rmtree(other_dir, ignore_errors=True)
        os.makedirs(other_dir)
        args = [a if a != run_dir else other_dir for a in common]
        run = subprocess.run([self.against, "facts", *args], capture_output=True, env=env, check=False)
        if run.returncode != 0:
            self.violation("against", f"{label}: the other build failed: {run.stderr.decode(errors='replace')[:200]}")
            return
        theirs = [f for f in json.load(open(os.path.join(other_dir, "facts.json")))["facts"] if f["kind"] == "test-change"]
        mine = [f for f in facts if f["kind"] == "test-change"]
        self.tally["test-change facts compared"] += len(mine)
        if json.dumps(mine, sort_keys=True) == json.dumps(theirs, sort_keys=True):
            return
        a = [json.dumps(f, sort_keys=True) for f in mine]
        b = [json.dumps(f, sort_keys=True) for f in theirs]
        only_mine, only_theirs = sorted(set(a) - set(b)), sorted(set(b) - set(a))
        self.violation("against", f"{label}: {len(mine)} facts here, {len(theirs)} there; only here "
                                  f"{[x[:300] for x in only_mine[:2]]}, only there {[x[:300] for x in only_theirs[:2]]}"
                                  + ("" if only_mine or only_theirs else " (in another order)"))

    def check_range(self, repo, base, head, label, run_dir):
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
        common = ["--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir]
        env = dict(os.environ, VINTREL_NO_NPX="1")
        facts_run = subprocess.run([self.vintrel, "facts", *common], capture_output=True, env=env, check=False)
        if facts_run.returncode != 0:
            self.violation("facts-failed", f"{label}: {facts_run.stderr.decode(errors='replace')[:200]}")
            return
        skel = subprocess.run([self.vintrel, "view", "skeleton", *common], capture_output=True, env=env, check=False)
        if skel.returncode != 0:
            self.violation("skeleton-failed", f"{label}: {skel.stderr.decode(errors='replace')[:200]}")
            return
        facts = json.load(open(os.path.join(run_dir, "facts.json")))["facts"]
        doc = json.load(open(os.path.join(run_dir, "skeleton.json")))
        if self.against:
            self.compare(common, run_dir, facts, label, env)
        self.tally["ranges"] += 1
        tests = [f for f in facts if f["kind"] == "test-change"]
        self.tally["test-change facts"] += len(tests)
        for f in tests:
            self.tally["change " + str(f.get("change"))] += 1
            if (f.get("data") or {}).get("renamed") is True:
                self.tally["renamed"] += 1
            self.samples.append((label, f))

        # files: the skeleton's files are the facts' pairing, with the facts' counts.
        seen, told = view_files(doc), fact_files(facts)
        self.tally["files"] += len(told)
        if set(seen) != set(told):
            self.violation("files", f"{label}: only in the view {sorted(set(seen) - set(told))[:3]}, only in the facts "
                                    f"{sorted(set(told) - set(seen))[:3]}")
        for path in set(seen) & set(told):
            status, old, added, removed = seen[path]
            f_status, f_old, f_added, f_removed, binary = told[path]
            if (status, old) != (f_status, f_old) or (not binary and (added, removed) != (f_added, f_removed)):
                self.violation("files", f"{label}: {path} view {seen[path]} facts {told[path]}")
        self.tally["moved files"] += sum(1 for v in told.values() if v[0] == "renamed")

        # items: each test change's item is its case's, in the facts' order.
        ev = next((e for e in doc.get("evidence", []) if e.get("id") == "ev-test-changes"), None)
        items = ev.get("items", []) if ev else []
        if tests and not ev:
            self.violation("items", f"{label}: no test-change evidence")
        # Past 30 the view keeps the most severe, in the facts' order (high, medium, low, info).
        shown = tests
        if len(tests) > 30:
            rank = {"high": 0, "medium": 1, "low": 2, "info": 3}
            kept = sorted(range(len(tests)), key=lambda i: rank.get(expected_item(tests[i])[0], 4))[:30]
            shown = [tests[i] for i in sorted(kept)]
        for f, item in zip(shown, items):
            severity, text = expected_item(f)
            want = severity, text.strip(" \t\n\r\f\v")  # the view's texts are trimmed (a name may end in a space)
            if (item.get("severity"), item.get("text")) != want:
                self.violation("items", f"{label}: {f['subject']}: {item.get('severity')} {item.get('text')!r}, "
                                        f"its case gives {want}")
            if "affaibli" in item.get("text", ""):
                self.violation("items", f"{label}: {item['text']}")
            # at: the test's own place.
            at = item.get("at")
            d = f.get("data") or {}
            if at is None:
                self.tally["items without at"] += 1
                continue
            self.tally["items with at"] += 1
            if f.get("change") == "removed":
                if at.get("side") != "base" or at.get("line") != d.get("baseLine"):
                    self.violation("at", f"{label}: {f['subject']} removed at {at}, base line {d.get('baseLine')}")
            else:
                src = f.get("source") or {}
                lo, hi = src.get("line"), src.get("endLine", src.get("line"))
                if at.get("side") == "base" or lo is None or not lo <= at.get("line", 0) <= hi:
                    self.violation("at", f"{label}: {f['subject']} at {at}, its lines {lo}-{hi}")
        if len(items) != min(len(tests), 30):
            self.violation("items", f"{label}: {len(items)} items for {len(tests)} facts")
        for f in tests:
            if "assertionsWeakened" in (f.get("data") or {}):
                self.violation("items", f"{label}: {f['subject']} has assertionsWeakened")
        for c in doc.get("changes", []):
            if "affaiblit" in c.get("text", ""):
                self.violation("items", f"{label}: {c['text']}")

        # removed: a test called removed does not stand in head.
        bodies = Counter()
        for f in tests:
            d = f.get("data") or {}
            if f.get("change") != "removed" or not isinstance(d.get("file"), str) or not isinstance(d.get("name"), str):
                continue
            text = show(repo, base, d["file"])
            line = d.get("baseLine") if isinstance(d.get("baseLine"), int) else first_line_naming(text, leaf(d["name"]))
            body = extent(text, line, d["file"]) if text and line else None
            # Its first line apart, which a move rewrites (`test(` become `test.serial(`, `self`).
            rest = collapse(body.split("\n", 1)[1]) if body and "\n" in body else ""
            if len(rest) < 20:
                self.tally["removed not checked"] += 1
                continue
            bodies[(rest, leaf(d["name"]))] += 1
        for (body, name), removed in bodies.items():
            self.tally["removed checked"] += removed
            in_base = sum(t.count(body) for t in files_holding(repo, base, name).values())
            in_head = sum(t.count(body) for t in files_holding(repo, head, name).values())
            if removed > in_base - in_head:
                self.violation("removed", f"{label}: {name} removed {removed}, its body stands {in_base} times in "
                                          f"base and {in_head} in head")


def overlay(scratch, profile, rev, parent=None):
    """A commit of `rev`'s tree with the files of `profile`'s `.review/` laid over it."""
    index = os.path.join(scratch, ".git", "sweep-index")
    env = dict(os.environ, GIT_INDEX_FILE=index)
    subprocess.run(["git", "-C", scratch, "read-tree", rev], env=env, check=True)
    root = os.path.join(profile, ".review")
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            blob = git(scratch, "hash-object", "-w", path).decode().strip()
            rel = os.path.relpath(path, profile)
            subprocess.run(["git", "-C", scratch, "update-index", "--add", "--cacheinfo", f"100644,{blob},{rel}"],
                           env=env, check=True)
    tree = subprocess.run(["git", "-C", scratch, "write-tree"], env=env, capture_output=True, check=True)
    args = ["commit-tree", tree.stdout.decode().strip(), "-m", f"sweep {rev}"]
    if parent:
        args += ["-p", parent]
    env_commit = dict(os.environ, GIT_AUTHOR_NAME="sweep", GIT_AUTHOR_EMAIL="sweep@localhost",
                      GIT_COMMITTER_NAME="sweep", GIT_COMMITTER_EMAIL="sweep@localhost")
    out = subprocess.run(["git", "-C", scratch, *args], env=env_commit, capture_output=True, check=True)
    return out.stdout.decode().strip()


def main(argv):
    against = None
    if len(argv) > 2 and argv[1] == "--against":
        against = os.path.abspath(argv[2])
        argv = argv[:1] + argv[3:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    sweep = Sweep(argv[1], against)
    work = tempfile.mkdtemp(prefix="test-change-sweep-")
    try:
        for spec in argv[2:]:
            parts = spec.split(":")
            repo, count = parts[0], int(parts[1]) if len(parts) > 1 else 100
            profile = parts[2] if len(parts) > 2 else None
            before = dict(sweep.tally)
            first = len(sweep.violations)
            commits = git(repo, "rev-list", "--first-parent", "--no-merges", f"--max-count={count}",
                          "HEAD").decode().split()
            scratch = None
            if profile:
                scratch = os.path.join(work, "scratch")
                shutil.rmtree(scratch, ignore_errors=True)
                subprocess.run(["git", "clone", "-q", "--no-checkout", "--shared", repo, scratch], check=True)
            for c in commits:
                parents = git(repo, "rev-list", "--parents", "-n", "1", c).decode().split()[1:]
                if len(parents) != 1:
                    continue
                base, head, where = parents[0], c, repo
                if scratch:
                    base = overlay(scratch, profile, parents[0])
                    head = overlay(scratch, profile, c, base)
                    where = scratch
                sweep.check_range(where, base, head, f"{os.path.basename(repo)} {c[:10]}", os.path.join(work, "run"))
            got = {k: v - before.get(k, 0) for k, v in sweep.tally.items() if v - before.get(k, 0)}
            print(f"== {repo}: " + ", ".join(f"{k} {v}" for k, v in sorted(got.items())), flush=True)
            for v in sweep.violations[first:first + 20]:
                print("  " + v)
        print("== all: " + ", ".join(f"{k} {v}" for k, v in sorted(sweep.tally.items())))
        sample = os.environ.get("SWEEP_SAMPLE")
        if sample:
            random.seed(7)
            picked = random.sample(sweep.samples, min(int(sample), len(sweep.samples)))
            with open(os.environ.get("SWEEP_SAMPLE_FILE", "/dev/stdout"), "w") as out:
                for label, f in picked:
                    out.write(f"{label} {json.dumps(f, ensure_ascii=False)}\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if sweep.violations else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
