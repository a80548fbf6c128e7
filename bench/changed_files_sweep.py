#!/usr/bin/env python3
"""Sweep of the collectors that describe every changed file (diff-composition, zone), of the
harness and CI-job facts of the rule-violation collector, of the infrastructure collector and of
the provider-only collectors (visual, metric), over the first-parent history of real
repositories, against readings of the same range made here.

Each range is judged by a configuration written for it (`--local-config`): zones over CI files,
infrastructure, containers, charts, lockfiles and docs, and `tests.source` ci with `tests.ciJobs`
the jobs the range's CI files define on either side (GitHub workflows by their name, GitLab jobs
by their key) and one job no file defines. `vintrel facts` runs twice per range, and what holds
on any input is checked:
  status    the run ends with status 0; diff-composition and zone end ok; infra is detected
            exactly when head tracks a cdk.json or a .tf file, and then gives its one
            unavailable fact; visual and metric, without a provider, are not detected;
  same      the two runs give the same facts;
  files     one diff-composition and one zone fact per file git's diff of the range (renames
            at 30%, the move collector's default) changes, and none on another file; each with
            the file's status, its paths on either side, its line counts and binary flag as
            git's numstat gives them (read, as vintrel reads a change, without the tree's
            attributes), the first and last head lines its hunks add, its mode change;
  category  the category of each file is the classifier's by its rules (lockfile names,
            generated globs and zones, the generated marker in the first 600 characters of its
            head text when its base text bears it too, protected zones, test, documentation and
            configuration globs);
  zone      the zone of each file is the first zone entry whose globs match its path, else the
            default zone (a moved file's former path's when that one is stricter);
  harness   a harness fact exactly when a changed file (or a renamed file's old path) lies under
            .review/ outside .review/runs/, listing those files;
  ci        the CI-job fact names the jobs and files the rule gives (a workflow by its name as
            YAML reads it, else by its top-level name line, else by its path; a GitLab job by
            its block of lines, or by its value and those of the jobs it extends where both
            sides read as YAML), each a job that file defines on one side as a YAML reader reads
            it; and every job whose definition a YAML reader reads differently on the two sides
            (a workflow named so, or by its path when it has no name, whose text changed, a
            GitLab job whose value, or that of a job it extends in the file, changed, anchors
            and merge keys resolved) is in it.
Prints the figures and every break (a non-zero status then).

Usage: bench/changed_files_sweep.py [--commits N] [--program PATH] [--jobs N] [--ci-only] REPO...
Each REPO is a clone. Never run by the test command.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment
from contract_sweep import Blobs, git_out, tracked  # noqa: E402  one cat-file for a repository's texts

COLLECTORS = "diff-composition,zone,infra,rule-violation,visual,metric"
ZONES = [("red", [".github/**", ".gitlab-ci.yml", ".gitlab/**", "**/*.tf"], "ci and infrastructure"),
         ("protected", ["**/Dockerfile*", "**/docker-compose*.{yml,yaml}", "**/Chart.yaml"], "images and charts"),
         ("generated", ["**/*.lock", "vendor/**", "**/templates/**"], "vendored and templates"),
         ("green", ["docs/**", "**/*.md"], "docs")]
DEFAULT_ZONE = "orange"

LOCK_NAMES = {"package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lockb", "bun.lock",
              "Cargo.lock", "poetry.lock", "uv.lock", "Pipfile.lock", "go.sum", "Gemfile.lock", "composer.lock"}
TEST_GLOBS = ["**/*.{test,spec}.{js,jsx,mjs,cjs,ts,tsx,mts,cts}",
              "**/{__tests__,test,tests,e2e,spec}/**/*.{js,jsx,mjs,cjs,ts,tsx,mts,cts,py,go}", "**/test_*.py",
              "**/*_test.py", "**/*_test.go", "**/conftest.py"]
GENERATED_GLOBS = ["**/{generated,__generated__,gen}/**", "**/*.{generated,gen}.*", "**/*.pb.go", "**/*_pb2.py",
                   "**/*.min.{js,css}", "**/dist/**", "**/*.snap"]
DOC_GLOBS = ["**/*.{md,mdx,rst,adoc,txt}", "docs/**", "doc/**", "LICENSE*", "CHANGELOG*"]
CONFIG_GLOBS = ["**/*.{json,jsonc,yml,yaml,toml,ini,cfg,conf,properties}", "**/.*", "**/.*/**", "**/Dockerfile*",
                "**/Makefile", "**/*.config.{js,cjs,mjs,ts,mts,cts}", "**/tsconfig*.json"]
MARKER = re.compile(r"@generated|DO NOT EDIT|auto-generated", re.I)
GITLAB_KEYWORDS = {"default", "include", "stages", "variables", "workflow", "image", "services", "cache",
                   "before_script", "after_script", "spec", "pages:deploy"}
CI_FILE = None  # compiled below
WORKFLOW_NAME = re.compile(r"(?m)^name:[ \t]*[\"']?([^\"'\n#]+?)[\"']?[ \t]*(#.*)?$")


def glob_re(glob):
    """The regular expression of a glob as the matcher reads it: `*` within a folder, `**/` any
    folders, `?` one character, {a,b} alternatives, a glob anchored at the root."""
    out, i = "", 0
    while i < len(glob):
        c = glob[i]
        if glob.startswith("**/", i):
            out += "(?:.*/)?"
            i += 3
            continue
        if glob.startswith("/**", i) and i + 3 == len(glob):
            out += "(?:/.*)?"
            i += 3
            continue
        if glob.startswith("**", i):
            out += ".*"
            i += 2
            continue
        if c == "*":
            out += "[^/]*"
        elif c == "?":
            out += "[^/]"
        elif c == "{":
            j = glob.index("}", i)
            out += "(?:" + "|".join(re.escape(a) for a in glob[i + 1:j].split(",")) + ")"
            i = j
        else:
            out += re.escape(c)
        i += 1
    return out


def matcher(globs):
    return re.compile("^(?:" + "|".join(glob_re(g) for g in globs) + ")$", re.S)


TESTS, GENERATED, DOCS, CONFIG = (matcher(g) for g in (TEST_GLOBS, GENERATED_GLOBS, DOC_GLOBS, CONFIG_GLOBS))
ZONE_MATCHERS = [(z, matcher(p), r) for z, p, r in ZONES]
CI_FILE = matcher([".gitlab-ci.yml", ".gitlab/**/*.{yml,yaml}", ".github/workflows/*.{yml,yaml}"])


STRICTNESS = {"protected": 4, "red": 3, "orange": 2, "green": 1, "generated": 0}


def zone_of(path, old=None):
    """(zone, reason, entry) of `path` under ZONES; of `old`, the path a moved file had, when that
    one is reviewed more closely (a move keeps the stricter zone, as the zone collector does)."""
    def of(p):
        for i, (z, m, r) in enumerate(ZONE_MATCHERS):
            if m.match(p):
                return z, r, i
        return DEFAULT_ZONE, "default zone", -1
    here = of(path)
    if old and old != path:
        before = of(old)
        if STRICTNESS[before[0]] > STRICTNESS[here[0]]:
            return before
    return here


def category(path, text, base_text):
    """The classifier's category of `path` with its head text (None when not read): the marker
    counts when the text at base (at the old path of a renamed file) bears it too."""
    name = path.rsplit("/", 1)[-1]
    if name in LOCK_NAMES:
        return "lockfile"
    zone = zone_of(path)[0]
    if zone == "generated" or GENERATED.match(path):
        return "generated"
    if text is not None and base_text is not None and MARKER.search(text[:600]) and MARKER.search(base_text[:600]):
        return "generated"
    if zone == "protected":
        return "off-scope"
    for m, c in ((TESTS, "tests"), (DOCS, "docs"), (CONFIG, "config")):
        if m.match(path):
            return c
    return "code"


IN_SIGHT_NOT = ("generated", "lockfile", "off-scope")


def category_of_change(path, old, text, base_text):
    """The category of a changed file: a file moved to where it would be out of sight (generated,
    lockfile, off-scope) keeps the category of its old path when that one is in sight."""
    now = category(path, text, base_text)
    if not old or old == path or now not in IN_SIGHT_NOT:
        return now
    before = category(old, text, base_text)
    return now if before in IN_SIGHT_NOT else before


class Loader(yaml.SafeLoader):
    """A YAML reader that reads GitLab's !reference tags as plain lists."""


