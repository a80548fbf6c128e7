"""Provider runs that fill the reviewer's tree: the cost of `vintrel facts` whose provider makes
many files or a very deep tree there, against the floor of the same script run plainly on a
throwaway copy and removed with `rm -rf`.

The provider's writes land in a copy-on-write view and are thrown away after its report is
read; the time must grow with the number of entries, as the floor's does. Prints one line per
size with both times and their ratio.

    python3 bench/confined_trees.py [path/to/vintrel]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import build

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

MAKE_FILES = ("import os\nos.mkdir('wide')\nfor i in range({n}): open('wide/%d' % i, 'w').close()\n")
MAKE_DEPTH = ("import os\nos.mkdir('deep'); os.chdir('deep')\n"
              "for i in range({n}): os.mkdir('d'); os.chdir('d')\nopen('leaf', 'w').close()\n")
REPORT = "mkdir -p out && printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n' > out/lcov.info\n"


def repo_with_provider(folder, maker, version):
    build.init_repo(folder)
    os.makedirs(os.path.join(folder, ".review"))
    os.makedirs(os.path.join(folder, "tools"))
    os.makedirs(os.path.join(folder, "src"))
    with open(os.path.join(folder, ".review", "config.yml"), "w") as f:
        f.write(f"version: 1\nvintrel: \"{version}\"\ncollectors:\n  coverage:\n    format: lcov\n    files: [\"src/**\"]\n"
                "    command: [\"{tree}/tools/cover.sh\"]\n    output: out/lcov.info\n")
    with open(os.path.join(folder, "tools", "maker.py"), "w") as f:
        f.write(maker)
    with open(os.path.join(folder, "tools", "cover.sh"), "w") as f:
        f.write("#!/bin/sh\npython3 \"$(dirname \"$0\")/maker.py\"\n" + REPORT)
    os.chmod(os.path.join(folder, "tools", "cover.sh"), 0o755)
    with open(os.path.join(folder, ".gitignore"), "w") as f:
        f.write("out/\n")
    with open(os.path.join(folder, "src", "a.ts"), "w") as f:
        f.write("a\n")
    build.git(folder, "add", ".")
    build.git(folder, "commit", "-q", "-m", "base")
    with open(os.path.join(folder, "src", "a.ts"), "w") as f:
        f.write("b\n")
    build.git(folder, "commit", "-q", "-am", "change")


def floor(folder):
    """The script run plainly on a copy of the tree, then what it made removed."""
    copy = folder + "-plain"
    shutil.copytree(folder, copy, symlinks=True)
    start = time.monotonic()
    subprocess.run(["sh", "tools/cover.sh"], cwd=copy, check=True)
    subprocess.run(["rm", "-rf", copy], check=True)
    return time.monotonic() - start


def confined(vintrel, folder, scratch):
    run = os.path.join(scratch, "run")
    data = os.path.join(scratch, "data")
    os.makedirs(data, exist_ok=True)
    env = dict(build.GIT_ENV, VINTREL_DATA_DIR=data, HOME=data)
    start = time.monotonic()
    subprocess.run([vintrel, "facts", "--repo", folder, "--base", "HEAD~1", "--run-dir", run,
                    "--only", "coverage"], env=env, check=True, stdout=subprocess.DEVNULL)
    took = time.monotonic() - start
    with open(os.path.join(run, "facts.json")) as f:
        kinds = [fact["kind"] for fact in json.load(f)["facts"]]
    shutil.rmtree(run)
    if "coverage" not in kinds:
        raise SystemExit(f"the provider's report was not read: {kinds}")
    return took


def main():
    vintrel = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "vintrel")
    version = subprocess.run([vintrel, "--version"], check=True, capture_output=True,
                             text=True).stdout.split()[-1]
    sizes = [("files", MAKE_FILES, n) for n in (30_000, 100_000, 300_000)]
    sizes += [("levels", MAKE_DEPTH, n) for n in (5_000, 10_000, 20_000)]
    print(f"{'shape':>8} {'size':>8} {'vintrel s':>10} {'floor s':>9} {'ratio':>6} {'us/entry':>9}")
    for shape, maker, n in sizes:
        scratch = tempfile.mkdtemp(prefix="vintrel-bench-trees-")
        try:
            folder = os.path.join(scratch, "repo")
            repo_with_provider(folder, maker.format(n=n), version)
            base = floor(folder)
            took = confined(vintrel, folder, scratch)
            print(f"{shape:>8} {n:>8} {took:>10.2f} {base:>9.2f} {took / base:>6.2f} {took / n * 1e6:>9.1f}")
        finally:
            subprocess.run(["rm", "-rf", scratch], check=False)


if __name__ == "__main__":
    main()
