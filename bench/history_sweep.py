#!/usr/bin/env python3
"""Sweep of `vintrel facts` and `vintrel view skeleton` together over whole histories of real
repositories: the last --commits first-parent commits of each (each against its first parent), its
last --merges merges of several commits (the merge's first parent..the merge; where the history
has none, --merges spans of --span first-parent commits) and the ranges given with --range (read,
as vintrel reads them, from the fork point of their base and head).

Each range runs twice, each time facts then skeleton in a fresh run folder: once with a plain
environment (C.UTF-8, TERM=dumb, no git configuration) and once as another reviewer would run it
(fr_FR.UTF-8 with LC_ALL unset, de_DE collation, TERM=xterm-256color, COLUMNS=20, a far time zone
and a ~/.gitconfig that changes how git diffs, see numstat_sweep.SETTINGS). What holds on any
input is checked:
  status    both commands end with status 0, or 2 with an error line that names the input;
  schema    every fact is one of fact.schema.json, and skeleton.json and view.json are valid for
            `vintrel view validate --facts` (no item of severity error);
  files     the diff-composition facts are one per file of `git diff -M<rename>% --numstat` (by
            its path at head; no attributes file read, as vintrel reads none), with its added and
            deleted counts and binary flag, and the skeleton's files are those of
            `git diff -M50% --numstat`, but that a removal and an addition the facts pair as a move
            is one file with the facts' counts, each with the "+" and "-" lines of an uncut file (a
            cut one's `truncated`) as its counts;
  at        every fact's source names a file of the range's diff, or of one side's tree, and its
            line (and end line) a line of that file on one side; so does every place its data
            holds (an object with a path and a line);
  same      the two runs write byte for byte the same facts.json (its createdAt aside) and
            skeleton.json; where they differ, a third plain run tells a run that is not
            reproducible from one that depends on the environment;
  terminal  no control character but newline and tab reaches the terminal (stdout or stderr; the
            plain run prints the facts' summary as JSON, the other as lines);
  subject   every fact's subject is a path of the diff (either side), such a path with "::" and
            a name, or another named thing; the last are counted per kind and a few shown, to
            be read by hand, as are the reasons of the unavailable facts (numbers made N);
  counts    the test-change facts name changed files; the facts of a kind the skeleton reads
            (test-change, data-schema, route, dependency) are as many as the facts the
            skeleton's evidence names of that kind (when it names them).
Prints, per repository, ranges, facts by kind and breaks by check, then each break (at most
--show of each). Exits 1 when there is one.

Usage: bench/history_sweep.py [--commits N] [--merges N] [--span N] [--jobs N] [--rename PERCENT]
                              [--program PATH] [--show N] [--range REPO:BASE..HEAD ...] REPO...
Each REPO is a clone with a working tree. Never run by the test command.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment
from numstat_sweep import SETTINGS  # noqa: E402  a user's .gitconfig that changes how git diffs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]")
NAMED_KINDS = ("test-change", "data-schema", "route", "dependency")


def environments(folder):
    """(name, environment) of the plain run and of the other reviewer's run."""
    plain = {k: v for k, v in os.environ.items()
             if not k.startswith(("GIT_", "LC_", "LANG")) and k not in ("TERM", "TZ", "COLUMNS")}
    out = []
    for name in ("plain", "other"):
        home = os.path.join(folder, "home-" + name)
        os.makedirs(home, exist_ok=True)
        env = dict(plain, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), GIT_CONFIG_NOSYSTEM="1",
                   VINTREL_DATA_DIR=os.path.join(folder, "data-" + name))
        if name == "plain":
            env.update(LC_ALL="C.UTF-8", TERM="dumb", TZ="UTC")
        else:
            with open(os.path.join(home, ".gitconfig"), "w") as f:
                f.write(SETTINGS)
            env.update(LANG="fr_FR.UTF-8", LC_COLLATE="de_DE.UTF-8", LC_NUMERIC="de_DE.UTF-8",
                       TERM="xterm-256color", COLUMNS="20", TZ="Pacific/Chatham")
        out.append((name, env))
    return out


