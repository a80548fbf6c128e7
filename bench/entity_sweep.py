#!/usr/bin/env python3
"""Sweep of what `vintrel view skeleton` says of the code, against the code itself, over the
one-commit ranges of real repositories.

For each of the last --commits first-parent commits of each REPO (a clone with a working tree),
the range is the commit's first parent..the commit: `vintrel facts` then `vintrel view skeleton`
run on it, and the skeleton is checked against git and against parsers that know nothing of
vintrel (Python's `ast`, the TypeScript compiler of tools/node_modules, read-only):

  line     every diff line of a file entry is the file's own line at its number on its side
           (base for "o", head for "n"), clipped as the skeleton clips; "+" lines have only a
           head number, "-" lines only a base one, context lines both;
  hunk     the numbers of a hunk's lines run on from its header without a gap;
  count    the "+" and "-" lines of an uncut file are git's numstat for it, and a cut file's
           `truncated` holds git's counts;
  lang     the language named is the one of the file's extension;
  at       every location of the document (an object with a path and a line) names a line that
           exists on its side; a computed change points at a changed line of its file;
  units    each subject of the doors map names a changed file, and a unit labelled after a
           migration names a migration file;
  sums     the "+a −d" of a change that names files is the sum of the counts of the files it
           names (each checked against git's), and never more than the whole range's;
  entity   each test the facts name (a "test-change" fact) is a test the parser of its language
           finds at that line on its side with that name, and every changed line inside a test
           the parser knows belongs to a test the facts name;
  tables   the tables of the data domain read from an Alembic migration are the ones its
           upgrade() creates, alters or drops, as `ast` reads them, and a column it adds or alters
           is null or not null in the data domain as upgrade() leaves it;
  migration an Alembic migration is named a migration in the changes, after what follows its
           revision, and an added one has the door of the run of the migrations (when the change
           has doors at all).

Prints per repository the runs, files, lines, locations and entities checked and the
disagreements, then each disagreement (at most --show of each check). Exits 1 when there is one.

Usage: bench/entity_sweep.py [--commits N] [--touching PATHSPEC...] [--program PATH] [--show N]
                             [--keep DIR] REPO...
Never run by the test command.
"""

import argparse
import ast
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LANGS = {
    "ts": "typescript", "mts": "typescript", "cts": "typescript", "js": "javascript", "mjs": "javascript",
    "cjs": "javascript", "tsx": "tsx", "jsx": "jsx", "rs": "rust", "cs": "csharp", "csproj": "xml",
    "py": "python", "go": "go", "kt": "kotlin", "kts": "kotlin", "rb": "ruby", "tf": "hcl", "hcl": "hcl",
    "md": "markdown", "sh": "shell", "bash": "shell", "php": "php", "yml": "yaml", "yaml": "yaml",
    "sql": "sql", "vue": "vue", "css": "css", "scss": "scss", "xml": "xml", "gql": "graphql",
    "graphql": "graphql", "java": "java", "json": "json", "html": "html", "dart": "dart", "toml": "toml",
    "swift": "swift", "proto": "protobuf",
}

