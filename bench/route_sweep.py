#!/usr/bin/env python3
"""Sweep of the route collector over the first-parent history of real web and mobile apps, against
the routes their frameworks serve as their documentation writes the rules, read here.

For each of the newest --commits first-parent commits of each repository (against its first
parent), `vintrel facts --only route` runs twice, and what holds on any input is checked:
  status     the run ends with status 0, the collector ends ok, and no unavailable fact is
             there but the cap's;
  same       the two runs give the same facts, byte for byte;
  touched    every route fact has a file the diff changed (added, removed, modified or renamed,
             either path), unless its app took up or dropped its router with the change (a
             package.json or a router's configuration file of the app changed); an implicit
             sitemap fact has a changed configuration file of its app;
  files      the files a fact gives on each side are those that serve its route there, by the
             framework's rule (below), its groups those met on the way to them, its parameters
             the names its pattern holds;
  served     every route of either side whose files changed, or that only one side serves, has
             its fact (unless the cap left it out), and no other fact is there.
The framework's rules, per router: a folder of its route folders is a URL segment; a group
"(x)" is none; a parameter is "[id]" (":id"), "[[id]]" (":id?"), "[...x]" ("*x"), "[[...x]]"
("*x?") with an optional matcher after "=" ([id=int]); Next.js's app router leaves out the
parallel slots "@x" and the private folders "_x" with all they hold, and an intercepting
folder serves the URL it intercepts: "(.)x" at its own level, "(..)x" one segment up, each
"(..)" of "(..)(..)x" one more, "(...)x" from the root; its files are page, route (an API),
layout and not-found. The pages router: every page file, "index" its folder, "api/" an API,
"_app" the layout, "404" the not-found page, "_document", "_error" and "500" none. SvelteKit:
+page, +layout (either with "@x" in a component's name), +server (an API) and +error; Nuxt:
.vue files, "index" its folder (a folder "index" holds the children of that page, served below
its parent folder); Expo Router: _layout, _sitemap, +not-found, "+api" files, "+x"
files none, platform endings (.web, .ios, .android, .native) one route with the plain file.
Tests, stories and declaration files are no route.
Prints the figures and every break (a non-zero status then).

Usage: bench/route_sweep.py [--commits N] [--program PATH] [--jobs N] REPO...
Each REPO is a clone or a bare mirror, cloned again before it is swept. Never run by the test command.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment
from contract_sweep import Blobs, git_out, tracked  # noqa: E402  one cat-file for a repository's texts

ROUTERS = ("expo-router", "next-app", "next-pages", "nuxt", "sveltekit")
FOLDERS = {"expo-router": ("app", "src/app"), "next-app": ("app", "src/app"), "next-pages": ("pages", "src/pages"),
           "nuxt": ("pages", "app/pages"), "sveltekit": ("src/routes",)}
PACKAGES = (("expo-router", ("expo-router",)), ("next", ("next-app", "next-pages")), ("nuxt", ("nuxt",)),
            ("@sveltejs/kit", ("sveltekit",)))
CONFIGS = (("next.config.", ("next-app", "next-pages")), ("nuxt.config.", ("nuxt",)), ("svelte.config.", ("sveltekit",)))
EXPO_CONFIGS = ("app.json", "app.config.js", "app.config.ts", "app.config.mjs", "app.config.cjs")
CAP = 300
PARAM = re.compile(r"\[\[\.\.\.(\w+)\]\]|\[\.\.\.(\w+)\]|\[\[(\w+)(?:=\w+)?\]\]|\[(\w+)(?:=\w+)?\]")


def join(root, name):
    return f"{root}/{name}" if root else name


def vendored(path):
    return any(p in ("vendor", "node_modules") for p in path.split("/"))


def segment(s):
    def one(m):
        if m.group(1):
            return f"*{m.group(1)}?"
        if m.group(2):
            return f"*{m.group(2)}"
        if m.group(3):
            return f":{m.group(3)}?"
        return f":{m.group(4)}"
    return PARAM.sub(one, s)


def routers_of(files, texts):
    """{(router, app root)} of a side: a package.json that declares the router's package, or its
    configuration file, in a folder that holds one of its route folders."""
    folders = set()
    for p in files:
        parts = p.split("/")
        for i in range(1, len(parts)):
            folders.add("/".join(parts[:i]))
    found = set()

    def register(kind, root):
        if any(join(root, f) in folders for f in FOLDERS[kind]):
            found.add((kind, root))

    manifests = [p for p in files if (p == "package.json" or p.endswith("/package.json")) and not vendored(p)][:200]
    for p in sorted(manifests):
        text = texts(p)
        try:
            doc = json.loads(text) if text is not None else None
        except ValueError:
            continue
        if not isinstance(doc, dict):
            continue
        declared = set()
        for section in ("dependencies", "devDependencies", "peerDependencies"):
            if isinstance(doc.get(section), dict):
                declared |= set(doc[section])
        root = p.rpartition("/")[0]
        for package, kinds in PACKAGES:
            if package in declared:
                for k in kinds:
                    register(k, root)
                break
    for p in files:
        if vendored(p):
            continue
        root, _, name = p.rpartition("/")
        for prefix, kinds in CONFIGS:
            if name.startswith(prefix):
                for k in kinds:
                    register(k, root)
                break
    return found


def split_ext(name, exts):
    stem, dot, ext = name.rpartition(".")
    return (stem, ext) if dot and ext in exts else None


def file_rule(kind, name, dirs):
    """(type, last segment or None) of a file's name under the router, or None for no route."""
    if kind == "expo-router":
        s = split_ext(name, ("tsx", "ts", "jsx", "js"))
        if not s:
            return None
        stem = s[0]
        for platform in (".web", ".ios", ".android", ".native"):
            if stem.endswith(platform):
                stem = stem[:-len(platform)]
                break
        fixed = {"index": ("page", None), "_layout": ("layout", None), "_sitemap": ("sitemap", "_sitemap"),
                 "+not-found": ("not-found", "*")}
        if stem in fixed:
            return fixed[stem]
        if stem.startswith("+"):
            return None
        if stem.endswith("+api"):
            last = segment(stem[:-4])
            return ("api", None if last == "index" else last)
        return ("page", segment(stem))
    if kind == "next-app":
        s = split_ext(name, ("tsx", "ts", "jsx", "js", "mdx"))
        if not s:
            return None
        stem, ext = s
        return {"page": ("page", None), "route": None if ext == "mdx" else ("api", None), "layout": ("layout", None),
                "not-found": ("not-found", "*")}.get(stem)
    if kind == "next-pages":
        s = split_ext(name, ("tsx", "ts", "jsx", "js", "mdx"))
        if not s:
            return None
        stem = s[0]
        base = "api" if dirs and dirs[0] == "api" else "page"
        if not dirs:
            if stem == "_app":
                return ("layout", None)
            if stem in ("_document", "_error", "500"):
                return None
            if stem == "404":
                return ("not-found", "*")
        return (base, None if stem == "index" else segment(stem))
    if kind == "nuxt":
        s = split_ext(name, ("vue",))
        if not s:
            return None
        stem = s[0]
        if stem == "index":
            return ("page", None)
        if stem.startswith("(") and stem.endswith(")"):
            return None
        return ("page", segment(stem))
    # sveltekit
    if not name.endswith((".svelte", ".ts", ".js")):
        return None
    if name.endswith(".svelte") and name.startswith(("+page@", "+layout@")):
        return ("page" if name.startswith("+page@") else "layout", None)
    return {"+page": ("page", None), "+layout": ("layout", None), "+server": ("api", None),
            "+error": ("error", None)}.get(name.split(".", 1)[0])