Loader.add_constructor("!reference", lambda loader, node: ["!reference"] + loader.construct_sequence(node))


def yaml_doc(text):
    """The document of `text`, None for no text, False when it is no YAML mapping."""
    if text is None:
        return None
    try:
        doc = yaml.load(text, Loader=Loader)
    except yaml.YAMLError:
        return False
    except RecursionError:
        return False
    return doc if isinstance(doc, dict) else False


def yaml_name(doc):
    """The top-level name of a workflow document as a YAML reader reads it, or None."""
    if not doc:
        return None
    v = doc.get("name")
    return v.strip() if isinstance(v, str) else None


def rule_name(text, doc, path):
    """The workflow's name by the rule: its name as YAML reads it (`doc`), else, when it reads
    as a number or a boolean or the text reads as no YAML mapping, its first top-level name
    line; without either, its path."""
    if text is None:
        return None
    if doc is not False and not isinstance(doc.get("name"), (bool, int, float)):
        return yaml_name(doc) or path
    m = WORKFLOW_NAME.search(text)
    return m.group(1).strip() if m else path


def job_block(text, job):
    """The job's block by the rule: from its key line at column 0 to the next line at column 0
    that is no comment."""
    if text is None:
        return None
    lines = text.split("\n")
    key = re.compile(r"^([\"']?)" + re.escape(job) + r"[\"']?\s*:")
    start = None
    for i, line in enumerate(lines):
        m = key.match(line)
        if m and (not m.group(1) or line[len(m.group(1)) + len(job):].startswith(m.group(1))):
            start = i
            break
    if start is None:
        return None
    end = start + 1
    while end < len(lines) and (not lines[end].strip() or re.match(r"^[\s#]", lines[end])):
        end += 1
    return "\n".join(lines[start:end]).rstrip()


