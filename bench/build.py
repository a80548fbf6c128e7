"""What the benchmark scripts share: configuring a Release build with the benchmarks and building
one of their programs in it, git with a fixed environment, repositories written with `git
fast-import`, timed runs of a command, their peak memory, and the lines that sum runs up."""

import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_target(build_dir, target):
    """Configures `build_dir` (Release, benchmarks on, tests off), builds `target` with three jobs
    and gives the program's path."""
    env = dict(os.environ, CCACHE_BASEDIR="/work")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVINTREL_TESTS=OFF", "-DVINTREL_BENCH=ON"], check=True, capture_output=True, env=env)
    subprocess.run(["cmake", "--build", build_dir, "-j3", "--target", target], check=True,
                   stdout=subprocess.DEVNULL, env=env)
    return os.path.join(build_dir, target)


# git with a fixed identity-free environment and fixed dates, so that generated repositories
# are the same from one run to the next.
GIT_ENV = dict(os.environ, GIT_TERMINAL_PROMPT="0", LC_ALL="C", GIT_CONFIG_NOSYSTEM="1",
               GIT_CONFIG_GLOBAL="/dev/null", GIT_AUTHOR_DATE="@1704164645 +0000",
               GIT_COMMITTER_DATE="@1704164645 +0000")


def git(repo, *args):
    """Runs git in `repo` and gives its standard output; a failure raises."""
    return subprocess.run(["git", *args], cwd=repo, env=GIT_ENV, check=True,
                          capture_output=True, text=True).stdout


def git_unattributed(repo, *args):
    """The standard output (bytes) of git run on the repository of `repo` (a clone or a bare
    mirror) without a working tree or an index, so that no attributes file of the tree (nor the
    user's) is read: the form vintrel reads a change in. A failure raises."""
    git_dir = subprocess.run(["git", "rev-parse", "--absolute-git-dir"], cwd=repo, env=GIT_ENV, check=True,
                             capture_output=True, text=True).stdout.strip()
    env = dict(GIT_ENV, GIT_INDEX_FILE=os.path.join(git_dir, "vintrel-bench-no-index"))
    return subprocess.run(["git", "--git-dir", git_dir, "-c", "core.attributesFile=/dev/null", *args], cwd="/",
                          env=env, check=True, capture_output=True).stdout


def name_text(path):
    """A path read from git (surrogate-escaped where it is not UTF-8) as vintrel writes a name: each
    byte that is not UTF-8 as U+FFFD and its two hexadecimal digits, a U+FFFD of the name itself as
    U+FFFD and "00"."""
    raw = path.encode("utf-8", "surrogateescape")
    try:
        text = raw.decode("utf-8")
        if "\ufffd" not in text:
            return text
    except UnicodeDecodeError:
        pass
    out = []
    for ch in raw.decode("utf-8", "surrogateescape"):
        if "\udc80" <= ch <= "\udcff":
            out.append(f"\ufffd{ord(ch) - 0xdc00:02x}")
        else:
            out.append("\ufffd00" if ch == "\ufffd" else ch)
    return "".join(out)


def name_bytes(text):
    """The bytes of the path vintrel writes as `text` (the inverse of `name_text`)."""
    out, i = bytearray(), 0
    while i < len(text):
        at = text.find("\ufffd", i)
        if at < 0:
            out += text[i:].encode("utf-8")
            break
        out += text[i:at].encode("utf-8")
        digits = text[at + 1:at + 3]
        if len(digits) == 2 and all(c in "0123456789abcdef" for c in digits):
            out += "\ufffd".encode("utf-8") if digits == "00" else bytes([int(digits, 16)])
            i = at + 3
        else:
            out += "\ufffd".encode("utf-8")
            i = at + 1
    return bytes(out)


def init_repo(repo, branch="main"):
    """An empty repository at `repo` (removed first), on `branch`, with a bench identity."""
    if os.path.exists(repo):
        shutil.rmtree(repo)
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", branch)
    git(repo, "config", "user.name", "Bench")
    git(repo, "config", "user.email", "bench@example.com")


