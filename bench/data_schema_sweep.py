#!/usr/bin/env python3
"""Sweep of the data-schema collector over the history of real repositories.

For every commit that touches a migration or schema file (first parent only, newest first, at
most --limit per repository), runs the collector on parent..commit and checks what holds on any
real project:
  - names: no table, column or index named after a grammar word, a placeholder, or nothing;
  - verbatim: no "Sql" step without its text;
  - drops: no column reported dropped that the same file's head still creates;
  - edits: an edited migration with added lines in its up part gives an operation (or the sweep
    states why it need not: comments, blank lines, the down part only, a file that is no migration);
  - reading: a migration side with text that the reader gives no steps of is reported;
  - unread: a migration of a framework no reader reads (Django, Rails, Ecto, TypeORM, knex ...)
    that reads "info" and does not say it was not read.
Prints one line per anomaly (with --show) and the counts per repository and per format: the files
read (facts with operations, by format), their operations, and the unread migrations by reason.

With --schemas, sweeps the commits that touch protobuf, GraphQL or Prisma files instead, and
compares every fact's models with the tools' own readings of both sides (bench/schema_oracle.py):
every entity and item the tool finds added, removed or changed is so in a fact and nothing else is,
and the numbers and types the details hold are the tool's; two runs print the same bytes.

Usage: bench/data_schema_sweep.py [--limit N] [--show] [--schemas] [--build DIR] REPO...
Each REPO is a git directory (a clone or a bare mirror). Never run by the test command.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs
import schema_oracle  # noqa: E402  the tools' readings of schema files

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(ROOT, "bench", ".cache")

# The pathspecs of migration and schema files (what the collector's data-file globs name).
PATHSPECS = [":(glob)**/migrations/**", ":(glob)**/Migrations/**", ":(glob)**/migration/**",
             ":(glob)**/alembic/**", ":(glob)**/db/migrate/**", ":(glob)**/*.prisma",
             ":(glob)**/schema.sql", ":(glob)**/structure.sql"]

# Words of optional clauses: a name equal to one is a misreading (quoted reserved words, such as a
# table "references", are real names).
GRAMMAR = {"if", "not", "exists", "constraint", "column", "only", "concurrently", "on", "table", "using"}
COLUMN_GRAMMAR = {"if", "not", "exists", "constraint", "column"}
PLACEHOLDER = re.compile(r"\{\{|\}\}|\$\{|^\$+$|%s|%\(|^\{|\}$")

COMMENT = re.compile(r"^\s*(--|//|#|/\*|\*|\*/|'''|\"\"\"|$)")
DOWN = [re.compile(p, re.I | re.M) for p in (
    r"void\s+Down\s*\(", r"^\s*def\s+downgrade\s*\(", r"function\s+down\s*\(",
    r"^[ \t]*--[ \t]*(?:\+(?:goose|migrate|micrate)[ \t]+down|migrate:down)")]


def git(repo, *args):
    return subprocess.run(["git", "--git-dir", repo, *args], check=True, capture_output=True,
                          text=True).stdout


def ranges(repo, limit, pathspecs=PATHSPECS):
    out = git(repo, "log", "--first-parent", "--format=%H %P", f"-n{limit}", "HEAD", "--", *pathspecs)
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            yield parts[1], parts[0]


def bad_name(name, column):
    if not isinstance(name, str):
        return None
    if name.strip() == "":
        return "empty name"
    if PLACEHOLDER.search(name):
        return f"placeholder name {name!r}"
    for part in name.split("."):
        if part.lower() in (COLUMN_GRAMMAR if column else GRAMMAR):
            return f"keyword name {name!r}"
        if not re.search(r"\w", part):
            return f"name without a word character {name!r}"
    return None


def step_names(op):
    column_op = "Column" in str(op.get("op", ""))
    for key in ("table", "principalTable"):
        yield op.get(key), False
    for key in ("name", "newName"):
        yield op.get(key), column_op
    for key in ("columns", "columnsBefore"):
        for c in op.get(key) or []:
            if isinstance(c, str):
                yield c.split(" ")[0], True


def created_columns(steps):
    out = set()
    for s in steps or []:
        if s.get("op") == "CreateTable":
            for c in s.get("columns") or []:
                if isinstance(c, str):
                    out.add((s.get("name"), c.split(" ")[0]))
        elif s.get("op") == "AddColumn":
            out.add((s.get("table"), s.get("name")))
    return out


def dropped_in(steps):
    return {(s.get("table"), s.get("name")) for s in steps or [] if s.get("op") == "DropColumn"}


def down_part_start(text):
    starts = [m.start() for p in DOWN for m in [p.search(text)] if m]
    return min(starts) if starts else None


# Migration folders, and the endings of migrations that no reader reads (a Django migration is a
# ".py" file that holds its framework's import).
MIGRATION_FOLDER = re.compile(r"(^|/)(alembic|migrations|Migrations|migration)/|(^|/)db/(migrate|changelog)/")
UNREAD_ENDINGS = {".rb", ".ex", ".exs", ".ts", ".js", ".mjs", ".cjs", ".go", ".java", ".kt"}


def unread_info(line, data, ops):
    """Whether the fact of a migration no reader read reads "info" without saying so."""
    path = line["path"]
    if not MIGRATION_FOLDER.search(path) or ops or data.get("read") is False or line.get("severity") != "info":
        return False
    if data.get("from") and data.get("added") == 0 and data.get("deleted") == 0:
        return False  # moved as it was
    text = text_at(line["range"].split("..")[1], path)
    if os.path.splitext(path)[1] == ".py":
        return "from django.db import migrations" in text
    return os.path.splitext(path)[1] in UNREAD_ENDINGS and bool(text.strip())


def check(line, head_text):
    """The anomalies of one fact line, and the number of facts (steps) checked."""
    found = []
    data = line.get("data") or {}
    ops = data.get("operations") or []
    checked = 0
    if unread_info(line, data, ops):
        found.append(("unread", "a migration no reader reads reads \"info\""))
    for op in ops:
        if not isinstance(op, dict):
            continue
        checked += 1
        if op.get("op") == "Sql" and not (op.get("sql") or "").strip():
            found.append(("verbatim", "Sql step without text"))
        if op.get("op") != "Sql" and data.get("format") == "sql":
            for name, column in step_names(op):
                why = bad_name(name, column)
                if why:
                    found.append(("names", f"{op.get('op')}: {why}"))
    head = line.get("head") or {}
    base = line.get("base") or {}
    if "change" in line:
        head_steps = head.get("steps")
        creates = created_columns(head_steps)
        drops = dropped_in(head_steps)
        for op in ops:
            if isinstance(op, dict) and op.get("op") == "DropColumn":
                key = (op.get("table"), op.get("name"))
                if key in creates and key not in drops:
                    found.append(("drops", f"DropColumn {key} still created by the head"))
        strong = STRONG.get(ending(line["path"]))
        for side_name, side in (("base", base), ("head", head)):
            if side and side.get("steps") is None and side.get("bytes", 0) > 0 and strong and \
                    strong.search(up_part(side_text(line, side_name))):
                found.append(("reading", f"{side_name} side gives no step"))
        if line["change"] == "modified" and not ops and line.get("added_lines"):
            reason = edit_reason(line, head_text)
            REASONS[reason or "none"] += 1
            if reason is None:
                found.append(("edits", "edited migration gives no operation: " +
                              " | ".join(l.strip() for l in line["added_lines"][:3])[:200]))
    return found, checked


# Lines that write schema operations, per file ending; other added lines are data or support code.
SCHEMA_LINE = {
    ".php": re.compile(r"\$table\s*->|Schema\s*::|addSql\s*\(|DB\s*::\s*(statement|unprepared)|\$schema\s*->|"
                       r"->\s*(addColumn|dropColumn|changeColumn|modifyColumn|renameColumn|addIndex|addUniqueIndex|"
                       r"dropIndex|addForeignKeyConstraint|setPrimaryKey|getColumn|set[A-Z]\w*|nullable|default|change|"
                       r"unique|index|unsigned|constrained|references|on|onDelete|cascadeOnDelete|primary|after|"
                       r"comment|length|collation|charset|useCurrent|autoIncrement)\s*\("),
    ".cs": re.compile(r"migrationBuilder\.|table\.\w+\s*[(<]|^\s*(name|table|type|nullable|columns?|"
                      r"principalTable|newName|schema|maxLength|defaultValue\w*|oldType|oldNullable|unique)\s*:"),
    ".py": re.compile(r"\bop\.|batch_op\.|\bColumn\s*\(|execute\s*\(|sa\.\w+\("),
}
STRONG = {
    ".php": re.compile(r"\$table\s*->\s*\w+\s*\(|\$this\s*->\s*addSql\s*\(|\$schema\s*->\s*(createTable|getTable|dropTable)\s*\(|"
                       r"Schema\s*::\s*(create|drop|dropIfExists|rename|dropColumns)\s*\("),
    ".cs": re.compile(r"migrationBuilder\.\w+\s*\("),
    ".py": re.compile(r"\b(op|batch_op)\.(add_column|drop_column|create_table|drop_table|create_index|drop_index|"
                      r"create_foreign_key|drop_constraint|alter_column|rename_table|execute|create_unique_constraint|"
                      r"create_primary_key|create_check_constraint)\s*\("),
    ".sql": re.compile(r"(?i)^\s*(create|alter|drop)\s", re.M),
}


# Lines that only guard or wrap schema calls.
CONTROL = re.compile(r"^\s*(\}|\{|if\b|elseif\b|else\b|foreach\b|for\b|while\b|try\b|catch\b|"
                     r".*Schema\s*::\s*(has\w+|disableForeignKeyConstraints|enableForeignKeyConstraints)\s*\()")


def ending(path):
    for e in (".php", ".cs", ".py", ".sql"):
        if path.endswith(e):
            return e
    return ""


def edit_reason(line, head_text):
    """Why an edited migration need give no operation; None when nothing explains it."""
    head = line.get("head") or {}
    base = line.get("base") or {}
    added = [l for l in line["added_lines"] if not COMMENT.match(l)]
    if not added:
        return "comments or blank lines only"
    schema_line = SCHEMA_LINE.get(ending(line["path"]))
    if schema_line and not any(schema_line.search(l) for l in added):
        return "data or support code only"
    if head.get("steps") is None and base.get("steps") is None:
        return "no migration read on either side"
    if head_text is not None:
        start = down_part_start(head_text)
        if start is not None:
            down = head_text[start:]
            if all(l in down and l not in head_text[:start] for l in added):
                return "down part only"
    if head.get("steps") == base.get("steps"):
        # The same steps: a rewrite of the same schema calls (new syntax, quoting, layout) needs
        # none; an added call that the removed lines do not hold is a miss.
        def calls(lines):
            out = collections.Counter()
            for l in lines:
                if COMMENT.match(l) or CONTROL.match(l) or not (schema_line is None or schema_line.search(l)):
                    continue
                n = re.sub(r"\bstatic\b|\bfunction\b|\bfn\b|:\s*void\b|\bBlueprint\b|\\?Illuminate\\[\w\\]+|[\s;,]",
                           "", l)
                n = n.replace("'", '"').replace("DB::unprepared", "DB::statement")
                n = n.replace("nullableTimestamps", "timestamps")
                out[n] += 1
            return out
        a, r = calls(added), calls(line.get("removed_lines") or [])
        if ending(line["path"]) == ".sql":
            # Column lines of a CREATE TABLE whose name and type stay: their attributes (default,
            # nullability, checks, collation) are not part of a column's text.
            def columns(lines):
                out = collections.Counter()
                for l in lines:
                    if COMMENT.match(l):
                        continue
                    n = re.split(r"(?i)\b(?:not\s+null|null|default|check|collate|unique|primary|references|"
                                 r"constraint|auto_?increment|generated)\b", l)[0]
                    out[re.sub(r"[\s,\"`;]", "", n).lower()] += 1
                return out
            ca, cr = columns(added), columns(line.get("removed_lines") or [])
            if ca and not (ca - cr):
                return "column attributes inside CREATE TABLE (not part of a column's text)"
        if not (a - r) or "".join(sorted(a.elements())) == "".join(sorted(r.elements())) or \
                "".join(a.elements()) == "".join(r.elements()):
            return "a rewrite of the same schema calls"
        joined_a = "".join(k * v for k, v in a.items())
        joined_r = "".join(k * v for k, v in r.items())
        if sorted(joined_a) == sorted(joined_r):
            return "a rewrite of the same schema calls (re-wrapped)"
        return None
    return "steps differ only in order or repetition"


REPO = [None]  # the repository being swept
REASONS = collections.Counter()  # why edits gave no operation, over the repository


def text_at(commit, path):
    try:
        return subprocess.run(["git", "--git-dir", REPO[0], "show", f"{commit}:{path}"],
                              capture_output=True, check=True).stdout.decode("utf-8", "replace")
    except subprocess.CalledProcessError:
        return ""


def git_text(repo, commit, path):
    return subprocess.run(["git", "--git-dir", repo, "show", f"{commit}:{path}"], capture_output=True,
                          check=True).stdout.decode("utf-8", "replace")


def side_text(line, side_name):
    base, head = line["range"].split("..")
    if side_name == "head":
        return text_at(head, line["path"])
    return text_at(base, (line.get("data") or {}).get("from") or line["path"])


def up_part(text):
    """The text before the down part, without its comment lines."""
    start = down_part_start(text)
    up = text if start is None else text[:start]
    return "\n".join(l for l in up.splitlines() if not COMMENT.match(l))


def head_text_of(repo, line):
    return text_at(line["range"].split("..")[1], line["path"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repos", nargs="+")
    ap.add_argument("--limit", type=int, default=400)
    ap.add_argument("--show", action="store_true")
    ap.add_argument("--exe", help="a built sweep program (no build)")
    ap.add_argument("--build", default=os.path.join(CACHE, "build-data-schema"))
    ap.add_argument("--schemas", action="store_true", help="compare schema facts with the tools' readings")
    ap.add_argument("--proto-include", action="append", default=[],
                    help="a git directory whose HEAD holds .proto files the swept ones import (repeatable)")
    args = ap.parse_args()
    exe = build.build_target(args.build, "vintrel_bench_data_schema_sweep") if not args.exe else args.exe
    for repo in args.repos:
        if args.schemas:
            sweep_schemas(exe, repo, args)
            continue
        REPO[0] = repo
        REASONS.clear()
        rs = list(ranges(repo, args.limit))
        feed = "".join(f"{b} {h}\n" for b, h in rs)
        out = subprocess.run([exe, repo], input=feed, capture_output=True, text=True)
        counts = collections.Counter()
        formats = collections.Counter()
        unread = collections.Counter()
        operations = collections.Counter()
        checked = 0
        errors = 0
        for raw in out.stdout.splitlines():
            line = json.loads(raw)
            if "error" in line:
                errors += 1
                if args.show:
                    print(f"  error {line['range']}: {line['error']}")
                continue
            fmt = (line.get("data") or {}).get("format") or (line.get("head") or {}).get("format") or "-"
            formats[fmt] += 1
            data = line.get("data") or {}
            operations[fmt] += len(data.get("operations") or [])
            if data.get("read") is False:
                unread[data.get("reason", "")] += 1
                if args.show:
                    print(f"  unread {line['range'][:7]}..{line['range'][42:49]} {line['path']}: {data.get('reason')}")
            needs_text = line.get("change") == "modified" and not (line.get("data") or {}).get("operations")
            found, n = check(line, head_text_of(repo, line) if needs_text else None)
            checked += n
            for kind, what in found:
                counts[kind] += 1
                if args.show:
                    print(f"  {kind} {line['range'][:7]}..{line['range'][42:49]} {line['path']}: {what}")
        build.sweep_line(repo, [f"commits {len(rs)}", f"facts {sum(formats.values())} ({dict(formats)})",
                                f"operations {dict(operations)}", f"unread {dict(unread) or 0}",
                                f"steps checked {checked}", f"errors {errors}", f"anomalies {dict(counts) or 0}",
                                f"edits without operation by reason {dict(REASONS) or 0}"], out)


SCHEMA_BYTES = 2_097_152  # the largest side the collector reads as a schema
GENERATED = re.compile(r"(?i)auto-?generated|generated by|do not edit")


def generated(path, old, *texts):
    """Whether a schema file looks generated, by a "generated" folder or a mark at its top."""
    if any("generated" in p.split("/")[:-1] for p in (path, old)):
        return True
    return any(t is not None and GENERATED.search(t[:400]) for t in texts)


def sweep_schemas(exe, repo, args):
    """The facts of schema files against the tools' readings of both sides."""
    REPO[0] = repo
    rs = list(ranges(repo, args.limit, schema_oracle.PATHSPECS))
    feed = "".join(f"{b} {h}\n" for b, h in rs)
    out = subprocess.run([exe, repo], input=feed, capture_output=True, text=True)
    again = subprocess.run([exe, repo], input=feed, capture_output=True, text=True)
    counts = collections.Counter()
    figures = collections.Counter()
    facts = {}
    errors = 0
    failed = set()
    for raw in out.stdout.splitlines():
        line = json.loads(raw)
        if "error" in line:
            errors += 1
            failed.add(line["range"])
            if args.show:
                print(f"  error {line['range']}: {line['error']}")
            continue
        data = line.get("data") or {}
        facts[(line["range"], line["path"])] = data
        if data.get("format") in ("protobuf", "graphql", "prisma"):
            figures["facts"] += 1
    if out.stdout != again.stdout:
        counts["bytes"] += 1
        if args.show:
            print("  bytes: two runs printed different facts")
    sides = []  # (range, path, from, fmt, base text, head text)
    for b, h in rs:
        if f"{b}..{h}" in failed:
            continue
        status = git(repo, "diff", "--name-status", "-M", b, h, "--",
                     *schema_oracle.PATHSPECS)
        for row in status.splitlines():
            parts = row.split("\t")
            path, old = parts[-1], parts[1]
            fmt = schema_oracle.format_of(path)
            if not fmt:
                continue
            try:
                base_text = None if parts[0] == "A" else git_text(repo, b, old)
                head_text = None if parts[0] == "D" else git_text(repo, h, path)
            except subprocess.CalledProcessError:
                figures["blob missing from the copy"] += 1
                continue
            if any(t is not None and len(t.encode("utf-8", "replace")) > SCHEMA_BYTES for t in (base_text, head_text)):
                figures["above 2 MiB"] += 1  # not read by the collector
                continue
            if (f"{b}..{h}", path) not in facts and generated(path, old, base_text, head_text):
                figures["generated"] += 1  # a generated copy gives no fact
                continue
            sides.append((f"{b}..{h}", path, old, fmt, base_text, head_text))
    gql_texts = [t for s in sides if s[3] == "graphql" for t in (s[4], s[5]) if t is not None]
    gql = iter(schema_oracle.read_graphql_all(gql_texts))
    trees = {}
    includes = [schema_oracle.ProtoTree(lambda p, r=r: git_text(r, "HEAD", p),
                                        git(r, "ls-tree", "-r", "--name-only", "HEAD").splitlines())
                for r in args.proto_include]

    def proto(commit, path, text):
        if commit not in trees:
            ls = git(repo, "ls-tree", "-r", "--name-only", commit).splitlines()
            trees.clear()
            trees[commit] = schema_oracle.ProtoTree(lambda p: git_text(repo, commit, p), ls, includes)
        return schema_oracle.read_protobuf(trees[commit], path, text)

    read = []  # (range, path, fmt, base reading, head reading)
    for rng, path, old, fmt, base_text, head_text in sides:
        b, h = rng.split("..")
        readings = []
        for commit, p, text in ((b, old, base_text), (h, path, head_text)):
            if text is None:
                readings.append({})
            elif fmt == "graphql":
                readings.append(next(gql))
            elif fmt == "protobuf":
                readings.append(proto(commit, p, text))
            else:
                readings.append(schema_oracle.read_prisma(text))
        figures["files"] += 1
        if any(r is None for r in readings):
            figures["unread by the tool"] += 1
            continue
        read.append((rng, path, fmt, readings[0], readings[1]))
    schema_oracle.carry_moved(read)
    for rng, path, fmt, base_reading, head_reading in read:
        data = facts.get((rng, path))
        if data is not None and "models" not in data:
            figures["told by its lines (generated)"] += 1  # a copy the classifier calls generated
            continue
        figures["compared"] += 1
        found = []
        figures["items"] += schema_oracle.compare(fmt, (data or {}).get("models"), base_reading, head_reading, found,
                                                  not (data or {}).get("truncated"))
        for kind, what in found:
            counts[kind] += 1
            if args.show:
                print(f"  {kind} {rng[:7]}..{rng[41:48]} {path}: {what}")
    build.sweep_line(repo, [f"commits {len(rs)}", f"files {figures['files']}", f"facts {figures['facts']}",
                            f"compared {figures['compared']}", f"unread by the tool {figures['unread by the tool']}",
                            f"blob missing from the copy {figures['blob missing from the copy']}",
                            f"told by its lines {figures['told by its lines (generated)']}",
                            f"generated {figures['generated']}", f"above 2 MiB {figures['above 2 MiB']}",
                            f"changed items compared {figures['items']}", f"errors {errors}",
                            f"anomalies {dict(counts) or 0}"], out)


if __name__ == "__main__":
    main()