def jobs_of(path, doc):
    """The jobs a CI file defines as a YAML reader reads it."""
    if not doc:
        return set()
    if path.startswith(".github/"):
        return {yaml_name(doc) or path}
    return {k for k, v in doc.items() if isinstance(k, str) and k not in GITLAB_KEYWORDS and not k.startswith(".")
            and isinstance(v, dict)}


def extended(doc, job, seen=None):
    """The jobs a GitLab job extends, transitively, within its file."""
    seen = set() if seen is None else seen
    v = doc.get(job) if isinstance(doc, dict) else None
    names = v.get("extends") if isinstance(v, dict) else None
    for n in [names] if isinstance(names, str) else names if isinstance(names, list) else []:
        if isinstance(n, str) and n not in seen:
            seen.add(n)
            extended(doc, n, seen)
    return seen


def job_moved(b, a, job):
    """Whether a GitLab job's value, or that of a job it extends in the file, differs between
    the documents of the two sides."""
    return any((b or {}).get(x) != (a or {}).get(x) for x in {job} | extended(b, job) | extended(a, job))


def changed(repo, base, head):
    """[(status letter, path, old path or None, added, removed, binary)] as git's diff of the range
    pairs renames at 30%."""
    out = build.git_unattributed(repo, "diff", "-M30%", "-l10000", "--raw", "--numstat", "-z", "--no-abbrev", base,
                                 head).decode("utf-8", "surrogateescape")
    parts = out.split("\0")
    raw, stats, i = [], [], 0
    while i < len(parts) and parts[i]:
        if parts[i].startswith(":"):
            meta = parts[i].split()
            status = meta[4]
            if status[0] in "RC":
                raw.append((status[0], parts[i + 2], parts[i + 1], meta[0][1:], meta[1]))
                i += 3
            else:
                raw.append((status[0], parts[i + 1], None, meta[0][1:], meta[1]))
                i += 2
        else:
            added, removed, path = parts[i].split("\t", 2)
            if path == "":
                path = parts[i + 2]
                i += 3
            else:
                i += 1
            stats.append((added, removed))
    files = []
    for (status, path, old, old_mode, new_mode), (a, r) in zip(raw, stats):
        binary = a == "-"
        files.append({"status": status, "path": path, "old": old, "added": 0 if binary else int(a),
                      "removed": 0 if binary else int(r), "binary": binary, "old_mode": old_mode,
                      "new_mode": new_mode})
    return files


