/*
 * Turns the text of a project's configuration into a ProjectConfig in two stages: the YAML becomes
 * a JSON value, then `read_config` and the readers it calls turn that value into structs. `load`
 * and `load_at` find the bytes, check that they are UTF-8 and pass them to `parse` with a label.
 * The readers return a bare reason, and `parse` puts the label in front of it. The first failure
 * ends the reading, so a caller gets a whole configuration or a reason, never a part of one.
 */
#include "agent/project.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/git.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace vintrel_agent::project {

namespace fs = std::filesystem;
namespace text = vintrel_core::text;
namespace records = vintrel_core::records;
using vintrel_core::json::Value;
template <class T>
using Reason = vintrel_core::error::ReasonResult<T>;

namespace {

const records::Mode& mode() {
  static const records::Mode m{};
  return m;
}

std::string type_error(const Value& v, std::string_view expected) { return records::invalid_type(v, expected, mode()); }

// A scalar as text (`id: 12` is the id "12"); none for null, a list or a map.
std::optional<std::string> scalar_text(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return vintrel_core::json::to_compact(v);
  return std::nullopt;
}

// A bare string returned here is a failure, so a text that was read must be wrapped in an optional
// to count as a success. Null succeeds with an empty optional, and `12` succeeds as "12".
Reason<std::optional<std::string>> optional_text(const Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (auto t = scalar_text(v)) return std::optional<std::string>(std::move(*t));
  return type_error(v, "a string");
}

// Stricter than `optional_text`: the text "true" and the number 1 are type errors, not booleans.
Reason<std::optional<bool>> optional_bool(const Value& v) {
  if (v.is_null()) return std::optional<bool>();
  if (v.is_boolean()) return std::optional<bool>(v.get<bool>());
  return type_error(v, "a boolean");
}

}  // namespace

Reason<Scenario> read_scenario(const Value& v) {
  if (v.is_null()) return records::missing_field("id");
  if (v.is_array()) {
    // The list form: the seven members by position, nulls for the optional ones.
    static const char* const kKeys[] = {"id", "label", "run", "timeoutSec", "cwd", "sandbox", "network"};
    if (v.size() < 7) return records::invalid_length(v.size(), "struct Scenario with 7 elements");
    if (v.size() > 7) return records::invalid_length(v.size(), "fewer elements in array");
    Value obj = Value::object();
    // A null `id` or `run` is copied so that it fails its own type check below instead of being
    // reported as missing. The other nulls are left out, which reads the same as absent. The copy
    // is an object, so the call goes one level deep.
    for (std::size_t i = 0; i < 7; ++i)
      if (i == 0 || i == 2 || !v[i].is_null()) obj[kKeys[i]] = v[i];
    return read_scenario(obj);
  }
  if (!v.is_object()) return type_error(v, "struct Scenario");
  Scenario s;
  // Holds member names after the aliases are resolved, not the keys as written.
  std::set<std::string> seen;
  bool has_id = false, has_run = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    const Value& val = it.value();
    std::string member;
    if (key == "id" || key == "name") member = "id";
    else if (key == "run" || key == "argv" || key == "command") member = "run";
    else if (key == "timeoutSec" || key == "timeout") member = "timeoutSec";
    else if (key == "label" || key == "cwd" || key == "sandbox" || key == "network") member = key;
    else continue;
    // `run` together with `argv` ends here as a duplicate of `run`, even if one of the two is
    // null.
    if (!seen.insert(member).second) return records::duplicate_field(member);
    if (member == "id") {
      auto t = scalar_text(val);
      if (!t) return type_error(val, "a string");
      s.id = std::move(*t);
      has_id = true;
    } else if (member == "run") {
      auto argv = read_argv(val);
      if (!argv) return std::move(argv).error();
      s.run = std::move(argv).value();
      has_run = true;
    } else if (member == "timeoutSec") {
      if (val.is_null()) continue;
      // A negative number, a fraction or a quoted "30" is refused; nothing is rounded or
      // converted.
      if (!val.is_number_unsigned()) return type_error(val, "u64");
      s.timeout_sec = val.get<std::uint64_t>();
    } else if (member == "label" || member == "cwd") {
      auto t = optional_text(val);
      if (!t) return std::move(t).error();
      (member == "label" ? s.label : s.cwd) = std::move(t).value();
    } else {
      auto b = optional_bool(val);
      if (!b) return std::move(b).error();
      (member == "sandbox" ? s.sandbox : s.network) = b.value();
    }
  }
  // Tested after the loop because keys may come in any order; when both are absent, `id` is the
  // one reported.
  if (!has_id) return records::missing_field("id");
  if (!has_run) return records::missing_field("run");
  return s;
}

namespace {

Reason<ProjectConfig> read_config(const Value& root) {
  ProjectConfig c;
  if (root.is_null()) return c;
  if (!root.is_object()) return type_error(root, "struct ProjectConfig");
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& key = it.key();
    const Value& val = it.value();
    if (key == "review") {
      // `parse` has already refused a section written as `null` or `~`, so a null here stands for
      // nothing after the colon and keeps the defaults.
      if (val.is_null()) continue;
      if (!val.is_object()) return type_error(val, "struct ReviewSection");
      for (const char* k : {"skill", "agent"}) {
        if (!val.contains(k)) continue;
        auto t = optional_text(val.at(k));
        if (!t) return std::move(t).error();
        (std::string_view(k) == "skill" ? c.review.skill : c.review.agent) = std::move(t).value();
      }
    } else if (key == "scenarios") {
      if (val.is_null()) continue;
      if (!val.is_array()) return type_error(val, "a sequence");
      for (const auto& item : val) {
        auto s = read_scenario(item);
        if (!s) return std::move(s).error();
        c.scenarios.push_back(std::move(s).value());
      }
    } else if (key == "collectors") {
      // Kept without any check of its shape; whoever uses it has to validate it.
      c.collectors = val;
    }
  }
  return c;
}

}  // namespace

