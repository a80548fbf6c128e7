#include "core/git/reason.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/git.hpp"
#include "core/text.hpp"

namespace vintrel_core::git {

namespace {

// The lines of `err` that are neither blank nor git's hints, white space around each trimmed.
std::vector<std::string_view> said_lines(std::string_view err) {
  std::vector<std::string_view> lines;
  while (!err.empty()) {
    const auto nl = err.find('\n');
    const std::string_view line = text::trim(err.substr(0, nl));
    err = nl == std::string_view::npos ? std::string_view() : err.substr(nl + 1);
    if (line.empty() || line.rfind("hint:", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

bool starts(std::string_view line, std::string_view word) { return line.rfind(word, 0) == 0; }

// Whether a line of the transport holds words: not the frame of rules and blank lines that a
// server writes around its message ("remote: ====").
bool says_something(std::string_view line) {
  if (starts(line, "remote:")) line.remove_prefix(7);
  return std::any_of(line.begin(), line.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// The id of "fatal: could not fetch <id> from promisor remote", or empty.
std::string_view promised_blob(std::string_view line) {
  constexpr std::string_view kHead = "fatal: could not fetch ", kTail = " from promisor remote";
  if (!starts(line, kHead) || !line.ends_with(kTail)) return {};
  const std::string_view id = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
  return is_full_id(id) ? id : std::string_view();
}

std::string reason_of(std::string_view label, const std::optional<std::string>& error,
                      const std::optional<std::int32_t>& code, std::string_view err, std::string_view out) {
  if (error) return std::string(label) + ": " + *error;
  std::string line = error_line(err);
  if (line.empty()) line = error_line(out);
  std::string said = std::string(label) + " exited with " + (code ? std::to_string(*code) : "?");
  if (!line.empty()) said += ": " + line;
  return said;
}

}  // namespace

std::string error_line(std::string_view err) {
  const auto lines = said_lines(err);
  if (lines.empty()) return {};
  const auto last_of = [&](std::string_view word) {
    for (std::size_t i = lines.size(); i-- > 0;)
      if (starts(lines[i], word)) return i;
    return lines.size();
  };
  std::size_t at = last_of("fatal:");
  if (at == lines.size()) at = last_of("error:");
  if (at == lines.size()) at = 0;
  std::string joined;
  const auto add = [&joined](std::string_view line) {
    if (!joined.empty()) joined += " | ";
    joined += line;
  };
  for (std::size_t i = at; i < lines.size() && i < at + 3; ++i) add(lines[i]);
  // A failure said last, alone or with its advice only, is often the end of a chain whose cause
  // git printed first. Without a line of git's naming it, the cause is what the transport said
  // before (ssh, the remote's server: "Could not read from remote repository" says no more).
  const bool advice_only = std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end(),
                                        [](std::string_view l) { return starts(l, "fatal:") || starts(l, "error:"); });
  if (advice_only) {
    bool caused = false;
    for (std::size_t i = 0; i < at && !caused; ++i)
      if (starts(lines[i], "fatal:") || starts(lines[i], "error:")) {
        add(lines[i]);
        caused = true;
      }
    for (std::size_t i = 0, told = 0; !caused && at + 1 < lines.size() && i < at && told < 3; ++i)
      if (says_something(lines[i])) {
        add(lines[i]);
        ++told;
      }
  }
  if (const auto id = promised_blob(lines[at]); !id.empty()) {
    // git asked no remote when the environment turned lazy fetching off.
    const bool off = std::any_of(lines.begin(), lines.end(),
                                 [](std::string_view l) { return starts(l, "warning: lazy fetching disabled"); });
    joined = "the blob " + std::string(id) + " is missing from this partial clone and " +
             (off ? "GIT_NO_LAZY_FETCH keeps git from fetching it from its promisor remote: "
                  : "its promisor remote could not give it: ") +
             joined;
  }
  return text::clip(joined, 400, text::Ellipsis::Beyond);
}

std::string failure_reason(const exec::ExecResult& r, std::string_view label) {
  return reason_of(label, r.error, r.code, r.stderr, r.stdout);
}

std::string failure_reason(const exec::ExecBytes& r, std::string_view label) {
  return reason_of(label, r.error, r.code, text::to_utf8_lossy(r.stderr), text::to_utf8_lossy(r.stdout));
}

}  // namespace vintrel_core::git
