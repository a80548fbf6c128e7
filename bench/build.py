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
