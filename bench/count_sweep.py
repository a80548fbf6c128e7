#!/usr/bin/env python3
"""Sweep of the counts the facts give, over the first-parent history of real repositories, against
the tools' own printed output for the same inputs (not the JSON the facts read).

  contract  For each of the newest --limit commits that change a schema file (its first parent
            as base), `vintrel facts --only api-contract,diff-composition` runs with the grpc
            profile, then the tools run here as the facts' runs do:
              grpc     buf breaking prints its findings in its Visual Studio form
                       ("path(line,col) : error RULE : message"); the breaking facts of each
                       file, by rule, must be as many as buf printed for that file and rule;
              graphql  graphql-inspector diff prints its prose ("Detected the following changes
                       (N) between schemas:", one line per change, marked by its criticality:
                       error, warning, success); the facts of each compared file must be N, and
                       as many breaking, dangerous and safe ones as lines of each mark.
  graph     For each of the newest --limit commits, in a worktree of head, `vintrel facts --only
            module-graph` and dependency-cruiser over the same folders with the same options (the
            project's tsconfig.json or jsconfig.json unless the facts say it could not be used);
            the tool's own summary (modules and dependencies cruised) bounds the graph, every
            changed file the tool lists as a module is one fact, and each fact's count of dependencies, dependents and unresolved imports must be the
            count of the tool's resolved dependencies of that module, of the modules the tool
            lists as its dependents, and of its imports the tool could not resolve.
  sbom      For each of the newest --limit commits that change package-lock.json, the
            dependency facts made from cyclonedx-npm's SBOMs of base and head (a provider of
            the local configuration), against the two SBOMs the tool makes here of the same
            trees: as many packages added, removed and given other versions as the tool's
            components (by group and name) tell; cyclonedx-npm must be on PATH.
Prints the figures (pairs, cases compared, agreements) and every disagreement, and exits 1 on
one. Never run by the test command.

Usage: bench/count_sweep.py contract|graph|sbom [--limit N] [--program PATH] REPO...
"""

import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment
import contract_sweep as cs  # noqa: E402  blobs, tracked files, the facts' pairing of files

ROOT = build.ROOT
DEPCRUISE = os.path.join(ROOT, "tools", "node_modules", ".bin", "depcruise")
MSVS = re.compile(r"^(?P<path>.*)\((?P<line>\d+),(?P<col>\d+)\) : error (?P<rule>[A-Z0-9_]+) : (?P<message>.*)$")
DETECTED = re.compile(r"Detected the following changes \((\d+)\) between schemas")
CODE = re.compile(r"\.(ts|tsx|mts|cts|js|jsx|mjs|cjs|vue|svelte|json)$")
ANSI = re.compile(r"\x1b\[[0-9;]*m")
MARKS = {"\u2716": "breaking", "\u26a0": "dangerous", "\u2714": "safe",  # the logger's symbols
         "\u00d7": "breaking", "\u203c": "dangerous", "\u221a": "safe"}  # its fallbacks off Unicode


class Figures:
    def __init__(self):
        self.n = collections.Counter()

    def fail(self, where, what):
        self.n["disagreements"] += 1
        print(f"{where}: {what}", flush=True)

    def agree(self, where, what, want, got):
        """Counts the case, and says when the facts' count is not the tool's."""
        self.n["cases"] += 1
        if want == got:
            self.n["agreements"] += 1
        else:
            self.fail(where, f"{what}: the tool printed {want}, the facts count {got}")


# contract -------------------------------------------------------------------------------------


def buf_printed(blobs, base, head, base_files, head_files, tmp):
    """buf's findings as it prints them for a reader ((path, rule) per line), and its run."""
    folder = tempfile.mkdtemp(dir=tmp, prefix="buf-")
    configs = [p for p in base_files if p.rsplit("/", 1)[-1] in cs.BUF_CONFIGS]
    sweep = cs.Sweep(None, None, False)
    for side, rev, paths in (("head", head, head_files), ("base", base, base_files)):
        os.makedirs(os.path.join(folder, side))
        sweep.write_side(blobs, rev, [p for p in paths if cs.PROTO.search(p)], os.path.join(folder, side))
        sweep.write_side(blobs, base, configs, os.path.join(folder, side))
    env = dict(os.environ, BUF_CACHE_DIR=os.path.join(folder, "cache"), HOME=folder)
    r = subprocess.run(["unshare", "-rn", cs.BUF, "breaking", "head", "--against", "base", "--error-format=msvs"],
                       cwd=folder, env=env, capture_output=True, text=True, errors="replace", timeout=600)
    shutil.rmtree(folder)
    lines = [ln for ln in r.stdout.split("\n") if ln.strip()]
    return [MSVS.match(ln) for ln in lines], lines, r