# Reads the functions, classes and test calls of TypeScript/JavaScript files with the compiler.
TS_SCRIPT = r"""
const ts = require(process.argv[1]);
const files = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = {};
for (const [name, text] of Object.entries(files)) {
  const kind = /\.tsx$/.test(name) ? ts.ScriptKind.TSX : /\.jsx$/.test(name) ? ts.ScriptKind.JSX
      : /\.[cm]?js$/.test(name) ? ts.ScriptKind.JS : ts.ScriptKind.TS;
  const sf = ts.createSourceFile(name, text, ts.ScriptTarget.Latest, true, kind);
  const line = (p) => sf.getLineAndCharacterOfPosition(p).line + 1;
  const tests = [];
  const visit = (node, names) => {
    let inner = names;
    if (ts.isCallExpression(node)) {
      let callee = node.expression;
      const members = [];  // the names after the head: Playwright's test.describe(...) is a suite
      while (ts.isPropertyAccessExpression(callee) || ts.isCallExpression(callee)) {
        if (ts.isPropertyAccessExpression(callee)) members.push(callee.name.text);
        callee = ts.isCallExpression(callee) ? callee.expression : callee.expression;
      }
      const head = ts.isIdentifier(callee) ? callee.text : '';
      const arg = node.arguments[0];
      // A test is named by its title as written between the quotes, escapes kept, as the facts
      // name it (shouldn\'t); a template with substitutions too.
      const title = !arg ? null : (ts.isStringLiteral(arg) || ts.isNoSubstitutionTemplateLiteral(arg) ||
          ts.isTemplateExpression(arg)) ? arg.getText(sf).slice(1, -1) : null;
      if (['it', 'test', 'describe', 'fit', 'xit', 'xtest', 'fdescribe', 'xdescribe'].includes(head) && title !== null) {
        // The body may come wrapped (Angular's inject([...], fn), fakeAsync(fn), waitForAsync(fn)).
        const body = (a) => ts.isArrowFunction(a) || ts.isFunctionExpression(a) ||
            (ts.isCallExpression(a) && a.arguments.some(body));
        const fn = node.arguments.find((a, i) => i > 0 && body(a));
        // A step (test.step) is a part of its test, no test of its own.
        if (fn && !members.includes('step')) {
          const isSuite = /describe$/.test(head) || members.includes('describe');
          tests.push({name: title, suite: isSuite, path: names.concat([title]),
                      start: line(node.getStart(sf)), end: line(node.getEnd())});
          inner = names.concat([title]);
        }
      }
    }
    ts.forEachChild(node, (c) => visit(c, inner));
  };
  visit(sf, []);
  out[name] = tests;
}
process.stdout.write(JSON.stringify(out));
"""


def git(repo, *args, text=True):
    run = subprocess.run(["git", "-C", repo, *args], capture_output=True, check=False)
    if run.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)}: {run.stderr.decode(errors='replace')}")
    return run.stdout.decode("utf-8", errors="replace") if text else run.stdout


class Blobs:
    """The files of one range's two sides, read once."""

    def __init__(self, repo, base, head):
        self.repo, self.rev = repo, {"base": base, "head": head}
        self.cache = {}

    def text(self, side, path):
        key = (side, path)
        if key not in self.cache:
            run = subprocess.run(["git", "-C", self.repo, "show", f"{self.rev[side]}:{path}"],
                                 capture_output=True, check=False)
            self.cache[key] = run.stdout.decode("utf-8", errors="replace") if run.returncode == 0 else None
        return self.cache[key]

    def lines(self, side, path):
        t = self.text(side, path)
        if t is None:
            return None
        parts = t.split("\n")
        if parts and parts[-1] == "":
            parts.pop()
        return parts


def clipped(text, n=300):
    # The skeleton counts characters (code points) and ends a cut text with "…".
    return text if len(text) <= n else text[: n - 1] + "…"


def lang_of(path):
    name = path.rsplit("/", 1)[-1]
    if name == "Dockerfile":
        return "dockerfile"
    if "." not in name or name.endswith("."):
        return None
    return LANGS.get(name.rsplit(".", 1)[-1].lower())


def numstat(repo, base, head):
    out = {}
    # read as vintrel reads a change: no attributes file of the tree tells a text binary
    raw = build.git_unattributed(repo, "diff", "--no-ext-diff", "--no-textconv", "-M50%", "-l10000", "--numstat", "-z",
                                 base, head)
    parts = raw.split(b"\0")
    i = 0
    while i < len(parts):
        p = parts[i]
        i += 1
        if not p:
            continue
        fields = p.split(b"\t")
        a, d = fields[0].decode(), fields[1].decode()
        if len(fields) >= 3 and fields[2]:
            path = fields[2].decode("utf-8", "replace")
        else:  # a rename: old and new path follow
            i += 1
            path = parts[i].decode("utf-8", "replace")
            i += 1
        out[path] = (None, None) if a == "-" else (int(a), int(d))
    return out


