// ZIP archives for tests, written by Python's zipfile from a short script body that adds
// entries to `z` (a zipfile.ZipFile open for writing).
#pragma once

#include <stdexcept>
#include <string>

#include "core/exec.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_test {

inline std::string python_zip(const TempDir& dir, const std::string& body) {
  const auto out = dir / "made.zip";
  vintrel_core::exec::ExecOptions o;
  o.cwd = dir.path();
  o.timeout = std::chrono::seconds(120);
  const std::string code = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n" + body + "\nz.close()\n";
  const auto r = vintrel_core::exec::run("python3", {"-c", code, out.string()}, o);
  if (!r.success()) throw std::runtime_error("python3 failed: " + r.stderr);
  return read_file(out);
}

}  // namespace vintrel_test
