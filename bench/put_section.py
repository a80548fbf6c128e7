#!/usr/bin/env python3
"""Benchmark of the review server's writes and checks on a large change.

Builds once under bench/.cache/ a repository whose change edits one line in each of 16,000
files (--files to choose another size), lays out a run folder with `vintrel view skeleton`,
adds agent sections (notes, behaviors, a subject, a title), then measures in the same run:

- the floor: `vintrel view build` of that run folder (whole process);
- at the end, that view.json and validate's answer are those of a full rebuild and of a fresh
  server;
- through one running `vintrel mcp` (JSON-RPC over its pipes, as a coding agent talks to it):
  a put_section refused by the section's schema (notes; behaviors, whose items are matched by
  id), an accepted put_section of one note right after another, one whose note quotes code its
  line lacks (shown as downgraded), the same after a write of another section (the behaviors
  again), and a validate after no change (the first validate after a write is timed on its own).

Prints best and median of each and its ratio to the floor. The targets: refused within 20 ms,
accepted within 5% of `view build` (ratio 1.05), validate after no change within 5 ms.

With --baseline, another vintrel build (an earlier commit) makes the same writes in the same
run on a copy of the run folder: each of its timings is printed beside this build's, and the
view.json and validate answer the two leave must be the same.

Usage: bench/put_section.py [--runs N] [--files N] [--vintrel PATH] [--baseline PATH]
Never run by the test command.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402

ROOT = build.ROOT
CACHE = os.path.join(ROOT, "bench", ".cache")


def make_repo(repo, files):
    shape = f"v1 files={files} one-line edits"
    mark = os.path.join(repo, ".bench-shape")
    if os.path.exists(mark) and open(mark).read() == shape:
        return
    build.init_repo(repo)
    paths = []
    for i in range(files):
        p = f"src/m{i // 100:03}/f{i % 100:02}.ts"
        os.makedirs(os.path.dirname(os.path.join(repo, p)), exist_ok=True)
        with open(os.path.join(repo, p), "w") as out:
            out.write("".join(f"export const v{k} = {i * 31 + k}; // line {k}\n" for k in range(30)))
        paths.append(p)
    build.git(repo, "add", "-A")
    build.git(repo, "commit", "-q", "-m", "base")
    build.git(repo, "checkout", "-q", "-b", "change")
    for i, p in enumerate(paths):
        full = os.path.join(repo, p)
        text = open(full).read().splitlines(True)
        text[12] = f"export const changed12 = {i}; // edited\n"
        with open(full, "w") as out:
            out.writelines(text)
    build.git(repo, "add", "-A")
    build.git(repo, "commit", "-q", "-m", "one-line edits")
    with open(mark, "w") as out:
        out.write(shape)


def misquote(i, path):
    """A note quoting code its line lacks: accepted, shown as downgraded."""
    return dict(note(i, path), claim=f"La ligne appelle `ghostCall{i}()` ici.")


def note(i, path):
    return {"id": f"R-{i + 1}", "severity": "low", "status": "proposed",
            "claim": f"La constante `changed12` change ici ({i}).",
            "at": {"path": path, "line": 13}, "prov": {"k": "ai", "by": "bench"}}


class Server:
    def __init__(self, argv):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, SPDLOG_LEVEL="warn"))
        self.n = 0
        self.call_raw("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                     "clientInfo": {"name": "bench", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, msg):
        self.p.stdin.write((json.dumps(msg, ensure_ascii=False) + "\n").encode())
        self.p.stdin.flush()

    def call_raw(self, method, params):
        self.n += 1
        self.send({"jsonrpc": "2.0", "id": self.n, "method": method, "params": params})
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise SystemExit("vintrel mcp ended")
            msg = json.loads(line)
            if msg.get("id") == self.n:
                return msg

    def tool(self, name, args):
        t = time.perf_counter()
        msg = self.call_raw("tools/call", {"name": name, "arguments": args})
        ms = (time.perf_counter() - t) * 1000
        result = msg.get("result", {})
        if result.get("isError"):
            raise SystemExit(f"{name} failed: {result}")
        return ms, result.get("structuredContent", {})

    def stop(self):
        self.p.stdin.close()
        self.p.wait()


def line(label, times, floor):
    return f"  {label:<34} {build.best_median(times, 8)}, best / view build = {min(times) / floor:.3f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--files", type=int, default=16000)
    ap.add_argument("--vintrel", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--baseline", help="another vintrel build making the same writes, for before / after")
    a = ap.parse_args()
    os.makedirs(CACHE, exist_ok=True)
    repo = os.path.join(CACHE, f"repo-put-section-{a.files}")
    base = os.path.join(CACHE, f"repo-put-section-{a.files}-base")
    run = os.path.join(CACHE, f"run-put-section-{a.files}")
    make_repo(repo, a.files)
    if not os.path.exists(base):
        build.git(repo, "worktree", "add", "-q", "--detach", base, "main")
    if os.path.exists(run):
        shutil.rmtree(run)
    os.makedirs(os.path.join(run, "sections"))
    env = dict(os.environ, VINTREL_DATA_DIR=os.path.join(CACHE, "data"))
    subprocess.run([a.vintrel, "view", "skeleton", "--repo", repo, "--base", "main", "--head", "change",
                    "--run-dir", run], check=True, capture_output=True, env=env)
    view = json.load(open(os.path.join(run, "skeleton.json")))
    paths = [f["path"] for f in view["files"]]
    sections = {
        "title": "Bench : une ligne dans chaque fichier",
        "notes": [note(i, paths[i]) for i in range(40)],
        "subjects": [{"id": "s-bench", "label": "Module", "kind": "module"}],
        "behaviors": [{"id": f"b-{i}", "subject": "s-bench", "input": {"label": f"appel {i}"},
                       "base": {"out": "1"}, "head": {"out": "2"}, "verdict": "intended",
                       "prov": {"k": "ai", "by": "bench"}} for i in range(30)],
    }
    for name, value in sections.items():
        with open(os.path.join(run, "sections", name + ".json"), "w") as out:
            json.dump(value, out, ensure_ascii=False, indent=2)
    with open(os.path.join(run, "run.json"), "w") as out:
        json.dump({"repo": repo}, out)

    def view_build():
        return build.timed_ms([a.vintrel, "view", "build", "--run-dir", run], env=env, ok=(0, 1))

    floor = [view_build() for _ in range(a.runs)]
    size = os.path.getsize(os.path.join(run, "view.json")) // 1024

    refused_note = dict(note(0, paths[0]), severity="huge")
    refused_behavior = dict(sections["behaviors"][0], verdict="maybe")

    def session(binary, folder):
        """The writes and checks through one server of `binary` on `folder`: the timings and the
        last validate answer."""
        server = Server([binary, "mcp", "--run", folder, "--base", base, "--head", repo])
        t = {k: [] for k in ("refused", "refused_ids", "accepted", "misquote", "after_other", "first_validate", "validate")}
        server.tool("validate", {})  # warm up: the server's first assembly

        def put(name, content, want):
            ms, r = server.tool("put_section", {"section": name, "content": content})
            if bool(r.get("accepted")) != want:
                raise SystemExit(f"{name} was {'refused' if want else 'accepted'}: {r}")
            return ms

        for i in range(a.runs):
            t["after_other"].append(put("behaviors", sections["behaviors"], True))
            t["refused"].append(put("notes", [refused_note], False))
            t["refused_ids"].append(put("behaviors", [refused_behavior], False))
            t["after_other"].append(put("notes", [note(i + 1, paths[i + 1])], True))
            t["accepted"].append(put("notes", [note(i, paths[i])], True))
            t["misquote"].append(put("notes", [misquote(i, paths[i])], True))
            ms, _ = server.tool("validate", {})
            t["first_validate"].append(ms)
            for _ in range(3):
                t["validate"].append(server.tool("validate", {})[0])
        answer = server.tool("validate", {})[1]
        server.stop()
        return t, answer

    before = None
    if a.baseline:
        other = run + "-baseline"
        if os.path.exists(other):
            shutil.rmtree(other)
        shutil.copytree(run, other)
        before, before_answer = session(a.baseline, other)
        before_file = open(os.path.join(other, "view.json"), "rb").read()
    t, kept = session(a.vintrel, run)
    refused, refused_ids, accepted, misquoted = t["refused"], t["refused_ids"], t["accepted"], t["misquote"]
    after_other, first_validate, validate = t["after_other"], t["first_validate"], t["validate"]
    # The same answers and files as a full check and a full rebuild.
    written = open(os.path.join(run, "view.json"), "rb").read()
    view_build()
    same_file = open(os.path.join(run, "view.json"), "rb").read() == written
    fresh = Server([a.vintrel, "mcp", "--run", run, "--base", base, "--head", repo])
    same_answer = fresh.tool("validate", {})[1] == kept
    fresh.stop()

    fl = min(floor)
    print(f"{len(paths)} files, view.json {size} KiB")
    print(f"  {'vintrel view build (floor)':<34} {build.best_median(floor, 8)}")
    print(line("put_section refused (schema)", refused, fl), "(target 20 ms)")
    print(line("put_section refused, matched by id", refused_ids, fl), "(target 20 ms)")
    print(line("put_section accepted, one note", accepted, fl), "(target ratio 1.05)")
    print(line("accepted note quoting absent code", misquoted, fl))
    print(line("accepted after another section", after_other, fl))
    print(line("validate, first after a write", first_validate, fl))
    print(line("validate after no change", validate, fl), "(target 5 ms)")
    print(f"  view.json after the writes is that of a full view build: {'yes' if same_file else 'NO'}")
    print(f"  validate's kept answer is that of a fresh server: {'yes' if same_answer else 'NO'}")
    same_before = True
    if before:
        print(f"before / after, {a.baseline} against this build:")
        for key, label in (("refused", "put_section refused (schema)"), ("refused_ids", "put_section refused, matched by id"),
                           ("accepted", "put_section accepted, one note"), ("misquote", "accepted note quoting absent code"),
                           ("after_other", "accepted after another section"), ("first_validate", "validate, first after a write"),
                           ("validate", "validate after no change")):
            b, n = min(before[key]), min(t[key])
            bm, nm = statistics.median(before[key]), statistics.median(t[key])
            print(f"  {label:<34} best before {b:8.1f} ms, after {n:8.1f} ms, after / before = {n / b:.3f},"
                  f" before / view build = {b / fl:.3f}; median before {bm:8.1f} ms, after {nm:8.1f} ms")
        same_before = before_file == written and before_answer == kept
        print(f"  view.json and validate's answer are those the baseline leaves: {'yes' if same_before else 'NO'}")
    return 0 if same_file and same_answer and same_before else 1


if __name__ == "__main__":
    sys.exit(main())