Reason<std::vector<std::string>> read_argv(const Value& v) {
  const std::string no_variant = "data did not match any variant of untagged enum Argv";
  if (v.is_array()) {
    std::vector<std::string> out;
    for (const auto& e : v) {
      // One element that is not a text refuses the whole list: ["make", 3] fails, while an empty
      // list gives an empty vector.
      if (!e.is_string()) return no_variant;
      out.push_back(e.get<std::string>());
    }
    return out;
  }
  if (!v.is_string()) return no_variant;
  std::vector<std::string> out;
  const std::string& s = v.get_ref<const std::string&>();
  std::size_t i = 0;
  // Quotes have no meaning to this split: `sh -c "a b"` gives the four words `sh`, `-c`, `"a` and
  // `b"`. A command that needs a space inside an argument has to use the list form.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !space(s[j])) ++j;
    // `j` equals `i` only when trailing whitespace used up the text, so no empty word is added; a
    // blank text gives an empty vector.
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {

// The member a key of the file stands for, as a repeated one is named.
std::string member_of(const std::string& key) {
  if (key == "name") return "id";
  if (key == "argv" || key == "command") return "run";
  if (key == "timeout") return "timeoutSec";
  return key;
}

// The first top-level `review` or `scenarios` whose value is written as null (`null`, `~`…),
// which, unlike nothing after the colon, is no section.
std::optional<std::string> written_null(std::string_view content) {
  // Works on the raw text because the converted value holds the same null for `review:` and
  // `review: null`.
  for (std::string_view rest = content; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    for (const char* key : {"review", "scenarios"}) {
      const std::string_view k(key);
      // The key must start the line, so an indented key of the same name is not taken for the
      // top-level one.
      if (!line.starts_with(k)) continue;
      std::string_view after = text::trim(line.substr(k.size()));
      // Rejects longer keys: for `reviewer: ~` the remainder is `er: ~`, which does not start with
      // a colon.
      if (!after.starts_with(':')) continue;
      after = after.substr(1);
      // Drops a trailing comment: `review: ~ # none` leaves `~` and is reported, `review: # none`
      // leaves nothing and is accepted.
      if (const auto hash = after.find(" #"); hash != std::string_view::npos) after = after.substr(0, hash);
      after = text::trim(after);
      if (after == "~" || after == "null" || after == "Null" || after == "NULL") return std::string(key);
    }
  }
  return std::nullopt;
}

}  // namespace

Reason<ProjectConfig> ProjectConfig::parse(std::string_view content, std::string_view label) {
  using Kind = vintrel_core::error::YamlError::Kind;
  if (text::trim(content).empty()) return ProjectConfig{};
  auto doc = vintrel_core::yaml::to_json(content);
  if (!doc) {
    const auto& e = doc.error();
    if (e.kind == Kind::SeveralDocuments)
      return std::string(label) + ": deserializing from YAML containing more than one document is not supported";
    if (e.kind == Kind::RepeatedKey) return std::string(label) + ": " + records::duplicate_field(member_of(e.key));
    return std::string(label) + ": " + e.message;
  }
  // Must come before `read_config`, which skips null sections. The default-made Value is null, so
  // the message is the one a wrongly typed section gets.
  if (doc->is_object())
    if (auto key = written_null(content))
      return std::string(label) + ": " + type_error(Value(), *key == "review" ? "struct ReviewSection" : "a sequence");
  auto c = read_config(*doc);
  if (!c) return std::string(label) + ": " + c.error();
  return std::move(c).value();
}

Reason<ProjectConfig> ProjectConfig::load(const fs::path& root) {
  for (const char* name : {"config.yml", "config.yaml"}) {
    const fs::path p = root / ".review" / name;
    std::error_code ec;
    const auto st = fs::status(p, ec);
    // Tested before `ec`, which may also be set for a missing file; the other way round, a project
    // without a configuration would fail. A link to nothing counts as missing too.
    if (st.type() == fs::file_type::not_found) continue;
    const std::string shown = text::to_utf8_lossy(p.native());
    if (ec) return shown + ": " + ec.message();
    // Refused before the open, which on a pipe could wait for a writer.
    if (!fs::is_regular_file(st)) return shown + ": not a regular file";
    std::ifstream in(p, std::ios::binary);
    if (!in) return shown + ": " + std::error_code(errno, std::generic_category()).message();
    std::ostringstream buf;
    // An empty file sets the fail bit of `buf`, not the bad bit of `in`, so it goes on as empty
    // text and gives the default configuration.
    buf << in.rdbuf();
    if (in.bad()) return shown + ": read error";
    const std::string content = buf.str();
    if (!text::is_utf8(content)) return shown + ": stream did not contain valid UTF-8";
    // The first name that exists decides: a broken `config.yml` is an error and is never replaced
    // by `config.yaml`.
    return parse(content, shown);
  }
  return ProjectConfig{};
}

Reason<ProjectConfig> load_at(const vintrel_core::git::Git& git, std::string_view revision) {
  for (const char* name : {".review/config.yml", ".review/config.yaml"}) {
    auto content = git.file_at(revision, name);
    if (!content) continue;
    const std::string shown = std::string(revision) + ":" + name;
    if (!text::is_utf8(*content)) return shown + ": stream did not contain valid UTF-8";
    return ProjectConfig::parse(*content, shown);
  }
  return ProjectConfig{};
}

}  // namespace vintrel_agent::project