def repo_path_of(printed, files, head_files):
    """The repository file a printed finding names, as the facts name it: a file of head by its
    path under the copy (or the one file of head it ends), a file gone from head by its name."""
    p = printed["path"]
    for side in ("head/", "base/"):
        if p.startswith(side):
            p = p[len(side):]
    head_set = set(head_files)
    if p in head_set:
        return p
    ends = [h for h in head_files if h.endswith("/" + p)]
    if len(ends) == 1:
        return ends[0]
    gone = [(s, q, o) for s, q, o in files if s == "D" or s == "R"]
    for name in re.findall(r'"([^"]+)"', printed["message"]):
        hit = [q for s, q, o in gone if (o or q) == name or (o or q).endswith("/" + name)]
        if len(hit) == 1:
            return hit[0]
    return p


def inspector_printed(old, new, tmp):
    """graphql-inspector's printed count and its marks ({severity: lines}), or None when it could
    not compare the two texts."""
    folder = tempfile.mkdtemp(dir=tmp, prefix="gql-")
    for name, text in (("old.graphql", old), ("new.graphql", new)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    r = subprocess.run([cs.INSPECTOR, "diff", "old.graphql", "new.graphql", "--onComplete", cs.HOOK], cwd=folder,
                       capture_output=True, text=True, errors="replace", timeout=300,
                       env=dict(os.environ, NO_COLOR="1"))
    shutil.rmtree(folder)
    out = ANSI.sub("", r.stdout)
    if "No changes detected" in out:
        return 0, collections.Counter()
    m = DETECTED.search(out)
    if not m:
        return None
    marks = collections.Counter()
    for line in out[m.end():].split("\n"):
        if line.startswith(cs.MARKER):
            break
        mark = re.sub(r"^\[\w+\]\s*", "", line).strip()[:1]  # the logger's "[log] " first
        if mark in MARKS:
            marks[MARKS[mark]] += 1
    return int(m.group(1)), marks


def contract(args, figures, tmp):
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, ".review"))
    version = subprocess.run([args.program, "--version"], capture_output=True, text=True).stdout.split()[-1]
    with open(os.path.join(config, ".review", "config.yml"), "w", encoding="utf-8") as f:
        f.write(f"version: 1\nvintrel: {version}\nprofiles: [{args.profiles}]\n")
    runner = cs.Sweep(args.program, config, False)
    for repo in args.repos:
        name = os.path.basename(repo.rstrip("/"))
        blobs = cs.Blobs(repo)
        for base, head in cs.schema_commits(repo, args.limit):
            where = f"{name} {head[:10]}"
            facts, error = runner.facts(repo, base, head, os.path.join(tmp, "run"))
            if facts is None:
                if "unable to read" in error:
                    figures.n["pairs whose blobs the clone lacks"] += 1
                else:
                    figures.fail(where, f"facts failed: {error}")
                continue
            figures.n["pairs"] += 1
            files = cs.files_of_facts(facts)
            contract_facts = [x for x in facts if x["kind"] == "api-contract"]
            if any(cs.PROTO.search(p) for f in files for p in f[1:] if p):
                grpc_counts(where, blobs, repo, base, head, files, facts, contract_facts, figures, tmp)
            for status, path, old_path in files:
                if status in "MR" and cs.GRAPHQL.search(path):
                    graphql_counts(where, blobs, base, head, path, old_path, contract_facts, figures, tmp)
        blobs.close()