def review_repo(folder, config, ignored):
    """A repository in `folder` with a sweep's identity and, not yet committed, `.review/config.yml`
    holding `config` and `.gitignore` holding `ignored`; gives a function that runs git there with
    its arguments (a failure raises)."""
    g = lambda *a: subprocess.run(["git", *a], cwd=folder, check=True, capture_output=True)
    g("init", "-q")
    g("config", "user.email", "a@b")
    g("config", "user.name", "a")
    os.makedirs(f"{folder}/.review")
    with open(f"{folder}/.review/config.yml", "w") as f:
        f.write(config)
    with open(f"{folder}/.gitignore", "w") as f:
        f.write(ignored)
    return g


class FastImport:
    """A `git fast-import` stream into the repository `repo`, written straight to the importer's
    input; leaving the `with` block ends the stream, and an import that fails exits."""

    def __init__(self, repo):
        self.repo = repo
        self.mark = 0
        self.proc = None

    def __enter__(self):
        self.proc = subprocess.Popen(["git", "fast-import", "--quiet"], cwd=self.repo, env=GIT_ENV,
                                     stdin=subprocess.PIPE)
        return self

    def __exit__(self, kind, value, trace):
        self.proc.stdin.close()
        if self.proc.wait() != 0 and kind is None:
            raise SystemExit("git fast-import failed")
        return False

    def write(self, raw):
        """Writes bytes (or a text, as UTF-8) to the stream as they are."""
        self.proc.stdin.write(raw.encode() if isinstance(raw, str) else raw)

    def data(self, raw):
        """Writes `raw` (bytes or a text) as a data block."""
        raw = raw.encode() if isinstance(raw, str) else raw
        self.write(b"data %d\n" % len(raw))
        self.write(raw)
        self.write(b"\n")

    def blob(self, raw):
        """Writes `raw` as a blob of its own: its mark."""
        self.mark += 1
        self.write(b"blob\nmark :%d\n" % self.mark)
        self.data(raw)
        return self.mark

    def commit(self, ref, message, parent=None, when=1704164645):
        """Starts a commit on `ref` by the bench identity at `when`; its file changes follow."""
        self.write(f"commit {ref}\ncommitter Bench <bench@example.com> {when} +0000\n")
        self.data(message)
        if parent:
            self.write(f"from {parent}\n")

    def changes(self, ops):
        """The file changes of the commit as lines ("M 100644 :1 path", "D path"), then its end."""
        for op in ops:
            self.write(op + "\n")
        self.write("\n")

    def inline(self, path, raw):
        """The file `path` of the commit, with `raw` as its text."""
        self.write(f"M 100644 inline {path}\n")
        self.data(raw)


def sweep_ranges(repos, commits, spans):
    """(repository, base, head) of each of the last `commits` first-parent commits of every
    repository of `repos` against its parent, then of each "REPO:BASE..HEAD" of `spans`."""
    ranges = []
    for repo in repos:
        heads = subprocess.run(["git", "rev-list", "--first-parent", "-n", str(commits), "HEAD"], cwd=repo,
                               env=GIT_ENV, check=True, capture_output=True, text=True).stdout.split()
        ranges += [(os.path.abspath(repo), h + "~1", h) for h in heads]
    for r in spans:
        repo, _, span = r.rpartition(":")
        base, _, head = span.partition("..")
        ranges.append((os.path.abspath(repo), base, head))
    return ranges


def tracer(folder):
    """The path of a program, `folder`/ran.sh, that notes each start of it in `folder`/ran and
    passes its input on: named by a setting, it tells whether the setting ran it."""
    path = os.path.join(folder, "ran.sh")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\necho \"$0 $*\" >> '{folder}/ran'\ncat\n")
    os.chmod(path, 0o755)
    return path


def traced(folder):
    """The starts the tracer of `folder` noted, one line each (none when it never ran)."""
    path = os.path.join(folder, "ran")
    return open(path).read().splitlines() if os.path.exists(path) else []


def settings_told(differ, ran):
    """The end of a sweep of settings: the differences counted by setting and the programs of the
    settings that ran (the first ten), printed; its exit status, 1 when there is either."""
    told = ", ".join(f"{n}: {c}" for n, c in differ.items()) or "none"
    print(f"differing: {told}; programs of the settings run: {len(ran)}")
    for line in ran[:10]:
        print("  ran:", line)
    return 1 if differ or ran else 0


