/*
 * Runs a forge tool to its end and turns the outcome into either redacted output bytes or one
 * sentence on the failure. SystemCli::run starts the process, asks secrets() what must be hidden
 * for that folder, then returns the output or goes through command_label and failure_text. The
 * secrets come from token variables and remote URLs and are cached per folder behind a mutex,
 * since threads share the runner. parse_json_output is the step callers apply afterwards to the
 * bytes of a successful run.
 */
#include "core/forge/cli.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/git.hpp"
#include "core/text.hpp"

namespace vintrel_core::forge {

std::string command_label(const std::string& program, const std::vector<std::string>& args) {
  std::string label = program;
  for (std::size_t i = 0; i < args.size() && i < 2; ++i) label += " " + args[i];
  return label;
}

namespace {

// The messages of a JSON error body: "message", "error", then each of "errors".
std::vector<std::string> json_messages(const json::Value& doc) {
  std::vector<std::string> out;
  if (!doc.is_object()) return out;
  const auto take = [&](const json::Value& v) {
    // Numbers, booleans and null add nothing. A list or an object is kept whole as compact JSON,
    // so a structured "message" such as {"base":["is invalid"]} still reaches the reader.
    if (v.is_string()) out.emplace_back(text::trim(v.get_ref<const std::string&>()));
    else if (v.is_array() || v.is_object()) out.push_back(json::to_compact(v));
  };
  if (auto m = doc.find("message"); m != doc.end()) take(*m);
  if (auto e = doc.find("error"); e != doc.end()) take(*e);
  if (auto es = doc.find("errors"); es != doc.end() && es->is_array()) {
    for (const auto& e : *es) {
      // An entry that is no object, or an object without "message", is taken as it stands: ["bad
      // ref"] gives "bad ref".
      const auto m = e.is_object() ? e.find("message") : e.end();
      take(e.is_object() && m != e.end() ? *m : e);
    }
  }
  return out;
}

}  // namespace

std::string failure_text(std::string_view label, const exec::ExecBytes& outcome, const redact::Secrets& secrets) {
  if (outcome.error) return redact::text(std::string(label) + ": " + *outcome.error, secrets);
  std::vector<std::string> kept;
  // Redaction comes before the split into lines and the clipping, because a secret cut in two
  // would no longer match.
  const auto err = text::to_utf8_lossy(redact::text(outcome.stderr, secrets));
  std::string_view rest = err;
  while (!rest.empty() && kept.size() < 3) {
    const auto nl = rest.find('\n');
    const auto line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty()) kept.emplace_back(line);
  }
  const auto out = text::to_utf8_lossy(redact::text(outcome.stdout, secrets));
  if (auto doc = json::parse(out)) {
    for (auto& m : json_messages(*doc)) {
      if (m.empty()) continue;
      // A message already contained in a kept line is dropped: with "gh: Not Found (HTTP 404)" on
      // standard error, the body's "Not Found" adds nothing.
      const bool known =
          std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return k.find(m) != std::string::npos; });
      if (!known) kept.push_back(std::move(m));
    }
  }
  std::string text = redact::text(label, secrets) + " exited with " +
                     (outcome.code ? std::to_string(*outcome.code) : std::string("?"));
  if (kept.empty()) return text;
  std::string joined;
  for (const auto& k : kept) joined += (joined.empty() ? "" : " | ") + k;
  return text + ": " + text::clip(joined, 300, text::Ellipsis::Beyond);
}

std::vector<std::string> tool_secrets(const std::filesystem::path& cwd) {
  std::vector<std::string> out;
  for (const char* name : {"GITLAB_TOKEN", "GITLAB_ACCESS_TOKEN", "GH_TOKEN", "GITHUB_TOKEN", "GH_ENTERPRISE_TOKEN",
                           "GITHUB_ENTERPRISE_TOKEN"}) {
    const char* v = std::getenv(name);
    if (v && *v) out.emplace_back(v);
  }
  // Fetch and push addresses of every remote: a tool may echo any of them.
  auto listed = git::Git(cwd).run({"config", "--get-regexp", R"(^remote\..*\.(push)?url$)"});
  // When git fails, as it does outside a repository, the token values gathered above are still
  // returned.
  if (listed) {
    std::string_view rest = *listed;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      const auto line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      // A listed line is the key, one space, then the URL, so the first space is the boundary.
      const auto space = line.find(' ');
      if (space == std::string_view::npos) continue;
      for (auto& c : redact::url_credentials(text::trim(line.substr(space + 1)))) out.push_back(std::move(c));
    }
  }
  return out;
}

error::ReasonResult<ToolOutput> SystemCli::run(const std::string& program, const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd, std::chrono::seconds timeout) const {
  exec::ExecOptions o;
  o.cwd = cwd;
  o.timeout = timeout;
  o.process_group = true;
  o = exec::with_env(std::move(o), {{"NO_COLOR", "1"}, {"GLAB_NO_PROMPT", "1"}, {"GH_PROMPT_DISABLED", "1"}});
  auto outcome = exec::spawn_wait(program, args, o);
  const auto hidden = secrets(cwd);
  // Success needs both no runner error and code 0; an absent code takes the failure path and is
  // printed as "?".
  if (!outcome.error && outcome.code == 0) return ToolOutput{redact::text(outcome.stdout, *hidden)};
  return failure_text(command_label(program, args), outcome, *hidden);
}

redact::Secrets repo_secrets(const std::filesystem::path& cwd) { return redact::Secrets(tool_secrets(cwd)); }

std::shared_ptr<const redact::Secrets> ForgeCli::secrets(const std::filesystem::path& cwd) const {
  return std::make_shared<const redact::Secrets>(repo_secrets(cwd));
}

std::shared_ptr<const redact::Secrets> SystemCli::secrets(const std::filesystem::path& cwd) const {
  {
    std::lock_guard lock(mutex_);
    if (auto it = secrets_.find(cwd); it != secrets_.end()) return it->second;
  }
  // Gathered outside the lock (it runs git); the first one stored is the one every call uses.
  auto made = ForgeCli::secrets(cwd);
  std::lock_guard lock(mutex_);
  // If another thread stored an entry meanwhile, emplace leaves it in place and this one is
  // dropped, so both threads return the same object.
  return secrets_.emplace(cwd, std::move(made)).first->second;
}

error::ReasonResult<json::Value> parse_json_output(std::string_view bytes, std::string_view label) {
  const auto text = text::to_utf8_lossy(bytes);
  json::Cursor cursor(text);
  auto value = cursor.value();
  if (!value) return std::string(label) + " printed no JSON";
  return std::move(*value);
}

}  // namespace vintrel_core::forge
