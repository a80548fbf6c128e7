#!/usr/bin/env python3
"""Sweep of the dependency collector over the first-parent history of real repositories, against
a reading of the same files made here.

For each of the last --commits first-parent commits of each repository (against its first
parent) that changes a package.json, an npm lockfile (package-lock.json, npm-shrinkwrap.json), a
go.mod, a composer.json or composer.lock, a pyproject.toml, a .csproj or a lockfile of another
ecosystem, `vintrel facts --only dependency` runs, and what holds on any input is checked:
  manifest  the facts of a package.json (its dependencies, devDependencies, peerDependencies and
            optionalDependencies) or a go.mod (its requirements) are one per entry that differs
            between the two sides, each with the entry's text on either side;
  lockfile  the one fact of an npm lockfile counts the packages added, removed and changed
            between the sides, a package being named by the folder it is installed in (the part
            after its last node_modules/) and standing for every version installed under that
            name; the lists it gives (up to its cap) are those packages, a changed one with the
            versions of each side (each once, sorted, joined by ", "), each a version as the
            lockfile writes it (semver, or a branch of Composer's); a composer.lock's the same,
            its packages and packages-dev by name;
  python    the facts of a pyproject.toml are those of its [project] dependencies and Poetry's
            dependency tables (its dependencies, dev-dependencies and those of every group) as a
            TOML reader reads them (a Poetry entry's text read as TOML);
  nuget     those of a .csproj its PackageReference elements as an XML reader reads them;
  unread    a lockfile of another ecosystem (yarn.lock, Cargo.lock, poetry.lock ...) has the one
            fact that says it is not read;
  same      two runs give the same facts, no file both sides read has an unavailable fact, and
            no fact lies on a file the range does not change.
A file neither side parses as its kind is left out. Prints the figures and every break (a
non-zero status then).

Usage: bench/dependency_sweep.py [--commits N] [--program PATH] REPO...
Each REPO is a clone. Never run by the test command.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment

SECTIONS = ("dependencies", "devDependencies", "peerDependencies", "optionalDependencies")
LOCKS = ("package-lock.json", "npm-shrinkwrap.json")
LISTED = 200  # the most packages a lockfile fact lists in each list


def blob(repo, rev, path):
    r = subprocess.run(["git", "-C", repo, "cat-file", "blob", f"{rev}:{path}"], env=build.GIT_ENV,
                       capture_output=True)
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None


def js_string(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return v
    if isinstance(v, list):
        return ",".join("" if x is None else js_string(x) for x in v)
    if isinstance(v, dict):
        return "[object Object]"
    return json.dumps(v)


def json_of(text):
    """The document of `text` (None for no file: an empty one), or False when it is no JSON."""
    if text is None:
        return None
    try:
        return json.loads(text)
    except ValueError:
        return False


def package_json(text):
    """{(section, name): text}, or None when it is no JSON document."""
    doc = json_of(text)
    if doc is False:
        return None
    out = {}
    if isinstance(doc, dict):
        for s in SECTIONS:
            if isinstance(doc.get(s), dict):
                for name, v in doc[s].items():
                    out[(s, name)] = js_string(v)
    return out


def go_mod(text):
    """{("require", path): version} of the require block and lines."""
    out = {}
    if text is None:
        return out
    entries = []
    for block in re.finditer(r"(?ms)^require\s*\((.*?)^\)", text):
        entries += block.group(1).splitlines()
    entries += [m.group(1) for m in re.finditer(r"(?m)^require\s+([^(\s].*)$", text)]
    for line in entries:
        m = re.match(r"^\s*([^\s/]\S*)\s+(v\S+)", re.sub(r"//.*$", "", line))
        if m:
            out[("require", m.group(1))] = m.group(2)
    return out


def npm_lock(text):
    """{name: versions text}, or None when it has no packages list."""
    doc = json_of(text)
    if text is None:
        return {}
    if not isinstance(doc, dict) or not isinstance(doc.get("packages"), dict):
        return None
    versions = {}
    for name, entry in doc["packages"].items():
        if not name:
            continue
        key = name[name.rfind("node_modules/") + len("node_modules/"):] if "node_modules/" in name else name
        v = js_string(entry["version"]) if isinstance(entry, dict) and "version" in entry else ""
        versions.setdefault(key, set()).add(v)
    out = {}
    for key, vs in versions.items():
        vs = sorted(vs)
        if len(vs) > 1 and vs[0] == "":
            vs = vs[1:]
        out[key] = ", ".join(vs)
    return out


def composer_json(text):
    """{(section, name): text} of its require and require-dev, or None when it is no JSON document."""
    doc = json_of(text)
    if doc is False:
        return None
    out = {}
    if isinstance(doc, dict):
        for s in ("require", "require-dev"):
            if isinstance(doc.get(s), dict):
                for name, v in doc[s].items():
                    out[(s, name)] = js_string(v)
    return out


def composer_lock(text):
    """{name: version} of its packages and packages-dev, or None when it has neither list."""
    doc = json_of(text)
    if text is None:
        return {}
    if not isinstance(doc, dict) or not ({"packages", "packages-dev"} & set(doc)):
        return None
    out = {}
    for s in ("packages", "packages-dev"):
        if s in doc and not isinstance(doc[s], list):
            return None
        for p in doc.get(s, []):
            if isinstance(p, dict) and isinstance(p.get("name"), str):
                out[p["name"]] = js_string(p["version"]) if "version" in p else ""
    return out


def pyproject(text):
    """{(section, name): version} of the PEP 621 dependencies and Poetry's dependency tables, as a
    TOML reader reads them: a Poetry entry's version is its value (compared as TOML)."""
    import tomllib
    if text is None:
        return {}
    try:
        doc = tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        return None
    out = {}
    for entry in doc.get("project", {}).get("dependencies", []) or []:
        entry = entry.strip()
        m = re.match(r"^[A-Za-z0-9_.-]+(\[[^\]]*\])?", entry)
        name = m.group(0) if m else entry
        out[("project", name.lower())] = entry[len(name):].strip()
    poetry = doc.get("tool", {}).get("poetry", {})
    tables = [poetry.get("dependencies", {}), poetry.get("dev-dependencies", {})] + [
        g.get("dependencies", {}) for g in poetry.get("group", {}).values()]
    for table in tables:
        for name, v in table.items():
            out[("poetry", name.lower())] = ("toml", v)
    return out