def locations(value, where="", out=None):
    """Every object holding a text `path` and an integer `line`, with where it stands."""
    if out is None:
        out = []
    if isinstance(value, dict):
        if isinstance(value.get("path"), str) and isinstance(value.get("line"), int) and not isinstance(
                value.get("line"), bool):
            out.append((where, value))
        for k, v in value.items():
            if k == "files" and where == "":
                continue  # the diff lines themselves are checked line by line
            locations(v, f"{where}/{k}", out)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            locations(v, f"{where}/{i}", out)
    return out


# --- the parsers of tests, one per language the facts read ---------------------------------------

def python_tests(text):
    """(name, start, end) of each test function: def test_* at module level or in a class;
    start is its first decorator's line, as the test begins there."""
    try:
        tree = ast.parse(text)
    except (SyntaxError, ValueError):
        return None
    out = []

    def take(fn, prefix):
        start = min([fn.lineno] + [d.lineno for d in fn.decorator_list])
        out.append((prefix + fn.name, start, fn.end_lineno, fn.lineno))

    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.name.startswith("test"):
            take(node, "")
        elif isinstance(node, ast.ClassDef):
            for sub in node.body:
                if isinstance(sub, (ast.FunctionDef, ast.AsyncFunctionDef)) and sub.name.startswith("test"):
                    take(sub, node.name + "::")
    return out


GO_TEST = re.compile(r"^func (Test\w*)\(")


def go_tests(text):
    """Top-level test functions of a gofmt-formatted file: from `func TestX(` to the first `}`
    at the start of a line."""
    lines = text.split("\n")
    out = []
    for i, line in enumerate(lines):
        m = GO_TEST.match(line)
        if not m:
            continue
        end = i
        for k in range(i, len(lines)):
            if lines[k].startswith("}"):
                end = k
                break
        out.append((m.group(1), i + 1, end + 1, i + 1))
    return out


def ts_tests(files, node_modules):
    if not files:
        return {}
    run = subprocess.run(["node", "-e", TS_SCRIPT, os.path.join(node_modules, "typescript")],
                         input=json.dumps(files).encode(), capture_output=True, check=False)
    if run.returncode != 0:
        raise RuntimeError("typescript reader: " + run.stderr.decode(errors="replace")[-400:])
    got = json.loads(run.stdout)
    out = {}
    for name, tests in got.items():
        out[name] = [(" > ".join(t["path"]), t["start"], t["end"], t["start"], t["suite"], t["name"]) for t in tests]
    return out


def collapse(lines):
    return "".join("".join(lines).split())


def is_py_test_file(path):
    name = path.rsplit("/", 1)[-1]
    return path.endswith(".py") and (name.startswith("test_") or name.endswith("_test.py"))


def is_js_test_file(path):
    return re.search(r"\.(test|spec)\.[cm]?[jt]sx?$", path) is not None


def is_go_test_file(path):
    return path.endswith("_test.go")


# --- the checks ------------------------------------------------------------------------------------

