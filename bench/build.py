"""What the benchmark scripts share: configuring a Release build with the benchmarks and building
one of their programs in it."""

import os
import subprocess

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


def init_repo(repo):
    """An empty repository at `repo` (removed first), on branch main, with a bench identity."""
    import shutil
    if os.path.exists(repo):
        shutil.rmtree(repo)
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    git(repo, "config", "user.name", "Bench")
    git(repo, "config", "user.email", "bench@example.com")
