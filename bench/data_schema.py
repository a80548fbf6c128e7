#!/usr/bin/env python3
"""Benchmark of the data-schema collector on a generated schema dump of 2,000 statements.

Builds once (cached under bench/.cache/) a repository whose base holds db/schema.sql, a dump of
2,000 statements in the forms pg_dump prints (tables with references and defaults, sequences,
ALTER TABLE ONLY ... ADD CONSTRAINT, indexes, comments), a GraphQL schema of 300 types and a few
source files that use a database; the change adds a column to one table in ten, drops some
indexes, adds 200 statements, edits 30 GraphQL types and one source file. Then prints the time of
reading both sides of the changed files from git (the floor), the time of the whole collection
on the same range, and the ratio.

Usage: bench/data_schema.py [--runs N] [--rebuild]
Never run by the test command.
"""

import argparse
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  the build of the benchmark programs

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CACHE = os.path.join(ROOT, "bench", ".cache")
REPO = os.path.join(CACHE, "repo-data-schema-2k")
BUILD = os.path.join(CACHE, "build-data-schema")
SHAPE = "v1 statements=2000 types=300"



def git(*args):
    return build.git(REPO, *args)


TYPES = ["integer", "bigint", "text", "character varying(255)", "timestamp with time zone",
         "numeric(12,2)", "boolean", "jsonb", "uuid"]


def dump(rng, tables, extra_columns, dropped_indexes, more):
    """The statements of the dump, about five per table."""
    out = ["SET statement_timeout = 0;", "SELECT pg_catalog.set_config('search_path', '', false);"]
    for t in range(tables):
        cols = [f"    id bigint NOT NULL"]
        for c in range(rng.randint(4, 9)):
            cols.append(f"    c{c}_{t} {TYPES[(t + c) % len(TYPES)]} DEFAULT NULL")
        if t > 0:
            cols.append(f"    parent_id bigint REFERENCES public.t{t - 1}(id) ON DELETE CASCADE")
        if t in extra_columns:
            cols.append("    added_at timestamp with time zone")
        out.append(f"-- Name: t{t}; Type: TABLE\nCREATE TABLE public.t{t} (\n" + ",\n".join(cols) + "\n);")
        out.append(f"CREATE SEQUENCE public.t{t}_id_seq START WITH 1 INCREMENT BY 1 NO MINVALUE NO MAXVALUE CACHE 1;")
        out.append(f"ALTER TABLE ONLY public.t{t}\n    ADD CONSTRAINT t{t}_pkey PRIMARY KEY (id);")
        if t not in dropped_indexes:
            out.append(f"CREATE INDEX t{t}_c0 ON public.t{t} USING btree (c0_{t}, id);")
        out.append(f"COMMENT ON TABLE public.t{t} IS 'table {t}; the {t}th';")
    for m in range(more):
        out.append(f"ALTER TABLE ONLY public.t{m % tables}\n    ADD CONSTRAINT t{m}_fk FOREIGN KEY (c0_{m % tables}) "
                   f"REFERENCES public.t{(m + 7) % tables}(id);")
    return "\n\n".join(out) + "\n"


def graphql(types, edited):
    out = []
    for i in range(types):
        fields = [f"  id: ID!", f"  name{i}: String", f"  next: T{(i + 1) % types}"]
        if i in edited:
            fields.append(f"  extra(first: Int = 10): [T{(i + 3) % types}!]!")
        out.append(f"type T{i} {{\n" + "\n".join(fields) + "\n}\n")
    return "\n".join(out)


def write(rel, text):
    p = os.path.join(REPO, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w") as f:
        f.write(text)


def make_repo():
    build.init_repo(REPO)
    tables = 400  # five statements each, 2,000 in all
    write("db/schema.sql", dump(random.Random(5), tables, set(), set(), 0))
    write("api/schema.graphql", graphql(300, set()))
    write("src/db.ts", "import { Pool } from 'pg';\n" + "export const x = 1;\n" * 200)
    for i in range(20):
        write(f"src/repo{i}.py", "import psycopg2\n" + "x = 1\n" * 100)
    git("add", "-A")
    git("commit", "-q", "-m", "base")
    git("checkout", "-q", "-b", "change")
    rng = random.Random(9)
    write("db/schema.sql", dump(random.Random(5), tables, set(range(0, tables, 10)),
                                set(range(3, tables, 25)), 200))
    write("api/schema.graphql", graphql(300, set(rng.sample(range(300), 30))))
    write("src/db.ts", "import { Pool } from 'pg';\nimport Redis from 'ioredis';\n" + "export const x = 2;\n" * 200)
    git("add", "-A")
    git("commit", "-q", "-m", "change")
    with open(os.path.join(REPO, ".bench-shape"), "w") as out:
        out.write(SHAPE)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rebuild", action="store_true")
    args = ap.parse_args()
    shape = os.path.join(REPO, ".bench-shape")
    if args.rebuild or not os.path.exists(shape) or open(shape).read() != SHAPE:
        make_repo()
    exe = build.build_target(BUILD, "vintrel_bench_data_schema")
    out = subprocess.run([exe, REPO, "main", "change", str(args.runs)], check=True,
                         capture_output=True, text=True).stdout
    got = dict(l.split(" ", 1) for l in out.splitlines())
    print(f"changed files {got['changed_files']}, {int(got['bytes_read']) // 1024} KiB read, "
          f"{got['facts']} facts, {got['operations']} operations")
    print(f"read both sides (floor): best {got['read_best_ms']} ms, median {got['read_median_ms']} ms")
    print(f"data-schema collect:     best {got['collect_best_ms']} ms, median {got['collect_median_ms']} ms")
    print(f"ratio collect / read:    {float(got['collect_over_read']):.2f}")


if __name__ == "__main__":
    main()
