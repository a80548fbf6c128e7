"""The readings of schema files by their own tools, for bench/data_schema_sweep.py --schemas.

Each side of a changed protobuf, GraphQL or Prisma file is read into entities: a dict from
(kind, name) to a dict from item name to its signature (what a change of the item changes):
  - protobuf: `buf build -o -#format=json` of the file with the files it imports from the same
    tree (none: the side is not read); a field's label, type, number and oneof, an enum value's
    number, a method's types and streaming;
  - GraphQL: graphql-js's `parse` (tools/node_modules), the fields with their printed arguments,
    type and default, enum values, union members, input fields; extensions merged;
  - Prisma: a reading by brace depth of its blocks, a field's squashed definition.
`compare` then checks a data-schema fact's models against the two readings.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "tools")
BUF = os.path.join(TOOLS, "node_modules", ".bin", "buf")
FORMATS = {".proto": "protobuf", ".graphql": "graphql", ".graphqls": "graphql", ".gql": "graphql",
           ".prisma": "prisma"}
PATHSPECS = [":(glob)**/*.proto", ":(glob)**/*.graphql", ":(glob)**/*.graphqls", ":(glob)**/*.gql",
             ":(glob)**/*.prisma"]


def format_of(path):
    return FORMATS.get(os.path.splitext(path)[1])


# ---------------------------------------------------------------------------------------------
# protobuf


IMPORT = re.compile(r'^\s*import\s+(?:public\s+|weak\s+)?"([^"]+)"\s*;', re.M)
WKT = "google/protobuf/"


class ProtoTree:
    """The .proto files of one commit, for resolving imports."""

    def __init__(self, show, ls, others=()):
        self.show = show
        self.others = list(others)  # trees of other repositories, for the imports this one lacks
        self.by_name = {}  # last name -> paths
        for p in ls:
            if p.endswith(".proto"):
                self.by_name.setdefault(p.rsplit("/", 1)[-1], []).append(p)

    def resolve(self, imp):
        paths = self.by_name.get(imp.rsplit("/", 1)[-1], [])
        if imp in paths:
            return imp, ""
        hits = sorted((p for p in paths if p.endswith("/" + imp)), key=len)
        if hits:
            return hits[0], hits[0][: -len(imp)]
        for other in self.others:
            real, _ = other.resolve(imp)
            if real is not None:
                return (other, real), None
        return None, None


def read_protobuf(tree, path, text):
    """The entities buf reads of `text` (the file `path` of `tree`), or None when buf cannot."""
    d = tempfile.mkdtemp()
    try:
        files = {}  # placed path -> text
        prefixes = set()
        todo = [text]
        seen = set()
        while todo:
            t = todo.pop()
            for imp in IMPORT.findall(t):
                if imp in seen or imp.startswith(WKT):
                    continue
                seen.add(imp)
                real, prefix = tree.resolve(imp)
                if real is None:
                    return None
                if prefix is not None:
                    prefixes.add(prefix)
                try:
                    body = real[0].show(real[1]) if isinstance(real, tuple) else tree.show(real)
                except subprocess.CalledProcessError:
                    return None
                files[imp] = body
                todo.append(body)
        placed = path
        for p in sorted(prefixes, key=len, reverse=True):
            if p and path.startswith(p):
                placed = path[len(p):]
                break
        files[placed] = text
        for p, t in files.items():
            full = os.path.join(d, p)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(t)
        run = subprocess.run([BUF, "build", d, "--path", os.path.join(d, placed), "-o", "-#format=json"],
                             capture_output=True, text=True)
        if run.returncode != 0:
            return None
        image = json.loads(run.stdout)
        for fd in image.get("file", []):
            if fd.get("name") == placed:
                return proto_entities(fd)
        return None
    finally:
        shutil.rmtree(d, ignore_errors=True)


def proto_entities(fd):
    out = {}

    def enum(e, prefix):
        out[("enum", prefix + e["name"])] = {v["name"]: str(v.get("number", 0)) for v in e.get("value", [])}

    def message(m, prefix):
        if (m.get("options") or {}).get("mapEntry"):
            return
        name = prefix + m["name"]
        oneofs = [o["name"] for o in m.get("oneofDecl", [])]
        items = {}
        for f in m.get("field", []):
            oneof = None
            if "oneofIndex" in f and not f.get("proto3Optional"):
                oneof = oneofs[f["oneofIndex"]]
            label = f.get("label", "")
            if f.get("proto3Optional"):
                label = "LABEL_OPTIONAL3"
            items[f["name"]] = (label, f.get("type"), f.get("typeName", ""), str(f.get("number")), oneof)
        out[("message", name)] = items
        for n in m.get("nestedType", []):
            message(n, name + ".")
        for e in m.get("enumType", []):
            enum(e, name + ".")

    package = "." + fd["package"] + "." if fd.get("package") else "."

    def written(sig):
        # A type of the file's own package as written: the package moves with the file.
        if isinstance(sig, tuple) and len(sig) == 5 and sig[2].startswith(package):
            return sig[:2] + (sig[2][len(package):],) + sig[3:]
        if isinstance(sig, tuple) and len(sig) == 4:
            return tuple(t[len(package):] if isinstance(t, str) and t.startswith(package) else t for t in sig)
        return sig

    for m in fd.get("messageType", []):
        message(m, "")
    for e in fd.get("enumType", []):
        enum(e, "")
    for s in fd.get("service", []):
        out[("service", s["name"])] = {
            r["name"]: (r.get("inputType"), r.get("outputType"), bool(r.get("clientStreaming")),
                        bool(r.get("serverStreaming"))) for r in s.get("method", [])}
    return {k: {n: written(v) for n, v in items.items()} for k, items in out.items()}


def proto_written(kind, detail):
    """The number a protobuf detail holds as written ("... = N" of a field, N of an enum value)."""
    if detail is None:
        return None
    if kind == "enum":
        text = detail
    else:
        m = re.search(r"= (\S+)(?: \(oneof \w+\))?$", detail)
        if not m:
            return None
        text = m.group(1)
    try:
        return str(int(text, 0)) if not re.fullmatch(r"-?0\d+", text) else str(int(text, 8))
    except ValueError:
        return None


# ---------------------------------------------------------------------------------------------
# GraphQL

GRAPHQL_JS = r"""
const { parse, print } = require('graphql');
const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const kinds = {
  ObjectTypeDefinition: 'type', ObjectTypeExtension: 'type', InterfaceTypeDefinition: 'interface',
  InterfaceTypeExtension: 'interface', InputObjectTypeDefinition: 'input', InputObjectTypeExtension: 'input',
  EnumTypeDefinition: 'enum', EnumTypeExtension: 'enum', UnionTypeDefinition: 'union', UnionTypeExtension: 'union',
  ScalarTypeDefinition: 'scalar', ScalarTypeExtension: 'scalar'};
