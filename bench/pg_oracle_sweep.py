#!/usr/bin/env python3
"""Sweep of the SQL reading of PostgreSQL migrations against PostgreSQL's own parser.

For every commit of a repository's history (first parent) that touches an SQL migration file,
runs the data-schema collector on parent..commit (the sweep program of data_schema_sweep.py) and
takes, for every PostgreSQL migration file the commit adds or edits, the steps that the migration
reader gives of its head text. The same text is parsed by PostgreSQL's parser (the npm package
libpg-query, installed apart: `npm install libpg-query` in a folder given with --oracle), whose
statements are turned into the operations the reader's vocabulary names. Each distinct text is
compared once:
  - invented: an operation the reader gives that the parser's statements do not hold;
  - missed: an operation of the parser's statements that the reader does not give.
Operations are compared on their kind and the names they touch (tables, columns, indexes, keys,
referenced tables, in lower case); a statement the vocabulary has no operation for is one "Sql"
step. Texts the parser refuses (templates it cannot read) are counted apart. Prints the figures
of each repository, the time per commit of the collector, and (with --show) each difference.

Usage: bench/pg_oracle_sweep.py --oracle DIR [--only REGEX] [--show] [--exe PROGRAM] REPO...
Each REPO is a git directory; --only keeps the migration paths that match (the PostgreSQL ones
of a project that holds several databases' migrations). Never run by the test command.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(ROOT, "bench", ".cache")

PATHSPECS = [":(glob)**/migrations/**/*.sql", ":(glob)**/migration/**/*.sql", ":(glob)**/Migrations/**/*.sql",
             ":(glob)**/db/migrate/**/*.sql", ":(glob)**/migrations/*.sql", ":(glob)**/migration/*.sql"]
MIGRATION = re.compile(r"(^|/)(migrations|migration|Migrations|db/migrate)/")
DOWN = re.compile(r"(^|/)down/|[._-]down\.sql$|(^|/)down\.sql$|(^|/)U\d[^/]*__", re.I)

# The parser, in node: reads a JSON array of [id, text] and writes {id: {"stmts": …} or
# {"error": …}}.
ORACLE_JS = r"""
const pg = require('libpg-query');
let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', async () => {
  if (pg.loadModule) await pg.loadModule();
  const out = {};
  for (const [id, text] of JSON.parse(input)) {
    try {
      out[id] = { stmts: (pg.parseSync(text).stmts || []).map((s) => s.stmt) };
    } catch (e) {
      out[id] = { error: String(e.message || e) };
    }
  }
  process.stdout.write(JSON.stringify(out));
});
"""


def git(repo, *args):
    return subprocess.run(["git", "--git-dir", repo, *args], check=True, capture_output=True).stdout


def ranges(repo):
    out = git(repo, "log", "--first-parent", "--format=%H %P", "HEAD", "--", *PATHSPECS).decode()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            yield parts[1], parts[0]


# The texts as the parser reads them: a migration tool's placeholders that qualify a name
# («${schema}.», «"{{ index .Options "Namespace" }}".») are dropped, as the reader drops them; other
# placeholders become a word.
QUALIFIER = re.compile(r"\"?(\$\{[^}]*\}|\{\{[^}]*\}\})\"?\s*\.\s*")
PLACEHOLDER = re.compile(r"\$\{[^}]*\}|\{\{[^}]*\}\}")


def for_parser(text):
    return PLACEHOLDER.sub("placeholder", QUALIFIER.sub("", text))


def lower(s):
    return s.lower() if isinstance(s, str) else s


def rangevar(r):
    r = (r or {}).get("RangeVar", r) or {}
    name = r.get("relname", "")
    return f"{r['schemaname']}.{name}" if r.get("schemaname") else name


def qualified(items):
    return ".".join(i["String"]["sval"] for i in items if "String" in i)


def strings(items):
    return [i["String"]["sval"] for i in items or [] if "String" in i]


# Bookkeeping rows of the migration tools, which the reader drops.
BOOKKEEPING = {"schema_migrations", "ar_internal_metadata", "alembic_version", "flyway_schema_history",
               "django_migrations", "knex_migrations", "knex_migrations_lock", "doctrine_migration_versions",
               "sequelizemeta", "goose_db_version", "__efmigrationshistory"}

ALTER_COLUMN = {"AT_ColumnDefault", "AT_SetNotNull", "AT_DropNotNull", "AT_AlterColumnType", "AT_SetStatistics",
                "AT_SetStorage", "AT_SetOptions", "AT_ResetOptions", "AT_AddIdentity", "AT_SetIdentity",
                "AT_DropIdentity", "AT_SetCompression", "AT_DropExpression", "AT_SetExpression",
                "AT_CookedColumnDefault"}


def constraint_ops(table, con, column=None):
    """The operations of one constraint of a table (a column's own when `column` is given)."""
    c = con.get("Constraint", con)
    kind = c.get("contype")
    if kind == "CONSTR_FOREIGN":
        cols = [column] if column else strings(c.get("fk_attrs"))
        return [("AddForeignKey", lower(table), ", ".join(lower(x) for x in cols), lower(rangevar(c.get("pktable"))))]
    if kind == "CONSTR_UNIQUE" and not column:
        return [("CreateIndex", lower(table), lower(c.get("conname")), True)]
    return []


def oracle_ops(stmt):
    """The operations of one statement of the parser, in the reader's vocabulary."""
    (kind, s), = stmt.items()
    if kind in ("TransactionStmt", "VariableSetStmt"):
        return []
    if kind == "CreateStmt":
        table = rangevar(s.get("relation"))
        cols, extra = [], []
        for el in s.get("tableElts") or []:
            if "ColumnDef" in el:
                col = el["ColumnDef"]
                cols.append(lower(col.get("colname")))
                for con in col.get("constraints") or []:
                    extra += constraint_ops(table, con, col.get("colname"))
            elif "Constraint" in el:
                extra += constraint_ops(table, el)
        return [("CreateTable", lower(table), tuple(cols))] + extra
    if kind == "CreateTableAsStmt" and s.get("objtype") == "OBJECT_TABLE":
        return [("CreateTable", lower(rangevar(s.get("into", {}).get("rel"))), ())]
    if kind == "IndexStmt":
        return [("CreateIndex", lower(rangevar(s.get("relation"))), lower(s.get("idxname")), bool(s.get("unique")))]
    if kind == "DropStmt" and s.get("removeType") in ("OBJECT_TABLE", "OBJECT_INDEX"):
        op = "DropTable" if s["removeType"] == "OBJECT_TABLE" else "DropIndex"
        return [(op, lower(qualified(o["List"]["items"]))) for o in s.get("objects") or []]
    if kind == "RenameStmt" and s.get("renameType") in ("OBJECT_TABLE", "OBJECT_COLUMN"):
        table = lower(rangevar(s.get("relation")))
        if s["renameType"] == "OBJECT_TABLE":
            return [("RenameTable", table, lower(s.get("newname")))]
        return [("RenameColumn", table, lower(s.get("subname")), lower(s.get("newname")))]
    if kind == "AlterTableStmt" and s.get("objtype") == "OBJECT_TABLE":
        table = rangevar(s.get("relation"))
        out = []
        for cmd in s.get("cmds") or []:
            c = cmd["AlterTableCmd"]
            sub = c.get("subtype")
            if sub == "AT_AddColumn":
                col = c["def"]["ColumnDef"]
                out.append(("AddColumn", lower(table), lower(col.get("colname"))))
                for con in col.get("constraints") or []:
                    out += constraint_ops(table, con, col.get("colname"))
            elif sub == "AT_DropColumn":
                out.append(("DropColumn", lower(table), lower(c.get("name"))))
            elif sub in ALTER_COLUMN:
                out.append(("AlterColumn", lower(table), lower(c.get("name"))))
            elif sub == "AT_DropConstraint":
                out.append(("DropConstraint", lower(table), lower(c.get("name"))))
            elif sub == "AT_AddConstraint" and constraint_ops(table, c["def"]):
                out += constraint_ops(table, c["def"])
            else:
                out.append(("Sql",))
        return out
    if kind in ("InsertStmt", "UpdateStmt", "DeleteStmt"):
        if rangevar(s.get("relation")).split(".")[-1].lower() in BOOKKEEPING:
            return []
    return [("Sql",)]


def reader_ops(step):
    """One step of the reader as the same key."""
    op = step.get("op")
    t = lower(step.get("table"))
    if op == "CreateTable":
        cols = tuple(lower(c.split(" ")[0]) for c in step.get("columns") or [])
        return ("CreateTable", lower(step.get("name")), cols)
    if op == "CreateIndex":
        return ("CreateIndex", t, lower(step.get("name")), bool(step.get("unique")))
    if op in ("DropTable", "DropIndex"):
        return (op, lower(step.get("name")))
    if op == "RenameTable":
        return (op, lower(step.get("name")), lower(step.get("newName")))
    if op == "RenameColumn":
        return (op, t, lower(step.get("name")), lower(step.get("newName")))
    if op in ("AddColumn", "DropColumn", "AlterColumn", "DropConstraint"):
        return (op, t, lower(step.get("name")))
    if op == "AddForeignKey":
        return (op, t, lower(step.get("column")), lower(step.get("principalTable")))
    return ("Sql",)


def parse_all(oracle_dir, texts):
    """The parser's reading of each text (id to its answer)."""
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write(ORACLE_JS)
        script = f.name
    try:
        env = dict(os.environ, NODE_PATH=os.path.join(oracle_dir, "node_modules"))
        out = subprocess.run(["node", script], input=json.dumps(texts), capture_output=True, text=True, env=env,
                             check=True)
        return json.loads(out.stdout)
    finally:
        os.unlink(script)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repos", nargs="+")
    ap.add_argument("--oracle", required=True, help="a folder where libpg-query is installed")
    ap.add_argument("--only", help="keep the migration paths that match this expression")
    ap.add_argument("--show", action="store_true")
    ap.add_argument("--exe", help="a built sweep program (no build)")
    ap.add_argument("--build", default=os.path.join(CACHE, "build-data-schema"))
    args = ap.parse_args()
    exe = args.exe or build.build_target(args.build, "vintrel_bench_data_schema_sweep")
    only = re.compile(args.only) if args.only else None
    for repo in args.repos:
        rs = list(ranges(repo))
        feed = "".join(f"{b} {h}\n" for b, h in rs)
        start = time.monotonic()
        run = subprocess.run([exe, repo], input=feed, capture_output=True, text=True)
        elapsed = time.monotonic() - start
        seen = {}  # blob id to (path, reader's steps, labels)
        errors = 0
        for raw in run.stdout.splitlines():
            line = json.loads(raw)
            if "error" in line:
                errors += 1
                continue
            path = line["path"]
            if not path.endswith(".sql") or not MIGRATION.search(path) or DOWN.search(path):
                continue
            if only and not only.search(path):
                continue
            head = line.get("head")
            if not head or line.get("change") == "removed":
                continue
            commit = line["range"].split("..")[1]
            blob = git(repo, "rev-parse", f"{commit}:{path}").decode().strip()
            if blob in seen:
                continue
            tech = (line.get("data") or {}).get("tech", "")
            seen[blob] = (path, head.get("steps") or [], tech)
        texts = [[blob, for_parser(git(repo, "cat-file", "blob", blob).decode("utf-8", "replace"))] for blob in seen]
        parsed = parse_all(args.oracle, texts)
        counts = collections.Counter()
        labels = collections.Counter()
        for blob, (path, steps, tech) in seen.items():
            labels[tech or "-"] += 1
            answer = parsed.get(blob, {})
            if "error" in answer:
                counts["refused by the parser"] += 1
                if args.show:
                    print(f"  refused {path}: {answer['error'][:120]}")
                continue
            counts["files"] += 1
            expected = collections.Counter()
            for stmt in answer["stmts"]:
                counts["statements"] += 1
                for op in oracle_ops(stmt):
                    expected[op] += 1
            got = collections.Counter(reader_ops(s) for s in steps)
            counts["operations"] += sum(expected.values())
            counts["structured"] += sum(v for k, v in expected.items() if k[0] != "Sql")
            invented, missed = got - expected, expected - got
            counts["invented"] += sum(invented.values())
            counts["missed"] += sum(missed.values())
            if args.show and (invented or missed):
                print(f"  {path} ({blob[:10]}): invented {dict(invented)} missed {dict(missed)}")
        per = elapsed / len(rs) if rs else 0.0
        build.sweep_line(repo, [f"commits {len(rs)}", f"{per:.3f} s per commit",
                                f"files compared {counts['files']} (labels {dict(labels)})",
                                f"statements {counts['statements']}",
                                f"operations {counts['operations']} ({counts['structured']} other than Sql)",
                                f"invented {counts['invented']}", f"missed {counts['missed']}",
                                f"refused by the parser {counts['refused by the parser']}",
                                f"sweep errors {errors}"], run)


if __name__ == "__main__":
    main()
