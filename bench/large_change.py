"""Synthetic large changes for the scaling benchmarks, built once per size under bench/.cache/.

`make(touched)` gives a repository of 2 × `touched` TypeScript files in folders of 50 and a
change (main..change) that edits most of the touched files in four places, deletes, renames and
adds some, plus a facts.json with the fact kinds the skeleton reads (composition, zone,
coverage and marker per file, a few module-graph, test-change, rule-violation and dependency
facts). The commits are written with `git fast-import`, so a 64,000-file repository takes
seconds; nothing is checked out.
"""

import json
import os
import random

import build  # the bench's git environment

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(HERE, ".cache")
SHAPE = "v2"


class Change:
    def __init__(self, touched):
        self.touched = touched
        self.repo = os.path.join(CACHE, f"large-{touched}")
        self.facts = os.path.join(CACHE, f"large-{touched}-facts.json")
        self.base = "main"
        self.head = "change"

    def git(self, *args):
        return build.git(self.repo, *args)


def _lines(rng, n, tag=""):
    return "".join(f"export const v{i} = {rng.randint(0, 10**6)};{tag} // line {i}\n" for i in range(n))


def _write_repo(c):
    build.init_repo(c.repo)
    rng = random.Random(c.touched)
    total = 2 * c.touched
    paths = [f"src/m{i // 50:04}/f{i % 50:02}.ts" for i in range(total)]
    texts = {p: _lines(rng, 40) for p in paths}
    with build.FastImport(c.repo) as out:
        out.commit("refs/heads/main", "base")
        for p in paths:
            out.inline(p, texts[p])
        out.write("\n")
        out.commit("refs/heads/change", "BENCH-1 change", parent="refs/heads/main")
        for i, p in enumerate(rng.sample(paths, c.touched)):
            kind = i % 20
            if kind == 0:
                out.write(f"D {p}\n")
            elif kind == 1 and i < 10000:  # at most 500 renames: within git's rename limit
                out.write(f"D {p}\n")
                out.inline(p.replace('.ts', '_moved.ts'), texts[p])
            elif kind == 2:
                out.inline(p.replace('.ts', '.test.ts'), _lines(rng, 20, " // new"))
            else:
                text = texts[p].splitlines(True)
                for at in (3, 15, 27, 38):
                    text[at] = f"export const changed{at} = {i}; // edited\n"
                text.insert(20, "// TODO BENCH-1 follow up\n")
                out.inline(p, "".join(text))
        out.write("\n")
    with open(os.path.join(c.repo, ".bench-shape"), "w") as f:
        f.write(SHAPE)


def bench_facts(changed, uncovered=(4, 16), marker_line=21, rule_line=4):
    """The facts the skeleton reads for the changed paths, the same for every bench that uses
    them: composition, zone, coverage and marker per file, a few module-graph, test-change,
    rule-violation and dependency facts. The line numbers name lines of the change's files."""
    facts = []

    def add(kind, subject, **kw):
        facts.append(dict(id=f"F-{kind}-{len(facts) + 1}", kind=kind, subject=subject, tool="bench", **kw))

    for p in changed:
        add("diff-composition", p, data={"category": "tests" if ".test." in p else "code"})
        add("zone", p, data={"zone": "red" if sum(map(ord, p)) % 7 == 0 else "default", "entry": None})
        add("coverage", p, data={"inReport": True, "uncoveredLines": list(uncovered), "coverableChanged": 4,
                                 "changedLines": 5})
        add("marker", "TODO", data={"text": "// TODO BENCH-1 follow up", "file": p, "line": marker_line})
    for p in changed[:60]:
        add("module-graph", p, change="modified",
            data={"dependents": [1, 2], "edges": [{"from": p, "to": changed[0], "change": "added"}]})
    for i in range(40):
        add("test-change", f"t{i}", data={"assertionsRemoved": i % 2, "file": changed[i]})
        add("rule-violation", "no-console", data={"message": "Unexpected console", "severity": "warning"},
            source={"path": changed[i], "line": rule_line})
        add("dependency", f"pkg{i}", change="modified", before="1.0.0", after="2.0.0",
            data={"manifest": "package.json", "section": "dependencies"})
    add("coverage", "changed-lines", data={"coverableChanged": 4000, "coveredChanged": 3000, "percent": 75.0})
    return facts


def _write_facts(c):
    changed = [l.split("\t")[-1] for l in c.git("diff", "--name-status", "-M50%", c.base, c.head).splitlines()]
    with open(c.facts, "w") as out:
        json.dump({"run": {"profiles": ["node"]}, "facts": bench_facts(changed)}, out)


def make(touched, rebuild=False):
    """The change of `touched` files, built when missing or when `rebuild`."""
    os.makedirs(CACHE, exist_ok=True)
    c = Change(touched)
    shape = os.path.join(c.repo, ".bench-shape")
    if rebuild or not os.path.exists(shape) or open(shape).read() != SHAPE:
        _write_repo(c)
        _write_facts(c)
    elif not os.path.exists(c.facts):
        _write_facts(c)
    return c