def growth_line(label, t, before, against=None):
    """The line of one size of a growth bench: `label`, its `t` seconds, the growth from the size
    `before` (seconds, or None for the first) and, given the other build's seconds `against`, the
    ratio to them."""
    line = f"{label}: {t:8.3f} s"
    if before:
        line += f"  growth {t / before:5.2f}"
    if against is not None:
        line += f"  against {against:8.3f} s  ratio {t / against:5.3f}"
    return line


def timed_ms(cmd, cwd=None, env=None, ok=(0,), input=None):
    """Runs `cmd` with its output dropped (`input` on its standard input): its milliseconds. An
    exit status outside `ok` exits with the command's error output."""
    t0 = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, env=env, input=input, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ms = (time.perf_counter() - t0) * 1000
    if p.returncode not in ok:
        raise SystemExit(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr.decode(errors='replace')}")
    return ms


def timed_cpu_ms(cmd, cwd=None, env=None, ok=(0,), input=None):
    """Runs `cmd` with its output dropped: its wall and CPU milliseconds as a pair, the CPU
    time (user and system) of the program with every child it waited for, as the system counts
    it when the program is reaped. An exit status outside `ok` exits with its error output."""
    with tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE if input is not None else None,
                             stdout=subprocess.DEVNULL, stderr=err)
        if input is not None:
            p.stdin.write(input)
            p.stdin.close()
        _, status, usage = os.wait4(p.pid, 0)
        ms = (time.perf_counter() - t0) * 1000
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode not in ok:
            err.seek(0)
            raise SystemExit(f"{' '.join(cmd)} failed ({p.returncode}): {err.read().decode(errors='replace')}")
    return ms, (usage.ru_utime + usage.ru_stime) * 1000


def load():
    """The system's load averages over 1, 5 and 15 minutes, as a text."""
    return "load %.1f, %.1f, %.1f on %d cores" % (*os.getloadavg(), os.cpu_count())


def best_of(runs, cmd, **kw):
    """The best time of `runs` runs of `cmd` (`timed_ms`)."""
    return min(timed_ms(cmd, **kw) for _ in range(runs))


def best_answered(runs, cmd, answered, env=None):
    """The best seconds of `runs` runs of `cmd`, each of whose answers (the completed process, its
    output as text) `answered` must accept, else the bench exits naming the program."""
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.run(cmd, env=env, capture_output=True, text=True)
        spent = time.perf_counter() - start
        if not answered(p):
            raise SystemExit(f"{cmd[0]}: unexpected answer ({p.returncode}): {p.stderr.strip()[:400]}")
        best = spent if best is None else min(best, spent)
    return best


def spread(values, width=0, digits=1):
    """The median of `values` (`width` wide) with the fastest and the slowest, as in
    "12.3 (min 11.0, max 15.2)"."""
    return (f"{statistics.median(values):{width}.{digits}f} (min {min(values):.{digits}f}, "
            f"max {max(values):.{digits}f})")


def best_median(values, width=0, digits=1):
    """The fastest of `values` and their median, in milliseconds: "best 11.0 ms, median 12.3 ms"."""
    return (f"best {min(values):{width}.{digits}f} ms, median {statistics.median(values):{width}.{digits}f} ms")


def peak_kib(cmd, cwd=None, env=None):
    """The peak resident memory of one run of `cmd` in KiB, as /usr/bin/time measures it: a
    process started by this one would count this one's memory, which the system carries over
    the start of a program."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().split()[-1])


def peaks_kib(cmd, cwd=None, env=None):
    """The peak resident memory of one run of `cmd` in KiB, the program's own and that of the
    whole tree of processes it runs (the largest of them: git's, often), as a pair. The program
    is traced to be stopped as it exits, where its high-water mark is read; where the system
    does not allow that, both are the tree's (as `peak_kib` measures it)."""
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


def sweep_line(repo, figures, run):
    """Prints the figures of a sweep of the repository `repo` (a clone or a bare mirror) on one
    line named after it, then the failure of the sweep program's `run` if it failed."""
    name = repo.rstrip("/").removesuffix("/repo").split("/")[-1]
    print(f"{name}: " + ", ".join(figures))
    if run.returncode != 0:
        print(f"  sweep program failed: {run.stderr.strip()[:300]}")
