/*
 * Turns the JUnit reports of one side into a single list of cases with an entry per report.
 * collect_side takes the inputs in order: it parses the text, settles the to-do cases, recognises
 * the runner, finds the checkout folder that prefixes file paths, then has convert build a
 * TestCase from each parsed case. Converted cases go into a CaseMap, which settles cases of one id
 * from several reports into one. The remaining functions are text and path helpers for those
 * steps. Paths are brought to "/" separators before they are compared with roots or repository
 * files, which absolute and resolve_case_file rely on.
 */
#include "facts/test_report/cases.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "core/commands/service.hpp"
#include "core/text.hpp"
#include "facts/test_report/report.hpp"

namespace vintrel_facts::test_report {

namespace fs = std::filesystem;
namespace text = vintrel_core::text;
using readers::junit::JunitCase;

namespace {

constexpr std::size_t kTextCap = 2000;
constexpr std::size_t kOutputLines = 400;
// Counts the absolute paths detect_root tries against the repository files before it gives up, not
// the cases it looks at.
constexpr int kRootBudget = 50;

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Lines split at "\n", a trailing "\r" dropped, no empty last line after a final newline.
std::vector<std::string_view> lines_of(std::string_view s) {
  // The views point into `s`, so the text must outlive the result. "a\r\n\nb\n" gives "a", "" and
  // "b": blank lines inside the text are kept.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    auto line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

bool has_letter_or_digit(std::string_view s) {
  static const re2::RE2 re(R"([\pL\pN])");
  return re2::RE2::PartialMatch(s, re);
}

// Expects "/" separators: "C:/ci/a.ts" is absolute here, "C:\ci\a.ts" is not until slashes has
// run.
bool absolute(std::string_view p) {
  if (p.starts_with("/")) return true;
  const auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  return p.size() > 2 && letter(p[0]) && p[1] == ':' && p[2] == '/';
}

bool some_line_count_at_least_two(std::string_view s) {
  int n = 0;
  for (auto line : lines_of(s)) {
    if (!blank(line) && ++n >= 2) return true;
  }
  return false;
}

// Component-wise folder key for the screenshot cache.
std::string folder_key(const fs::path& folder) { return folder.lexically_normal().generic_string(); }

// Sets the parent of cases whose name holds a "/". An id ending in "TestA/x/y" looks for the same
// id ending in "TestA/x", and the parent is set only if that id is in the same report. All ids are
// gathered first, so a child may come before its parent. An id with a rank or host suffix no
// longer ends with the name and gets no parent.
void link_subtests(std::vector<TestCase>& cases) {
  std::unordered_set<std::string> ids;
  for (const auto& c : cases) ids.insert(c.id);
  for (auto& c : cases) {
    const auto slash = c.name.rfind('/');
    if (slash == std::string::npos || !c.id.ends_with(c.name)) continue;
    const auto candidate = c.id.substr(0, c.id.size() - c.name.size()) + c.name.substr(0, slash);
    if (ids.contains(candidate)) c.parent = candidate;
  }
}

// Holds references to the input, the repository files, the screenshots and the classifier, so it
// must not outlive the loop step of collect_side that builds it.
struct ReportContext {
  const RepoFiles& files;
  bool services;
  const ReportInput& input;
  std::string report_folder;
  std::string runner;
  const std::vector<std::string>& shots;
  const Classifier& classifier;
  std::string report_path;
  std::vector<std::string> known;
  std::optional<std::string> detected;
};

TestCase convert(const JunitCase& j, const ReportContext& ctx) {
  TestCase c;
  std::string source;
  if (j.file) {
    source = slashes(*j.file);
    bool stripped = false;
    // Only the first matching root is cut off, and the detected one is tried only when no known
    // root matched.
    for (const auto& root : ctx.known) {
      if (source.starts_with(root)) {
        source.erase(0, root.size());
        stripped = true;
        break;
      }
    }
    if (!stripped && ctx.detected && source.starts_with(*ctx.detected)) source.erase(0, ctx.detected->size());
  } else {
    source = j.classname;
  }
  // A case of no file has the reader's identity, with what tells apart the tests of one title
  // (a failure outside any case of a suite of no name is its report's, as in the facts); one of a
  // file has the file as the repository names it.
  if (!j.file) {
    c.id = j.id.empty() ? ctx.input.path : j.id;
  } else {
    // The class name is compared with the file as the report wrote it, before any root was cut.
    // Where they are equal it is left out, since it would bring the checkout folder back into the
    // id and the same test run in another folder would not match.
    c.id = readers::junit::case_id(source, j.classname == *j.file ? std::string_view() : j.classname, j.name);
    if (j.rank > 0) c.id += " [" + std::to_string(j.rank) + "]";
    if (j.hostname) c.id += " [" + *j.hostname + "]";
  }
  if (j.file) c.file = resolve_case_file(ctx.files, source);
  else if (looks_like_source(j.classname)) c.file = resolve_case_file(ctx.files, slashes(j.classname));

  c.status = j.status == readers::junit::CaseStatus::Failed    ? CaseStatus::Failed
             : j.status == readers::junit::CaseStatus::Skipped ? CaseStatus::Skipped
                                                               : CaseStatus::Passed;
  // A failure put down to an unavailable service becomes NotRun. This comes before the `troubled`
  // test, so such a case still gets its message, output and line.
  if (c.status == CaseStatus::Failed && ctx.services) {
    if (auto service = vintrel_core::commands::service::needs_service(j.details)) {
      c.status = CaseStatus::NotRun;
      c.needs_service = std::move(service);
    }
  }
  // Only a pass can turn flaky here; a case that ended as failed or not run keeps that status even
  // when the reader marks it flaky.
  if (c.status == CaseStatus::Passed && j.flaky) c.status = CaseStatus::Flaky;

  const bool troubled =
      c.status == CaseStatus::Failed || c.status == CaseStatus::Flaky || c.status == CaseStatus::NotRun;
  if (troubled) {
    std::optional<std::uint32_t> found;
    // A line found in the output wins over the report's own line attribute, which is only the
    // fallback.
    if (c.file) found = line_in_output(j.output, *c.file);
    c.line = found ? found : j.line;
    auto out = case_output(j.output);
    c.output = std::move(out.lines);
    c.output_lines = out.count;
    c.message = case_message(j);
  } else {
    c.line = j.line;
  }

  for (const auto& listed : j.attachments) {
    c.attachments.push_back(files::attachment(ctx.input.folder, ctx.input.label, ctx.report_folder, listed));
  }
  if (ctx.runner == "cypress" && troubled) {
    auto shots = files::cypress_shots_of(ctx.shots, j.name, j.file, ctx.input.folder, ctx.input.label);
    for (auto& a : shots) c.attachments.push_back(std::move(a));
  }

  c.name = j.name;
  c.suite = !j.classname.empty() ? j.classname : (j.file ? source : std::string());
  c.project = j.hostname;
  if (ctx.classifier) c.type = ctx.classifier(j, ctx.report_path);
  c.job = ctx.input.job ? ctx.input.job : ctx.input.command;
  c.execution = ctx.input.execution;
  // An untimed case keeps no duration instead of 0. Negative times are raised to 0 first, as the
  // cast to unsigned would make them huge.
  if (j.timed) c.duration_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(j.duration_ms, 0));
  return c;
}

// The runner is plain "junit" with 0 cases because no content was parsed to recognise a runner
// from.
ReportRef failed_ref(const ReportInput& in, std::string error) {
  return ReportRef{in.side, in.report_path(), "junit", in.job, in.command, 0, std::move(error)};
}

}  // namespace

const vintrel_core::records::EnumDesc& describe(ReportSide) {
  // The spellings must stay in the order of the enumerators, because to_string uses the enum's
  // value as the index. The same holds for CaseStatus below.
  static const vintrel_core::records::EnumDesc d{"ReportSide", {"base", "head"}};
  return d;
}

std::string_view to_string(ReportSide v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

const vintrel_core::records::EnumDesc& describe(CaseStatus) {
  static const vintrel_core::records::EnumDesc d{"CaseStatus", {"passed", "failed", "skipped", "flaky", "notRun"}};
  return d;
}

std::string_view to_string(CaseStatus v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

std::string ReportInput::report_path() const { return label + "/" + path; }

// A new id is appended; a repeated one has all its runs settled again from the start, so the
// result never builds on an earlier settled one.
void CaseMap::merge(TestCase c) {
  using readers::junit::Outcome;
  const auto it = index_.find(c.id);
  if (it == index_.end()) {
    index_.emplace(c.id, cases_.size());
    cases_.push_back(std::move(c));
    return;
  }
  auto& held = runs_[it->second];
  // On the first repeat the stored case is still the untouched first run, so it is copied in here.
  // From then on `cases_` holds a settled mix, and `runs_` is the only record of the separate
  // runs.
  if (held.empty()) held.push_back(cases_[it->second]);
  held.push_back(std::move(c));
  const auto outcome = [](CaseStatus status) {
    switch (status) {
      case CaseStatus::Passed: return Outcome::Passed;
      case CaseStatus::Failed: return Outcome::Failed;
      case CaseStatus::Skipped: return Outcome::Skipped;
      case CaseStatus::Flaky: return Outcome::Flaky;
      case CaseStatus::NotRun: break;
    }
    return Outcome::NotRun;
  };
  std::vector<readers::junit::Run> runs;
  // Each run carries its index in `held`, which is how the settled result points back to the kept
  // and the failed run.
  for (std::size_t i = 0; i < held.size(); ++i) runs.push_back({outcome(held[i].status), i, held[i].job});
  const auto settled = readers::junit::settle_runs(runs);
  // Copied and not moved, since a later merge of this id needs every run intact.
  TestCase kept = held[settled.kept];
  if (settled.flaky) kept.status = CaseStatus::Flaky;
  // Gaps in the kept run are filled from the failed one, so a test that passed on a rerun can
  // still show why it failed. The line count travels with the output it belongs to.
  if (settled.failure) {
    const TestCase& failed = held[*settled.failure];
    if (!kept.message) kept.message = failed.message;
    if (!kept.output) {
      kept.output = failed.output;
      kept.output_lines = failed.output_lines;
    }
    if (!kept.line) kept.line = failed.line;
  }
  // Written back in the same place, which keeps the order of first appearance and the positions in
  // `index_`.
  cases_[it->second] = std::move(kept);
}

// The pointer leads into `cases_`, so a later merge that appends a case may invalidate it.
const TestCase* CaseMap::find(std::string_view id) const {
  const auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &cases_[it->second];
}

// The result is a view into `name`. "Cart › adds with data set #1" gives "adds".
std::string_view leaf_title(std::string_view name) {
  static constexpr std::string_view kSep = " \u203a ";
  if (const auto at = name.rfind(kSep); at != std::string_view::npos) name = name.substr(at + kSep.size());
  if (const auto at = name.find(" with data set "); at != std::string_view::npos) name = name.substr(0, at);
  return name;
}

// With the leaf "adds", "Error", "tests/a.py::adds" and "-----" are refused, while "expected 3,
// got 4" is accepted.
bool is_informative(std::string_view leaf, std::string_view raw) {
  const auto t = text::trim(raw);
  if (t.empty()) return false;
  static const char* const kBare[] = {"fail", "error", "failed", "failure", "test failed", "assertionerror"};
  const auto lower = text::ascii_lower(t);
  for (const char* bare : kBare) {
    if (lower == bare) return false;
  }
  const std::string a = "::" + std::string(leaf);
  const std::string b = "\u203a " + std::string(leaf);
  if (t.find(a) != std::string_view::npos || t.find(b) != std::string_view::npos) return false;
  if (t.ends_with(leaf)) return false;
  return has_letter_or_digit(t);
}

// An exact match wins. Otherwise "src/a.ts" finds "web/src/a.ts", the leading "/" keeping
// "mysrc/a.ts" out, and a second match gives nothing because the choice would be a guess.
std::optional<std::string> resolve_case_file(const RepoFiles& files, std::string_view path) {
  if (files.empty()) return std::nullopt;
  const std::string whole(path);
  if (files.contains(whole)) return whole;
  const std::string tail = "/" + whole;
  std::optional<std::string> found;
  for (const auto& f : files) {
    if (!f.ends_with(tail)) continue;
    if (found) return std::nullopt;
    found = f;
  }
  return found;
}

// Looks only at the extension of the last path part: "src/user.test.ts" passes, while
// "com.example.UserTest" fails as "UserTest" is not a listed extension.
bool looks_like_source(std::string_view t) {
  if (t.find(' ') != std::string_view::npos) return false;
  const auto slash = t.rfind('/');
  const auto last = slash == std::string_view::npos ? t : t.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  static const std::unordered_set<std::string_view> kExt = {
      "ts",  "js",  "py",  "rb",  "go",  "kt",  "cs",  "rs",   "ex",   "tsx",   "jsx",
      "mjs", "cjs", "mts", "cts", "php", "vue", "exs", "java", "dart", "swift", "svelte"};
  return kExt.contains(last.substr(dot + 1));
}

// Searches for the bare file name, so output with absolute or relative paths matches alike: for
// "src/a.ts", "/ci/src/a.ts:12:5" gives 12. A match with no digits after the colon is passed over
// and the search goes on.
std::optional<std::uint32_t> line_in_output(std::string_view t, std::string_view file) {
  const auto slash = file.rfind('/');
  const std::string pattern = std::string(slash == std::string_view::npos ? file : file.substr(slash + 1)) + ":";
  for (auto at = t.find(pattern); at != std::string_view::npos; at = t.find(pattern, at + 1)) {
    const auto rest = t.substr(at + pattern.size());
    std::size_t n = 0;
    std::uint64_t value = 0;
    // Stopping once the value passes 32 bits keeps the 64-bit sum from overflowing on long digit
    // runs.
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9' && value <= UINT32_MAX) {
      value = value * 10 + static_cast<unsigned>(rest[n] - '0');
      ++n;
    }
    if (n == 0) continue;
    if (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') continue;  // past 32 bits
    // Catches a number whose last digit crosses the limit, such as 4294967296, which leaves no
    // further digit for the check above.
    if (value > UINT32_MAX) continue;
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

std::vector<std::string> root_prefixes(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const auto& r : roots) {
    auto p = slashes(r);
    // The final "/" keeps the root "/ci/app" from matching "/ci/app2/a.ts".
    if (!p.ends_with("/")) p += "/";
    out.push_back(std::move(p));
  }
  return out;
}

// Drops leading folders one at a time until the rest is a repository file. With "src/a.ts" in the
// repository, "/builds/x/src/a.ts" fails as "builds/x/src/a.ts" and "x/src/a.ts", then matches and
// gives "/builds/x/". The first hit serves the whole report.
std::optional<std::string> detect_root(const std::vector<JunitCase>& cases, const std::vector<std::string>& known,
                                       const RepoFiles& files) {
  int budget = kRootBudget;
  for (const auto& c : cases) {
    if (!c.file || c.file->empty()) continue;
    const auto p = slashes(*c.file);
    if (!absolute(p)) continue;
    // Paths under a known root are skipped without using the budget, as convert cuts those roots
    // itself.
    if (std::any_of(known.begin(), known.end(), [&](const auto& r) { return p.starts_with(r); })) continue;
    if (budget-- <= 0) return std::nullopt;
    for (auto at = p.find('/'); at != std::string::npos; at = p.find('/', at + 1)) {
      if (files.contains(p.substr(at + 1))) return p.substr(0, at + 1);
    }
  }
  return std::nullopt;
}

CaseOutput case_output(std::string_view t) {
  if (blank(t)) return {};
  const auto lines = lines_of(t);
  CaseOutput out;
  // Counts all lines, not just the kept ones: a text of 1000 lines stores 400 and reports 1000. A
  // blank text leaves both fields absent.
  out.count = lines.size();
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size() && i < kOutputLines; ++i) kept.push_back(text::clip(lines[i], kTextCap));
  out.lines = std::move(kept);
  return out;
}

// Tries in turn an informative message attribute, the first informative output line, any non-blank
// message and the first non-blank output line. So a bare "failed" is shown only when the output
// offers nothing better.
std::optional<std::string> case_message(const JunitCase& c) {
  const auto leaf = leaf_title(c.name);
  const auto lines = lines_of(c.output);
  std::optional<std::string_view> chosen;
  if (c.message && is_informative(leaf, *c.message)) chosen = text::trim(*c.message);
  if (!chosen) {
    for (auto line : lines) {
      if (is_informative(leaf, line)) {
        chosen = text::trim(line);
        break;
      }
    }
  }
  if (!chosen && c.message && !text::trim(*c.message).empty()) chosen = text::trim(*c.message);
  if (!chosen) {
    for (auto line : lines) {
      if (!blank(line)) {
        chosen = text::trim(line);
        break;
      }
    }
  }
  if (!chosen) return std::nullopt;
  return text::clip(*chosen, kTextCap);
}

SideCases collect_side(const std::vector<ReportInput>& inputs, const RepoFiles& repo, const Classifier& classifier,
                       bool services, const TodoNames& todo_names) {
  SideCases side;
  std::map<std::string, std::vector<std::string>> shots_by_folder;
  static const std::vector<std::string> kNoShots;
  for (const auto& in : inputs) {
    if (in.error) {
      // Inputs that could not be read or parsed still get a report entry, so `reports` has one per
      // input.
      side.reports.push_back(failed_ref(in, *in.error));
      side.left += in.left ? 1 : 0;
      continue;
    }
    auto parsed = readers::junit::parse_junit(in.content);
    if (!parsed) {
      side.reports.push_back(failed_ref(in, parsed.error().text()));
      continue;
    }
    ++side.parsed;
    // Must run before convert, which copies the settled statuses.
    if (todo_names) readers::junit::settle_unlisted(parsed.value(), todo_names);
    const std::string runner(runner_of(in.content));
    const std::vector<std::string>* shots = &kNoShots;
    if (runner == "cypress") {
      // Screenshots are listed once per normalised folder, so several reports in one folder share
      // the result.
      const auto key = folder_key(in.folder);
      auto it = shots_by_folder.find(key);
      if (it == shots_by_folder.end()) it = shots_by_folder.emplace(key, files::cypress_shots(in.folder)).first;
      shots = &it->second;
    }
    // Tests a suite counts and does not list have no case of their own here.
    std::erase_if(parsed.value(), [](const readers::junit::JunitCase& j) { return j.uncounted > 0; });
    const auto& jcases = *parsed;
    auto& caps = side.capabilities;
    for (const auto& j : jcases) {
      caps.durations = caps.durations || j.timed;
      caps.flaky = caps.flaky || j.flaky;
      caps.attachments = caps.attachments || !j.attachments.empty();
      caps.output = caps.output || some_line_count_at_least_two(j.output);
    }
    caps.attachments = caps.attachments || !shots->empty();

    const auto slash = in.path.rfind('/');
    ReportContext ctx{repo,
                      services,
                      in,
                      slash == std::string::npos ? std::string() : in.path.substr(0, slash),
                      runner,
                      *shots,
                      classifier,
                      in.report_path(),
                      root_prefixes(in.roots),
                      std::nullopt};
    // Needs `ctx.known` filled in, and must be set before the first convert call reads it.
    ctx.detected = detect_root(jcases, ctx.known, repo);
    std::vector<TestCase> converted;
    converted.reserve(jcases.size());
    for (const auto& j : jcases) converted.push_back(convert(j, ctx));
    if (runner == "go-junit-report") link_subtests(converted);
    // The count is taken before merging, so the reports' counts can add up to more than the side's
    // cases.
    side.reports.push_back(ReportRef{in.side, in.report_path(), runner, in.job, in.command, converted.size(), {}});
    for (auto& c : converted) {
      caps.files = caps.files || c.file.has_value();
      caps.lines = caps.lines || c.line.has_value();
      // The id is copied because the case is moved into the map before it is looked up again.
      std::string id = c.id;
      side.cases.merge(std::move(c));
      // Merging can make a case flaky though no single report marked it so. The lookup cannot come
      // back null, as merge has just stored this id.
      caps.flaky = caps.flaky || side.cases.find(id)->status == CaseStatus::Flaky;
    }
  }
  return side;
}

}  // namespace vintrel_facts::test_report