const roots = {query: 'Query', mutation: 'Mutation', subscription: 'Subscription'};
function value(v) { return v.defaultValue ? ' = ' + print(v.defaultValue) : ''; }
function arg(a) { return a.name.value + ': ' + print(a.type) + value(a); }
const out = texts.map((t) => {
  let doc;
  try { doc = parse(t, {noLocation: false}); } catch (e) { return null; }
  const ents = {};
  const r = Object.assign({}, roots);
  for (const d of doc.definitions)
    if (d.kind === 'SchemaDefinition' || d.kind === 'SchemaExtension')
      for (const o of d.operationTypes || []) r[o.operation] = o.type.name.value;
  for (const d of doc.definitions) {
    const kind = kinds[d.kind];
    if (!kind) continue;
    const key = kind + ' ' + d.name.value;
    const e = ents[key] || (ents[key] = {kind, name: d.name.value, defined: false, items: {}});
    if (!d.kind.endsWith('Extension')) e.defined = true;
    const put = (n, s) => { if (!(n in e.items)) e.items[n] = s; };
    for (const f of d.fields || [])
      put(f.name.value, (f.arguments && f.arguments.length ? '(' + f.arguments.map(arg).join(', ') + '): ' : '') +
          print(f.type) + value(f));
    for (const v of d.values || []) put(v.name.value, '');
    for (const m of d.types || []) put(m.name.value, '');
  }
  for (const e of Object.values(ents))
    if (e.kind === 'type') for (const [op, n] of Object.entries(r)) if (e.name === n) e.kind = op;
  return Object.values(ents);
});
process.stdout.write(JSON.stringify(out));
"""


def read_graphql_all(texts):
    """graphql-js's reading of each text (None for a text it does not parse)."""
    out = []
    for start in range(0, len(texts), 16):
        run = subprocess.run(["node", "-e", GRAPHQL_JS], input=json.dumps(texts[start:start + 16]),
                             capture_output=True, text=True, cwd=TOOLS, check=True)
        out.extend(read_graphql_entities(json.loads(run.stdout)))
    return out


