#!/usr/bin/env python3
"""Benchmark of `vintrel facts` on changes whose text is shaped against its readers: for each
shape, a repository whose base holds a small file and whose head holds that file grown to each
size (16 KB, 64 KB, 256 KB, 1 MB by default), the time of the whole collection at each size and
its growth from the size before, beside the floor: `git hash-object` of the same head file, which
reads it once. A reader whose time grows about as the size does shows a growth near 4 (the
sizes go by fours); one that grows with the square of the size, near 16. The shapes of many
files (an app of many pages moved, many not-found pages added, a page thousands of folders
deep) are measured the same way, beside git's own diff of the range with the rename search.

Usage: bench/hostile_text.py <vintrel> [--sizes 16,64,256,1024] [--only NAME,...] [--runs N]
Sizes in KiB. Prints one line per shape and size; never run by the test command.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git's fixed environment


def repeat(unit, size, head="", tail=""):
    """`unit` repeated to about `size` bytes between `head` and `tail`."""
    return head + unit * max(1, (size - len(head) - len(tail)) // len(unit)) + tail


def tests_js(side, size, body=lambda i: f"expect(v{i}).toBe({i});"):
    """JavaScript tests, each of its own name on `side`, to about `size` bytes."""
    out, n, i = [], 0, 0
    while n < size:
        t = f"it('{side} case {i}', () => {{\n  {body(i)}\n}});\n"
        out.append(t)
        n += len(t)
        i += 1
    return "".join(out)


def nested_js(size):
    """Describes nested in one another, each with a test, all closed."""
    unit = "describe('d', () => {\n  it('t', () => { expect(1).toBe(1); });\n"
    n = max(1, size // (len(unit) + 4))
    return unit * n + "});\n" * n


def helper_chain(size, js=True):
    """Helpers that each call the next and assert once, and as many tests that call the first."""
    n = max(2, size // 90)
    if js:
        helpers = "".join(f"function h{i}() {{ expect({i}).toBe({i}); h{i + 1}(); }}\n" for i in range(n))
        return helpers + "".join(f"it('t{i}', () => {{ h0(); }});\n" for i in range(n))
    helpers = "".join(f"def h{i}():\n    assert {i}\n    h{i + 1}()\n" for i in range(n))
    return helpers + "".join(f"def test_{i}():\n    h0()\n" for i in range(n))


def nested_js_its(size, line="  expect(x).toBe(1);\n", head="it('a', () => {\n", tail="});\n"):
    """Tests nested in one another, closed, each asserting once before the next."""
    n = max(1, size // (len(head) + len(line) + len(tail)))
    return (head + line) * n + tail * n


def nested_py_functions(size):
    """Functions nested in one another about sqrt(size) deep in a test, the deepest holding the rest."""
    depth = max(1, int(size ** 0.5) // 2)
    out = "def test_a():\n" + "".join(" " * (i + 1) + f"def f{i}():\n" for i in range(depth))
    line = " " * (depth + 1) + "assert 1\n"
    return out + line * max(1, (size - len(out)) // len(line))


def nested_py_classes(size):
    """Test classes nested in one another as deep as the size allows, each with a test."""
    out, i = [], 0
    while sum(len(x) for x in out) < size:
        pad = "  " * i
        out.append(f"{pad}class TestA:\n{pad}  def test_a(self):\n{pad}    assert 1\n")
        i += 1
    return "".join(out)


def go_test(lines, size, unit, tail=""):
    return repeat(unit, size, "package a\nfunc TestA(t *testing.T) {\n" + lines, tail + "}\n")


# The configuration that makes the trace of criteria read docs/criteria/.
CRITERIA_CONFIG = {".review/config.yml": "version: 1\nvintrel: {version}\nspec:\n  paths: ['docs/criteria/**']\n"
                                     "  criterionPattern: '\\bCA[0-9]+\\b'\n  manualPattern: '\\(manual\\)'\n"}

# name: (path, base text, head text of a size[, other files of both sides])
SHAPES = {
    "js-open-it": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                   lambda n: repeat("it('a', () => {\n  expect(x).toBe(1);\n", n)),
    "js-open-describe": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                         lambda n: repeat("describe('a', () => {\n", n)),
    "js-open-expect": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                       lambda n: repeat("expect(x\n", n, "it('a', () => {\n")),
    "js-nested-describes": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n", nested_js),
    "js-nested-its": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                      lambda n: "it('a', () => {\n" * (n // 20) + "});\n" * (n // 20)),
    "js-nested-its-asserting": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n", nested_js_its),
    "js-nested-subtests": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                           lambda n: nested_js_its(n, "  t.is(1, 1);\n", "t.test('a', (t) => {\n")),
    "js-nested-helpers": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                          lambda n: nested_js_its(n, "  expect(1).toBe(1);\n", "function h() {\n", "}\n") +
                          "it('a', () => { h(); });\n"),
    "js-each-table": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                      lambda n: repeat("  [1, 2],\n", n, "it.each([\n", "])('a %i', (a, b) => { expect(a).toBe(b); });\n")),
    "py-case-table": ("tests/test_a.py", "def test_a():\n    assert 1\n",
                      lambda n: repeat("    (1, 2),\n", n, "@pytest.mark.parametrize('a,b', [\n",
                                       "])\ndef test_a(a, b):\n    assert a != b\n")),
    "js-same-names": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                      lambda n: repeat("it('a', () => {});\n", n)),
    "js-open-helpers": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n",
                        lambda n: repeat("function f()\n", n, "", "it('a', () => { f(); });\n")),
    "js-rewritten": ("src/a.test.js", None, None),  # both sides grown: every test renamed
    "js-rewritten-same-bodies": ("src/a.test.js", None, None),
    "py-open-paren": ("tests/test_a.py", "def test_a():\n    assert 1\n",
                      lambda n: repeat("def test_a():\n    f(\n", n)),
    "py-decorators": ("tests/test_a.py", "def test_a():\n    assert 1\n",
                      lambda n: repeat("@pytest.mark.skip\n", n, "", "def test_a():\n    assert 1\n")),
    "py-nested-functions": ("tests/test_a.py", "def test_a():\n    assert 1\n", nested_py_functions),
    "py-nested-classes": ("tests/test_a.py", "def test_a():\n    assert 1\n", nested_py_classes),
    "go-open-funcs": ("a_test.go", "package a\n",
                      lambda n: repeat("func TestA(t *testing.T) {\n\tt.Fatal(1)\n", n, "package a\n")),
    "go-skips": ("a_test.go", "package a\n",
                 lambda n: repeat("\tif testing.Short() {\n\t}\n\tt.Skip()\n", n,
                                  "package a\nfunc TestA(t *testing.T) {\n", "}\n")),
    "go-short-skips": ("a_test.go", "package a\n",
                       lambda n: go_test("", n, "\tif testing.Short() {\n\t\tt.Skip()\n\t}\n")),
    "go-nested-runs": ("a_test.go", "package a\n",
                       lambda n: "package a\nfunc TestA(t *testing.T) {\n" +
                       nested_js_its(n, "\t\tt.Fatal(1)\n", "\tt.Run(\"a\", func(t *testing.T) {\n", "\t})\n") + "}\n"),
    "go-case-table": ("a_test.go", "package a\n",
                      lambda n: go_test("\tfor _, c := range []struct{ in, want int }{\n", n,
                                        "\t\t{in: 1, want: 2},\n",
                                        "\t} {\n\t\tif f(c.in) != c.want {\n\t\t\tt.Errorf(\"x\")\n\t\t}\n\t}\n")),
    "php-nested-functions": ("tests/ATest.php", "<?php\nfunction testA() { $this->assertTrue(true); }\n",
                             lambda n: "<?php\n" + nested_js_its(n, "  $this->assertTrue(true);\n",
                                                                 "function testA() {\n", "}\n"),
                             {"composer.json": "{}\n"}),
    "php-open-functions": ("tests/ATest.php", "<?php\nfunction testA() { $this->assertTrue(true); }\n",
                           lambda n: repeat("function testA()\n", n, "<?php\n"), {"composer.json": "{}\n"}),
    "js-helper-chain": ("src/a.test.js", "it('a', () => { expect(1).toBe(1); });\n", helper_chain),
    "py-helper-chain": ("tests/test_a.py", "def test_a():\n    assert 1\n", lambda n: helper_chain(n, False)),
    "py-open-classes": ("tests/test_a.py", "def test_a():\n    assert 1\n",
                        lambda n: repeat("class TestA:\n  def test_a(self):\n    assert 1\n", n)),
    "go-helpers": ("a_test.go", "package a\n",
                   lambda n: repeat("func h() {\n\tt.Fatal(1)\n\th()\n", n, "package a\n",
                                    "func TestA(t *testing.T) {\n\th()\n}\n")),
    "tiny-lines": ("src/a.txt", "a\n", lambda n: repeat("a\n", n)),
    "package-json-deps": ("package.json", '{"name": "a"}\n',
                          lambda n: '{"name": "a", "dependencies": {' +
                          ", ".join(f'"p{i}": "^1.0.{i}"' for i in range(n // 20)) + "}}\n"),
    "json-deep": ("tsconfig.json", "{}\n", lambda n: "[" * (n // 2) + "]" * (n // 2)),
    "yaml-deep": (".gitlab-ci.yml", "a: 1\n", lambda n: "a: " + "[" * (n // 2) + "]" * (n // 2) + "\n"),
    "yaml-deep-blocks": (".gitlab-ci.yml", "a: 1\n",
                         lambda n: "".join(" " * i + "a:\n" for i in range(int((2 * n) ** 0.5)))),
    "toml-deep": ("pyproject.toml", "[project]\n", lambda n: "a = " + "[" * (n // 2) + "]" * (n // 2) + "\n"),
    "toml-many-tables": ("pyproject.toml", "[project]\n", lambda n: repeat("[[a.b]]\nc = 1\n", n)),
    "markers": ("src/a.ts", "export const a = 1;\n", lambda n: repeat("// TODO: x\n", n)),
    "one-line": ("src/a.ts", "export const a = 1;\n", lambda n: repeat("a", n)),
    "backslashes": ("src/a.test.js", "it('a', () => {});\n", lambda n: repeat("\\", n, "it('", "')")),
    "quotes": ("src/a.test.js", "it('a', () => {});\n", lambda n: repeat("'", n)),
    "open-comments": ("src/a.test.js", "it('a', () => {});\n", lambda n: repeat("/*", n)),
    "sql-open": ("drizzle/0001_a.sql", "CREATE TABLE a (id int);\n",
                 lambda n: repeat("(", n, "CREATE TABLE a (")),
    "sql-tables": ("drizzle/0001_a.sql", "CREATE TABLE a (id int);\n",
                   lambda n: repeat("CREATE TABLE t (id int REFERENCES t(id));\n", n)),
    "proto-deep": ("proto/a.proto", "message A { int32 a = 1; }\n",
                   lambda n: "message A {\n" * (n // 24) + "int32 a = 1;\n" + "}\n" * (n // 24)),
    "proto-open": ("proto/a.proto", "message A { int32 a = 1; }\n", lambda n: repeat("message A { int32 a = 1;\n", n)),
    "proto-enum": ("proto/a.proto", "enum E { E0 = 0; }\n",
                   lambda n: "enum E {\n" + "".join(f"  E{i} = {i};\n" for i in range(n // 12)) + "}\n"),
    "proto-open-options": ("proto/a.proto", "message A { int32 a = 1; }\n",
                           lambda n: repeat("[", n, "message A { int32 a = 1 ")),
    "graphql-deep": ("schema.graphql", "type A { a: Int }\n",
                     lambda n: "type A { a(x: [Int] = " + "[" * (n // 2) + "]" * (n // 2) + "): Int }\n"),
    "graphql-open": ("schema.graphql", "type A { a: Int }\n", lambda n: repeat("type A { a(b: [[", n)),
    "graphql-enum": ("schema.graphql", "enum E { E0 }\n",
                     lambda n: "enum E {\n" + "".join(f"  E{i}\n" for i in range(n // 8)) + "}\n"),
    "prisma-open": ("prisma/schema.prisma", "model A {\n  id Int @id\n}\n",
                    lambda n: repeat("model A {\n  id Int @default(\n", n)),
    "prisma-enum": ("prisma/schema.prisma", "enum E {\n  E0\n}\n",
                    lambda n: "enum E {\n" + "".join(f"  E{i}\n" for i in range(n // 8)) + "}\n"),
    "yaml-nested": ("openapi.yaml", "openapi: 3.0.0\n", lambda n: repeat("[", n, "openapi: ")),
    "json-nested": ("package.json", "{}\n", lambda n: repeat("[", n // 2) + repeat("]", n // 2)),
    "npm-lock-packages": ("package-lock.json", '{"lockfileVersion": 3, "packages": {}}\n',
                          lambda n: '{"lockfileVersion": 3, "packages": {"": {},' + ", ".join(
                              f'"node_modules/p{i}": {{"version": "1.0.{i}"}}' for i in range(n // 40)) + "}}\n"),
    "npm-lock-nested-copies": ("package-lock.json", '{"lockfileVersion": 3, "packages": {}}\n',
                               lambda n: '{"lockfileVersion": 3, "packages": {' + ", ".join(
                                   '"' + "node_modules/a/" * (i % 50 + 1) + f'node_modules/p{i % 7}": '
                                   f'{{"version": "1.{i}.0"}}' for i in range(n // 500)) + "}}\n"),
    "npm-lock-deep": ("package-lock.json", '{"packages": {}}\n',
                      lambda n: '{"packages": {"node_modules/a": {"version": ' + "[" * (n // 2) + "]" * (n // 2) + "}}}"),
    "composer-lock-packages": ("composer.lock", '{"packages": []}\n',
                               lambda n: '{"packages": [' + ", ".join(
                                   f'{{"name": "v/p{i}", "version": "v1.{i}.0"}}' for i in range(n // 40)) + "]}\n"),
    "go-mod-requires": ("go.mod", "module a\n",
                        lambda n: "module a\n\nrequire (\n" + repeat("\texample.com/m v1.0.0 // indirect\n", n) + ")\n"),
    "go-mod-open-block": ("go.mod", "module a\n", lambda n: repeat("require (\n", n, "module a\n")),
    "pyproject-open-quote": ("pyproject.toml", "[project]\n",
                             lambda n: repeat("a", n, '[project]\ndependencies = ["')),
    "pyproject-entries": ("pyproject.toml", "[project]\n",
                          lambda n: "[project]\ndependencies = [\n" + repeat('  "p>=1.0",\n', n) + "]\n"
                          "[tool.poetry.dependencies]\n" + repeat('q = "^1.0"\n', n)),
    "criteria-one-line": ("docs/criteria/a.md", "- CA1: a\n",
                      lambda n: " ".join(f"CA{i}" for i in range(n // 6)) + "\n", CRITERIA_CONFIG),
    "criteria-lines": ("docs/criteria/a.md", "- CA1: a\n",
                   lambda n: "".join(f"- CA{i}: **label** _{i}_ with `code`\n" for i in range(n // 40)), CRITERIA_CONFIG),
    "csproj-deep": ("a/A.csproj", "<Project/>\n", lambda n: repeat("<a>", n // 2, "<Project>") + repeat("</a>", n // 2)
                    + "</Project>"),
    "csproj-references": ("a/A.csproj", "<Project/>\n",
                          lambda n: "<Project><ItemGroup>" + repeat('<PackageReference Include="P" Version="1.0" />\n', n)
                          + "</ItemGroup></Project>\n"),
}


NEXT = '{"dependencies": {"next": "16.0.0"}}\n'


def pages(n, folder="app"):
    return {f"{folder}/p{i}/page.tsx": f"export default function P{i}() {{ return {i} }}\n" for i in range(n)}


# Changes of many files, shaped against the route collector: name -> the files of base and of head
# for about `size` bytes of paths (head's replace base's). The floor is git's own diff of the range
# with the rename search facts asks for.
TREES = {
    "route-app-moved": lambda n: ({"package.json": NEXT, **pages(n // 60)},
                                  {"site/package.json": NEXT, **pages(n // 60, "site/app")}),
    "route-not-found-pages": lambda n: ({"package.json": NEXT, **pages(n // 60)},
                                        {"package.json": NEXT, **pages(n // 60),
                                         **{f"app/p{i}/not-found.tsx": "x\n" for i in range(n // 60)}}),
    "route-deep-path": lambda n: ({"package.json": NEXT, "app/page.tsx": "x\n"},
                                  {"package.json": NEXT, "app/page.tsx": "x\n",
                                   "app/" + "/".join(f"[a{i}]" for i in range(n // 128)) + "/page.tsx": "x\n"}),
}


def run_tree(vintrel, name, size, runs, work):
    base, head = TREES[name](size)
    repo = os.path.join(work, f"{name}-{size}")
    build.init_repo(repo)
    with build.FastImport(repo) as fi:
        for message, files in (("base", base), ("head", head)):
            fi.commit("refs/heads/main", message)
            fi.write("deleteall\n")
            for path, text in files.items():
                fi.inline(path, text)
            fi.write("\n")
    env = dict(build.GIT_ENV, VINTREL_NO_NPX="1")
    cmd = [vintrel, "facts", "--repo", repo, "--base", "main~1", "--head", "main", "--run-dir",
           os.path.join(work, "run")]
    facts = min(build.timed_ms(cmd, env=env) for _ in range(runs))
    floor = min(build.timed_ms(["git", "-C", repo, "diff", "-M50%", "--numstat", "main~1", "main"], env=env)
                for _ in range(runs))
    return facts, floor


def both_sides(name, size):
    if name == "js-rewritten":
        return tests_js("b", size), tests_js("h", size)
    if name == "js-rewritten-same-bodies":
        same = lambda i: "expect(value).toBe(1);"  # noqa: E731
        return tests_js("b", size, same), tests_js("h", size, same)
    path, base, head = SHAPES[name][:3]
    return base, head(size)


def run(vintrel, name, size, runs, work):
    path = SHAPES[name][0]
    base, head = both_sides(name, size)
    repo = os.path.join(work, f"{name}-{size}")
    build.init_repo(repo)
    version = subprocess.run([vintrel, "--version"], capture_output=True, text=True).stdout.split()[-1]
    for other, text in (SHAPES[name][3] if len(SHAPES[name]) > 3 else {}).items():
        os.makedirs(os.path.dirname(os.path.join(repo, other)), exist_ok=True)
        with open(os.path.join(repo, other), "w") as f:
            f.write(text.replace("{version}", version))
    full = os.path.join(repo, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(base)
    build.git(repo, "add", "-A")
    build.git(repo, "commit", "-q", "-m", "base")
    with open(full, "w") as f:
        f.write(head)
    build.git(repo, "add", "-A")
    build.git(repo, "commit", "-q", "-m", "head")
    env = dict(build.GIT_ENV, VINTREL_NO_NPX="1")
    cmd = [vintrel, "facts", "--repo", repo, "--base", "HEAD~1", "--head", "HEAD", "--run-dir",
           os.path.join(work, "run")]
    facts = min(build.timed_ms(cmd, env=env) for _ in range(runs))
    floor = min(build.timed_ms(["git", "hash-object", full], env=env) for _ in range(runs))
    return facts, floor


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vintrel")
    ap.add_argument("--sizes", default="16,64,256,1024")
    ap.add_argument("--only", default="")
    ap.add_argument("--runs", type=int, default=1)
    args = ap.parse_args()
    sizes = [int(s) * 1024 for s in args.sizes.split(",")]
    names = [n for n in list(SHAPES) + list(TREES) if not args.only or n in args.only.split(",")]
    print(build.load())
    with tempfile.TemporaryDirectory(prefix="hostile-text-") as work:
        for name in names:
            last = None
            for size in sizes:
                facts, floor = (run_tree if name in TREES else run)(os.path.abspath(args.vintrel), name, size, args.runs,
                                                                     work)
                growth = f"x{facts / last[0]:5.1f} (floor x{floor / last[1]:4.1f})" if last else " " * 20
                print(f"{name:26} {size // 1024:5} KiB  facts {facts:9.1f} ms {growth}  floor {floor:6.1f} ms",
                      flush=True)
                last = (facts, floor)


if __name__ == "__main__":
    main()
