#!/usr/bin/env python3
"""Sweep of the parity collector over the first-parent history of real repositories, against a
reading of the same files made here with Python's own JSON and YAML readers (PyYAML, Debian's
python3-yaml).

For every first-parent commit (newest first, at most --limit per repository) that touches a
translation file (a .json, .yaml, .yml, .xlf or .xliff below a translation folder), a file of a
configured group, or with --enums a source file that can declare an enumeration, `vintrel facts
--only parity` runs on parent..commit, and its facts are checked against the groups, keys and gaps
worked out here:
  groups    the facts name the groups the change touches that compare at least two files, and
            no other; configured groups come from a profile given with --config;
  files     each compared file's key count, missing keys (the first 200, and their count), newly
            missing keys and whether it existed at base;
  group     the group's key count, completeness, newly-missing count, changed and removed files;
  unread    a file is "unavailable" exactly when the reading here cannot read it either;
  bounds    what holds on any input: no failure of the command or the collector, every missing
            key is a key of a sibling, no list above 200 entries, newly missing within missing;
  suspect   a file that shares no key with its siblings, or whose keys all lie below one language
            part (a misread layout, or the project's own mistake: read them).
Files are read as a checkout shows them (symbolic links followed within the tree); enumerations
are read as the collector's own rules say, in Python's regular expressions. A key is missing
from a file when a sibling holds it and the file holds none of its plural counterparts
(json-keys and yaml-keys); a gap is new when the file lacked neither the key nor its whole text
at base. A document whose single top key is the file's own language (Rails) holds its keys
below it. Prints one line per difference (the first --show of each kind) and the figures.

Usage: bench/parity_sweep.py [--limit N] [--enums] [--config FILE] [--show N] [--program PATH] REPO...
Each REPO is a git directory (a clone or a bare mirror); it is cloned, without a checkout, into a
temporary folder. Never run by the test command.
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

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402  git with a fixed environment

LISTED = 200
FOLDERS = {"i18n", "lang", "langs", "locale", "locales", "languages", "translations"}
TRANSLATION_EXTS = {"json", "yaml", "yml", "xlf", "xliff"}
ENUM_EXTS = {"cs", "ts", "kt", "php", "java", "swift"}
LANGUAGES = set("""aa ab ae af ak am an ar as av ay az ba be bg bh bi bm bn bo br bs ca ce ch co cr cs cu cv cy da
de dv dz ee el en eo es et eu fa ff fi fj fo fr fy ga gd gl gn gu gv ha he hi ho hr ht hu hy hz ia id ie ig ii ik io
is it iu ja jv ka kg ki kj kk kl km kn ko kr ks ku kv kw ky la lb lg li ln lo lt lu lv mg mh mi mk ml mn mr ms mt my
na nb nd ne ng nl nn no nr nv ny oc oj om or os pa pi pl ps pt qu rm rn ro ru rw sa sc sd se sg si sk sl sm sn so sq
sr ss st su sv sw ta te tg th ti tk tl tn to tr ts tt tw ty ug uk ur uz ve vi vo wa wo xh yi yo za zh zu""".split())
LANGUAGE_PART = re.compile(r"([a-z]{2})(?:[-_](?:[A-Z]{2}|[A-Z][a-z]{3}|[0-9]{3}))?")
PLURAL_WORDS = {"zero", "one", "two", "few", "many", "other"}


# ---- the files of a commit ------------------------------------------------------------------

class Blobs:
    """Texts of files at revisions, read through one `git cat-file --batch`, symbolic links
    followed within the tree as a checkout shows them."""

    def __init__(self, repo):
        self.proc = subprocess.Popen(["git", "--git-dir", repo, "cat-file", "--batch", "--follow-symlinks"],
                                     env=build.GIT_ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def read(self, rev, path):
        """The bytes of `path` at `rev`, or None when it is no file there."""
        self.proc.stdin.write(f"{rev}:{path}\n".encode("utf-8", "surrogateescape"))
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        header = line.split()
        if len(header) == 2 and header[0] in (b"symlink", b"dangling", b"loop", b"notdir"):
            # A link out of the tree, or to nothing: its size, then what it names.
            self.proc.stdout.read(int(header[1]) + 1)
            return None
        if len(header) < 3 or header[1] != b"blob":
            return None
        size = int(header[2])
        raw = self.proc.stdout.read(size)
        self.proc.stdout.read(1)
        return raw

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def git_z(repo, *args):
    out = subprocess.run(["git", "--git-dir", repo, *args], env=build.GIT_ENV, capture_output=True,
                         check=True).stdout
    return [p.decode("utf-8", "surrogateescape") for p in out.split(b"\0") if p]


def head_files(repo, head):
    return git_z(repo, "ls-tree", "-r", "-z", "--name-only", "--full-tree", head)


def changed(repo, base, head):
    """(status, path, old path or None) of base..head, renames found as the collectors find them."""
    parts = git_z(repo, "diff", "--name-status", "-z", "-M50%", "-l10000", base, head)
    out = []
    i = 0
    while i < len(parts):
        status = parts[i]
        if status[0] in "RC":
            out.append((status[0], parts[i + 2], parts[i + 1]))
            i += 3
        else:
            out.append((status[0], parts[i + 1], None))
            i += 2
    return out


# ---- groups ---------------------------------------------------------------------------------

def is_locale(part):
    m = LANGUAGE_PART.fullmatch(part)
    return bool(m) and m.group(1) in LANGUAGES


def locale_template(path):
    parts = path.split("/")
    for i in range(len(parts) - 1):
        if is_locale(parts[i]):
            parts[i] = "{locale}"
    pieces = parts[-1].split(".")
    if len(pieces) > 1:
        for i in range(len(pieces) - 1):
            if is_locale(pieces[i]):
                pieces[i] = "{locale}"
        parts[-1] = ".".join(pieces)
    return "/".join(parts)


def extension(path):
    return path.rsplit(".", 1)[1] if "." in path else ""


def in_translation_folder(path):
    return any(p.lower() in FOLDERS for p in path.split("/")[:-1])


def glob_re(pattern):
    """A configured glob as a regular expression: "**/" any folders, "*" and "?" within a name."""
    out, i = "", 0
    while i < len(pattern):
        if pattern.startswith("**/", i):
            out, i = out + "(?:.*/)?", i + 3
        elif pattern.startswith("**", i):
            out, i = out + ".*", i + 2
        elif pattern[i] == "*":
            out, i = out + "[^/]*", i + 1
        elif pattern[i] == "?":
            out, i = out + "[^/]", i + 1
        else:
            out, i = out + re.escape(pattern[i]), i + 1
    return re.compile(out)


class Group:
    def __init__(self, name, files, extract, auto, pattern=None, enum=None):
        self.name, self.files, self.extract, self.auto, self.pattern, self.enum = \
            name, files, extract, auto, pattern, enum


def config_groups(entry, head):
    globs = [glob_re(g) for g in entry["files"]]
    matching = [p for p in head if any(g.fullmatch(p) for g in globs)]
    extract = entry["extract"]
    pattern = entry.get("pattern")
    if all(locale_template(p) == p for p in matching):
        return [Group(entry["name"], matching, extract, False, pattern)] if len(matching) >= 2 else []
    by = collections.defaultdict(list)
    for p in matching:
        by[locale_template(p)].append(p)
    kept = {t: fs for t, fs in by.items() if len(fs) > 1}
    return [Group(entry["name"] if len(kept) == 1 else f"{entry['name']}: {t}", fs, extract, False, pattern)
            for t, fs in sorted(kept.items(), key=lambda kv: kv[0].encode("utf-8", "surrogateescape"))]


def translation_groups(head, claimed):
    by = collections.defaultdict(list)
    for p in head:
        if p in claimed or extension(p) not in TRANSLATION_EXTS or not in_translation_folder(p):
            continue
        t = locale_template(p)
        if t != p:
            by[t].append(p)
    out = []
    for t in sorted(by, key=lambda s: s.encode("utf-8", "surrogateescape")):
        if len(by[t]) > 1:
            ext = extension(t)
            out.append(Group(t, by[t], "json-keys" if ext == "json" else "yaml-keys" if ext in ("yaml", "yml")
                             else "regex", True))
    return out


def normalize_name(text):
    return "".join(c.lower() for c in text if c.isalnum())


def enum_stem(path):
    name = path.rsplit("/", 1)[-1]
    if "." not in name or extension(name) not in ENUM_EXTS or name.endswith(".d.ts"):
        return None
    return normalize_name(name.split(".", 1)[0]) or None


def enum_groups(changes, head, claimed):
    stems = {s for st, p, _ in changes if st != "D" for s in [enum_stem(p)] if s}
    buckets = collections.defaultdict(list)
    for p in head:
        if p not in claimed:
            s = enum_stem(p)
            if s in stems:
                buckets[s].append(p)
    out = []
    for s in sorted(buckets, key=lambda x: x.encode()):
        files = buckets[s]
        if len({extension(f.rsplit("/", 1)[-1]) for f in files}) < 2:
            continue
        named = next((f for f in files if not f.endswith(".ts")), files[0])
        out.append(Group("enum " + named.rsplit("/", 1)[-1].split(".", 1)[0], files, "regex", True, enum=s))
    return out


def find_groups(config, changes, head):
    out = []
    for entry in config.get("parity") or []:
        out += config_groups(entry, head)
    claimed = {f for g in out for f in g.files}
    out += translation_groups(head, claimed)
    claimed = {f for g in out for f in g.files}
    out += enum_groups(changes, head, claimed)
    return out


# ---- keys -----------------------------------------------------------------------------------

class Unreadable(Exception):
    pass


def flatten(value, prefix, out):
    if isinstance(value, dict) and value:
        for k, v in value.items():
            flatten(v, f"{prefix}.{k}" if prefix else k, out)
    elif prefix:
        out.add(prefix)


def own_language(key, path):
    if not is_locale(key):
        return False
    parts = path.split("/")
    return key in parts[:-1] or key in parts[-1].split(".")[:-1]


def document_keys(doc, path):
    if len(doc) == 1:
        (k, v), = doc.items()
        if isinstance(v, dict) and own_language(k, path):
            doc = v
    out = set()
    flatten(doc, "", out)
    return out


def no_constant(name):
    raise ValueError(f"{name} is no JSON")


class TextKeys(getattr(yaml, "CSafeLoader", yaml.SafeLoader)):
    """YAML read as Ruby reads Rails' locales, for their keys: every plain scalar as its text
    (keys stay as written: "no", "on", "1"), merge keys (<<) applied, a node with a tag of its
    own (!ruby/symbol) read as untagged."""


def untagged(loader, suffix, node):
    if isinstance(node, yaml.MappingNode):
        return loader.construct_mapping(node, deep=True)
    if isinstance(node, yaml.SequenceNode):
        return loader.construct_sequence(node, deep=True)
    return loader.construct_scalar(node)


TextKeys.add_multi_constructor("!", untagged)


TextKeys.yaml_implicit_resolvers = {
    first: [(tag, rx) for tag, rx in resolvers if tag == "tag:yaml.org,2002:merge"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()}


def stringify_keys(value):
    if isinstance(value, dict):
        return {str(k): stringify_keys(v) for k, v in value.items()}
    return value


XLIFF_TAG = re.compile(r"<(?:trans-unit|unit)\b[^>]*>")
XLIFF_ATTR = re.compile(r"\b(resname|id)=\"([^\"]*)\"")


def keys_of(raw, path, extract, pattern):
    """The keys of a file's bytes, or Unreadable with the cause."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Unreadable(f"not UTF-8: {e}")
    if extract == "json-keys":
        text = text.lstrip("\ufeff")
        try:
            doc = json.loads(text, parse_constant=no_constant)
        except ValueError as e:
            raise Unreadable(f"not JSON: {e}")
        if doc is None:
            return set()
        if not isinstance(doc, dict):
            raise Unreadable("not a key-value document")
        return document_keys(doc, path)
    if extract == "yaml-keys":
        if not text.strip():
            return set()
        try:
            doc = yaml.load(text, Loader=TextKeys)
        except yaml.YAMLError as e:
            raise Unreadable(f"invalid YAML: {str(e).splitlines()[0]}")
        if doc is None:
            return set()
        if not isinstance(doc, dict):
            raise Unreadable("not a key-value document")
        return document_keys(stringify_keys(doc), path)
    if pattern is not None:
        rx = re.compile(pattern)
        return {m.group(1) if rx.groups and m.group(1) is not None else m.group(0) for m in rx.finditer(text)}
    keys = set()
    for tag in XLIFF_TAG.finditer(text):
        found = None
        for m in XLIFF_ATTR.finditer(tag.group(0)):
            if m.group(1) == "resname":
                found = m.group(2)
                break
            if found is None:
                found = m.group(2)
        if found is not None:
            keys.add(found)
    return keys