def read_graphql_entities(texts):
    out = []
    for ents in texts:
        if ents is None:
            out.append(None)
            continue
        out.append({(e["kind"], e["name"]): dict(e["items"], **{"\0defined": e["defined"]}) for e in ents})
    return out


def squash_graphql(s):
    return re.sub(r"[\s,]+", "", s or "")


# ---------------------------------------------------------------------------------------------
# Prisma

PRISMA_HEAD = re.compile(r"^(model|view|enum|type|datasource)\s+(\w+)\s*\{(.*)$")
SETTINGS = ("provider", "schemas", "extensions", "relationMode")


def strip_prisma_comments(text):
    out = []
    for line in text.split("\n"):
        quoted = False
        cut = len(line)
        i = 0
        while i < len(line):
            c = line[i]
            if quoted:
                if c == "\\":
                    i += 1
                elif c == '"':
                    quoted = False
            elif c == '"':
                quoted = True
            elif line.startswith("//", i):
                cut = i
                break
            i += 1
        out.append(line[:cut])
    return "\n".join(out)


def read_prisma(text):
    """The blocks of a Prisma schema by brace depth: each field's squashed definition."""
    out = {}
    lines = strip_prisma_comments(text.replace("\r\n", "\n")).split("\n")
    i = 0
    while i < len(lines):
        m = PRISMA_HEAD.match(lines[i].strip())
        i += 1
        if not m:
            continue
        kind, name = m.group(1), m.group(2)
        items = out.setdefault((kind, name), {})
        depth = 1 + m.group(3).count("{") - m.group(3).count("}")
        pending = ""
        while i < len(lines) and depth > 0:
            line = lines[i].strip()
            i += 1
            if line.startswith("}"):
                depth -= 1
                continue
            pending = (pending + " " + line).strip() if pending else line
            if pending.count("(") + pending.count("[") > pending.count(")") + pending.count("]"):
                continue
            if pending.startswith("@@"):
                items.setdefault(" ".join(pending.split()), "")
            elif kind == "datasource":
                setting = re.match(r"(\w+)\s*=\s*(.*)$", pending)
                if setting and setting.group(1) in SETTINGS:
                    items.setdefault(setting.group(1), " ".join(setting.group(2).split()))
            elif pending:
                parts = pending.split(None, 1)
                items.setdefault(parts[0], " ".join((parts[1] if len(parts) > 1 else "").split()))
            pending = ""
    return out


# ---------------------------------------------------------------------------------------------
# comparison


def entity_changes(base, head):
    """(kind, name) -> (change, {item: change}) of what differs between two readings."""
    out = {}
    for key in set(base) | set(head):
        b, h = base.get(key), head.get(key)
        bdef = b is not None and b.get("\0defined", True)
        hdef = h is not None and h.get("\0defined", True)
        items = {}
        for n in set(b or {}) | set(h or {}):
            if n == "\0defined":
                continue
            if b is None or n not in b:
                items[n] = "added"
            elif h is None or n not in h:
                items[n] = "removed"
            elif b[n] != h[n]:
                items[n] = "modified"
        if not bdef and hdef and b is None:
            out[key] = ("added", items)
        elif bdef and h is None:
            out[key] = ("removed", items)
        elif items:
            out[key] = ("modified", items)
    return out


