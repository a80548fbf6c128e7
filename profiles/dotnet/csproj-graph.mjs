// Prints the project graph of a .NET tree as one "vintrel-graph" document: a node per .csproj,
// an edge per ProjectReference (from the project, the nearest Directory.Build.props and the
// nearest Directory.Build.targets). Reads files only; references built from MSBuild properties
// are listed as unresolved, never guessed.
import { readdirSync, readFileSync, existsSync, statSync } from "node:fs";
import { join, posix } from "node:path";

const tree = process.argv[2] ?? ".";
const SKIP = new Set([".git", "bin", "obj", "node_modules"]);

function walk(rel, out) {
  let entries;
  try {
    entries = readdirSync(join(tree, rel), { withFileTypes: true });
  } catch {
    return;
  }
  for (const e of entries) {
    const path = rel ? `${rel}/${e.name}` : e.name;
    if (e.isDirectory()) {
      if (!SKIP.has(e.name)) walk(path, out);
    } else if (e.isFile() && e.name.endsWith(".csproj")) {
      out.push(path);
    }
  }
}

const dirOf = (p) => {
  const i = p.lastIndexOf("/");
  return i < 0 ? "." : p.slice(0, i);
};

// The nearest `name` in `dir` or above it, inside the tree.
function nearest(dir, name) {
  let d = dir;
  for (;;) {
    const candidate = d === "." ? name : `${d}/${name}`;
    const full = join(tree, candidate);
    if (existsSync(full) && statSync(full).isFile()) return candidate;
    if (d === ".") return null;
    d = dirOf(d);
  }
}

function includes(text) {
  const body = text.replace(/<!--[\s\S]*?-->/g, "");
  const out = [];
  const element = /<\s*ProjectReference\b([^>]*)>/gi;
  for (const m of body.matchAll(element)) {
    const attr = /\bInclude\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(m[1]);
    if (!attr) continue;
    for (const part of (attr[1] ?? attr[2]).split(";")) {
      const t = part.trim();
      if (t) out.push(t);
    }
  }
  return out;
}

const projects = [];
walk("", projects);
projects.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
const byLower = new Map(projects.map((p) => [p.toLowerCase(), p]));

const nodes = projects.map((p) => ({ id: p, path: dirOf(p) }));
const edges = [];
const unresolved = [];
const seen = new Set();
for (const project of projects) {
  const sources = [project];
  for (const name of ["Directory.Build.props", "Directory.Build.targets"]) {
    const found = nearest(dirOf(project), name);
    if (found) sources.push(found);
  }
  for (const source of sources) {
    let text;
    try {
      text = readFileSync(join(tree, source), "utf8");
    } catch {
      continue;
    }
    for (const reference of includes(text)) {
      if (reference.includes("$(")) {
        unresolved.push({ from: project, reference });
        continue;
      }
      let target = posix.normalize(posix.join(dirOf(source), reference.replaceAll("\\", "/")));
      target = byLower.get(target.toLowerCase()) ?? target;
      const key = `${project}\u0000${target}`;
      if (target === project || seen.has(key)) continue;
      seen.add(key);
      edges.push({ from: project, to: target });
    }
  }
}
const graph = { nodes, edges };
if (unresolved.length > 0) graph.unresolved = unresolved;
process.stdout.write(JSON.stringify(graph) + "\n");
