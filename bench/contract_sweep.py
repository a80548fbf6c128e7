#!/usr/bin/env python3
"""Sweep of the api-contract facts over the first-parent history of real repositories, against
the same tools run here by hand on the same two versions of the schema files.

For each of the newest --limit first-parent commits of each repository (against its first
parent) that changes a GraphQL schema (*.graphql, *.graphqls, *.gql) or a proto file,
`vintrel facts --only api-contract,diff-composition` runs with the grpc profile named by a local
configuration (so that buf checks the protos), and then, in this script, on the changed files
as the diff-composition facts pair them (a move from its previous path):
  graphql  every changed schema file, modified or moved, is compared alone by graphql-inspector
           with the completion hook the collector gives it ("diff old.graphql new.graphql
           --onComplete hook"); each change the tool prints (its type, criticality level and
           reason, path and message) must be one fact of that file: none lost, none doubled,
           none invented, the severity BREAKING -> breaking, DANGEROUS -> dangerous,
           NON_BREAKING -> safe, `breaking` only for BREAKING, the subject the change's path (its
           message without one), and a line given at head must be the line that declares the
           element (its field, else its type), and every fact lies on a changed file. A file
           added or removed alone is one SCHEMA_FILE_ADDED or SCHEMA_FILE_REMOVED fact. Files
           the tool cannot compare alone (they use types of other files) are counted, and must
           have facts or an unavailable fact unless only their layout changed; operation
           documents are no schema.
  grpc     buf runs as the grpc profile's provider runs it: "breaking head --against base
           --error-format=json" in a folder holding, for each side, every proto file of that
           side and the buf.yaml and buf.work.yaml files of base, with no network; each finding
           it prints (type, message, path, start line) must be one breaking fact, on the
           repository file the finding names (a file gone from head by its path at base), at
           buf's line when that file is at head; buf's compile errors are one unavailable fact
           naming buf and their count, and no contract fact; a well-known type buf says deleted
           (google/protobuf/..., brought by buf, no longer imported) that no side holds is none.
On any input: `facts` ends with status 0 and every unavailable fact gives a reason.
Prints the figures and every difference (a non-zero status then).

Usage: bench/contract_sweep.py [--limit N] [--program PATH] [--verbose] REPO...
Each REPO is a clone. graphql-inspector is tools/node_modules/.bin/graphql-inspector and buf
the native program under tools/node_modules/@bufbuild (scripts/setup installs both). Never run
by the test command.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment

ROOT = build.ROOT
INSPECTOR = os.path.join(ROOT, "tools", "node_modules", ".bin", "graphql-inspector")
BUF = os.path.join(ROOT, "tools", "node_modules", "@bufbuild", "buf-linux-x64", "bin", "buf")
HOOK = os.path.join(ROOT, "profiles", "graphql", "on-complete.cjs")
MARKER = "@@VINTREL_GRAPHQL_CHANGES@@"
GRAPHQL = re.compile(r"\.(graphql|graphqls|gql)$")
PROTO = re.compile(r"\.proto$")
BUF_CONFIGS = ("buf.yaml", "buf.work.yaml")
SEVERITY = {"BREAKING": "breaking", "DANGEROUS": "dangerous", "NON_BREAKING": "safe"}
DEFINES = re.compile(r"(?m)^\s*(extend\s+)?(type|schema|interface|input|enum|union|scalar|directive)\b")


class Blobs:
    """The texts of a repository's files at revisions, read through one `git cat-file --batch`."""

    def __init__(self, repo):
        self.proc = subprocess.Popen(["git", "-C", repo, "cat-file", "--batch"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=build.GIT_ENV)

    def get(self, rev, path):
        self.proc.stdin.write(f"{rev}:{path}\n".encode("utf-8", "surrogateescape"))
        self.proc.stdin.flush()
        header = self.proc.stdout.readline().split()
        if len(header) < 3:
            return None  # missing: nothing follows its line
        if header[1] != b"blob":
            # A tree or a submodule's commit: its text is read past, or the next answer would be
            # read from it (and git, its pipe full, would wait for good).
            self.proc.stdout.read(int(header[2]) + 1)
            return None
        raw = self.proc.stdout.read(int(header[2]))
        self.proc.stdout.read(1)
        return raw

    def text(self, rev, path):
        raw = self.get(rev, path)
        return None if raw is None else raw.decode("utf-8", "replace")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def git_out(repo, *args):
    return subprocess.run(["git", "-C", repo, *args], env=build.GIT_ENV, capture_output=True,
                          check=True).stdout.decode("utf-8", "surrogateescape")


def tracked(repo, rev):
    return [p for p in git_out(repo, "ls-tree", "-r", "-z", "--name-only", rev).split("\0") if p]


def changed_files(repo, base, head):
    """[(status letter, path, None)] of the range, renames left out (git reads no blob for them)."""
    parts = git_out(repo, "diff", "--no-renames", "--name-status", "-z", base, head).split("\0")
    return [(parts[i][0], parts[i + 1], None) for i in range(0, len(parts) - 1, 2) if parts[i]]


LETTERS = {"added": "A", "removed": "D", "modified": "M", "moved": "R"}


def files_of_facts(facts):
    """[(status letter, path, old path)] of the change as the facts' diff-composition tells it:
    the files the collector was given, paired as the program pairs moves."""
    out = []
    for x in facts:
        if x["kind"] == "diff-composition" and x.get("change") in LETTERS and isinstance(x.get("subject"), str):
            moved = x["change"] == "moved" and isinstance(x.get("before"), str)
            out.append((LETTERS[x["change"]], x["subject"], x["before"] if moved else None))
    return out


def bare(text):
    """A schema text without its comments and white space: what a change of layout leaves as it was."""
    return re.sub(r"\s+", "", re.sub(r"(?m)#.*$", "", text or ""))


def element_line_ok(text, line, path):
    """Whether line `line` of `text` declares the element of the dotted `path`: its field (the
    second name), or its type when the field is not found in the type's body."""
    lines = text.split("\n")
    if not 1 <= line <= len(lines):
        return False
    names = path.split(".")
    at = lines[line - 1]
    decl = re.compile(r"^\s*(extend\s+)?(type|interface|input|enum|union|scalar|directive)\s+@?" +
                      re.escape(names[0].lstrip("@")) + r"\b")
    if len(names) == 1:
        return bool(decl.search(at))
    if re.match(r"^\s*" + re.escape(names[1]) + r"\b", at):
        return True
    return bool(decl.search(at))


class Sweep:
    def __init__(self, program, config, verbose):
        self.program = program
        self.verbose = verbose
        self.config = config
        self.figures = collections.Counter()

    def fail(self, where, what):
        self.figures["differences"] += 1
        print(f"{where}: {what}", flush=True)

    def facts(self, repo, base, head, run):
        env = dict(build.GIT_ENV, VINTREL_NO_NPX="1", VINTREL_TOOL_GRAPHQL_INSPECTOR=INSPECTOR, VINTREL_TOOL_BUF=BUF)
        r = subprocess.run([self.program, "facts", "--repo", repo, "--base", base, "--head", head, "--run-dir", run,
                            "--only", "api-contract,diff-composition", "--local-config", self.config], env=env,
                           capture_output=True, text=True, errors="replace")
        if r.returncode != 0:
            return None, r.stderr.strip()[-300:]
        with open(os.path.join(run, "facts.json"), encoding="utf-8") as f:
            return json.load(f)["facts"], None

    def check(self, repo, blobs, base, head, tmp):
        files = changed_files(repo, base, head)
        gql = [f for f in files if GRAPHQL.search(f[1]) or (f[2] and GRAPHQL.search(f[2]))]
        protos = [f for f in files if PROTO.search(f[1]) or (f[2] and PROTO.search(f[2]))]
        if not gql and not protos:
            return
        where = f"{os.path.basename(repo.rstrip('/'))} {head[:10]}"
        # A copy whose history lacks the blobs of some files (a partial clone) says nothing of them.
        for status, path, old_path in gql + protos:
            if (status != "A" and blobs.get(base, old_path or path) is None) or \
                    (status != "D" and blobs.get(head, path) is None):
                self.figures["commits whose blobs the clone lacks"] += 1
                return
        self.figures["commits"] += 1
        facts, error = self.facts(repo, base, head, os.path.join(tmp, "run"))
        if facts is None:
            if "unable to read" in error:
                # git itself cannot read a blob of the range: the program says so and ends.
                self.figures["commits whose blobs the clone lacks"] += 1
                self.figures["commits"] -= 1
                return
            self.fail(where, f"facts failed: {error}")
            return
        listed = {p for f in gql + protos for p in (f[1], f[2]) if p}
        files = files_of_facts(facts)
        gql = [f for f in files if GRAPHQL.search(f[1]) or (f[2] and GRAPHQL.search(f[2]))]
        protos = [f for f in files if PROTO.search(f[1]) or (f[2] and PROTO.search(f[2]))]
        told = {p for f in gql + protos for p in (f[1], f[2]) if p}
        for p in sorted(listed - told):
            self.fail(where, f"{p}: changed, and no diff-composition fact tells it")
        contract = [x for x in facts if x["kind"] == "api-contract"]
        self.figures["facts"] += len(contract)
        for x in facts:
            if x["kind"] == "unavailable":
                self.figures["unavailable"] += 1
                if self.verbose:
                    print(f"{where}: unavailable: {x['source']['path']}: {x['data'].get('reason')}", flush=True)
                if not str((x.get("data") or {}).get("reason", "")).strip():
                    self.fail(where, f"unavailable fact without a reason: {x}")
        by_tool = collections.defaultdict(list)
        for x in contract:
            by_tool["buf" if x["data"].get("api") == "grpc" else "graphql"].append(x)
        if gql:
            self.graphql(where, blobs, base, head, gql, by_tool["graphql"], facts, tmp)
        if protos:
            self.grpc(where, repo, blobs, base, head, files, by_tool["buf"], facts, tmp)

    # GraphQL ------------------------------------------------------------------------------

    def inspector(self, old, new, tmp):
        folder = tempfile.mkdtemp(dir=tmp, prefix="gql-")
        for name, text in (("old.graphql", old), ("new.graphql", new)):
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        r = subprocess.run([INSPECTOR, "diff", "old.graphql", "new.graphql", "--onComplete", HOOK], cwd=folder,
                           capture_output=True, text=True, errors="replace", timeout=300)
        subprocess.run(["rm", "-rf", folder], check=True)
        for line in r.stdout.split("\n"):
            if line.startswith(MARKER):
                result = json.loads(line[len(MARKER):])
                if isinstance(result, list):
                    return result
                if isinstance(result.get("changes"), list):
                    return result["changes"]
                return [c for key in ("breakingChanges", "dangerousChanges", "nonBreakingChanges")
                        for c in result.get(key) or []]
        if "No changes detected" in r.stdout:
            return []
        return None

    def graphql(self, where, blobs, base, head, files, facts, all_facts, tmp):
        known = {p for _, p, _ in files} | {o for _, _, o in files if o}
        for x in facts:
            if x["source"]["path"] not in known:
                self.fail(where, f"a fact on {x['source']['path']}, a file the change does not touch: {x['subject']}")
        for status, path, old_path in files:
            mine = [x for x in facts if x["source"]["path"] == path or (old_path and x["source"]["path"] == old_path)]
            old = blobs.text(base, old_path or path) if status != "A" else None
            new = blobs.text(head, path) if status != "D" else None
            if (old is not None and not DEFINES.search(old)) and (new is None or not DEFINES.search(new)):
                self.figures["graphql operation documents"] += 1
                continue
            if status in "AD":
                whole = [x for x in mine if x["data"].get("type", "").startswith("SCHEMA_FILE_")]
                if whole:
                    self.figures["graphql files added or removed"] += 1
                    want = "SCHEMA_FILE_ADDED" if status == "A" else "SCHEMA_FILE_REMOVED"
                    if len(whole) != 1 or whole[0]["data"]["type"] != want or len(mine) != 1:
                        self.fail(where, f"{path} ({status}): {[x['data']['type'] for x in mine]}, want one {want}")
                    continue
            changes = self.inspector(old or "", new or "", tmp)
            if changes is None:
                self.figures["graphql files the tool cannot compare alone"] += 1
                blind = [x for x in all_facts if x["kind"] == "unavailable" and x["source"]["path"] == path]
                if not mine and not blind and bare(old) != bare(new):
                    self.fail(where, f"{path}: the tool fails on it alone, and the facts hold nothing of it")
                continue
            self.figures["graphql files"] += 1
            self.figures["graphql findings"] += len(changes)
            want = collections.Counter()
            for c in changes:
                crit = c.get("criticality") or {}
                level = crit.get("level")
                reason = crit.get("reason")
                want[(c["type"], SEVERITY.get(level, "info"), level == "BREAKING", c.get("path") or c["message"],
                      c["message"], json.dumps(reason))] += 1
            got = collections.Counter()
            for x in mine:
                d = x["data"]
                got[(d.get("type"), x.get("severityHint"), d.get("breaking"), x["subject"], d.get("message"),
                     json.dumps(d.get("reason")))] += 1
                line = x["source"].get("line")
                if line is not None and new is not None and not element_line_ok(new, line, x["subject"]):
                    self.fail(where, f"{path}:{line} is not the line of {x['subject']}: "
                                     f"{new.split(chr(10))[line - 1][:80]!r}")
                base_line = d.get("baseLine")
                if base_line is not None and old is not None and not element_line_ok(old, base_line, x["subject"]):
                    self.fail(where, f"{path} base line {base_line} is not the line of {x['subject']}: "
                                     f"{old.split(chr(10))[base_line - 1][:80]!r}")
            self.compare(where, path, want, got)

    def compare(self, where, path, want, got):
        for key in sorted(set(want) | set(got), key=str):
            if want[key] != got[key]:
                what = "lost" if got[key] < want[key] else "doubled" if want[key] else "invented"
                self.fail(where, f"{path}: {what}: the tool printed {want[key]}, the facts hold {got[key]}: {key}")

    # grpc -----------------------------------------------------------------------------------

    def write_side(self, blobs, rev, paths, into):
        for p in paths:
            raw = blobs.get(rev, p)
            if raw is None:
                continue
            target = os.path.join(into, p)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(raw)

    def buf(self, blobs, base, head, base_files, head_files, tmp):
        folder = tempfile.mkdtemp(dir=tmp, prefix="buf-")
        configs = [p for p in base_files if p.rsplit("/", 1)[-1] in BUF_CONFIGS]
        for side, rev, paths in (("head", head, head_files), ("base", base, base_files)):
            os.makedirs(os.path.join(folder, side))
            self.write_side(blobs, rev, [p for p in paths if PROTO.search(p)], os.path.join(folder, side))
            self.write_side(blobs, base, configs, os.path.join(folder, side))
        env = dict(os.environ, BUF_CACHE_DIR=os.path.join(folder, "cache"), HOME=folder)
        r = subprocess.run(["unshare", "-rn", BUF, "breaking", os.path.join(folder, "head"), "--against",
                            os.path.join(folder, "base"), "--error-format=json"], cwd=folder, env=env,
                           capture_output=True, text=True, errors="replace", timeout=600)
        subprocess.run(["rm", "-rf", folder], check=True)
        issues = []
        for line in r.stdout.split("\n"):
            if line.strip():
                issues.append(json.loads(line))
        return issues, folder, r

    def grpc(self, where, repo, blobs, base, head, files, facts, all_facts, tmp):
        base_files, head_files = tracked(repo, base), tracked(repo, head)
        issues, folder, run = self.buf(blobs, base, head, base_files, head_files, tmp)
        self.figures["buf runs"] += 1
        compile_errors = [i for i in issues if i.get("type") == "COMPILE"]
        findings = [i for i in issues if i.get("type") != "COMPILE"]
        blind = [x for x in all_facts if x["kind"] == "unavailable" and "buf" in str(x["data"].get("reason", ""))]
        if compile_errors:
            self.figures["buf compile failures"] += 1
            told = [str(x["data"].get("reason")) for x in blind if "could not compile" in str(x["data"].get("reason"))]
            more = len(compile_errors) - 1
            tail = f" ({more} more compile error{'s' if more > 1 else ''})" if more else ""
            if len(told) != 1 or not told[0].endswith(compile_errors[0]["message"] + tail):
                self.fail(where, f"buf could not compile ({len(compile_errors)} errors, first "
                                 f"{compile_errors[0]['message'][:80]}), the facts say {told}")
        if not issues and run.returncode != 0:
            self.figures["buf failures"] += 1
            if not blind:
                self.fail(where, f"buf failed ({run.stderr.strip()[:120]}), and no unavailable fact says so")
        self.figures["buf findings"] += len(findings)
        removed = {p for s, p, o in files if s == "D"} | {o for s, p, o in files if s == "R"}
        head_set = set(head_files)

        def repo_path(issue):
            p = issue.get("path")
            if p:
                for side in ("head", "base"):
                    prefix = os.path.join(folder, side) + "/"
                    if p.startswith(prefix):
                        p = p[len(prefix):]
                if p in head_set:
                    return p
                ends = [h for h in head_files if h.endswith("/" + p)]
                return ends[0] if len(ends) == 1 else p
            for name in re.findall(r'"([^"]+)"', issue["message"]):
                ends = [r for r in removed if r == name or r.endswith("/" + name)]
                if len(ends) == 1:
                    return next(s_p for s, s_p, o in files if (s == "D" and s_p == ends[0]) or o == ends[0])
            return "."

        want = collections.Counter()
        for i in findings:
            path = repo_path(i)
            # A well-known type buf brings, no longer imported, is no file of the repository.
            named = re.findall(r'"([^"]+)"', i["message"])
            if i["type"] == "FILE_NO_DELETE" and not i.get("path") and path == "." and len(named) == 1 and \
                    named[0].startswith("google/protobuf/") and \
                    not any(h == named[0] or h.endswith("/" + named[0]) for h in head_files):
                self.figures["buf well-known types no longer imported"] += 1
                continue
            line = i.get("start_line") if i.get("path") and path in head_set and (i.get("start_line") or 0) >= 1 \
                else None
            want[(i["type"], i["message"], path, line)] += 1
            if path == ".":
                self.fail(where, f"buf names no file the change knows: {i}")
        got = collections.Counter()
        for x in facts:
            if x.get("severityHint") != "breaking" or x["data"].get("breaking") is not True:
                self.fail(where, f"buf fact not breaking: {x}")
            got[(x["data"].get("type"), x["data"].get("message"), x["source"]["path"], x["source"].get("line"))] += 1
        self.compare(where, "buf", want, got)


def schema_commits(repo, limit):
    out = git_out(repo, "log", "--first-parent", "--format=%H %P", "-n", str(limit), "HEAD", "--",
                  "*.graphql", "*.graphqls", "*.gql", "*.proto")
    for line in out.splitlines():
        ids = line.split()
        if len(ids) >= 2:
            yield ids[1], ids[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--limit", type=int, default=100)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--verbose", action="store_true", help="print the reason of every unavailable fact")
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vintrel-contract-sweep-") as tmp:
        config = os.path.join(tmp, "config")
        os.makedirs(os.path.join(config, ".review"))
        version = subprocess.run([args.program, "--version"], capture_output=True, text=True).stdout.split()[-1]
        with open(os.path.join(config, ".review", "config.yml"), "w", encoding="utf-8") as f:
            f.write(f"version: 1\nvintrel: {version}\nprofiles: [grpc]\n")
        sweep = Sweep(args.program, config, args.verbose)
        for repo in args.repos:
            before = collections.Counter(sweep.figures)
            blobs = Blobs(repo)
            for base, head in schema_commits(repo, args.limit):
                sweep.check(repo, blobs, base, head, tmp)
            blobs.close()
            got = sweep.figures - before
            print(f"{os.path.basename(repo.rstrip('/'))}: " + ", ".join(f"{v} {k}" for k, v in sorted(got.items())),
                  flush=True)
    print("all: " + ", ".join(f"{v} {k}" for k, v in sorted(sweep.figures.items())))
    return 1 if sweep.figures["differences"] else 0


if __name__ == "__main__":
    sys.exit(main())
