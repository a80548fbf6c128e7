// A forge runner that answers from a script instead of starting tools: each call is matched
// by its program and arguments joined with blanks, and every call is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/forge/cli.hpp"

namespace vintrel_core::forge {

class ScriptedCli final : public ForgeCli {
 public:
  /// What one call prints, or why it fails.
  struct Answer {
    std::string output;
    std::optional<std::string> error;
  };

  /// Answers calls whose program and arguments, joined with blanks, equal `command`.
  void on(const std::string& command, Answer answer) { answers_[command] = std::move(answer); }
  /// The calls made so far, each as its joined command.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::string debug() const override { return "ScriptedCli"; }
  error::ReasonResult<ToolOutput> run(const std::string& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, std::chrono::seconds timeout) const override;
  error::ReasonResult<std::uint64_t> download(const std::string& program, const std::vector<std::string>& args,
                                              const std::filesystem::path& cwd, std::chrono::seconds timeout,
                                              const std::filesystem::path& file,
                                              std::uint64_t max_bytes) const override;

 private:
  std::map<std::string, Answer> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace vintrel_core::forge
