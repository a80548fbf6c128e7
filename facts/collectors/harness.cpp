#include "facts/collectors/harness.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/glob.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"
#include "facts/collectors/common.hpp"
#include "facts/constant_re.hpp"

namespace vintrel_facts::collectors::harness {

using vintrel_core::json::Value;
using vintrel_core::model::FactDraft;

namespace {

constexpr std::string_view kCollector = "rule-violation";

bool is_harness_path(std::string_view p) { return p.starts_with(".review/") && !p.starts_with(".review/runs/"); }

bool is_harness_change(const changes::FileChange& c) {
  return is_harness_path(c.path) || (c.old_path && is_harness_path(*c.old_path));
}

const vintrel_core::glob::Matcher& ci_files() {
  static const auto m = vintrel_core::glob::Matcher::lenient(
      {".gitlab-ci.yml", ".gitlab/**/*.{yml,yaml}", ".github/workflows/*.{yml,yaml}"});
  return m;
}

bool is_ci_change(const changes::FileChange& c) {
  return ci_files().matches(c.path) || (c.old_path && ci_files().matches(*c.old_path));
}

// The name of a workflow: its top-level `name` as a YAML reader reads the text (a folded name
// over several lines, a quoted one holding a quote or a "#"), surrounding white space removed;
// none when the text reads without a name, or with an empty one. A number or a boolean, or a
// text that does not read as YAML, is named by its first top-level `name:` line, within it.
std::optional<std::string> workflow_name(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (const auto doc = vintrel_core::yaml::to_json(*text, vintrel_core::yaml::RepeatedKeys::LaterWins)) {
    if (!doc.value().is_object()) return std::nullopt;
    const auto it = doc.value().find("name");
    if (it == doc.value().end() || it->is_null() || it->is_structured()) return std::nullopt;
    if (it->is_string()) {
      const auto name = vintrel_core::text::trim(it->get_ref<const std::string&>());
      if (name.empty()) return std::nullopt;
      return std::string(name);
    }
  }
  static const ConstantRe re = constant_re(R"re((?m)^name:[ \t]*["']?([^"'\n#]+?)["']?[ \t]*(#.*)?$)re");
  if (!re) return std::nullopt;
  std::string name;
  if (!re2::RE2::PartialMatch(*text, *re, &name)) return std::nullopt;
  return std::string(vintrel_core::text::trim(name));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether `line` is the key line of `job`: at column 0, bare or between matching quotes, then
// optional white space and a colon.
bool is_key_line(std::string_view line, std::string_view job) {
  char quote = 0;
  if (!line.empty() && (line[0] == '"' || line[0] == '\'')) {
    quote = line[0];
    line.remove_prefix(1);
  }
  if (!line.starts_with(job)) return false;
  line.remove_prefix(job.size());
  if (quote) {
    if (line.empty() || line[0] != quote) return false;
    line.remove_prefix(1);
  } else if (!line.empty() && (line[0] == '"' || line[0] == '\'')) {
    line.remove_prefix(1);
  }
  while (!line.empty() && is_space(line[0])) line.remove_prefix(1);
  return !line.empty() && line[0] == ':';
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

Value texts(const std::vector<std::string>& xs) {
  Value a = Value::array();
  for (const auto& x : xs) a.push_back(x);
  return a;
}

// The top-level mapping of a GitLab CI text as GitLab's YAML reader reads it: each alias a copy
// of its anchored node, each "<<" merging its mappings in (a mapping may hold several), a key met
// again taking the later value, a tag of GitLab's own (!reference) read as untagged; an absent
// file is an empty mapping. None when the text does not read as one mapping.
std::optional<Value> ci_document(const std::optional<std::string>& text) {
  if (!text) return Value::object();
  auto doc =
      vintrel_core::yaml::to_json(*text, vintrel_core::yaml::RepeatedKeys::LaterWins, vintrel_core::yaml::Schema::Ruby);
  if (!doc || !doc.value().is_object()) return std::nullopt;
  return std::move(doc.value());
}

// Whether the two sides define `job` differently as a YAML reader reads them: a job written as
// an alias of an anchored node (`deb: *packages`), or merging one in (`<<: *defaults`), changes
// where the anchor's node does.
bool job_value_differs(const Value& before, const Value& after, std::string_view job) {
  const auto b = before.find(job);
  const auto a = after.find(job);
  if ((b == before.end()) != (a == after.end())) return true;
  return b != before.end() && *b != *a;
}

// Adds to `seen` the jobs that `job` extends in `doc` (GitLab's `extends`, one name or a list of
// them), and those they extend in turn.
void add_extended(const Value& doc, const std::string& job, std::set<std::string>& seen) {
  std::vector<std::string> next = {job};
  while (!next.empty()) {
    const auto it = doc.find(next.back());
    next.pop_back();
    if (it == doc.end() || !it->is_object()) continue;
    const auto names = it->find("extends");
    if (names == it->end()) continue;
    const auto add = [&](const Value& name) {
      if (name.is_string() && seen.insert(name.get<std::string>()).second) next.push_back(name.get<std::string>());
    };
    if (names->is_array()) {
      for (const auto& name : *names) add(name);
    } else {
      add(*names);
    }
  }
}

// Whether the two sides define `job` differently, in its own value or in a job of the file it
// extends on either side: GitLab merges those into it.
bool job_differs(const Value& before, const Value& after, const std::string& job) {
  if (job_value_differs(before, after, job)) return true;
  std::set<std::string> extended;
  add_extended(before, job, extended);
  add_extended(after, job, extended);
  return std::any_of(extended.begin(), extended.end(),
                     [&](const std::string& x) { return job_value_differs(before, after, x); });
}

template <class T>
void push_once(std::vector<T>& xs, T x) {
  if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(std::move(x));
}

}  // namespace

std::optional<std::string> job_block(const std::optional<std::string>& text, std::string_view job) {
  if (!text) return std::nullopt;
  const auto lines = lines_of(*text);
  std::size_t start = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_key_line(lines[i], job)) {
      start = i;
      break;
    }
  }
  if (start == lines.size()) return std::nullopt;
  std::size_t end = start + 1;
  for (; end < lines.size(); ++end) {
    const auto l = lines[end];
    const bool blank = vintrel_core::text::trim(l).empty();
    if (!blank && !is_space(l[0]) && l[0] != '#') break;
  }
  std::string block;
  for (std::size_t i = start; i < end; ++i) {
    if (i > start) block += '\n';
    block += lines[i];
  }
  while (!block.empty() && is_space(block.back())) block.pop_back();
  return block;
}

std::optional<FactDraft> harness_fact(const std::vector<changes::FileChange>& changes) {
  std::vector<std::string> files;
  for (const auto& c : changes)
    if (is_harness_change(c)) files.push_back(c.path);
  if (files.empty()) return std::nullopt;
  Value data = Value::object();
  data["harnessChange"] = true;
  data["files"] = texts(files);
  data["reason"] =
      "the review harness changes in this PR; rules, packs, baseline, provider commands and SARIF settings are "
      "read from base, so new or relaxed rules apply only after merge";
  return builtin_fact(FactKind::Zone, ".review/", Change::Modified, std::move(data), SeverityHint::Dangerous,
                      files.front(), kCollector);
}

std::optional<FactDraft> ci_job_fact(const std::vector<changes::FileChange>& changes,
                                     const std::optional<vintrel_core::model::TestsConfig>& tests,
                                     const vintrel_core::git::Git& git, std::string_view base, std::string_view head) {
  if (!tests || tests->source != vintrel_core::model::TestsSource::Ci || !tests->ci_jobs || tests->ci_jobs->empty())
    return std::nullopt;
  std::vector<std::pair<std::string, std::string>> pairs;  // (job, CI file at head)
  for (const auto& c : changes) {
    if (!is_ci_change(c)) continue;
    const std::optional<std::string> before = git.file_at(base, c.old_path ? *c.old_path : c.path);
    const std::optional<std::string> after = git.file_at(head, c.path);
    const bool workflow = c.path.starts_with(".github/");
    // A workflow without a name goes by its path, as the forge names it and its runs.
    const auto named = [&](const std::optional<std::string>& text, const std::string& path) {
      return text && workflow ? std::optional<std::string>(workflow_name(text).value_or(path)) : std::nullopt;
    };
    const auto base_name = named(before, c.old_path ? *c.old_path : c.path);
    const auto head_name = named(after, c.path);
    std::optional<Value> base_doc, head_doc;
    if (!workflow && before != after) {
      base_doc = ci_document(before);
      head_doc = ci_document(after);
    }
    const bool read = base_doc && head_doc;
    for (const auto& job : *tests->ci_jobs) {
      const bool affected = workflow ? (base_name == job || head_name == job) && before != after
                                     : job_block(before, job) != job_block(after, job) ||
                                           (read && job_differs(*base_doc, *head_doc, job));
      if (affected) push_once(pairs, std::pair{job, c.path});
    }
  }
  if (pairs.empty()) return std::nullopt;
  std::vector<std::string> files, jobs;
  for (const auto& [job, file] : pairs) {
    push_once(files, file);
    push_once(jobs, job);
  }
  Value data = Value::object();
  data["harnessChange"] = true;
  data["files"] = texts(files);
  data["ciJobs"] = texts(jobs);
  data["reason"] = "the PR changes CI job(s) " + vintrel_core::text::join(jobs, ", ") +
                   " listed in tests.ciJobs: the reports read from CI come from this PR's definition of those jobs";
  const std::string subject = pairs.front().second;
  return builtin_fact(FactKind::Zone, subject, Change::Modified, std::move(data), SeverityHint::Dangerous, subject,
                      kCollector);
}

}  // namespace vintrel_facts::collectors::harness
