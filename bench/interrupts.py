"""What a command leaves when it is stopped: the review server ended by each signal during a long
unconfined scenario, forty confined scenario calls, `vintrel facts` on a JavaScript repository
(its module graph makes a worktree of base) stopped by each signal at a random moment, and
`vintrel view skeleton` of a change of 3,000 files stopped by each signal at moments spread over
its run (the files it was writing, and whether it said why it ended), and `vintrel view skeleton`
whose git leaves orphans behind it, stopped by each signal while they run.

The script takes the orphans of what it starts as its own children (it is their subreaper), so
that a process that outlives the command is seen. For each case it prints how many processes
outlived the command, the zombies left, the worktrees `git worktree list` shows beyond the
repository's own, and the entries the command left in its temporary folder, after the command
ended and after the next run.

    python3 bench/interrupts.py [path/to/vintrel] [--runs 20] [--depcruise path] [--signals SIGKILL,…]

The signals are sent as they would be from a terminal: the script gives its commands SIGINT's
default action even when it was started with SIGINT ignored (a background job of a shell).
"""

import argparse
import ctypes
import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import functools
import tempfile
import time

print = functools.partial(print, flush=True)
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PR_SET_CHILD_SUBREAPER = 36
SIGNALS = [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP), ("SIGINT", signal.SIGINT), ("SIGKILL", signal.SIGKILL)]


def git(folder, *args):
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null", GIT_AUTHOR_NAME="t",
               GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")
    return subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True, text=True, env=env).stdout


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def children():
    """This process's children: (pid, state)."""
    me = str(os.getpid())
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            stat = open(f"/proc/{name}/stat").read()
        except OSError:
            continue
        rest = stat[stat.rfind(")") + 2:].split()
        if rest[1] == me:
            out.append((int(name), rest[0]))
    return out


def settle(bound=60):
    """Reaps this process's children as they end, up to `bound` seconds: how many were running
    when first looked at, how many had ended unreaped, and what still ran at the bound."""
    running = [p for p, s in children() if s != "Z"]
    zombies = len(children()) - len(running)
    end = time.monotonic() + bound
    while time.monotonic() < end:
        left = children()
        for pid, state in left:
            if state == "Z":
                os.waitpid(pid, 0)
        if not [p for p, s in children() if s != "Z"]:
            for pid, state in children():
                os.waitpid(pid, 0)
            return len(running), zombies, []
        time.sleep(0.05)
    still = [p for p, s in children() if s != "Z"]
    for pid in still:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    return len(running), zombies, still


def leftovers(tmp):
    return sorted(e for e in os.listdir(tmp) if e.startswith("vintrel-"))


def worktrees(repo):
    return ("\n" + git(repo, "worktree", "list", "--porcelain")).count("\nworktree ")


class Server:
    def __init__(self, binary, run, base, head, env):
        self.p = subprocess.Popen([binary, "mcp", "--run", run, "--base", base, "--head", head], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.n = 1
        self.send({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "interrupts", "version": "1"}}})
        self.recv()
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, m):
        self.p.stdin.write((json.dumps(m) + "\n").encode())
        self.p.stdin.flush()

    def recv(self):
        return json.loads(self.p.stdout.readline())

    def call(self, name, args, wait=True):
        self.n += 1
        self.send({"jsonrpc": "2.0", "id": self.n, "method": "tools/call", "params": {"name": name, "arguments": args}})
        return self.recv() if wait else None