def c_unquoted(text):
    """The path git wrote C-quoted (between its quotes): its escapes read back, its octal ones as
    the bytes of the UTF-8 (or surrogate-escaped) path."""
    raw = text.encode("utf-8", "surrogateescape")
    out, i = bytearray(), 0
    named = {ord("n"): 10, ord("t"): 9, ord("a"): 7, ord("b"): 8, ord("f"): 12, ord("v"): 11, ord("r"): 13}
    while i < len(raw):
        if raw[i] == ord("\\") and i + 1 < len(raw):
            nxt = raw[i + 1]
            if 48 <= nxt <= 55:
                out.append(int(raw[i + 1:i + 4], 8))
                i += 4
                continue
            out.append(named.get(nxt, nxt))
            i += 2
            continue
        out.append(raw[i])
        i += 1
    return out.decode("utf-8", "surrogateescape")


def added_lines(repo, base, head):
    """{head path: (first, last)} of the lines the range's hunks add."""
    out = build.git_unattributed(repo, "-c", "core.quotePath=false", "diff", "-M30%", "-l10000", "-U1073741824",
                                 "--inter-hunk-context=0", "--diff-algorithm=myers", "--indent-heuristic", "--no-color",
                                 "--no-ext-diff", "--no-textconv", base, head).decode("utf-8", "surrogateescape")
    spans, path, line, old_left, new_left = {}, None, 0, 0, 0
    for row in out.split("\n"):
        if old_left > 0 or new_left > 0:
            # A line of a hunk, read by the hunk's counts: its text may start like a header.
            if row.startswith("\\"):
                continue
            if row.startswith("+"):
                first, last = spans.get(path, (line, line))
                spans[path] = (min(first, line), max(last, line))
                line += 1
                new_left -= 1
            elif row.startswith("-"):
                old_left -= 1
            else:
                line += 1
                old_left -= 1
                new_left -= 1
        elif row.startswith("diff --git "):
            path = None
        elif row.startswith("+++ "):
            # git ends the line with a tab when the path holds a space, and quotes a path that
            # holds a control character
            name = row[4:].removesuffix("\t")
            if name.startswith('"') and name.endswith('"'):
                name = c_unquoted(name[1:-1])
            path = name[2:] if name.startswith("b/") else None
        elif row.startswith("@@ ") and path is not None:
            m = re.match(r"@@ -\d+(?:,(\d+))? \+(\d+)(?:,(\d+))? @@", row)
            old_left = int(m.group(1)) if m.group(1) is not None else 1
            line = int(m.group(2))
            new_left = int(m.group(3)) if m.group(3) is not None else 1
    return spans


LETTERS = {"A": "added", "D": "removed", "M": "modified", "T": "modified", "R": "moved", "C": "added"}