def grpc_counts(where, blobs, repo, base, head, files, facts, contract_facts, figures, tmp):
    base_files, head_files = cs.tracked(repo, base), cs.tracked(repo, head)
    matches, lines, run = buf_printed(blobs, base, head, base_files, head_files, tmp)
    figures.n["buf runs"] += 1
    if any(m is None or m["rule"] == "COMPILE" for m in matches):
        # Not a finding: buf could not build a side (compile errors, a configuration it refuses).
        figures.n["buf runs that compared nothing"] += 1
        told = [x for x in facts if x["kind"] == "unavailable" and "buf" in str(x["data"].get("reason", ""))]
        if not told:
            figures.fail(where, f"buf printed {lines[0][:120]!r}, and no unavailable fact says so")
        return
    want = collections.Counter()
    for m in matches:
        named = re.findall(r'"([^"]+)"', m["message"])
        # A well-known type buf brings, no longer imported, is no file of the repository.
        if m["rule"] == "FILE_NO_DELETE" and len(named) == 1 and named[0].startswith("google/protobuf/") and \
                not any(h == named[0] or h.endswith("/" + named[0]) for h in head_files):
            figures.n["buf well-known types no longer imported"] += 1
            continue
        want[(repo_path_of(m, files, head_files), m["rule"])] += 1
    got = collections.Counter((x["source"]["path"], x["data"].get("type")) for x in contract_facts
                              if x["data"].get("api") == "grpc")
    figures.n["buf findings printed"] += sum(want.values())
    for key in sorted(set(want) | set(got)):
        figures.agree(where, f"{key[0]}: {key[1]}", want[key], got[key])


def graphql_counts(where, blobs, base, head, path, old_path, contract_facts, figures, tmp):
    old, new = blobs.text(base, old_path or path), blobs.text(head, path)
    if old is None or new is None:
        return
    printed = inspector_printed(old, new, tmp)
    if printed is None:
        figures.n["graphql files the tool cannot compare alone"] += 1
        return
    total, marks = printed
    figures.n["graphql files compared"] += 1
    figures.n["graphql changes printed"] += total
    mine = [x for x in contract_facts if x["data"].get("api") == "graphql" and x["source"]["path"] == path]
    figures.agree(where, f"{path}: changes", total, len(mine))
    got = collections.Counter(x.get("severityHint") for x in mine)
    for severity in ("breaking", "dangerous", "safe"):
        figures.agree(where, f"{path}: {severity} changes", marks[severity], got[severity])


# graph ----------------------------------------------------------------------------------------


def graph(args, figures, tmp):
    for repo in args.repos:
        name = os.path.basename(repo.rstrip("/"))
        out = cs.git_out(repo, "log", "--first-parent", "--format=%H %P", "-n", str(args.limit), "HEAD")
        for line in out.splitlines():
            ids = line.split()
            if len(ids) < 2:
                continue
            head, base = ids[0], ids[1]
            tree = os.path.join(tmp, "tree")
            added = subprocess.run(["git", "-C", repo, "worktree", "add", "-q", "--detach", tree, head],
                                   env=build.GIT_ENV, capture_output=True)
            if added.returncode != 0:
                # A copy whose history lacks blobs of head (a partial clone) cannot check it out.
                figures.n["pairs whose blobs the clone lacks"] += 1
                subprocess.run(["git", "-C", repo, "worktree", "remove", "--force", tree], env=build.GIT_ENV,
                               capture_output=True)
                subprocess.run(["git", "-C", repo, "worktree", "prune"], env=build.GIT_ENV, capture_output=True)
                continue
            try:
                graph_pair(f"{name} {head[:10]}", args.program, repo, tree, base, head, figures, tmp)
            finally:
                subprocess.run(["git", "-C", repo, "worktree", "remove", "--force", tree], env=build.GIT_ENV,
                               check=True, capture_output=True)


