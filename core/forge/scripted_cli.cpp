/*
 * Records the joined command under the mutex, then looks it up in the scripted answers, so a call
 * without an answer is still listed in the record. A download is an ordinary run followed by a
 * size check and a write to the file, so one scripted answer serves both kinds of call.
 */
#include "core/forge/scripted_cli.hpp"

#include <fstream>

namespace vintrel_core::forge {

namespace {

// Blanks inside an argument are not marked: "tool" with {"a b"} and with {"a", "b"} both give
// "tool a b" and so share one answer.
std::string joined(const std::string& program, const std::vector<std::string>& args) {
  std::string out = program;
  for (const auto& a : args) out += " " + a;
  return out;
}

}  // namespace

error::ReasonResult<ToolOutput> ScriptedCli::run(const std::string& program, const std::vector<std::string>& args,
                                                 const std::filesystem::path&, std::chrono::seconds) const {
  const auto command = joined(program, args);
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(command);
  }
  const auto it = answers_.find(command);
  if (it == answers_.end()) return command_label(program, args) + " exited with 1: no scripted answer";
  if (it->second.error) return *it->second.error;
  return ToolOutput{it->second.output};
}

error::ReasonResult<std::uint64_t> ScriptedCli::download(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& cwd, std::chrono::seconds timeout,
                                                         const std::filesystem::path& file,
                                                         std::uint64_t max_bytes) const {
  auto out = run(program, args, cwd, timeout);
  if (!out) return std::move(out).error();
  // Checked before the file is opened, so output over the limit leaves an existing file as it was;
  // exactly max_bytes still passes.
  if (out->bytes.size() > max_bytes)
    return command_label(program, args) + ": output of more than " + std::to_string(max_bytes) + " bytes";
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(out->bytes.data(), static_cast<std::streamsize>(out->bytes.size()));
  if (!f) return "cannot write " + file.string();
  return static_cast<std::uint64_t>(out->bytes.size());
}

}  // namespace vintrel_core::forge