class Sweep:
    def __init__(self, program, tmp):
        self.program = program
        self.tmp = tmp
        self.figures = {"ranges": 0, "files": 0, "facts": 0, "infra ranges": 0, "ci ranges": 0, "ci facts": 0,
                        "breaks": 0}
        self.kinds = {}

    def fail(self, where, what):
        self.figures["breaks"] += 1
        key = what.split(":")[0]
        self.kinds[key] = self.kinds.get(key, 0) + 1
        print(f"{where}: {what}", flush=True)

    def config(self, folder, jobs):
        os.makedirs(os.path.join(folder, ".review"), exist_ok=True)
        with open(os.path.join(folder, ".review", "config.yml"), "w", encoding="utf-8") as f:
            f.write("version: 1\nvintrel: 0.2.3-alpha\ntests:\n  source: ci\n  ciJobs: "
                    + json.dumps(sorted(jobs), ensure_ascii=False) + "\n")
        with open(os.path.join(folder, ".review", "zones.yml"), "w", encoding="utf-8") as f:
            f.write("version: 1\nzones:\n")
            for z, paths, reason in ZONES:
                f.write(f"  - zone: {z}\n    paths: {json.dumps(paths)}\n    reason: {reason}\n")

    def range(self, repo, base, head, slot):
        """The breaks of one range as (where, what) pairs, and its figures."""
        out = []
        figures = {"files": 0, "facts": 0, "infra ranges": 0, "ci ranges": 0, "ci facts": 0}
        where = f"{os.path.basename(repo)} {head[:10]}"
        try:
            files = changed(repo, base, head)
            added_lines(repo, base, head)
        except subprocess.CalledProcessError:
            return [], None  # the copy lacks a blob of the range: git itself cannot diff it
        blobs = Blobs(repo)
        try:
            texts = {}
            for f in files:
                if f["status"] != "D" and not f["binary"]:
                    texts[f["path"]] = (blobs.text(head, f["path"]),
                                        None if f["status"] in "AC" else blobs.text(base, f["old"] or f["path"]))
            ci = [f for f in files if CI_FILE.match(f["path"]) or (f["old"] and CI_FILE.match(f["old"]))]
            sides = {}
            for f in ci:
                before = blobs.text(base, f["old"] or f["path"]) if f["status"] != "A" else None
                after = blobs.text(head, f["path"]) if f["status"] != "D" else None
                sides[f["path"]] = (before, after)
        finally:
            blobs.close()
        jobs = {"no job of this range"}
        docs = {}
        for path, (before, after) in sides.items():
            docs[path] = (yaml_doc(before), yaml_doc(after))
            jobs |= jobs_of(path, docs[path][0]) | jobs_of(path, docs[path][1])
        jobs = {j for j in jobs if j and "\n" not in j}
        folder = os.path.join(self.tmp, f"config-{slot}")
        self.config(folder, jobs)
        run = os.path.join(self.tmp, f"run-{slot}")
        runs = []
        for _ in range(2):
            r = subprocess.run([self.program, "facts", "--repo", repo, "--base", base, "--head", head, "--run-dir", run,
                                "--local-config", folder, "--only", COLLECTORS, "--json"],
                               env=dict(build.GIT_ENV, VINTREL_NO_NPX="1", PATH="/usr/bin:/bin"),
                               capture_output=True, text=True, errors="replace")
            if r.returncode != 0:
                return [(where, f"status: facts ended {r.returncode}: {r.stderr.strip()[-300:]}")], figures
            with open(os.path.join(run, "facts.json"), encoding="utf-8") as fh:
                runs.append((json.load(fh)["facts"], json.loads(r.stdout)))
        if json.dumps(runs[0][0]) != json.dumps(runs[1][0]):
            out.append((where, "same: two runs gave different facts"))
        facts, summary = runs[0]
        figures["facts"] += len(facts)
        figures["files"] += len(files)
        status = {c["name"]: c["status"] for c in summary["collectors"]}
        for name in ("diff-composition", "zone"):
            if status.get(name) != "ok":
                out.append((where, f"status: {name} ended {status.get(name)}"))
        for name in ("visual", "metric"):
            if status.get(name) != "not-detected":
                out.append((where, f"status: {name} ended {status.get(name)} without a provider"))
        infra = any(p == "cdk.json" or p.endswith("/cdk.json") or p.endswith(".tf") for p in tracked(repo, head))
        figures["infra ranges"] += 1 if infra else 0
        infra_facts = [x for x in facts if x["kind"] == "unavailable" and x["subject"] == "infra"]
        want = ("unavailable", "not implemented in v0") if infra else ("not-detected", None)
        got = (status.get("infra"), infra_facts[0]["data"]["reason"] if infra and len(infra_facts) == 1 else None)
        if got != want or len(infra_facts) != 1:
            out.append((where, f"status: infra {got} ({len(infra_facts)} facts), head {'tracks' if infra else 'has no'}"
                               " infrastructure file"))
        out += self.per_file(where, files, texts, facts, added_lines(repo, base, head))
        out += self.harness(where, files, facts)
        if ci:
            figures["ci ranges"] += 1
            ci_facts = [x for x in facts if x["kind"] == "zone" and "ciJobs" in (x.get("data") or {})]
            figures["ci facts"] += len(ci_facts)
            out += self.ci(where, ci, sides, docs, jobs, ci_facts)
        return out, figures

    def per_file(self, where, files, texts, facts, spans):
        out = []
        dc = {}
        zones = {}
        incomplete = set()
        for x in facts:
            # a name that is not UTF-8 as git gives it (surrogate-escaped), not as the facts write it
            subject = build.name_bytes(x["subject"]).decode("utf-8", "surrogateescape")
            if x["kind"] == "diff-composition":
                dc.setdefault(subject, []).append(x)
            elif x["kind"] == "zone" and "zone" in (x.get("data") or {}):
                zones.setdefault(subject, []).append(x)
            elif x["kind"] == "unavailable" and x["data"].get("collector") == "diff-composition":
                incomplete.add(x["source"]["path"])
        paths = {f["path"] for f in files}
        for p in sorted((set(dc) | set(zones)) - paths):
            out.append((where, f"files: a fact on {p}, which the range does not change"))
        for f in files:
            p = f["path"]
            if len(dc.get(p, [])) != 1 or len(zones.get(p, [])) != 1:
                out.append((where, f"files: {p}: {len(dc.get(p, []))} diff-composition and {len(zones.get(p, []))} "
                                   "zone facts"))
                continue
            d, z = dc[p][0], zones[p][0]
            change = LETTERS[f["status"]]
            before = None if f["status"] in "AC" else build.name_text(f["old"] or p)
            after = None if f["status"] == "D" else build.name_text(p)
            first, last = spans.get(p, (None, None)) if p not in incomplete else (None, None)
            want = {"change": change, "before": before, "after": after, "added": f["added"],
                    "deleted": f["removed"], "binary": f["binary"], "firstLine": first, "lastLine": last}
            got = {"change": d["change"], "before": d.get("before"), "after": d.get("after"),
                   **{k: d["data"].get(k) for k in ("added", "deleted", "binary", "firstLine", "lastLine")}}
            if f["status"] == "T" or (f["status"] not in "AD" and f["old_mode"] != f["new_mode"]):
                want["modes"] = (f["old_mode"], f["new_mode"])
                got["modes"] = (d["data"].get("oldMode"), d["data"].get("newMode"))
            elif "oldMode" in d["data"]:
                got["modes"] = (d["data"].get("oldMode"), d["data"].get("newMode"))
            for k in sorted(set(want) | set(got)):
                if want.get(k) != got.get(k):
                    out.append((where, f"files: {p} {k}: git gives {want.get(k)!r}, the fact {got.get(k)!r}"))
            c = category_of_change(p, f["old"], *(texts.get(p, (None, None)) if not f["binary"] and f["status"] != "D"
                                                  else (None, None)))
            if d["data"].get("category") != c:
                out.append((where, f"category: {p}: the rules give {c}, the fact {d['data'].get('category')}"))
            zone, reason, entry = zone_of(p, f["old"])
            zwant = {"zone": zone, "reason": reason, "entry": entry, "lines": f["added"] + f["removed"],
                     "added": f["added"], "deleted": f["removed"], "change": change,
                     "severity": "dangerous" if zone in ("red", "protected") else "info"}
            zgot = {**{k: z["data"].get(k) for k in ("zone", "reason", "entry", "lines", "added", "deleted")},
                    "change": z["change"], "severity": z["severityHint"]}
            if zwant != zgot:
                diff = {k: (zwant[k], zgot[k]) for k in zwant if zwant[k] != zgot[k]}
                out.append((where, f"zone: {p}: (want, got) {diff}"))
        return out

    def harness(self, where, files, facts):
        def under(p):
            return p is not None and p.startswith(".review/") and not p.startswith(".review/runs/")
        want = [f["path"] for f in files if under(f["path"]) or under(f["old"])]
        got = [x for x in facts if x["kind"] == "zone" and x["subject"] == ".review/"]
        if bool(want) != bool(got) or (got and got[0]["data"].get("files") != want):
            return [(where, f"harness: the range changes {want} under .review/, the facts say "
                            f"{[x['data'].get('files') for x in got]}")]
        return []

    def ci(self, where, ci, sides, docs, jobs, facts):
        out = []
        if len(facts) > 1:
            return [(where, f"ci: {len(facts)} CI-job facts")]
        got_jobs = set(facts[0]["data"]["ciJobs"]) if facts else set()
        got_files = set(facts[0]["data"]["files"]) if facts else set()
        rule = set()
        for f in ci:
            p = f["path"]
            before, after = sides[p]
            b, a = docs[p]
            for j in jobs:
                if p.startswith(".github/"):
                    hit = j in (rule_name(before, b, f["old"] or p), rule_name(after, a, p)) and before != after
                else:
                    hit = job_block(before, j) != job_block(after, j) or (
                        b is not False and a is not False and before != after and job_moved(b, a, j))
                if hit:
                    rule.add((j, p))
        if {j for j, _ in rule} != got_jobs or {p for _, p in rule} != got_files:
            out.append((where, f"ci: the rule gives {sorted(rule)}, the fact jobs {sorted(got_jobs)} files "
                               f"{sorted(got_files)}"))
        for j in got_jobs:
            if not any(j in jobs_of(p, d) for p in got_files for d in docs[p]):
                out.append((where, f"ci yaml: {j} is named, but no file of the fact defines it as YAML reads it"))
        for f in ci:
            p = f["path"]
            (before, after), (b, a) = sides[p], docs[p]
            if b is False or a is False:
                continue
            for j in jobs:
                if p.startswith(".github/"):
                    moved = j in (b and (yaml_name(b) or f["old"] or p), a and (yaml_name(a) or p)) and before != after
                else:
                    moved = job_moved(b, a, j)
                if moved and not (j in got_jobs and p in got_files):
                    out.append((where, f"ci yaml: {p} changes {j} as YAML reads it; the facts miss it"))
        return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--commits", type=int, default=300)
    ap.add_argument("--program", default=os.path.join(build.ROOT, "build", "vintrel"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--ci-only", action="store_true", help="only the ranges that change a CI file")
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vintrel-changed-files-sweep-") as tmp:
        sweep = Sweep(args.program, tmp)
        for repo in args.repos:
            repo = os.path.abspath(repo)
            # With --ci-only, the commits whose first parent differs from them in a CI file.
            where = ["--", ".gitlab-ci.yml", ".gitlab", ".github/workflows"] if args.ci_only else []
            commits = git_out(repo, "rev-list", "--first-parent", "-n", str(args.commits), "HEAD", *where).split()
            ranges = []
            for c in commits:
                parents = git_out(repo, "rev-list", "--parents", "-n", "1", c).split()[1:]
                if not parents:
                    continue
                ranges.append((parents[0], c))
            before = dict(sweep.figures)
            with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
                slots = iter(range(10**9))
                done = pool.map(lambda r: sweep.range(repo, r[0], r[1], next(slots)), ranges)
                for breaks, figures in done:
                    if figures is None:
                        continue
                    sweep.figures["ranges"] += 1
                    for k, v in figures.items():
                        sweep.figures[k] += v
                    for where, what in breaks:
                        sweep.fail(where, what)
            got = {k: v - before[k] for k, v in sweep.figures.items()}
            print(f"{os.path.basename(repo)}: " + ", ".join(f"{v} {k}" for k, v in got.items()), flush=True)
        f = sweep.figures
        print("all: " + ", ".join(f"{v} {k}" for k, v in f.items()))
        if sweep.kinds:
            print("breaks by invariant: " + ", ".join(f"{k} {v}" for k, v in sorted(sweep.kinds.items())))
    return 1 if f["breaks"] else 0


if __name__ == "__main__":
    sys.exit(main())