def carry_moved(read):
    """Moves the base reading of an entity that left exactly one file of a range for exactly one
    other into the base of the file where it is at head, as the facts tell a moved model."""
    by_range = {}
    for r in read:
        by_range.setdefault(r[0], []).append(r)
    for rows in by_range.values():
        gone, came = {}, {}
        for _, _, fmt, base, head in rows:
            for key in set(base) - set(head):
                gone.setdefault((fmt, key), []).append(base)
            for key in set(head) - set(base):
                came.setdefault((fmt, key), []).append(base)
        for k, sources in gone.items():
            if len(sources) == 1 and len(came.get(k, [])) == 1:
                came[k][0][k[1]] = sources[0].pop(k[1])


def compare(fmt, fact_models, base, head, found, complete=True):
    """Appends to `found` every disagreement of a fact's models (None: no fact) with the tools'
    readings of the two sides; returns the number of items compared. `complete`: the fact lists
    every changed model."""
    want = entity_changes(base, head)
    got = {}
    checked = 0
    for m in fact_models or []:
        if m.get("omitted"):
            complete = False
        got[(m["kind"], m["name"])] = m
    for key, (change, items) in sorted(want.items()):
        m = got.get(key)
        if m is None:
            if complete:
                found.append(("missed", f"{key[0]} {key[1]} {change} ({len(items)} items) told by no fact"))
            continue
        if m["change"] != change:
            found.append(("change", f"{key[0]} {key[1]}: fact {m['change']}, tool {change}"))
        fact_items = {i["name"]: i for i in m.get("items", [])}
        for n, c in sorted(items.items()):
            checked += 1
            i = fact_items.get(n)
            if i is None:
                if not m.get("omitted"):
                    found.append(("item missed", f"{key[0]} {key[1]}.{n} {c} by the tool, absent from the fact"))
            elif i["change"] != c:
                found.append(("item change", f"{key[0]} {key[1]}.{n}: fact {i['change']}, tool {c}"))
        for n, i in fact_items.items():
            if i["change"] != "unchanged" and n not in items:
                side = head.get(key) if i["change"] != "removed" else base.get(key)
                kind = "item textual" if side and n in side else "item invented"
                found.append((kind, f"{key[0]} {key[1]}.{n}: fact {i['change']} "
                                    f"({i.get('before')!r} -> {i.get('after')!r}), tool unchanged"))
            check_written(fmt, key, n, i, base.get(key) or {}, head.get(key) or {}, found)
    for key, m in got.items():
        if key not in want:
            b, h = base.get(key), head.get(key)
            if b is None and h is None:
                found.append(("entity invented", f"{key[0]} {key[1]} {m['change']}: on neither side by the tool"))
            else:
                found.append(("entity textual", f"{key[0]} {key[1]} {m['change']}: unchanged by the tool"))
    return checked


def check_written(fmt, key, n, i, base, head, found):
    """The numbers and types an item's details hold are the tool's."""
    for side, detail in ((base, i.get("before")), (head, i.get("after"))):
        if detail is None or n not in side or len(detail) >= 199:
            continue
        if fmt == "protobuf":
            sig = side[n]
            number = sig if isinstance(sig, str) else (sig[3] if len(sig) == 5 else None)
            if number is not None and proto_written(key[0], detail) != number:
                found.append(("number", f"{key[0]} {key[1]}.{n}: fact {detail!r}, tool number {number}"))
        elif fmt == "graphql":
            if squash_graphql(detail) != squash_graphql(side[n]):
                found.append(("type", f"{key[0]} {key[1]}.{n}: fact {detail!r}, tool {side[n]!r}"))
        elif fmt == "prisma":
            if " ".join(detail.split()) != side[n]:
                found.append(("type", f"{key[0]} {key[1]}.{n}: fact {detail!r}, reading {side[n]!r}"))