def csproj(text):
    """{("PackageReference", name): version} of its package references."""
    import xml.etree.ElementTree as ET
    if text is None:
        return {}
    try:
        root = ET.fromstring(text.lstrip("\ufeff"))
    except ET.ParseError:
        return None
    out = {}
    for el in root.iter():
        if not isinstance(el.tag, str) or el.tag.rsplit("}", 1)[-1] != "PackageReference":
            continue
        name = el.get("Include") or el.get("Update")
        if name is None:
            continue
        version = el.get("Version")
        if version is None:
            child = next((c for c in el if c.tag.rsplit("}", 1)[-1] == "Version"), None)
            version = (child.text or "") if child is not None else ""
        out[("PackageReference", name)] = version
    return out


def kind_of(path):
    name = path.rsplit("/", 1)[-1]
    if name in UNREAD:
        return "unread"
    if name in ("package.json", "go.mod", "composer.json", "composer.lock", "pyproject.toml"):
        return name
    if name in LOCKS:
        return "lock"
    if name.endswith(".csproj") and len(name) >= 7:
        return "csproj"
    return None


UNREAD = ("go.sum", "uv.lock", "bun.lock", "yarn.lock", "bun.lockb", "Cargo.lock", "poetry.lock", "Gemfile.lock",
          "Pipfile.lock", "pnpm-lock.yaml")
READERS = {"package.json": package_json, "go.mod": go_mod, "lock": npm_lock, "composer.json": composer_json,
           "composer.lock": composer_lock, "pyproject.toml": pyproject, "csproj": csproj}
LOCK_KINDS = ("lock", "composer.lock")
# A version as npm and Composer lock it: semver (Composer's with a "v", two numbers or four), or
# a branch of Composer's ("dev-main", "2.x-dev").
LOCK_VERSION = re.compile(r"^v?\d+(\.\d+){1,3}(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$|^dev-\S+$|^\S+-dev$")