def run_pair(program, repo, base, head, env, run_dir, as_json=True):
    """facts (its summary as JSON, or as lines for a terminal) then skeleton of base..head in a
    fresh `run_dir`: [(command, status, out, err)]."""
    shutil.rmtree(run_dir, ignore_errors=True)
    summary = ["--json"] if as_json else []
    cmds = [("facts", ["facts", "--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir, *summary]),
            ("skeleton", ["view", "skeleton", "--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir])]
    out = []
    for name, args in cmds:
        r = subprocess.run([program, *args], env=env, cwd=repo, capture_output=True)
        out.append((name, r.returncode, r.stdout.decode("utf-8", "surrogateescape"),
                    r.stderr.decode("utf-8", "surrogateescape")))
    return out


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def facts_bytes(run_dir):
    """facts.json as written, its createdAt blanked."""
    raw = read(os.path.join(run_dir, "facts.json"))
    return None if raw is None else re.sub(rb'"createdAt": *"[^"]*"', b'"createdAt": ""', raw)


def numstat(repo, base, head, rename):
    """{path at head: (added, deleted) or None for a binary}, {path at head: path at base}: git's
    diff with no attributes file (neither the tree's, read through the working tree or the index,
    nor the user's), as vintrel's git reads a change, renames found among as many files as it
    finds them (git's own limit skips the search on a large merge)."""
    raw = build.git_unattributed(repo, "diff", f"-M{rename}%", "-l10000", "--numstat", "-z", base,
                                 head).decode("utf-8", "surrogateescape")
    counts, old = {}, {}
    parts = raw.split("\0")
    i = 0
    while i < len(parts) and parts[i]:
        added, deleted, path = parts[i].split("\t", 2)
        if path == "":
            old[build.name_text(parts[i + 2])] = build.name_text(parts[i + 1])
            path = parts[i + 2]
            i += 3
        else:
            old[build.name_text(path)] = build.name_text(path)
            i += 1
        path = build.name_text(path)
        counts[path] = None if added == "-" else (int(added), int(deleted))
    return counts, old


class Lines:
    """The number of lines of a file at a revision, read once through one cat-file."""

    def __init__(self, repo):
        self.repo = repo
        self.known = {}
        self.proc = subprocess.Popen(["git", "cat-file", "--batch"], cwd=repo, env=build.GIT_ENV,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def count(self, rev, path):
        key = (rev, path)
        if key not in self.known:
            self.proc.stdin.write(rev.encode() + b":" + build.name_bytes(path) + b"\n")
            self.proc.stdin.flush()
            header = self.proc.stdout.readline().split()
            if len(header) < 3 or header[1] != b"blob":
                self.known[key] = None
            else:
                raw = self.proc.stdout.read(int(header[2]) + 1)[:-1]
                self.known[key] = raw.count(b"\n") + (0 if raw.endswith(b"\n") or not raw else 1)
        return self.known[key]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def fact_validator():
    with open(os.path.join(ROOT, "schemas", "fact.schema.json")) as f:
        schema = json.load(f)
    return jsonschema.Draft202012Validator({"$ref": "#/$defs/fact", "$defs": schema["$defs"]})


def skeleton_files(doc):
    """{path at head: (added, deleted), or None when the file shows no hunks (a binary or
    generated file)} of the skeleton's files of the change."""
    out = {}
    for f in doc.get("files", []):
        if f.get("status") == "outside":
            continue
        cut = f.get("truncated")
        if isinstance(cut, dict):
            out[f["path"]] = (cut["added"], cut["deleted"])
            continue
        if not f.get("hunks"):
            out[f["path"]] = None
            continue
        kinds = collections.Counter(line.get("t") for h in f["hunks"] for line in h.get("lines", []))
        out[f["path"]] = (kinds["+"], kinds["-"])
    return out


class Sweep:
    def __init__(self, args, folder):
        self.args = args
        self.folder = folder
        self.envs = environments(folder)
        self.validator = fact_validator()

    def check_range(self, repo, base, head, slot):
        """(figures, breaks, named) of one range."""
        fig = collections.Counter(ranges=1)
        bad = collections.defaultdict(list)
        named = collections.defaultdict(set)
        label = f"{os.path.basename(repo)} {base[:10]}{'~1' if base.endswith('~1') else ''}..{head[:10]}"

        def say(check, text):
            bad[check].append(f"{label}: {text}")

        try:
            # vintrel reads a range from the fork point of base and head
            fork = build.git(repo, "merge-base", base, head).strip()
            counts, old = numstat(repo, fork, head, self.args.rename)
        except subprocess.CalledProcessError as e:
            fig["ranges git cannot diff"] += 1
            why = e.stderr if isinstance(e.stderr, str) else e.stderr.decode(errors="replace")
            return fig, bad, named, why[:120]
        runs = {}
        for name, env in self.envs:
            run_dir = os.path.join(self.folder, f"run-{slot}-{name}")
            runs[name] = (run_pair(self.args.program, repo, base, head, env, run_dir, name == "plain"), run_dir)
        for name, (cmds, run_dir) in runs.items():
            for cmd, rc, out, err in cmds:
                fig["commands"] += 1
                if rc != 0:
                    first = (err.strip().splitlines() or [""])[0]
                    if rc != 2 or not (base in first or head in first or repo in first):
                        say("status", f"{name} {cmd} ended {rc}: {first[:200]}")
                for stream, text in (("stdout", out), ("stderr", err)):
                    m = CONTROL.search(text)
                    if m:
                        say("terminal", f"{name} {cmd} {stream} holds {m.group(0)!r} at {m.start()}: "
                                        f"{text[max(0, m.start() - 60):m.start() + 20]!r}")
        plain_dir = runs["plain"][1]
        # same
        one, two = facts_bytes(plain_dir), facts_bytes(runs["other"][1])
        sk1 = read(os.path.join(plain_dir, "skeleton.json"))
        sk2 = read(os.path.join(runs["other"][1], "skeleton.json"))
        if one != two or sk1 != sk2:
            again = os.path.join(self.folder, f"run-{slot}-again")
            run_pair(self.args.program, repo, base, head, self.envs[0][1], again)
            three = facts_bytes(again)
            sk3 = read(os.path.join(again, "skeleton.json"))
            for what, a, b, c in (("facts.json", one, two, three), ("skeleton.json", sk1, sk2, sk3)):
                if a != b:
                    why = "not reproducible" if a != c else "depends on the environment"
                    say("same", f"{what} {why}: {first_difference(a, b if a == c else c)}")
        if one is None:
            return fig, bad, named, None
        facts = json.loads(one)["facts"]
        fig["facts"] += len(facts)
        by_kind = collections.Counter(f.get("kind") for f in facts)
        for k, n in by_kind.items():
            fig[f"kind {k}"] += n
        # schema
        for f in facts:
            errors = sorted(self.validator.iter_errors(f), key=lambda e: list(e.path))
            if errors:
                say("schema", f"{f.get('id')}: {errors[0].message[:200]}")
        for doc in ("skeleton.json", "view.json"):
            path = os.path.join(plain_dir, doc)
            if not os.path.exists(path):
                continue
            r = subprocess.run([self.args.program, "view", "validate", "--facts", os.path.join(plain_dir, "facts.json"),
                                "--json", path], capture_output=True, text=True)
            try:
                items = [i for i in json.loads(r.stdout)["items"] if i.get("severity") == "error"]
            except ValueError:
                items = [{"rule": "?", "message": (r.stdout + r.stderr)[:200]}]
            fig["documents validated"] += 1
            for i in items[:3]:
                say("schema", f"{doc} {i.get('rule')} {i.get('path')}: {i.get('message', '')[:200]}")
        # files
        dc = {}
        for f in facts:
            if f.get("kind") == "diff-composition":
                path = f.get("after") or f.get("before") or f.get("subject")
                data = f.get("data", {})
                dc[path] = None if data.get("binary") else (data.get("added"), data.get("deleted"))
        for path in sorted(set(dc) | set(counts)):
            fig["files"] += 1
            if path not in counts:
                say("files", f"diff-composition on {path!r}, which git's diff does not change")
            elif path not in dc:
                say("files", f"no diff-composition fact on {path!r} (git: {counts[path]})")
            elif dc[path] != counts[path]:
                say("files", f"{path!r}: facts {dc[path]}, git {counts[path]}")
        if sk1 is not None:
            skel = json.loads(sk1)
            sf = skeleton_files(skel)
            expected = self.skeleton_expected(repo, fork, head, facts, dc)
            for path in sorted(set(sf) | set(expected)):
                if path not in expected:
                    say("files", f"skeleton file {path!r}, which git's diff does not change")
                elif path not in sf:
                    say("files", f"no skeleton file {path!r} (git: {expected[path]})")
                elif sf[path] is not None and sf[path] != expected[path]:
                    say("files", f"skeleton {path!r}: {sf[path]}, git {expected[path]}")
            tools = collections.Counter()
            for ev in skel.get("evidence", []):
                m = re.match(r"vintrel/([a-z-]+)@", ev.get("tool") or "")
                if m and m.group(1) in NAMED_KINDS:
                    tools[m.group(1)] += len(ev.get("items", []))
            for kind in NAMED_KINDS:
                n = by_kind.get(kind, 0)
                if tools[kind] and tools[kind] != n:
                    fig[f"counts {kind}: facts {n} told as {tools[kind]} evidence items"] += 1
        # at, subject
        paths = set(counts) | set(old.values())
        lines = Lines(repo)
        try:
            for f in facts:
                kind = f.get("kind")
                src = f.get("source") or {}
                p, line, end = src.get("path"), src.get("line"), src.get("endLine")
                if kind != "unavailable" and p:
                    sides = [lines.count(head, p), lines.count(fork, p)]
                    if p not in paths and sides == [None, None]:
                        say("at", f"{f.get('id')} source {p!r} is in no diff and no tree")
                    elif line is not None:
                        fig["locations"] += 1
                        most = max(n for n in sides if n is not None) if any(n is not None for n in sides) else 0
                        if line > most + 1 or (end is not None and (end < line or end > most + 1)):
                            say("at", f"{f.get('id')} {p}:{line}-{end} past its {most} lines")
                for where, at in places(f.get("data")):
                    sides = [lines.count(head, at["path"]), lines.count(fork, at["path"])]
                    fig["locations"] += 1
                    if sides == [None, None]:
                        say("at", f"{f.get('id')} data{where} {at['path']!r} is in neither tree")
                    elif at["line"] < 1 or at["line"] > max(n for n in sides if n is not None) + 1:
                        say("at", f"{f.get('id')} data{where} {at['path']}:{at['line']} past its {sides} lines")
                s = f.get("subject", "")
                if kind == "unavailable":
                    data = f.get("data") or {}
                    if data.get("status", "unavailable") != "not-applicable":
                        reason = re.sub(r"\d+", "N", str(data.get("reason", "")))[:90]
                        named["unavailable: " + str(data.get("collector"))].add(reason)
                    continue
                if s in paths:
                    fig["subjects: a path"] += 1
                elif "::" in s and s.split("::", 1)[0] in paths:
                    fig["subjects: a path and a name"] += 1
                else:
                    fig["subjects: named"] += 1
                    named[kind].add(s)
                if kind == "test-change":
                    file = (f.get("data") or {}).get("file") or s.split("::", 1)[0]
                    if file not in paths:
                        say("counts", f"{f.get('id')} names a test in {file!r}, which the range does not change")
        finally:
            lines.close()
        return fig, bad, named, None

    def skeleton_expected(self, repo, base, head, facts, dc):
        """The skeleton's files by git's diff at 50%, each pair of the facts' moves that it lists as
        a removal and an addition taken as one moved file with the facts' counts."""
        counts, old = numstat(repo, base, head, 50)
        lines = Lines(repo)
        try:
            for f in facts:
                a, b = f.get("after"), f.get("before")
                if f.get("kind") != "diff-composition" or f.get("change") != "moved" or a == b:
                    continue
                if (old.get(b) == b and b in counts and lines.count(head, b) is None and old.get(a) == a
                        and a in counts and lines.count(base, a) is None):
                    del counts[b]
                    counts[a] = dc.get(a)
        finally:
            lines.close()
        return counts


def places(value, where=""):
    """Every object of `value` holding a text `path` and an integer `line`, with where it stands."""
    if isinstance(value, dict):
        if isinstance(value.get("path"), str) and type(value.get("line")) is int:
            yield where, value
        for k, v in value.items():
            yield from places(v, f"{where}/{k}")
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from places(v, f"{where}/{i}")


def first_difference(a, b):
    if a is None or b is None:
        return f"one run wrote none ({a is None}, {b is None})"
    i = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
    return f"at byte {i}: {a[max(0, i - 80):i + 40]!r} / {b[max(0, i - 80):i + 40]!r}"


def merge_ranges(repo, n, span):
    """The last `n` first-parent merges of several commits (first parent..merge), else spans."""
    out = []
    merges = build.git(repo, "rev-list", "--first-parent", "--merges", "-n", str(4 * n), "HEAD").split()
    for m in merges:
        parents = build.git(repo, "rev-list", "--parents", "-n", "1", m).split()[1:]
        if len(parents) >= 2 and len(build.git(repo, "rev-list", f"{parents[0]}..{parents[1]}").split()) >= 2:
            out.append((parents[0], m))
        if len(out) == n:
            return out
    heads = build.git(repo, "rev-list", "--first-parent", "-n", str(n * span + 1), "HEAD").split()
    for i in range(0, len(heads) - span, span):
        if len(out) == n:
            break
        out.append((heads[i + span], heads[i]))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("repos", nargs="*")
    ap.add_argument("--commits", type=int, default=300)
    ap.add_argument("--merges", type=int, default=30)
    ap.add_argument("--span", type=int, default=6)
    ap.add_argument("--range", action="append", default=[])
    ap.add_argument("--rename", type=int, default=30, help="the threshold the facts find renames at")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--show", type=int, default=8)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "vintrel"))
    args = ap.parse_args()
    failed = False
    with tempfile.TemporaryDirectory(prefix="vintrel-history-") as folder:
        sweep = Sweep(args, folder)
        per_repo = collections.OrderedDict()
        for repo, base, head in build.sweep_ranges(args.repos, args.commits, args.range):
            per_repo.setdefault(repo, []).append((base, head))
        for repo in args.repos:
            per_repo.setdefault(os.path.abspath(repo), []).extend(merge_ranges(repo, args.merges, args.span))
        for repo, ranges in per_repo.items():
            fig = collections.Counter()
            bad = collections.defaultdict(list)
            named = collections.defaultdict(set)
            skipped = []
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                done = pool.map(lambda x: sweep.check_range(repo, x[1][0], x[1][1], x[0]), enumerate(ranges))
                for f, b, n, skip in done:
                    fig.update(f)
                    for k, v in b.items():
                        bad[k] += v
                    for k, v in n.items():
                        named[k] |= v
                    if skip:
                        skipped.append(skip)
            breaks = sum(len(v) for v in bad.values())
            print(f"{os.path.basename(repo)}: " + ", ".join(f"{k} {v}" for k, v in sorted(fig.items()))
                  + f", breaks {breaks}")
            for why in skipped[:3]:
                print(f"  skipped: {why}")
            for kind, subjects in sorted(named.items()):
                shown = sorted(subjects)[:args.show if kind.startswith("unavailable") else 4]
                print(f"  named subjects of {kind}: {len(subjects)}, e.g. {shown}")
            for check, items in sorted(bad.items()):
                print(f"  {check}: {len(items)}")
                for t in items[:args.show]:
                    print(f"    {t}")
            failed = failed or breaks > 0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
