// A `git` put in front of the search path that notes each call's arguments, one line per call,
// then runs the real git; the search path is put back at the end. Asked to, it also notes what
// the batch readers (`cat-file`) are asked on their standard input.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
  enum class Inputs { Dropped, Kept };
  explicit GitCallLog(Inputs inputs = Inputs::Dropped) : dir_("vintrel-gitlog-") {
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
    std::string body = "echo \"$*\" >> '" + log().string() + "'\n";
    // What a batch reader reads goes through `tee` as it comes: the reader answers as it would.
    if (inputs == Inputs::Kept)
      body += "case \" $* \" in *\" cat-file \"*) tee -a '" + asked().string() + "' | '" + real +
              "' \"$@\"; exit $? ;; esac\n";
    dir_.script("git", body + "exec '" + real + "' \"$@\"");
    path_.emplace("PATH", (dir_.path().string() + ":" + old_path).c_str());
  }

  std::filesystem::path log() const { return dir_.path() / "calls.log"; }
  /// Where the inputs of the batch readers are noted (`Inputs::Kept`).
  std::filesystem::path asked() const { return dir_.path() / "asked.log"; }
  /// The object names the batch readers were asked about so far (by "contents", "info" or a
  /// plain line), each as often as asked; the notes are then emptied.
  std::vector<std::string> take_asked() const {
    std::string all;
    {
      std::ifstream in(asked(), std::ios::binary);
      all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(asked(), std::ios::trunc).close();
    std::vector<std::string> out;
    std::string line;
    for (const char c : all + '\n') {
      if (c != '\n' && c != '\0') {
        line.push_back(c);
        continue;
      }
      std::string_view request = line;
      for (std::string_view command : {"contents ", "info "})
        if (request.starts_with(command)) request.remove_prefix(command.size());
      if (!request.empty() && request != "flush") out.emplace_back(request);
      line.clear();
    }
    return out;
  }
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