def graph_pair(where, program, repo, tree, base, head, figures, tmp):
    run = os.path.join(tmp, "run")
    env = dict(build.GIT_ENV, VINTREL_NO_NPX="1", VINTREL_TOOL_DEPENDENCY_CRUISER=DEPCRUISE)
    r = subprocess.run([program, "facts", "--repo", tree, "--base", base, "--head", head, "--run-dir", run,
                        "--only", "module-graph"], env=env, capture_output=True, text=True, errors="replace")
    if r.returncode != 0:
        if "unable to read" in r.stderr:
            figures.n["pairs whose blobs the clone lacks"] += 1
        else:
            figures.fail(where, f"facts failed: {r.stderr.strip()[-300:]}")
        return
    with open(os.path.join(run, "facts.json"), encoding="utf-8") as f:
        facts = [x for x in json.load(f)["facts"] if x["kind"] == "module-graph"]
    figures.n["pairs"] += 1
    modules = [x for x in facts if x.get("change") != "unavailable" and "dependencies" in (x.get("data") or {})]
    changed = [p for p in cs.git_out(repo, "diff", "--name-only", "--diff-filter=AMRT", "-z", base, head).split("\0")
               if p]
    if not modules and not any(CODE.search(p) for p in changed):
        return
    folder = "src" if os.path.isdir(os.path.join(tree, "src")) else "."
    project = next((n for n in ("tsconfig.json", "jsconfig.json")
                    if os.path.isfile(os.path.join(tree, n)) and not os.path.islink(os.path.join(tree, n))), None)
    unused = any("could not be used" in str((x.get("data") or {}).get("baseUnavailable", "")) or
                 "could not be used" in json.dumps(x.get("data")) for x in facts)
    options = ["--ts-config", project] if project and not unused else []
    c = subprocess.run([DEPCRUISE, folder, "--no-config", *options, "--exclude", "node_modules", "-T", "json"],
                       cwd=tree, capture_output=True, text=True, errors="replace", timeout=600)
    report = json.loads(c.stdout)
    summary = report.get("summary", {})
    figures.n["pairs with module facts"] += 1
    figures.n["modules cruised"] += summary.get("totalCruised", 0)
    kept = [m for m in report["modules"] if not m.get("coreModule") and not m.get("couldNotResolve") and
            "node_modules/" not in m["source"] and not re.match(r"^[a-z][a-z0-9+.-]*:", m["source"])]
    deps = collections.defaultdict(set)
    dependents = collections.defaultdict(set)
    unresolved = collections.Counter()
    for m in kept:
        for d in m.get("dependencies") or []:
            if d.get("couldNotResolve"):
                unresolved[m["source"]] += 1
                continue
            to = d.get("resolved")
            if not isinstance(to, str) or to == m["source"] or d.get("coreModule") or "node_modules/" in to or \
                    re.match(r"^[a-z][a-z0-9+.-]*:", to):
                continue
            deps[m["source"]].add(to)
    # The modules that depend on one, as the tool itself lists them.
    sources = {m["source"] for m in kept}
    for m in kept:
        dependents[m["source"]] = {s for s in m.get("dependents") or [] if s in sources and s != m["source"]}
    figures.agree(where, "modules the tool kept within its summary's count",
                  True, len(kept) <= summary.get("totalCruised", len(kept)))
    # Every changed file of head that is a module of the tool's graph is one fact.
    told = collections.Counter(x["subject"] for x in modules)
    for p in changed:
        if p in sources:
            figures.agree(where, f"{p}: facts of a changed module", 1, told[p])
    for x in modules:
        n, d = x["subject"], x["data"]
        if x.get("change") == "removed":
            continue
        figures.n["module facts"] += 1
        figures.agree(where, f"{n}: dependencies", len(deps[n]), len(d.get("dependencies") or []))
        figures.agree(where, f"{n}: dependents", len(dependents[n]), len(d.get("dependents") or []))
        figures.agree(where, f"{n}: unresolved imports", unresolved[n], len(d.get("unresolved") or []))


# sbom -----------------------------------------------------------------------------------------


SBOM_CONFIG = """version: 1
vintrel: {version}
collectors:
  dependency:
    files:
      - "**/package.json"
      - "**/package-lock.json"
    command: [cyclonedx-npm, --package-lock-only, --ignore-npm-errors, --output-format, JSON, --output-file, reports/bom.json]
    format: cyclonedx
    output: reports/bom.json
    timeout: 600
"""