def plural_counterpart(key, own):
    cands = []
    at = key.rfind("_")
    if at > 0 and key[at + 1:] in PLURAL_WORDS:
        base = key[:at]
        if len(base) > len("_ordinal") and base.endswith("_ordinal"):
            short = base[:-len("_ordinal")]
            cands += [short, short + "_ordinal_other"]
        else:
            cands += [base, base + "_other"]
    else:
        cands.append(key + "_other")
    dot = key.rfind(".")
    if dot > 0 and key[dot + 1:] in PLURAL_WORDS:
        cands += [key[:dot], key[:dot] + ".other"]
    else:
        cands.append(key + ".other")
    return any(c in own for c in cands)


def plural_stem(key):
    at = max(key.rfind("_"), key.rfind("."))
    if at <= 0 or key[at + 1:] not in PLURAL_WORDS:
        return None
    stem = key[:at]
    if key[at] == "_" and len(stem) > len("_ordinal") and stem.endswith("_ordinal"):
        stem = stem[:-len("_ordinal")]
    return stem


def byte_sorted(keys):
    return sorted(keys, key=lambda k: k.encode("utf-8", "surrogateescape"))


def missing_of(union, own, plural):
    return [k for k in byte_sorted(union) if k not in own and not (plural and plural_counterpart(k, own))]


