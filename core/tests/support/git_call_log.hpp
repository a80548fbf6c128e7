// A `git` put in front of the search path that notes each call's arguments, one line per call,
// then runs the real git; the search path is put back at the end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_test {

class GitCallLog {
 public:
  GitCallLog() : dir_("vintrel-gitlog-") {
    const char* path = std::getenv("PATH");
    const std::string old_path = path ? path : "";
    std::string real;
    std::stringstream ss(old_path);
    for (std::string entry; std::getline(ss, entry, ':');) {
      if (!entry.empty() && entry[0] == '/' && ::access((entry + "/git").c_str(), X_OK) == 0) {
        real = entry + "/git";
        break;
      }
    }
    if (real.empty()) throw std::runtime_error("no git on the search path");
    dir_.script("git", "echo \"$*\" >> '" + log().string() + "'\nexec '" + real + "' \"$@\"");
    path_.emplace("PATH", (dir_.path().string() + ":" + old_path).c_str());
  }

  std::filesystem::path log() const { return dir_.path() / "calls.log"; }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  /// How many calls hold `words`.
  std::size_t holding(std::string_view words) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& c) { return c.find(words) != std::string::npos; }));
  }

 private:
  TempDir dir_;
  std::optional<EnvVar> path_;
};

}  // namespace vintrel_test