class Sweep:
    def __init__(self, args):
        self.args = args
        self.figures = Counter()
        self.bad = defaultdict(list)

    def fail(self, check, text):
        self.figures["disagreements"] += 1
        self.bad[check].append(text)

    def run_range(self, repo, base, head):
        run_dir = tempfile.mkdtemp(prefix="entity-sweep-", dir=self.args.keep)
        try:
            env = dict(os.environ, VINTREL_NO_NPX="1")
            f = subprocess.run([self.args.program, "facts", "--repo", repo, "--base", base, "--head", head,
                                "--run-dir", run_dir], capture_output=True, env=env, check=False)
            s = subprocess.run([self.args.program, "view", "skeleton", "--repo", repo, "--base", base, "--head",
                                head, "--run-dir", run_dir], capture_output=True, env=env, check=False)
            if s.returncode != 0:
                self.fail("run", f"{head[:10]}: view skeleton exit {s.returncode} (facts {f.returncode}): "
                          f"{s.stderr.decode(errors='replace')[-300:]}")
                return
            with open(os.path.join(run_dir, "skeleton.json"), encoding="utf-8") as fh:
                doc = json.load(fh)
            facts = []
            fp = os.path.join(run_dir, "facts.json")
            if os.path.exists(fp):
                with open(fp, encoding="utf-8") as fh:
                    facts = json.load(fh).get("facts", [])
            self.figures["runs"] += 1
            self.check(repo, base, head, doc, facts)
        finally:
            if not self.args.keep:
                shutil.rmtree(run_dir, ignore_errors=True)

    def check(self, repo, base, head, doc, facts):
        tag = head[:10]
        blobs = Blobs(repo, base, head)
        stat = numstat(repo, base, head)
        files = doc.get("files", [])
        # The files the facts pair as moved, with their counts: the skeleton follows that pairing.
        moved = {}
        for fact in facts:
            d = fact.get("data") or {}
            if fact.get("kind") == "diff-composition" and fact.get("change") == "moved" and \
                    isinstance(fact.get("before"), str) and isinstance(d.get("added"), int):
                moved[(fact.get("subject"), fact["before"])] = (d["added"], d.get("deleted"))
        by_path = {f["path"]: f for f in files}
        changed = defaultdict(lambda: {"head": set(), "base": set()})
        shown = defaultdict(lambda: {"head": set(), "base": set()})
        counts = {}  # path -> (added, deleted) of its entry, checked against git below
        for f in files:
            self.figures["files"] += 1
            path = f["path"]
            old = f.get("oldPath", path)
            if lang_of(path) != f.get("lang"):
                self.fail("lang", f"{tag} {path}: lang {f.get('lang')!r}, its extension gives {lang_of(path)!r}")
            base_lines = blobs.lines("base", old) if f["status"] != "added" else []
            head_lines = blobs.lines("head", path) if f["status"] != "removed" else []
            plus = minus = 0
            for h in f.get("hunks", []):
                m = re.match(r"@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@", h["header"])
                expect = {"base": int(m.group(1)) if m else None, "head": int(m.group(3)) if m else None}
                if m and m.group(2) == "0":
                    expect["base"] += 1
                if m and m.group(4) == "0":
                    expect["head"] += 1
                for ln in h["lines"]:
                    self.figures["lines"] += 1
                    t, o, n = ln["t"], ln.get("o"), ln.get("n")
                    shape = {"+": (False, True), "-": (True, False), " ": (True, True)}.get(t)
                    if shape is None or (o is not None) != shape[0] or (n is not None) != shape[1]:
                        self.fail("line", f"{tag} {path}: line {ln} has the numbers of another kind")
                        continue
                    for side, number, text in (("base", o, base_lines), ("head", n, head_lines)):
                        if number is None:
                            continue
                        if expect[side] is not None and number != expect[side]:
                            self.fail("hunk", f"{tag} {path} {h['header'][:40]}: {side} line {number}, "
                                      f"{expect[side]} expected")
                        expect[side] = number + 1
                        shown[path][side].add(number)
                        if text is not None:
                            want = text[number - 1] if 0 < number <= len(text) else None
                            if want is None or clipped(want) != ln["code"]:
                                self.fail("line", f"{tag} {path}: {side} line {number} is {want!r:.80}, the "
                                          f"skeleton writes {ln['code']!r:.80}")
                    if t == "+":
                        plus += 1
                        changed[path]["head"].add(n)
                    elif t == "-":
                        minus += 1
                        changed[path]["base"].add(o)
            cut = f.get("truncated")
            counts[path] = (cut["added"], cut["deleted"]) if cut else (plus, minus)
            git_counts = stat.get(path)
            if f["status"] == "renamed" and (path, old) in moved:
                git_counts = moved[(path, old)]
            if git_counts and git_counts[0] is not None:
                cut = f.get("truncated")
                mine = (cut["added"], cut["deleted"]) if cut else (plus, minus)
                if mine != git_counts:
                    self.fail("count", f"{tag} {path}: +{mine[0]} -{mine[1]}, git says +{git_counts[0]} "
                              f"-{git_counts[1]}")
        self.check_locations(tag, doc, blobs, by_path, changed, shown)
        self.check_changes(tag, doc, stat, counts)
        self.check_units(tag, doc, by_path)
        self.check_tests(tag, facts, blobs, by_path, changed)
        self.check_tables(tag, doc, facts, blobs)
        self.check_migrations(tag, doc, facts)

    def check_locations(self, tag, doc, blobs, by_path, changed, shown):
        for where, loc in locations(doc):
            self.figures["locations"] += 1
            side = "base" if loc.get("side") == "base" else "head"
            path = loc["path"]
            entry = by_path.get(path)
            read_path = entry.get("oldPath", path) if (entry and side == "base") else path
            lines = blobs.lines(side, read_path)
            if lines is None:
                self.fail("at", f"{tag} {where}: {path} does not exist on {side}")
                continue
            # A file without any line (an empty file added) is pointed at line 1.
            if not (1 <= loc["line"] <= max(1, len(lines))):
                self.fail("at", f"{tag} {where}: {path}:{loc['line']} is past the {len(lines)} lines of {side}")
                continue
            # A change points at a line its file's hunks show, a changed one when it names files.
            if where.startswith("/changes/") and entry and shown[path][side]:
                ch = doc["changes"][int(where.split("/")[2])]
                text = ch["text"]
                lines_of = changed if ch.get("prov", {}).get("by") == "git diff" else shown
                if loc["line"] not in lines_of[path][side]:
                    self.fail("at", f"{tag} {where}: {path}:{loc['line']} ({side}) is no line the change shows "
                              f"({text[:60]!r})")

    SUMS = re.compile(r"\(.*?\+(\d+) −(\d+)\)$")

    def check_changes(self, tag, doc, stat, counts):
        total_a = sum(a for a, _ in stat.values() if a is not None)
        total_d = sum(d for _, d in stat.values() if d is not None)
        for ch in doc.get("changes", []):
            m = self.SUMS.search(ch["text"])
            if not m:
                continue
            self.figures["changes"] += 1
            a, d = int(m.group(1)), int(m.group(2))
            if a > total_a or d > total_d:
                self.fail("sums", f"{tag} {ch['id']} {ch['text']!r}: more than the range's +{total_a} −{total_d}")
            names = re.search(r": (.*) \(\+\d+ −\d+\)$", ch["text"])
            if ch["text"].startswith("Modifie la ") and names and " autre(s)" not in names.group(1):
                wanted = names.group(1).split(", ")
                got = [p for p in counts if p.rsplit("/", 1)[-1] in wanted]
                sa = sum(counts[p][0] for p in got)
                sd = sum(counts[p][1] for p in got)
                if len(got) == len(wanted) and (sa, sd) != (a, d):
                    self.fail("sums", f"{tag} {ch['text']!r}: git gives +{sa} −{sd} for those files")

    def check_units(self, tag, doc, by_path):
        for s in doc.get("subjects", []):
            if s.get("kind") == "table":
                continue
            self.figures["subjects"] += 1
            path = s.get("path")
            if path not in by_path:
                self.fail("units", f"{tag} subject {s['id']}: {path} is no changed file")
            if s.get("label", "").startswith("Migration ") and "migrat" not in (path or "").lower() \
                    and "alembic/versions/" not in (path or ""):
                self.fail("units", f"{tag} subject {s['label']!r} on {path}: no migration")

    def check_tests(self, tag, facts, blobs, by_path, changed):
        named = defaultdict(set)  # (side, file) -> test names the facts give
        wanted = []
        for f in facts:
            if f.get("kind") != "test-change":
                continue
            data = f.get("data") or {}
            file, name = data.get("file"), data.get("name")
            if not isinstance(file, str) or not isinstance(name, str):
                continue
            side = "base" if f.get("change") == "removed" else "head"
            line = (f.get("source") or {}).get("line")
            # The n-th test of one name in its file is named "name#n".
            names = {name, re.sub(r"#\d+$", "", name)}
            named[(side, file)].update(names)
            if f.get("change") in ("modified", "moved"):
                named[("base", file)].update(names)
            before = f.get("before")
            if f.get("change") == "moved" and isinstance(before, str):
                old_file, old_name = before.split("::", 1)[0], before.split("::", 1)[-1]
                named[("base", old_file)].update({old_name, re.sub(r"#\d+$", "", old_name)})
            wanted.append((side, file, name, line, f["id"]))
        ts_files = {}
        for f in by_path.values():
            for side in ("base", "head"):
                p = f.get("oldPath", f["path"]) if side == "base" else f["path"]
                if is_js_test_file(p) and blobs.text(side, p) is not None:
                    ts_files[f"{side}:{p}"] = blobs.text(side, p)
        for side, file, _, _, _ in wanted:
            if is_js_test_file(file) and blobs.text(side, file) is not None:
                ts_files[f"{side}:{file}"] = blobs.text(side, file)
        ts = ts_tests(ts_files, self.args.node_modules)

        def reference(side, path):
            text = blobs.text(side, path)
            if text is None:
                return None
            if is_py_test_file(path):
                return python_tests(text)
            if is_go_test_file(path):
                return go_tests(text)
            if is_js_test_file(path):
                return [t for t in ts.get(f"{side}:{path}", []) if not t[4]]
            return None

        for side, file, name, line, fid in wanted:
            ref = reference(side, file)
            if ref is None:
                continue
            self.figures["entities"] += 1
            hits = [t for t in ref for n in {name, re.sub(r"#\d+$", "", name)}
                    if t[0] == n or t[0].endswith("::" + n) or t[0].endswith(" > " + n)]
            if not hits:
                self.fail("entity", f"{tag} {fid}: no test {name!r} in {file} ({side}); the parser knows "
                          f"{[t[0] for t in ref][:6]}")
            elif isinstance(line, int) and not any(t[1] <= line <= t[2] for t in hits):
                self.fail("entity", f"{tag} {fid}: {name!r} is at {file}:{line} ({side}); the parser has it at "
                          f"{[(t[1], t[2]) for t in hits]}")
        # Every changed line inside a test the parser knows belongs to a named test.
        for path, sides in changed.items():
            entry = by_path[path]
            for side in ("head", "base"):
                p = entry.get("oldPath", path) if side == "base" else path
                ref = reference(side, p)
                if not ref:
                    continue
                lines = blobs.lines(side, p) or []
                other = "head" if side == "base" else "base"
                other_path = entry.get("oldPath", path) if other == "base" else path
                other_ref = {x[0]: x for x in (reference(other, other_path) or [])}
                other_lines = blobs.lines(other, other_path) or []
                for t in ref:
                    # A test whose text is the same but for white space on both sides is no change.
                    twin = other_ref.get(t[0])
                    if twin and collapse(lines[t[1] - 1:t[2]]) == collapse(other_lines[twin[1] - 1:twin[2]]):
                        continue
                    # From the line that opens the test (a decorator is not its body), changed lines
                    # that hold more than white space.
                    touched = [n for n in sides[side] if t[3] <= n <= t[2] and 0 < n <= len(lines)
                               and lines[n - 1].strip()]
                    if not touched:
                        continue
                    self.figures["tests touched"] += 1
                    short = t[0].split("::")[-1].split(" > ")[-1]
                    names = named[(side, p)] | named[("head" if side == "base" else "base", p)]
                    if not any(n == t[0] or n == short or n.endswith(" > " + short) or n.endswith("::" + short)
                               or t[0].endswith(n) for n in names):
                        self.fail("entity", f"{tag} {p} ({side}): test {t[0]!r} (lines {t[1]}-{t[2]}) has changed "
                                  f"line {touched[0]} and no fact names it")

    def check_tables(self, tag, doc, facts, blobs):
        for f in facts:
            if f.get("kind") != "data-schema" or not isinstance(f.get("data"), dict):
                continue
            ops = f["data"].get("operations")
            path = f.get("subject", "")
            if not isinstance(ops, list) or not path.endswith(".py") or "alembic" not in (
                    f["data"].get("framework", "") + path).lower() and "versions/" not in path:
                continue
            # A modified migration lists only the operations that differ from its base: the
            # reference holds for a migration added or removed whole.
            if f.get("change") not in ("added", "removed"):
                continue
            side = "base" if f.get("change") == "removed" else "head"
            text = blobs.text(side, path)
            if text is None:
                continue
            want = alembic_tables(text)
            if want is None:
                continue
            self.figures["migrations"] += 1
            got = {o.get("table") or o.get("name") for o in ops if isinstance(o, dict)}
            got.discard(None)
            if got != want:
                self.fail("tables", f"{tag} {path}: the facts read tables {sorted(got)}, upgrade() touches "
                          f"{sorted(want)}")
            if len(facts_of_kind(facts, "data-schema", migrations=True)) != 1:
                continue  # the groups of one migration alone are compared
            items = {}
            for e in doc.get("entityDiffs", []):
                for g in e.get("groups", []):
                    if g.get("kind") == "table":
                        for it in g.get("items", []):
                            items[(g.get("label"), it.get("name"))] = it
            for (table, column), nullable in alembic_nullability(alembic_upgrade(text)).items():
                it = items.get((table, column))
                after = (it or {}).get("after")
                if not isinstance(after, str) or it.get("change") == "removed":
                    continue
                self.figures["columns"] += 1
                after = after.split(" · ")[0]  # without its foreign key
                says = False if after.endswith("not null") else True if (after == "null" or after.endswith(" null")) \
                    else None
                if says != nullable:
                    self.fail("tables", f"{tag} {path}: column {table}.{column} reads {after!r}, upgrade() leaves "
                              f"it {'nullable' if nullable else 'not null'}")

    def check_migrations(self, tag, doc, facts):
        """A migration the facts read (its operations are Alembic's) is named a migration in the
        changes, after what follows its revision, and an added one has the door of its run."""
        doors = [d for d in doc.get("doors", []) if d.get("id", "").startswith("d-calc-in-migrations-run")]
        texts = [c["text"] for c in doc.get("changes", [])]
        for f in facts_of_kind(facts, "data-schema", migrations=True):
            self.figures["migrations named"] += 1
            stem = f["subject"].rsplit("/", 1)[-1].split(".", 1)[0]
            name = re.sub(r"^[0-9a-f]{12}_(?=.)", "", stem).rstrip("_")
            if not any(f"la migration {name}" in t for t in texts) and len(texts) < 12 and \
                    not any(t.startswith("Touche aussi") for t in texts):
                self.fail("migration", f"{tag} {f['subject']}: no change names the migration {name!r}: "
                          f"{[t for t in texts if stem in t or name in t][:2]}")
            if f.get("change") == "added" and not doors and doc.get("doors") is not None:
                self.fail("migration", f"{tag} {f['subject']}: added, and no door for the run of the migrations")


