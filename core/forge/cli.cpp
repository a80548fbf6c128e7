#include "core/forge/cli.hpp"

#include <algorithm>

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
    if (v.is_string()) out.emplace_back(text::trim(v.get_ref<const std::string&>()));
    else if (v.is_array() || v.is_object()) out.push_back(json::to_compact(v));
  };
  if (auto m = doc.find("message"); m != doc.end()) take(*m);
  if (auto e = doc.find("error"); e != doc.end()) take(*e);
  if (auto es = doc.find("errors"); es != doc.end() && es->is_array()) {
    for (const auto& e : *es) {
      const auto m = e.is_object() ? e.find("message") : e.end();
      take(e.is_object() && m != e.end() ? *m : e);
    }
  }
  return out;
}

}  // namespace

std::string failure_text(std::string_view label, const exec::ExecBytes& outcome) {
  if (outcome.error) return std::string(label) + ": " + *outcome.error;
  std::vector<std::string> kept;
  const auto err = text::to_utf8_lossy(outcome.stderr);
  std::string_view rest = err;
  while (!rest.empty() && kept.size() < 3) {
    const auto nl = rest.find('\n');
    const auto line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty()) kept.emplace_back(line);
  }
  const auto out = text::to_utf8_lossy(outcome.stdout);
  if (auto doc = json::parse(out)) {
    for (auto& m : json_messages(*doc)) {
      if (m.empty()) continue;
      const bool known = std::any_of(kept.begin(), kept.end(),
                                     [&](const std::string& k) { return k.find(m) != std::string::npos; });
      if (!known) kept.push_back(std::move(m));
    }
  }
  std::string text = std::string(label) + " exited with " +
                     (outcome.code ? std::to_string(*outcome.code) : std::string("?"));
  if (kept.empty()) return text;
  std::string joined;
  for (const auto& k : kept) joined += (joined.empty() ? "" : " | ") + k;
  return text + ": " + text::clip(joined, 300, text::Ellipsis::Beyond);
}

error::ReasonResult<ToolOutput> SystemCli::run(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::filesystem::path& cwd,
                                                std::chrono::seconds timeout) const {
  exec::ExecOptions o;
  o.cwd = cwd;
  o.timeout = timeout;
  o.process_group = true;
  o = exec::with_env(std::move(o), {{"NO_COLOR", "1"}, {"GLAB_NO_PROMPT", "1"}, {"GH_PROMPT_DISABLED", "1"}});
  auto outcome = exec::spawn_wait(program, args, o);
  if (!outcome.error && outcome.code == 0) return ToolOutput{std::move(outcome.stdout)};
  return failure_text(command_label(program, args), outcome);
}

error::ReasonResult<json::Value> parse_json_output(std::string_view bytes, std::string_view label) {
  const auto text = text::to_utf8_lossy(bytes);
  json::Cursor cursor(text);
  auto value = cursor.value();
  if (!value) return std::string(label) + " printed no JSON";
  return std::move(*value);
}

}  // namespace vintrel_core::forge