def changed_files(repo, base, head):
    """[(status letter, path, path at base)] of the manifests the range changes, a file moved as
    the facts pair moves (git's rename search at 30%, the move collector's default) read at its old path on base."""
    out = subprocess.run(["git", "-C", repo, "diff", "-M30%", "-l10000", "--name-status", "-z", base, head],
                         env=build.GIT_ENV, capture_output=True, check=True).stdout.decode("utf-8", "surrogateescape")
    parts = [p for p in out.split("\0")]
    files = []
    i = 0
    while i + 1 < len(parts):
        status, path = parts[i], parts[i + 1]
        old = path
        if status[:1] in ("R", "C"):
            path = parts[i + 2]
            i += 1
        if status and kind_of(path):
            files.append((status[0], path, old))
        i += 2
    return files


class Sweep:
    def __init__(self, program):
        self.program = program
        self.figures = {"ranges": 0, "files": 0, "facts": 0, "versions": 0, "breaks": 0}

    def fail(self, where, what):
        self.figures["breaks"] += 1
        print(f"{where}: {what}", flush=True)

    def check(self, repo, base, head, run):
        try:
            files = changed_files(repo, base, head)
        except subprocess.CalledProcessError:
            return  # the copy lacks a blob the rename search reads: git itself cannot diff the range
        if not files:
            return
        if subprocess.run(["git", "-C", repo, "diff", "--numstat", base, head], env=build.GIT_ENV,
                          capture_output=True).returncode != 0:
            return  # the copy lacks a blob of the range: git itself cannot diff it
        self.figures["ranges"] += 1
        where = f"{os.path.basename(repo)} {head[:10]}"
        runs = []
        for _ in range(2):
            r = subprocess.run([self.program, "facts", "--repo", repo, "--base", base, "--head", head, "--run-dir",
                                run, "--only", "dependency"], env=dict(build.GIT_ENV, VINTREL_NO_NPX="1"),
                               capture_output=True, text=True, errors="replace")
            if r.returncode != 0:
                self.fail(where, f"facts ended {r.returncode}: {r.stderr.strip()[-300:]}")
                return
            with open(os.path.join(run, "facts.json"), encoding="utf-8") as f:
                runs.append(json.load(f)["facts"])
        if json.dumps(runs[0]) != json.dumps(runs[1]):
            self.fail(where, "two runs gave different facts")
        every = runs[0]
        facts = [x for x in every if x["kind"] == "dependency"]
        unavailable = [x for x in every if x["kind"] == "unavailable"]
        self.figures["facts"] += len(facts) + len(unavailable)
        paths = {p for _, p, _ in files}
        for x in facts + unavailable:
            if x.get("source", {}).get("path") not in paths:
                self.fail(where, f"a fact on {x.get('source', {}).get('path')}, which the range does not change as a "
                                 "manifest")
        for status, path, old in files:
            kind = kind_of(path)
            if kind == "unread":
                self.figures["files"] += 1
                name = path.rsplit("/", 1)[-1]
                mine = [x for x in facts + unavailable if x.get("source", {}).get("path") == path]
                want = f"package-level diff of {name} not implemented in v0 ({path})"
                if [(x["kind"], x["data"].get("reason")) for x in mine] != [("unavailable", want)]:
                    self.fail(where, f"{path}: {[(x['kind'], x['subject']) for x in mine]}, not the one fact it is not read")
                continue
            if kind != kind_of(old):
                continue  # a file moved from another kind of file
            before = READERS[kind](blob(repo, base, old) if status != "A" else None)
            after = READERS[kind](blob(repo, head, path) if status != "D" else None)
            if before is None or after is None:
                continue
            self.figures["files"] += 1
            for x in unavailable:
                if x.get("source", {}).get("path") == path:
                    self.fail(where, f"{path}: {x['data'].get('reason')}, though both sides read as {kind}")
            if kind in LOCK_KINDS:
                self.lock(where, path, before, after, [x for x in facts if x["subject"] == path])
            else:
                self.manifest(where, path, before, after, [x for x in facts if x["data"].get("manifest") == path])

    def manifest(self, where, path, before, after, facts):
        want = {}
        for key in set(before) | set(after):
            if before.get(key) != after.get(key):
                want[key] = (before.get(key), after.get(key))
        got = {}
        for f in facts:
            got[(f["data"].get("section"), f["subject"])] = (f.get("before"), f.get("after"))
        import tomllib
        for key, (b, a) in list(want.items()):
            # A Poetry entry's text is its value as written: compared as TOML.
            if isinstance(b, tuple) or isinstance(a, tuple):
                def read(t):
                    try:
                        return ("toml", tomllib.loads("v = " + t)["v"]) if isinstance(t, str) else t
                    except tomllib.TOMLDecodeError:
                        return t
                g = got.get(key, (None, None))
                got[key] = (read(g[0]), read(g[1]))
        for key in sorted(set(want) | set(got), key=str):
            if want.get(key) != got.get(key):
                self.fail(where, f"{path} {key[0]}:{key[1]}: the files give {want.get(key)}, the facts {got.get(key)}")

    def lock(self, where, path, before, after, facts):
        if len(facts) != 1:
            self.fail(where, f"{path}: {len(facts)} lockfile facts")
            return
        d = facts[0]["data"]
        added = sorted(set(after) - set(before))
        removed = sorted(set(before) - set(after))
        changed = {k: (before[k], after[k]) for k in set(before) & set(after) if before[k] != after[k]}
        for name, want, got in (("added", len(added), d.get("added")), ("removed", len(removed), d.get("removed")),
                                ("changed", len(changed), d.get("changed"))):
            if want != got:
                self.fail(where, f"{path}: {got} {name}, the files give {want}")
        if len(added) <= LISTED and sorted(d.get("addedPackages", [])) != added:
            self.fail(where, f"{path}: added {d.get('addedPackages')[:5]}…, the files give {added[:5]}…")
        if len(removed) <= LISTED and sorted(d.get("removedPackages", [])) != removed:
            self.fail(where, f"{path}: removed {d.get('removedPackages')[:5]}…, the files give {removed[:5]}…")
        for c in d.get("changedPackages", []):
            if changed.get(c.get("name")) != (c.get("from"), c.get("to")):
                self.fail(where, f"{path}: {c} changed, the files give {changed.get(c.get('name'))}")
            for v in (c.get("from") or "").split(", ") + (c.get("to") or "").split(", "):
                self.figures["versions"] += 1
                if v and not LOCK_VERSION.match(v):
                    self.fail(where, f"{path}: {c.get('name')} has the version {v!r}, which does not parse")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--commits", type=int, default=300)
    ap.add_argument("--program", default=os.path.join(build.ROOT, "build", "vintrel"))
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    sweep = Sweep(args.program)
    with tempfile.TemporaryDirectory(prefix="vintrel-dependency-sweep-") as tmp:
        for repo in args.repos:
            before = dict(sweep.figures)
            commits = subprocess.run(["git", "-C", repo, "rev-list", "--first-parent", "-n", str(args.commits), "HEAD"],
                                     env=build.GIT_ENV, capture_output=True, text=True, check=True).stdout.split()
            for c in commits:
                parents = subprocess.run(["git", "-C", repo, "rev-list", "--parents", "-n", "1", c], env=build.GIT_ENV,
                                         capture_output=True, text=True, check=True).stdout.split()[1:]
                if parents:
                    sweep.check(repo, parents[0], c, os.path.join(tmp, "run"))
            got = {k: v - before[k] for k, v in sweep.figures.items()}
            print(f"{os.path.basename(repo.rstrip('/'))}: {got['ranges']} ranges, {got['files']} files, "
                  f"{got['facts']} facts, {got['versions']} lock versions, {got['breaks']} breaks", flush=True)
    f = sweep.figures
    print(f"all: {f['ranges']} ranges, {f['files']} files, {f['facts']} facts, {f['versions']} lock versions, "
          f"{f['breaks']} breaks")
    return 1 if f["breaks"] else 0


if __name__ == "__main__":
    sys.exit(main())