def facts_of_kind(facts, kind, migrations=False):
    out = [f for f in facts if f.get("kind") == kind and isinstance(f.get("data"), dict)
           and not f["data"].get("use")]
    if migrations:
        out = [f for f in out if f["data"].get("format") == "alembic"
               and "/versions/" in "/" + f.get("subject", "")]
    return out


def const(node):
    return node.value if isinstance(node, ast.Constant) else None


def alembic_nullability(up):
    """(table, column) -> whether the column is nullable once upgrade() ran, for the columns an
    op.add_column declares with `nullable=` or an op.alter_column sets it of, renames followed.
    The calls are read in the order of the source."""
    out = {}
    calls = [n for n in ast.walk(up) if isinstance(n, ast.Call) and isinstance(n.func, ast.Attribute)
             and isinstance(n.func.value, ast.Name) and n.func.value.id == "op"]
    calls.sort(key=lambda n: (n.lineno, n.col_offset))
    for node in calls:
        kw = {k.arg: k.value for k in node.keywords}
        table = const(node.args[0]) if node.args else const(kw.get("table_name"))
        if not isinstance(table, str):
            continue
        if node.func.attr == "add_column" and len(node.args) > 1 and isinstance(node.args[1], ast.Call):
            col = node.args[1]
            name = const(col.args[0]) if col.args else None
            nullable = {k.arg: k.value for k in col.keywords}.get("nullable")
            if isinstance(name, str):
                out.pop((table, name), None)
                if nullable is not None and isinstance(const(nullable), bool):
                    out[(table, name)] = const(nullable)
        elif node.func.attr == "alter_column" and len(node.args) > 1 and isinstance(const(node.args[1]), str):
            name = const(node.args[1])
            if "nullable" in kw and isinstance(const(kw["nullable"]), bool):
                out[(table, name)] = const(kw["nullable"])
            new = const(kw.get("new_column_name"))
            if isinstance(new, str) and (table, name) in out:
                out[(table, new)] = out.pop((table, name))
    return out