def review_fixture(top):
    repo, base, run, tmp = (os.path.join(top, x) for x in ("repo", "base", "run", "tmp"))
    os.makedirs(tmp)
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    fifo = os.path.join(top, "ready")
    os.mkfifo(fifo, 0o666)
    os.chmod(fifo, 0o666)
    write(os.path.join(repo, ".review/config.yml"),
          "version: 1\nscenarios:\n  - id: hello\n    run: [echo, hello]\n  - id: long\n"
          f"    run: [sh, -c, \"sleep 303 & echo $$ > \\\"$0\\\"; echo x >> a.txt; echo y > made.txt; wait\", {fifo}]\n"
          "    sandbox: false\n    timeoutSec: 60\n")
    write(os.path.join(repo, "a.txt"), "a\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "base")
    write(os.path.join(repo, "a.txt"), "a\nb\n")
    git(repo, "commit", "-q", "-am", "head")
    git(repo, "worktree", "add", "-q", "--detach", base, "HEAD~1")
    write(os.path.join(run, "settings.json"), '{"allowUnconfinedScenarios": true}')
    env = dict(os.environ, TMPDIR=tmp, HOME=top, NO_COLOR="1")
    return repo, base, run, tmp, fifo, env


def scenario_signals(binary, runs):
    print("review server ended during an unconfined scenario (sh -c 'sleep 303 & …; wait', timeoutSec 60):")
    for name, sig in SIGNALS:
        totals = {"left": 0, "zombies": 0, "dirty": 0, "dirty_after_next": 0, "tmp": 0}
        seen = set()
        for _ in range(runs):
            top = tempfile.mkdtemp(prefix="vintrel-interrupts-")
            repo, base, run, tmp, fifo, env = review_fixture(top)
            s = Server(binary, run, base, repo, env)
            s.call("scenario", {"id": "long"}, wait=False)
            with open(fifo) as f:
                f.readline()
            s.p.send_signal(sig)
            s.p.wait()
            running, zombies, still = settle()
            totals["left"] += len(still)
            totals["zombies"] += zombies
            totals["dirty"] += git(base, "status", "--porcelain") != ""
            nxt = Server(binary, run, base, repo, env)
            nxt.p.stdin.close()
            nxt.p.wait()
            settle()
            totals["dirty_after_next"] += git(base, "status", "--porcelain") != ""
            totals["tmp"] += len(leftovers(tmp))
            seen.update(leftovers(tmp))
            shutil.rmtree(top, ignore_errors=True)
        print(f"  {name:8} {runs} runs: processes running past the bound {totals['left']}, zombies handed to the "
              f"caller {totals['zombies']}, "
              f"worktree dirty after the server {totals['dirty']}, after the next server {totals['dirty_after_next']}, "
              f"temporary entries left {totals['tmp']} {sorted(seen) if seen else ''}")


def zombies_after_calls(binary, calls):
    top = tempfile.mkdtemp(prefix="vintrel-interrupts-")
    repo, base, run, tmp, fifo, env = review_fixture(top)
    s = Server(binary, run, base, repo, env)
    seen = 0
    for _ in range(calls):
        r = s.call("scenario", {"id": "hello"})
        assert '\\"enabled\\":true' in json.dumps(r), r
    # The server's own zombie children, and those that reached this process.
    time.sleep(0.5)
    mine = sum(1 for _, state in children() if state == "Z")
    of_server = 0
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                stat = open(f"/proc/{name}/stat").read()
            except OSError:
                continue
            rest = stat[stat.rfind(")") + 2:].split()
            if rest[1] == str(s.p.pid) and rest[0] == "Z":
                of_server += 1
    s.p.stdin.close()
    s.p.wait()
    running, after, still = settle()
    print(f"{calls} confined scenario calls: zombies of the server while it runs {of_server}, left to this process "
          f"while it runs {mine}, after it ended {after}, processes left {running}")
    shutil.rmtree(top, ignore_errors=True)


def graph_fixture(top):
    repo, tmp = os.path.join(top, "repo"), os.path.join(top, "tmp")
    os.makedirs(tmp)
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    write(os.path.join(repo, "package.json"), '{"name":"fixture","version":"1.0.0"}')
    for i in range(40):
        write(os.path.join(repo, f"src/m{i}.js"), f"export const m{i} = {i};\n")
    write(os.path.join(repo, "src/app.js"),
          "".join(f"import {{ m{i} }} from './m{i}.js';\n" for i in range(40)) + "export const run = () => m0;\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "base")
    write(os.path.join(repo, "src/app.js"), "import { m1 } from './m1.js';\nexport const run = () => m1;\n")
    git(repo, "commit", "-q", "-am", "head")
    return repo, tmp


def facts_signals(binary, runs, depcruise):
    top = tempfile.mkdtemp(prefix="vintrel-interrupts-")
    repo, tmp = graph_fixture(top)
    env = dict(os.environ, TMPDIR=tmp, HOME=top, VINTREL_DATA_DIR=os.path.join(top, "data"),
               VINTREL_TOOL_DEPENDENCY_CRUISER=depcruise)
    args = [binary, "facts", "--repo", repo, "--base", "HEAD~1", "--run-dir", os.path.join(top, "run"), "--only",
            "module-graph"]
    start = time.monotonic()
    done = subprocess.run(args, env=env, capture_output=True, text=True)
    whole = time.monotonic() - start
    facts = json.load(open(os.path.join(top, "run", "facts.json")))["facts"]
    assert done.returncode == 0 and not [f for f in facts if f["kind"] == "unavailable"], (done.stderr, facts)
    print(f"vintrel facts --only module-graph on a JavaScript change ({whole:.2f} s whole), stopped at a random "
          f"moment:")
    base_trees = worktrees(repo)
    for name, sig in SIGNALS:
        totals = {"during": 0, "left": 0, "zombies": 0, "trees": 0, "tmp": 0, "trees_next": 0, "tmp_next": 0}
        seen = set()
        for _ in range(runs):
            p = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(random.uniform(0, whole))
            totals["during"] += worktrees(repo) > base_trees
            p.send_signal(sig)
            p.wait()
            running, zombies, still = settle()
            totals["left"] += len(still)
            totals["zombies"] += zombies
            totals["trees"] += worktrees(repo) - base_trees
            totals["tmp"] += len(leftovers(tmp))
            seen.update(leftovers(tmp))
            # The next run, which makes no worktree of its own.
            subprocess.run([binary, "facts", "--repo", repo, "--base", "HEAD~1", "--run-dir",
                            os.path.join(top, "run2"), "--only", "diff-composition"], env=env, capture_output=True)
            settle()
            totals["trees_next"] += worktrees(repo) - base_trees
            totals["tmp_next"] += len(leftovers(tmp))
            for e in leftovers(tmp):
                # Counted once: what stays is taken away before the next case.
                shutil.rmtree(os.path.join(tmp, e), ignore_errors=True) if os.path.isdir(os.path.join(tmp, e)) else os.unlink(os.path.join(tmp, e))
        print(f"  {name:8} {runs} runs ({totals['during']} while the worktree of base existed): processes running "
              f"past the bound {totals['left']}, zombies handed to the caller {totals['zombies']}, worktrees left "
              f"{totals['trees']}, temporary entries left {totals['tmp']}; after the next run {totals['trees_next']} "
              f"and {totals['tmp_next']} {sorted(seen) if seen else ''}")
    shutil.rmtree(top, ignore_errors=True)


def skeleton_signals(binary, runs):
    top = tempfile.mkdtemp(prefix="vintrel-interrupts-")
    repo, tmp = os.path.join(top, "repo"), os.path.join(top, "tmp")
    os.makedirs(tmp)
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    write(os.path.join(repo, "a.txt"), "a\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "base")
    for i in range(3000):
        write(os.path.join(repo, f"src/m{i // 100}/f{i}.js"), f"export const x{i} = {i};\n" * (i % 40 + 1))
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "head")
    env = dict(os.environ, TMPDIR=tmp, HOME=top, VINTREL_DATA_DIR=os.path.join(top, "data"))

    def args(run):
        return [binary, "view", "skeleton", "--repo", repo, "--base", "HEAD~1", "--run-dir", run]

    start = time.monotonic()
    subprocess.run(args(os.path.join(top, "whole")), env=env, capture_output=True, check=True)
    whole = time.monotonic() - start
    print(f"vintrel view skeleton of 3,000 files ({whole:.2f} s whole), stopped at moments spread over its run:")
    for name, sig in SIGNALS:
        totals = {"ended": 0, "temporaries": 0, "said": 0, "left": 0}
        for i in range(runs):
            run = os.path.join(top, f"run-{name}-{i}")
            p = subprocess.Popen(args(run), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(whole * i / runs)
            p.send_signal(sig)
            _, err = p.communicate()
            _, _, still = settle()
            totals["left"] += len(still)
            if p.returncode != -sig:
                continue
            totals["ended"] += 1
            totals["said"] += f"ended by {name}".encode() in err
            if os.path.isdir(run):
                totals["temporaries"] += sum(1 for e in os.listdir(run) if e.startswith(".tmp"))
        print(f"  {name:8} {runs} runs, {totals['ended']} ended by the signal: temporary files left in the run "
              f"folder {totals['temporaries']}, said why {totals['said']}, processes running past the bound "
              f"{totals['left']}")
    shutil.rmtree(top, ignore_errors=True)


def git_orphans_signals(binary, runs):
    """`vintrel view skeleton` whose git (a stand-in first on the search path) leaves two orphans
    behind it, a double fork's in its group and one in a session of its own, stopped by each
    signal once they run: how many outlived the command, and how long the last took to end."""
    print("vintrel view skeleton whose git leaves orphans (a double fork in its group, one in a session of its own), "
          "stopped once they run:")
    for name, sig in SIGNALS:
        left, slowest = 0, 0.0
        for _ in range(runs):
            top = tempfile.mkdtemp(prefix="vintrel-interrupts-")
            repo, tmp = os.path.join(top, "repo"), os.path.join(top, "tmp")
            os.makedirs(tmp)
            os.makedirs(repo)
            git(repo, "init", "-q", "-b", "main")
            write(os.path.join(repo, "a.txt"), "a\n")
            git(repo, "add", "-A")
            git(repo, "commit", "-q", "-m", "base")
            write(os.path.join(repo, "a.txt"), "b\n")
            git(repo, "commit", "-q", "-am", "head")
            mark = str(random.randint(10**8, 10**9))
            real = shutil.which("git")
            write(os.path.join(top, "bin", "git"),
                  f"#!/bin/sh\n(sleep {mark}1 </dev/null >/dev/null 2>&1 &)\n"
                  f"(setsid sleep {mark}2 </dev/null >/dev/null 2>&1 &)\nsleep 2\nexec {real} \"$@\"\n")
            os.chmod(os.path.join(top, "bin", "git"), 0o755)
            env = dict(os.environ, TMPDIR=tmp, HOME=top, VINTREL_DATA_DIR=os.path.join(top, "data"),
                       PATH=os.path.join(top, "bin") + os.pathsep + os.environ["PATH"])

            def orphans():
                out = []
                for pid in os.listdir("/proc"):
                    if not pid.isdigit():
                        continue
                    try:
                        if open(f"/proc/{pid}/cmdline", "rb").read().startswith(f"sleep\0{mark}".encode()):
                            stat = open(f"/proc/{pid}/stat").read()
                            if stat[stat.rfind(")") + 2] != "Z":
                                out.append(int(pid))
                    except OSError:
                        continue
                return out

            p = subprocess.Popen([binary, "view", "skeleton", "--repo", repo, "--base", "HEAD~1", "--run-dir",
                                  os.path.join(top, "run")], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            end = time.monotonic() + 60
            while len(orphans()) < 2 and time.monotonic() < end:
                time.sleep(0.01)
            start = time.monotonic()
            p.send_signal(sig)
            p.wait()
            while orphans() and time.monotonic() < start + 10:
                time.sleep(0.002)
            still = orphans()
            if not still:
                slowest = max(slowest, time.monotonic() - start)
            left += len(still)
            for pid in still:
                os.kill(pid, signal.SIGKILL)
            settle()
            shutil.rmtree(top, ignore_errors=True)
        print(f"  {name:8} {runs} runs: orphans running 10 s after the signal {left}, the slowest end of the others "
              f"{slowest * 1000:.1f} ms")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build", "vintrel"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--calls", type=int, default=40)
    ap.add_argument("--depcruise", default=os.path.join(ROOT, "tools", "node_modules", ".bin", "depcruise"))
    ap.add_argument("--signals", default=",".join(name for name, _ in SIGNALS),
                    help="the signals tried, by name (all four by default)")
    a = ap.parse_args()
    wanted = a.signals.split(",")
    SIGNALS[:] = [(name, sig) for name, sig in SIGNALS if name in wanted]
    # A command started with SIGINT ignored leaves it ignored, as a shell's background job would.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot take the orphans of the commands")
    print(f"as uid {os.getuid()}, {a.binary}", flush=True)
    scenario_signals(a.binary, a.runs)
    zombies_after_calls(a.binary, a.calls)
    if os.path.exists(a.depcruise):
        facts_signals(a.binary, a.runs, a.depcruise)
    else:
        print(f"no dependency-cruiser at {a.depcruise}: the facts runs are left out")
    skeleton_signals(a.binary, a.runs)
    git_orphans_signals(a.binary, a.runs)


if __name__ == "__main__":
    main()