def sbom_of(repo, rev, tmp):
    """The packages of cyclonedx-npm's SBOM of the tree at `rev` ({name: versions}), or None when
    it made none."""
    tree = tempfile.mkdtemp(dir=tmp, prefix="tree-")
    # The manifests are all the tool reads with --package-lock-only.
    manifests = [p for p in cs.tracked(repo, rev) if p.rsplit("/", 1)[-1] in ("package.json", "package-lock.json")]
    archive = subprocess.run(["git", "-C", repo, "archive", "--format=tar", rev, "--", *manifests],
                             env=build.GIT_ENV, capture_output=True, check=True).stdout if manifests else b""
    if archive:
        subprocess.run(["tar", "-x", "-C", tree], input=archive, check=True)
    out = os.path.join(tree, "bom.json")
    r = subprocess.run(["unshare", "-rn", "cyclonedx-npm", "--package-lock-only", "--ignore-npm-errors",
                        "--output-format", "JSON",
                        "--output-file", out], cwd=tree, capture_output=True, text=True, errors="replace",
                       timeout=600)
    try:
        with open(out, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None, r.stderr.strip()[-200:]
    finally:
        shutil.rmtree(tree)
    packages = collections.defaultdict(set)

    def walk(components):
        for c in components or []:
            if not isinstance(c, dict):
                continue
            if isinstance(c.get("name"), str):
                name = (c["group"] + "/" if isinstance(c.get("group"), str) and c["group"] else "") + c["name"]
                packages[name].add(c.get("version") if isinstance(c.get("version"), str) else "")
            walk(c.get("components") if isinstance(c.get("components"), list) else None)

    walk(doc.get("components"))
    return packages, None


def sbom(args, figures, tmp):
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, ".review"))
    version = subprocess.run([args.program, "--version"], capture_output=True, text=True).stdout.split()[-1]
    with open(os.path.join(config, ".review", "config.yml"), "w", encoding="utf-8") as f:
        f.write(SBOM_CONFIG.format(version=version))
    if not shutil.which("cyclonedx-npm"):
        sys.exit("cyclonedx-npm is not on PATH")
    for repo in args.repos:
        name = os.path.basename(repo.rstrip("/"))
        out = cs.git_out(repo, "log", "--first-parent", "--format=%H %P", "-n", str(args.limit), "HEAD", "--",
                         "package-lock.json")
        for line in out.splitlines():
            ids = line.split()
            if len(ids) < 2:
                continue
            head, base = ids[0], ids[1]
            where = f"{name} {head[:10]}"
            run = os.path.join(tmp, "run")
            env = dict(build.GIT_ENV, VINTREL_NO_NPX="1")
            r = subprocess.run([args.program, "facts", "--repo", repo, "--base", base, "--head", head, "--run-dir", run,
                                "--only", "dependency", "--local-config", config], env=env, capture_output=True,
                               text=True, errors="replace")
            if r.returncode != 0:
                if "unable to read" in r.stderr:
                    figures.n["pairs whose blobs the clone lacks"] += 1
                else:
                    figures.fail(where, f"facts failed: {r.stderr.strip()[-300:]}")
                continue
            with open(os.path.join(run, "facts.json"), encoding="utf-8") as f:
                facts = json.load(f)["facts"]
            if any(x["kind"] == "unavailable" and "the repository lacks" in str(x["data"].get("reason"))
                   for x in facts):
                figures.n["pairs whose blobs the clone lacks"] += 1
                continue
            before, why_base = sbom_of(repo, base, tmp)
            after, why_head = sbom_of(repo, head, tmp)
            figures.n["pairs"] += 1
            if before is None or after is None:
                figures.n["pairs the tool made no SBOM of"] += 1
                if not any(x["kind"] == "unavailable" for x in facts):
                    figures.fail(where, f"cyclonedx-npm made no SBOM ({why_base or why_head}), no fact says so")
                continue
            want = collections.Counter()
            for n in set(before) | set(after):
                if n not in before:
                    want["added"] += 1
                elif n not in after:
                    want["removed"] += 1
                elif sorted(before[n]) != sorted(after[n]):
                    want["modified"] += 1
            mine = [x for x in facts if x["kind"] == "dependency" and x.get("tool") == "cyclonedx"]
            got = collections.Counter(x.get("change") for x in mine)
            figures.n["packages at head"] += len(after)
            for change in ("added", "removed", "modified"):
                figures.agree(where, f"packages {change}", want[change], got[change])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("what", choices=("contract", "graph", "sbom"))
    ap.add_argument("--limit", type=int, default=100)
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--profiles", default="grpc", help="the profiles of the contract run (grpc,graphql: "
                    "the GraphQL files compared by the graphql profile's provider instead of the collector)")
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    figures = Figures()
    with tempfile.TemporaryDirectory(prefix="vintrel-count-sweep-") as tmp:
        {"contract": contract, "graph": graph, "sbom": sbom}[args.what](args, figures, tmp)
    print("all: " + ", ".join(f"{v} {k}" for k, v in sorted(figures.n.items())))
    return 1 if figures.n["disagreements"] else 0


if __name__ == "__main__":
    sys.exit(main())