def alembic_upgrade(text):
    try:
        tree = ast.parse(text)
    except (SyntaxError, ValueError):
        return None
    return next((n for n in tree.body if isinstance(n, ast.FunctionDef) and n.name == "upgrade"), None)


def alembic_tables(text):
    """The tables the upgrade() of an Alembic migration names in its op.* calls."""
    up = alembic_upgrade(text)
    if up is None:
        return None
    out = set()
    for node in ast.walk(up):
        if not isinstance(node, ast.Call):
            continue
        fn = node.func
        if isinstance(fn, ast.Attribute) and isinstance(fn.value, ast.Name) and fn.value.id == "op":
            table = None
            by_kw = {k.arg: k.value for k in node.keywords}
            pos = {"create_table": 0, "drop_table": 0, "add_column": 0, "drop_column": 0, "alter_column": 0,
                   "rename_table": 0, "create_index": 1, "drop_index": None, "create_foreign_key": 1,
                   "drop_constraint": 1, "create_unique_constraint": 1}
            if fn.attr not in pos:
                continue
            for key in ("table_name", "source_table", "table"):
                if key in by_kw:
                    table = by_kw[key]
            if table is None and pos[fn.attr] is not None and len(node.args) > pos[fn.attr]:
                table = node.args[pos[fn.attr]]
            if isinstance(table, ast.Constant) and isinstance(table.value, str):
                out.add(table.value)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("repos", nargs="+")
    ap.add_argument("--commits", type=int, default=100)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--node-modules", default=os.path.join(ROOT, "tools", "node_modules"))
    ap.add_argument("--show", type=int, default=10)
    ap.add_argument("--touching", nargs="*", default=[], metavar="PATHSPEC",
                    help="only the commits that touch these paths (migrations, say)")
    ap.add_argument("--keep", default=None, help="keep each run folder under this folder")
    args = ap.parse_args()
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    failed = False
    for repo in args.repos:
        sweep = Sweep(args)
        commits = git(repo, "rev-list", "--first-parent", "-n", str(args.commits), "HEAD", "--",
                      *args.touching).split()
        for c in commits:
            parents = git(repo, "rev-list", "--parents", "-n", "1", c).split()[1:]
            if not parents:
                continue
            sweep.run_range(repo, parents[0], c)
        fig = sweep.figures
        print(f"{os.path.basename(repo.rstrip('/'))}: " + ", ".join(
            f"{k} {fig[k]}" for k in ("runs", "files", "lines", "locations", "changes", "subjects", "entities",
                                      "tests touched", "migrations", "columns", "migrations named", "disagreements")))
        for check, items in sorted(sweep.bad.items()):
            print(f"  {check}: {len(items)}")
            for t in items[: args.show]:
                print(f"    {t}")
        failed = failed or fig["disagreements"] > 0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