def route_of(kind, rest):
    """(type, pattern, groups) of the file at `rest` below a route folder of the router, or None."""
    parts = rest.split("/")
    name, dirs = parts[-1], parts[:-1]
    if any(x in name for x in (".test.", ".spec.", ".stories.")) or name.endswith(".d.ts"):
        return None
    if any(d in ("node_modules", "__tests__", "__mocks__") for d in dirs):
        return None
    plain, with_groups, groups = [], [], []
    for d in dirs:
        if not d:
            continue
        if kind == "next-app":
            if d.startswith("@"):
                continue
            if d.startswith("_"):
                return None
            # An intercepting folder serves the URL it intercepts.
            m = re.match(r"^(\(\.\.\.\)|(?:\(\.\.\))+|\(\.\))", d)
            if m:
                marker = m.group(1)
                up = len(plain) if marker == "(...)" else marker.count("(..)") if marker != "(.)" else 0
                for _ in range(min(up, len(plain))):
                    gone = plain.pop()
                    del with_groups[len(with_groups) - 1 - with_groups[::-1].index(gone)]
                d = d[len(marker):]
        if kind == "nuxt" and d == "index":
            continue  # the children of a folder's index page are served below the folder
        s = d
        while s.startswith(("(...)", "(..)", "(.)")):
            s = s[s.index(")") + 1:]
        if len(s) >= 3 and s.startswith("(") and d.endswith(")"):
            groups.append(s[1:-1])
            with_groups.append(s)
        else:
            plain.append(segment(s))
            with_groups.append(segment(s))
    rule = file_rule(kind, name, dirs)
    if not rule:
        return None
    kind_of, last = rule
    segs = list(with_groups if kind_of == "layout" else plain)
    if last is not None:
        segs.append(last)
    return kind_of, "/" + "/".join(segs), groups