# ---- enumerations ---------------------------------------------------------------------------

BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S | re.A)
LINE_COMMENT = re.compile(r"(?://|#(?:[^\[]|$)).*$", re.M | re.A)
DECLARATION = re.compile(r"\benum\s+(?:class\s+)?([A-Za-z_]\w*)[^{;=]*\{", re.A)
ATTRIBUTES = re.compile(r"^(?:#?\[[^\]]*\]\s*|@\w+(?:\([^)]*\))?\s*)+", re.A)
MEMBER = re.compile(r"^(?:case\s+)?([A-Za-z_]\w*)\s*(?:=\s*(-?\d+|\"[^\"]*\"|'[^']*'))?", re.A)


def enum_members(text, wanted):
    text = BLOCK_COMMENT.sub("", text)
    text = LINE_COMMENT.sub("", text)
    found = None
    for m in DECLARATION.finditer(text):
        if normalize_name(m.group(1)) == wanted:
            found = m
            break
    if not found:
        return None
    body_start = found.end()
    depth, end = 0, len(text)
    for i in range(body_start, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                end = i
                break
            depth -= 1
    body = text[body_start:end]
    case_style = any(line.lstrip().startswith("case ") for line in body.split("\n"))
    items, cur, depth = [], [], 0
    for c in body:
        if c in "([{":
            depth += 1
            cur.append(c)
        elif c in ")]}":
            depth -= 1
            cur.append(c)
        elif c in "\n," and depth == 0:
            items.append("".join(cur))
            cur = []
        elif c == ";" and depth == 0:
            items.append("".join(cur))
            cur = []
            if not case_style:
                cur = None
                break
        else:
            cur.append(c)
    if cur is not None:
        items.append("".join(cur))
    members = []
    for item in items:
        item = item.strip()
        item = ATTRIBUTES.sub("", item, count=1).strip()
        if not item or (case_style and not item.startswith("case ")):
            continue
        m = MEMBER.match(item)
        if not m:
            continue
        value = m.group(2).replace("'", '"') if m.group(2) is not None else None
        members.append((m.group(1), value))
    return members


def member_keys(lists):
    present = [l for l in lists if l is not None]
    values = bool(present) and all(any(v is not None for _, v in l) for l in present)
    display = {}
    for l in present:
        for name, _ in l:
            display.setdefault(normalize_name(name), name)
    out = []
    for l in lists:
        if l is None:
            out.append(None)
            continue
        keys, counter = set(), 0
        for name, value in l:
            if value is not None:
                m = re.fullmatch(r"[+-]?\d+", value)
                if m and -2 ** 63 <= int(value) < 2 ** 63:
                    counter = int(value) + 1
                else:
                    counter = None
            elif counter is not None:
                value = str(counter)
                counter += 1
            shown = display[normalize_name(name)]
            keys.add(f"{shown} = {value}" if values and value is not None else shown)
        out.append(keys)
    return out


# ---- the reading of one range ---------------------------------------------------------------

def expected(repo, blobs, config, base, head):
    """The facts the range should give: ({group name: data}, {unreadable head path: cause},
    the groups compared)."""
    changes = changed(repo, base, head)
    files = head_files(repo, head)
    groups = find_groups(config, changes, files)
    touched = {p for _, p, _ in changes} | {o for _, _, o in changes if o}
    by_path = {p: o for _, p, o in changes}
    deleted = [(locale_template(p), p) for s, p, _ in changes if s == "D"]
    facts, unreadable = {}, {}
    for g in groups:
        gt = locale_template(g.files[0])
        removed = [p for t, p in deleted if t == gt]
        changed_files = [f for f in g.files if f in touched] + removed
        if not changed_files:
            continue
        compared = []
        base_paths = [by_path.get(f) or f for f in g.files]
        if g.enum:
            heads, bases, kept = [], [], []
            for f, b in zip(g.files, base_paths):
                raw = blobs.read(head, f)
                m = enum_members(raw.decode("utf-8", "replace"), g.enum) if raw is not None else None
                if m is None:
                    continue
                kept.append(f)
                heads.append(m)
                braw = blobs.read(base, b)
                bases.append(enum_members(braw.decode("utf-8", "replace"), g.enum) if braw is not None else None)
            keys = member_keys(heads + bases)
            compared = [(f, keys[i], keys[len(kept) + i]) for i, f in enumerate(kept)]
        else:
            for f, b in zip(g.files, base_paths):
                raw = blobs.read(head, f)
                try:
                    keys = keys_of(raw if raw is not None else b"", f, g.extract, g.pattern)
                except Unreadable as e:
                    unreadable[f] = (g.extract, str(e))
                    continue
                braw = blobs.read(base, b)
                bkeys = None
                if braw is not None:
                    try:
                        bkeys = keys_of(braw, b, g.extract, g.pattern)
                    except Unreadable:
                        pass
                compared.append((f, keys, bkeys))
        if len(compared) < 2:
            continue
        facts[g.name] = group_data(g, compared, changed_files, removed)
    return facts, unreadable, groups


def group_data(g, compared, changed_files, removed):
    plural = g.enum is None and g.extract in ("json-keys", "yaml-keys")
    union = set().union(*(k for _, k, _ in compared))
    base_union = set().union(*(b for _, _, b in compared if b is not None))
    files, newly_total = [], 0
    for path, keys, bkeys in compared:
        missing = missing_of(union, keys, plural)
        if bkeys is not None:
            was = set(missing_of(base_union, bkeys, plural))
            stems = {s for k in was for s in [plural_stem(k)] if s} if plural else set()
            newly = [k for k in missing if k not in was and not (
                plural and plural_stem(k) is not None and (plural_stem(k) in was or plural_stem(k) in stems))]
        else:
            newly = missing
        newly_total += len(newly)
        files.append({"path": path, "keys": len(keys), "missing": missing[:LISTED], "missingCount": len(missing),
                      "newlyMissing": newly[:LISTED], "existedAtBase": bkeys is not None,
                      "_all_missing": missing, "_others": set().union(*(k for p, k, _ in compared if p != path)),
                      "_keys": keys})
    return {"group": g.name, "extract": "enum-members" if g.enum else g.extract, "auto": g.auto,
            "keys": len(union), "complete": all(f["missingCount"] == 0 for f in files),
            "newlyMissing": newly_total, "files": files, "changedFiles": sorted(changed_files),
            "removedFiles": removed}


# ---- the sweep ------------------------------------------------------------------------------

class Sweep:
    def __init__(self, program, show):
        self.program = program
        self.show = show
        self.kinds = collections.Counter()
        self.shown = collections.Counter()
        self.figures = collections.Counter()

    def fail(self, kind, where, what):
        self.kinds[kind] += 1
        if self.shown[kind] < self.show:
            self.shown[kind] += 1
            print(f"  {kind} {where}: {what}", flush=True)

    def check(self, name, repo, clone, blobs, config, local, base, head, run):
        try:
            want, unreadable, groups = expected(repo, blobs, config, base, head)
        except subprocess.CalledProcessError as e:
            # A mirror may lack its largest objects.
            self.figures["skipped"] += 1
            print(f"  skipped {name} {head[:10]}: {e.stderr.decode(errors='replace').strip()[:200]}", flush=True)
            return
        cmd = [self.program, "facts", "--repo", clone, "--base", base, "--head", head, "--run-dir", run,
               "--only", "parity"]
        if local:
            cmd += ["--local-config", local]
        r = subprocess.run(cmd, env=dict(build.GIT_ENV, VINTREL_NO_NPX="1"), capture_output=True, text=True,
                           errors="replace")
        where = f"{name} {head[:10]}"
        self.figures["ranges"] += 1
        self.figures["groups formed"] += len(groups)
        if r.returncode != 0 and "unable to read" in r.stderr:
            self.figures["skipped"] += 1
            print(f"  skipped {where}: {r.stderr.strip()[-200:]}", flush=True)
            return
        if r.returncode != 0:
            self.fail("crash", where, f"facts ended {r.returncode}: {r.stderr.strip()[-300:]}")
            return
        with open(os.path.join(run, "facts.json"), encoding="utf-8") as f:
            facts = json.load(f)["facts"]
        got = {x["subject"]: x for x in facts if x["kind"] == "parity"}
        got_unread = {}
        for x in facts:
            if x["kind"] != "unavailable":
                continue
            reason = x["data"].get("reason", "")
            if reason.startswith("not detected: "):
                if groups:
                    self.fail("groups", where, f"not detected, yet {len(groups)} groups form here: {groups[0].name}")
                continue
            if not reason.startswith("cannot read "):
                self.fail("crash", where, f"unavailable: {reason[:300]}")
                continue
            got_unread[x["source"]["path"]] = reason
        for path in sorted(set(unreadable) | set(got_unread)):
            if path not in got_unread:
                self.fail("unread", where, f"{path}: read here as unreadable ({unreadable[path][1][:120]}), "
                                           f"the collector read it")
            elif path not in unreadable:
                self.fail("unread", where, f"{got_unread[path][:300]} (read here)")
            else:
                self.figures["unreadable"] += 1
                if self.shown["agreed"] < self.show:
                    self.shown["agreed"] += 1
                    print(f"  agreed {where}: {got_unread[path][:200]}", flush=True)
        for name in sorted(set(want) | set(got)):
            if name not in got:
                self.fail("groups", where, f"no fact for {name}")
                continue
            if name not in want:
                self.fail("groups", where, f"a fact for {name}, a group not touched or not compared here")
                continue
            self.compare(where, want[name], got[name])

    def compare(self, where, want, fact):
        d = fact["data"]
        self.figures["groups"] += 1
        for key in ("extract", "auto", "keys", "complete", "newlyMissing", "removedFiles"):
            if d.get(key) != want[key]:
                self.fail("group", where, f"{want['group']}: {key} {d.get(key)!r}, read here {want[key]!r}")
        if sorted(d.get("changedFiles", [])) != want["changedFiles"]:
            self.fail("group", where, f"{want['group']}: changedFiles {d.get('changedFiles')}, "
                                      f"read here {want['changedFiles']}")
        hint = "dangerous" if want["newlyMissing"] else "info"
        if fact.get("severityHint") != hint:
            self.fail("group", where, f"{want['group']}: hint {fact.get('severityHint')}, read here {hint}")
        got_files = {f["path"]: f for f in d.get("files", [])}
        if [f["path"] for f in d.get("files", [])] != [f["path"] for f in want["files"]]:
            self.fail("files", where, f"{want['group']}: compared {len(got_files)} files, "
                                      f"read here {len(want['files'])}: "
                                      f"{sorted(set(got_files) ^ {f['path'] for f in want['files']})[:4]}")
        for w in want["files"]:
            g = got_files.get(w["path"])
            if g is None:
                continue
            self.figures["files"] += 1
            self.figures["missing"] += w["missingCount"]
            self.figures["newly"] += len(w["newlyMissing"])
            for key in ("keys", "missing", "missingCount", "newlyMissing", "existedAtBase"):
                if g.get(key) != w[key]:
                    a, b = g.get(key), w[key]
                    if isinstance(a, list) and isinstance(b, list):
                        detail = (f"only in the fact {sorted(set(a) - set(b))[:4]}, "
                                  f"only here {sorted(set(b) - set(a))[:4]}")
                    else:
                        detail = f"{a!r}, read here {b!r}"
                    self.fail("files", where, f"{w['path']}: {key} {detail}")
            # Gaps of a whole file: it shares no key with its siblings, or all its keys lie below a
            # language part (a top key that names a language and was kept).
            own = w["_keys"]
            if own and w["_others"] and not own & w["_others"]:
                self.fail("suspect", where, f"{w['path']}: none of its {len(own)} keys is a sibling's "
                                            f"(e.g. {sorted(own)[:2]}, siblings {sorted(w['_others'])[:2]})")
            tops = {k.split(".", 1)[0] for k in own}
            if len(tops) == 1 and is_locale(next(iter(tops))) and want["extract"] != "enum-members":
                self.fail("suspect", where, f"{w['path']}: every key lies below {next(iter(tops))!r}")
            # Bounds that hold on any input.
            for key in ("missing", "newlyMissing"):
                if len(g.get(key, [])) > LISTED:
                    self.fail("bounds", where, f"{w['path']}: {len(g[key])} entries in {key}")
            stray = [k for k in g.get("missing", []) if k not in w["_others"]]
            if stray:
                self.fail("bounds", where, f"{w['path']}: missing keys no sibling holds: {stray[:4]}")
            if g.get("missingCount", 0) <= LISTED and not set(g.get("newlyMissing", [])) <= set(g.get("missing", [])):
                self.fail("bounds", where, f"{w['path']}: newly missing keys that are not missing")


def ranges(repo, limit, pathspecs):
    out = subprocess.run(["git", "--git-dir", repo, "log", "--first-parent", "--format=%H %P", f"-n{limit}", "HEAD",
                          "--", *pathspecs], env=build.GIT_ENV, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            yield parts[1], parts[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--limit", type=int, default=300)
    ap.add_argument("--enums", action="store_true", help="also the commits touching enumeration sources")
    ap.add_argument("--config", help="a .review/config.yml holding parity groups, trusted for every range")
    ap.add_argument("--show", type=int, default=5, help="differences shown of each kind")
    ap.add_argument("--program", default=os.path.join(build.ROOT, "build", "vintrel"))
    ap.add_argument("repos", nargs="+")
    args = ap.parse_args()
    config = {}
    pathspecs = [f":(glob,icase)**/{f}/**" for f in sorted(FOLDERS)]
    if args.enums:
        pathspecs += [f":(glob)**/*.{e}" for e in sorted(ENUM_EXTS)]
    sweep = Sweep(args.program, args.show)
    with tempfile.TemporaryDirectory(prefix="vintrel-parity-sweep-") as tmp:
        local = None
        if args.config:
            with open(args.config, encoding="utf-8") as f:
                text = f.read()
            config = yaml.safe_load(text) or {}
            pathspecs += [f":(glob){g}" for e in config.get("parity") or [] for g in e["files"]]
            local = os.path.join(tmp, "local")
            os.makedirs(os.path.join(local, ".review"))
            with open(os.path.join(local, ".review", "config.yml"), "w", encoding="utf-8") as f:
                f.write(text)
        for repo in args.repos:
            before = dict(sweep.kinds), dict(sweep.figures)
            clone = os.path.join(tmp, "clone")
            subprocess.run(["git", "clone", "-q", "--no-checkout", repo, clone], env=build.GIT_ENV, check=True)
            blobs = Blobs(os.path.join(clone, ".git"))
            rs = list(ranges(repo, args.limit, pathspecs))
            name = repo.rstrip("/").removesuffix("/repo").split("/")[-1]
            for base, head in rs:
                sweep.check(name, os.path.join(clone, ".git"), clone, blobs, config, local, base, head,
                            os.path.join(tmp, "run"))
            blobs.close()
            shutil.rmtree(clone)
            kinds = {k: v - before[0].get(k, 0) for k, v in sweep.kinds.items() if v - before[0].get(k, 0)}
            fig = {k: v - before[1].get(k, 0) for k, v in sweep.figures.items()}
            print(f"{name}: {len(rs)} commits, {fig.get('ranges', 0)} ranges run, {fig.get('groups formed', 0)} "
                  f"groups formed, {fig.get('groups', 0)} touched groups and {fig.get('files', 0)} files compared, "
                  f"{fig.get('missing', 0)} missing and {fig.get('newly', 0)} newly missing keys, "
                  f"{fig.get('unreadable', 0)} unreadable agreed, {fig.get('skipped', 0)} skipped (absent objects), "
                  f"differences {kinds or 0}", flush=True)
    f = sweep.figures
    print(f"all: {f['ranges']} ranges, {f['groups']} groups, {f['files']} files, differences "
          f"{dict(sweep.kinds) or 0}")
    return 1 if sweep.kinds else 0


if __name__ == "__main__":
    sys.exit(main())
