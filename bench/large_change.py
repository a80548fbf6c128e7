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
import shutil
import subprocess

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


def _blob(out, data):
    raw = data.encode()
    out.write(b"data %d\n" % len(raw))
    out.write(raw)
    out.write(b"\n")


def _write_repo(c):
    if os.path.exists(c.repo):
        shutil.rmtree(c.repo)
    os.makedirs(c.repo)
    build.git(c.repo, "init", "-q", "-b", "main")
    rng = random.Random(c.touched)
    total = 2 * c.touched
    paths = [f"src/m{i // 50:04}/f{i % 50:02}.ts" for i in range(total)]
    texts = {p: _lines(rng, 40) for p in paths}
    proc = subprocess.Popen(["git", "fast-import", "--quiet"], cwd=c.repo, env=build.GIT_ENV,
                            stdin=subprocess.PIPE)
    out = proc.stdin
    out.write(b"commit refs/heads/main\ncommitter Bench <bench@example.com> 1704164645 +0000\n")
    _blob(out, "base")
    for p in paths:
        out.write(f"M 100644 inline {p}\n".encode())
        _blob(out, texts[p])
    out.write(b"\ncommit refs/heads/change\ncommitter Bench <bench@example.com> 1704164645 +0000\n")
    _blob(out, "BENCH-1 change")
    out.write(b"from refs/heads/main\n")
    for i, p in enumerate(rng.sample(paths, c.touched)):
        kind = i % 20
        if kind == 0:
            out.write(f"D {p}\n".encode())
        elif kind == 1 and i < 10000:  # at most 500 renames: within git's rename limit
            out.write(f"D {p}\n".encode())
            out.write(f"M 100644 inline {p.replace('.ts', '_moved.ts')}\n".encode())
            _blob(out, texts[p])
        elif kind == 2:
            out.write(f"M 100644 inline {p.replace('.ts', '.test.ts')}\n".encode())
            _blob(out, _lines(rng, 20, " // new"))
        else:
            text = texts[p].splitlines(True)
            for at in (3, 15, 27, 38):
                text[at] = f"export const changed{at} = {i}; // edited\n"
            text.insert(20, "// TODO BENCH-1 follow up\n")
            out.write(f"M 100644 inline {p}\n".encode())
            _blob(out, "".join(text))
    out.write(b"\n")
    out.close()
    if proc.wait() != 0:
        raise SystemExit("git fast-import failed")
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


def peak_kib(cmd, cwd=None, env=None):
    """The peak resident memory of one run of `cmd` in KiB, as /usr/bin/time measures it: a
    process started by this one would count this one's memory, which the system carries over
    the start of a program."""
    import tempfile
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().split()[-1])


def peaks_kib(cmd, cwd=None, env=None):
    """The peak resident memory of one run of `cmd` in KiB, the program's own and that of the
    whole tree of processes it runs (the largest of them: git's, often), as a pair. The program
    is traced to be stopped as it exits, where its high-water mark is read; where the system
    does not allow that, both are the tree's (as `peak_kib` measures it)."""
    import ctypes
    import signal
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    TRACEME, CONT, SETOPTIONS, O_TRACEEXIT, EVENT_EXIT = 0, 7, 0x4200, 0x40, 6

    def traced():
        libc.ptrace(TRACEME, 0, None, None)

    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         preexec_fn=traced)
    own = None
    started = False
    while True:
        _, status, usage = os.wait4(p.pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        sig = os.WSTOPSIG(status)
        deliver = 0
        if not started and sig == signal.SIGTRAP:
            # Stopped at the start of the program: from now on it stops as it exits.
            started = True
            libc.ptrace(SETOPTIONS, p.pid, None, ctypes.c_void_p(O_TRACEEXIT))
        elif sig == signal.SIGTRAP and status >> 16 == EVENT_EXIT:
            with open(f"/proc/{p.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        own = int(line.split()[1])
        else:
            deliver = sig
        libc.ptrace(CONT, p.pid, None, ctypes.c_void_p(deliver))
    p.returncode = 0
    tree = usage.ru_maxrss
    return (own if own is not None else tree), tree


def timed(cmd, cwd=None, env=None, ok=(0,)):
    """Runs `cmd` with its output dropped; its milliseconds."""
    import time
    t0 = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ms = (time.perf_counter() - t0) * 1000
    if p.returncode not in ok:
        raise SystemExit(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    return ms


def best_of(runs, cmd, **kw):
    """The best time of `runs` runs."""
    return min(timed(cmd, **kw) for _ in range(runs))