def routes_of(files, routers, groups=None):
    """{(router, app root, type, pattern): sorted files} of a side; `groups`, when given, gets
    the route groups met on the way to each route's files."""
    out = {}
    for kind, root in sorted(routers):
        for folder in FOLDERS[kind]:
            prefix = join(root, folder) + "/"
            for p in files:
                if not p.startswith(prefix):
                    continue
                r = route_of(kind, p[len(prefix):])
                if r:
                    out.setdefault((kind, root, r[0], r[1]), []).append(p)
                    if groups is not None:
                        groups.setdefault((kind, root, r[0], r[1]), set()).update(r[2])
    return {k: sorted(v) for k, v in out.items()}


def params_of(pattern):
    """The parameter names of a pattern: the word after each ":" or "*"."""
    return re.findall(r"[:*]([0-9A-Za-z_\u0080-\U0010ffff]+)", pattern)


def app_root(router, folder):
    for f in sorted(FOLDERS[router], key=len, reverse=True):
        if folder == f:
            return ""
        if folder.endswith("/" + f):
            return folder[:-len(f) - 1]
    return None


class Sweep:
    def __init__(self, program, jobs):
        self.program = program
        self.jobs = jobs
        self.figures = {"ranges": 0, "runs": 0, "facts": 0, "routes": 0, "breaks": 0, "unreadable": 0}
        self.kinds = {}

    def fail(self, where, what):
        self.figures["breaks"] += 1
        print(f"{where}: {what}", flush=True)

    def run(self, repo, base, head, run_dir):
        r = subprocess.run([self.program, "facts", "--repo", repo, "--base", base, "--head", head, "--run-dir", run_dir,
                            "--only", "route", "--json"], env=dict(build.GIT_ENV, VINTREL_NO_NPX="1"),
                           capture_output=True, text=True, errors="replace")
        if r.returncode != 0:
            return r, None, None
        with open(os.path.join(run_dir, "facts.json"), encoding="utf-8") as f:
            facts = json.load(f)["facts"]
        return r, facts, json.loads(r.stdout)

    def sweep(self, repo, commits):
        blobs = Blobs(repo)
        listing = {}

        def files(rev):
            if rev not in listing:
                listing[rev] = tracked(repo, rev)
            return listing[rev]

        pairs = []
        for c in commits:
            parents = git_out(repo, "rev-list", "--parents", "-n", "1", c).split()[1:]
            if parents:
                pairs.append((parents[0], c))
        with tempfile.TemporaryDirectory(prefix="vintrel-route-sweep-") as tmp:
            def both(i):
                base, head = pairs[i]
                one = self.run(repo, base, head, os.path.join(tmp, f"{i}a"))
                two = self.run(repo, base, head, os.path.join(tmp, f"{i}b"))
                return one, two

            with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
                for i, (one, two) in enumerate(pool.map(both, range(len(pairs)))):
                    base, head = pairs[i]
                    self.check(repo, base, head, one, two, files, blobs)
        blobs.close()

    def check(self, repo, base, head, one, two, files, blobs):
        where = f"{os.path.basename(repo.rstrip('/').removesuffix('/repo'))} {head[:10]}"
        if subprocess.run(["git", "-C", repo, "diff", "--numstat", base, head], env=build.GIT_ENV,
                          capture_output=True).returncode not in (0, 1):
            self.figures["unreadable"] += 1  # the copy lacks a blob of the range: git itself cannot diff it
            return
        self.figures["ranges"] += 1
        self.figures["runs"] += 2
        r, facts, summary = one
        if facts is None:
            self.fail(where, f"facts ended {r.returncode}: {r.stderr.strip()[-300:]}")
            return
        if two[1] is None or json.dumps(two[1]) != json.dumps(facts):
            self.fail(where, "two runs gave different facts")
        for c in summary.get("collectors", []):
            if c.get("name") == "route" and c.get("status") not in ("ok", "not-detected", "not-applicable"):
                self.fail(where, f"the collector ended {c.get('status')}: {c}")
        facts = [x for x in facts if x["kind"] in ("route", "unavailable")]
        self.figures["facts"] += len(facts)
        capped = False
        detected = True
        for x in facts:
            if x["kind"] == "unavailable":
                reason = x.get("data", {}).get("reason", "")
                if re.fullmatch(r"\d+ more route change\(s\) not listed \(cap 300\)", reason):
                    capped = True
                elif reason.startswith("not detected: "):
                    detected = False
                else:
                    self.fail(where, f"unavailable: {reason}")
        facts = [x for x in facts if x["kind"] == "route"]
        base_files, head_files = files(base), files(head)
        changed = [p for p in git_out(repo, "diff", "--no-renames", "--name-only", "-z", base, head).split("\0") if p]
        touched = set(changed)
        base_routers = routers_of(base_files, lambda p: blobs.text(base, p))
        head_routers = routers_of(head_files, lambda p: blobs.text(head, p))
        base_groups, head_groups = {}, {}
        base_routes = routes_of(base_files, base_routers, base_groups)
        head_routes = routes_of(head_files, head_routers, head_groups)
        if not detected and (base_routers or head_routers):
            self.fail(where, f"not detected, with the routers {sorted(base_routers | head_routers)[:3]}")
        # The framework's routes by URL: an app's route folders serve one set of URLs.
        want = {}
        for side, routes in ((0, base_routes), (1, head_routes)):
            for (kind, root, type_, pattern), fs in routes.items():
                want.setdefault((kind, root, type_, pattern), ([], []))[side].extend(fs)
        seen = set()
        for x in facts:
            d = x["data"]
            self.kinds[d["router"]] = self.kinds.get(d["router"], 0) + 1
            if d.get("implicit"):
                root = app_root("expo-router", d["root"]) or ""
                if (("expo-router", root) in base_routers) == (("expo-router", root) in head_routers) and not any(p.startswith(join(root, "")) and p.rpartition("/")[2] in EXPO_CONFIGS + ("package.json",)
                           for p in touched):
                    self.fail(where, f"sitemap fact {x['change']} without a changed configuration of {root or '.'}")
                continue
            root = app_root(d["router"], d["root"])
            key = (d["router"], root, d["type"], d["pattern"])
            if key not in want and d["router"] == "nuxt" and d["root"].endswith("app/pages"):
                key = (d["router"], d["root"][:-len("pages")].rstrip("/"), d["type"], d["pattern"])
            # A route moved into another app of the router is that app's at head and the other's at base.
            from_key = key
            if x["change"] == "moved" and isinstance(d.get("baseRoot"), str):
                from_key = (d["router"], app_root(d["router"], d["baseRoot"]), d["type"], d["pattern"])
            seen.update((key, from_key))
            mine = set(d["files"]) | set(d["baseFiles"])
            app_changed = any(((d["router"], k[1]) in base_routers) != ((d["router"], k[1]) in head_routers)
                              for k in (key, from_key))
            if not (mine & touched) and not app_changed:
                self.fail(where, f"{d['router']} {d['pattern']} {x['change']}: none of its files changed "
                                 f"({sorted(mine)[:3]})")
            b, h = want.get(from_key, ([], []))[0], want.get(key, ([], []))[1]
            if d["params"] != params_of(d["pattern"]):
                self.fail(where, f"{d['pattern']}: the parameters {d['params']}")
            if (d["groups"], d["baseGroups"]) != (sorted(head_groups.get(key, ())), sorted(base_groups.get(from_key, ()))):
                self.fail(where, f"{d['pattern']}: the groups {d['groups']} base {d['baseGroups']}, the files give "
                                 f"{sorted(head_groups.get(key, ()))} base {sorted(base_groups.get(from_key, ()))}")
            if sorted(d["files"]) != sorted(h) or sorted(d["baseFiles"]) != sorted(b):
                self.fail(where, f"{d['router']} {d['type']} {d['pattern']} {x['change']}: files {d['files'][:3]} "
                                 f"base {d['baseFiles'][:3]}, the framework serves it from {sorted(h)[:3]} "
                                 f"base {sorted(b)[:3]}")
        for key, (b, h) in sorted(want.items()):
            self.figures["routes"] += 1
            if key in seen:
                continue
            if b and h and sorted(b) == sorted(h) and not (set(b) & touched):
                continue
            if capped:
                continue
            change = "added" if not b else "removed" if not h else "modified"
            self.fail(where, f"{key[0]} {key[2]} {key[3]} at {key[1] or '.'} {change} has no fact "
                             f"(files {sorted(h)[:3]}, base {sorted(b)[:3]})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--commits", type=int, default=300)
    ap.add_argument("--program", default=os.path.join(build.ROOT, "build", "vintrel"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    sweep = Sweep(os.path.abspath(args.program), args.jobs)
    for source in args.repos:
        before = dict(sweep.figures)
        with tempfile.TemporaryDirectory(prefix="vintrel-route-clone-") as tmp:
            repo = os.path.join(tmp, os.path.basename(source.rstrip("/").removesuffix("/repo")))
            subprocess.run(["git", "clone", "-q", "--no-checkout", source, repo], env=build.GIT_ENV, check=True)
            commits = git_out(repo, "rev-list", "--first-parent", "-n", str(args.commits), "HEAD").split()
            sweep.sweep(repo, commits)
        got = {k: v - before[k] for k, v in sweep.figures.items()}
        print(f"{os.path.basename(repo.rstrip('/').removesuffix('/repo'))}: {got['ranges']} ranges, {got['runs']} runs, "
              f"{got['facts']} facts, {got['routes']} routes, {got['breaks']} breaks"
              + (f", {got['unreadable']} ranges git cannot diff" if got["unreadable"] else ""), flush=True)
    f = sweep.figures
    print(f"all: {f['ranges']} ranges, {f['runs']} runs, {f['facts']} facts, {f['routes']} routes, "
          f"{f['breaks']} breaks; facts by router {dict(sorted(sweep.kinds.items()))}")
    return 1 if f["breaks"] else 0


if __name__ == "__main__":
    sys.exit(main())
