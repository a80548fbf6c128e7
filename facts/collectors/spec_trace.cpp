/*
 * Matches the criterion ids found in the specification files at head against the ids found in test
 * names, and turns the result into facts. The collector class at the end gates on `configured`;
 * `collect_trace` then compiles the patterns, splits the head paths, reads both groups of texts
 * and gathers criteria before references. That order matters: the set of ids seen in the
 * specifications decides whether a test's id is a citation or an orphan. When detection says no,
 * `absence_status` judges from the head paths alone whether a specification seems to exist.
 */
#include "facts/collectors/spec_trace.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/classify.hpp"
#include "core/pattern.hpp"
#include "core/text.hpp"
#include "facts/context/context.hpp"
#include "facts/constant_re.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/testparse.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::collectors::spec_trace {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {

// The collector class below repeats both strings in `name` and `undetected_reason`, so a change of
// wording belongs in both places.
constexpr std::string_view kName = "spec-trace";
constexpr std::string_view kNotConfigured =
    "spec.paths and spec.criterionPattern are not configured in .review/config.yml";

// Compiled at the first call and kept for the process. `clean_label` skips the step when the
// pointer is null.
const re2::RE2* criterion_lead() {
  static const ConstantRe re = constant_re(R"(^[\s:.)\]*_-]+)");
  return re.get();
}
const re2::RE2* criterion_emphasis() {
  static const ConstantRe re = constant_re(R"([*_`])");
  return re.get();
}

// The paths that look like specification documents.
const re2::RE2* looks_like_document() {
  // The first branch goes by folder and the second by file name: "docs/specs/login.md" matches the
  // first, "user-story.md" the second. A word added here also belongs in the list of
  // `may_look_like_document`, and an extension in `has_document_extension`, or those filters turn
  // the path away first.
  static const ConstantRe re = constant_re(
      R"((?i)(^|/)(specs?|requirements?|stories|features?)/.*\.(md|mdx|feature)$|(spec|requirement|acceptance|user-stor)[^/]*\.md$)");
  return re.get();
}

FactDraft note(std::string reason) {
  return unavailable_fact(kName, model::FactKind::SpecTrace, std::move(reason), ".", AbsenceStatus::Unavailable);
}

// Ids in the order first met, each with its test references in the order added.
class RefMap {
 public:
  // The position offered to the index is the one a new entry would take; a known id keeps its old
  // one. Adding A, B, A leaves A first with two references and B second with one.
  void add(const std::string& id, std::string ref) {
    auto [it, fresh] = index_.try_emplace(id, entries_.size());
    if (fresh) entries_.emplace_back(id, std::vector<std::string>{});
    entries_[it->second].second.push_back(std::move(ref));
  }
  // The pointer leads into `entries_`, so it holds only until the next `add`, which may move the
  // entries.
  const std::vector<std::string>* find(const std::string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
  std::map<std::string, std::size_t> index_;
};

// A null list gives an empty array, so a criterion no test cites still carries its "tests" key as
// a list.
Value texts(const std::vector<std::string>* list) {
  Value out = Value::array();
  if (list)
    for (const auto& s : *list) out.push_back(s);
  return out;
}

FactDraft criterion_fact(const Criterion& c, const RefMap& tests, const RefMap& skipped) {
  const auto* cited = tests.find(c.id);
  // An active test outranks the manual mark, which outranks missing. A criterion cited by skipped
  // tests alone is therefore missing, and hinted as dangerous, though those tests are listed
  // beside it.
  const std::string status = cited && !cited->empty() ? "tested" : c.manual ? "manual" : "missing";
  Value data = Value::object();
  data["criterion"] = c.id;
  data["label"] = c.label;
  data["status"] = status;
  data["tests"] = texts(cited);
  data["skippedTests"] = texts(skipped.find(c.id));
  FactDraft f =
      builtin_fact(model::FactKind::SpecTrace, c.id, std::nullopt, std::move(data),
                   status == "missing" ? model::SeverityHint::Dangerous : model::SeverityHint::Info, c.file, kName);
  f.source.line = c.line;
  return f;
}

error::ErrorResult<std::vector<FactDraft>> collect_trace(const context::Context& ctx) {
  const model::Config* config = ctx.trusted ? &*ctx.trusted : nullptr;
  if (!configured(config))
    return std::vector<FactDraft>{unavailable_fact_of(kName, model::FactKind::SpecTrace, std::string(kNotConfigured),
                                                      ".", AbsenceStatus::Unavailable)};
  const auto& spec = *config->spec;
  std::vector<std::string> errors;
  auto criterion = vintrel_core::pattern::compile_re2(*spec.criterion_pattern);
  // Collected rather than returned at once, so that one note reports both patterns when both are
  // invalid.
  if (!criterion) errors.push_back("invalid spec.criterionPattern: " + criterion.error());
  std::shared_ptr<const re2::RE2> manual;
  if (spec.manual_pattern && !spec.manual_pattern->empty()) {
    auto m = vintrel_core::pattern::compile_re2(*spec.manual_pattern);
    if (!m) errors.push_back("invalid spec.manualPattern: " + m.error());
    else manual = std::move(m).value();
  }
  if (!errors.empty()) return std::vector<FactDraft>{note(vintrel_core::text::join(errors, "; "))};
  // Reached only with no errors, so the pattern is there; the reference borrows from `criterion`,
  // which lives to the end of the function.
  const re2::RE2& pattern = **criterion;

  const std::vector<testparse::TestSyntax> syntaxes =
      config->test_syntax ? *config->test_syntax : std::vector<testparse::TestSyntax>{};
  const auto& head = ctx.head_files();
  const auto spec_globs = vintrel_core::glob::Matcher::lenient(*spec.paths);
  const auto tests_globs = test_globs(config);
  std::vector<std::string> spec_files;
  std::vector<std::string> test_files;
  for (const auto& p : head) {
    // The specification globs are asked first: a file that both sets match is read for criteria
    // and not for tests.
    if (spec_globs.matches(p)) spec_files.push_back(p);
    // An empty set matches nothing: with no test glob there is no test file.
    else if (tests_globs.matches(p)) test_files.push_back(p);
  }
  std::vector<std::string> paths = spec_files;
  paths.insert(paths.end(), test_files.begin(), test_files.end());
  auto contents = ctx.files_at(ctx.head, paths);
  // A failed read is an error of the whole collection, unlike a bad pattern or an absent
  // specification, which become a note among the facts.
  if (!contents) return error::Error::tool(contents.error());
  if (spec_files.empty())
    return std::vector<FactDraft>{
        note("no file at head matches spec.paths " + vintrel_core::text::join(*spec.paths, ", "))};
  auto text_of = [&](const std::string& path) -> std::optional<std::string> {
    auto it = contents->find(path);
    return it == contents->end() ? std::nullopt : it->second;
  };

  std::vector<Criterion> criteria;
  // Shared by all the specification files: the first place an id occurs, in file and line order,
  // gives its label, line and manual mark, and later ones are ignored.
  std::set<std::string> seen;
  for (const auto& file : spec_files) {
    const std::string body = text_of(file).value_or(std::string());
    std::uint32_t n = 0;
    for (std::string_view line : util::split(body, '\n')) {
      ++n;
      std::optional<bool> line_manual;  // whether the manual pattern matches the line, once asked
      for (const auto& m : all_matches(pattern, line)) {
        std::string id(m[0]);
        if (!seen.insert(id).second) continue;
        // The offset is a difference of pointers, so the match must be a view into `line`. With
        // "AC-1" matched in "- AC-1: Login works", it is 2 + 4 = 6, and the label is read from ":
        // Login works".
        const std::size_t after = static_cast<std::size_t>(m[0].data() - line.data()) + m[0].size();
        Criterion c;
        c.id = std::move(id);
        c.file = file;
        c.label = clean_label(line.substr(after));
        c.line = n;
        if (!line_manual)
          line_manual = manual && re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *manual);
        c.manual = *line_manual;
        criteria.push_back(std::move(c));
      }
    }
  }
  RefMap tests;
  RefMap skipped;
  RefMap orphans;
  for (const auto& file : test_files) {
    const auto index = testparse::index_tests(file, text_of(file), syntaxes);
    for (const auto& t : index.tests()) {
      // An id repeated within one test name counts once, so the test is not listed twice under it.
      std::vector<std::string> ids;
      for (const auto& m : all_matches(pattern, t.name)) {
        std::string id(m[0]);
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
      }
      const std::string ref = file + "::" + t.name;
      // Tests marked Only or Xfail count as active, so an expected failure still makes its
      // criterion tested.
      const bool inactive = t.mark == testparse::TestMark::Skip || t.mark == testparse::TestMark::Todo;
      for (const auto& id : ids) {
        // This test comes before the lookup in `seen`, and `skipped` is read back only for known
        // criteria: an id that only inactive tests cite and no specification holds yields no fact.
        if (inactive) skipped.add(id, ref);
        else if (seen.count(id)) tests.add(id, ref);
        else orphans.add(id, ref);
      }
    }
  }
  std::vector<FactDraft> out;
  for (const auto& c : criteria) out.push_back(criterion_fact(c, tests, skipped));
  // A copy, since the map gives out its entries as const. Criteria keep the order of the
  // specifications, while orphans follow them sorted by id.
  auto sorted = orphans.entries();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return util::locale_less(a.first, b.first); });
  for (const auto& [id, refs] : sorted) {
    Value data = Value::object();
    data["criterion"] = id;
    data["status"] = "orphan";
    data["tests"] = texts(&refs);
    data["reason"] = "cited by tests, absent from the spec";
    // Never empty: `add` creates an entry and gives it its first reference in the same call.
    const std::string& first = refs.front();
    out.push_back(builtin_fact(model::FactKind::SpecTrace, id, std::nullopt, std::move(data), model::SeverityHint::Info,
                               first.substr(0, first.find("::")), kName));
  }
  return out;
}

}  // namespace

// `collect_trace` dereferences the spec, its paths and its criterion pattern without further
// checks, relying on this answer.
bool configured(const model::Config* config) {
  if (!config || !config->spec) return false;
  const auto& spec = *config->spec;
  return spec.paths && !spec.paths->empty() && spec.criterion_pattern && !spec.criterion_pattern->empty();
}

std::string clean_label(std::string_view rest) {
  namespace text = vintrel_core::text;
  // Trimming comes last because removing emphasis can expose white space: "` Login`" becomes "
  // Login", then "Login".
  const auto clean = [](std::string_view piece) {
    std::string label(piece);
    if (const auto* re = criterion_lead()) re2::RE2::Replace(&label, *re, "");
    if (const auto* re = criterion_emphasis()) re2::RE2::GlobalReplace(&label, *re, "");
    return std::string(text::trim(label));
  };
  // The label is read from a start of the rest that grows until it holds more than the label's
  // characters once cleaned: a line of many criteria is not cleaned whole for each of them.
  for (std::size_t window = 4 * kLabelChars;; window *= 4) {
    if (window >= rest.size()) return util::take_chars(clean(rest), kLabelChars);
    const std::string label = clean(rest.substr(0, text::floor_char_boundary(rest, window)));
    // A character of the window's label past the cut is no white space, so the whole rest's
    // label starts the same.
    if (text::byte_offset_of_char(label, kLabelChars) < label.size()) return util::take_chars(label, kLabelChars);
  }
}

vintrel_core::glob::Matcher test_globs(const model::Config* config) {
  return vintrel_core::glob::Matcher::lenient(vintrel_core::classify::test_globs(config));
}

namespace {

// Whether `path` ends in ".md", ".mdx" or ".feature", in any case of its letters: the paths the
// pattern of files that look like specification documents can match end so, and only ASCII
// letters fold to those.
bool has_document_extension(std::string_view path) {
  // Eight bytes hold the longest extension, ".feature". "README.MD" leaves "eadme.md" here, and a
  // shorter path fills only its first `n` bytes.
  char tail[8] = {};
  const std::size_t n = std::min<std::size_t>(path.size(), sizeof tail);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(path[path.size() - n + i]);
    tail[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  const std::string_view t(tail, n);
  return t.ends_with(".md") || t.ends_with(".mdx") || t.ends_with(".feature");
}

// Whether `looks_like_document` may match `path`: an ASCII path holds one of the pattern's words
// in some case. A path beyond ASCII is left to the pattern, whose cases go beyond ASCII's.
bool may_look_like_document(std::string_view path) {
  if (!vintrel_core::text::is_ascii(path)) return true;
  const std::string lower = vintrel_core::text::ascii_lower(path);
  // Each alternative of the pattern contains one of these words, "stor" standing for both
  // "stories" and "user-stor". A hit proves nothing by itself; the pattern still decides.
  for (const std::string_view word : {"spec", "requirement", "stor", "feature", "acceptance"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

AbsenceStatus absence_status(const model::Config* config, const std::vector<std::string>& head) {
  const re2::RE2* looks_like = looks_like_document();
  std::optional<vintrel_core::glob::Matcher> globs;
  // Detection also fails when paths are set without a criterion pattern, and then a file those
  // globs match still shows that a specification exists.
  if (config && config->spec && config->spec->paths && !config->spec->paths->empty())
    globs = vintrel_core::glob::Matcher::lenient(*config->spec->paths);
  for (const auto& p : head) {
    // The cheap checks run first, so the pattern is tried on few of the head's paths.
    if (looks_like && has_document_extension(p) && may_look_like_document(p) && re2::RE2::PartialMatch(p, *looks_like))
      return AbsenceStatus::Unavailable;
    if (globs && globs->matches(p)) return AbsenceStatus::Unavailable;
  }
  return AbsenceStatus::NotApplicable;
}

}  // namespace vintrel_facts::collectors::spec_trace

namespace vintrel_facts::collectors {

namespace {

class SpecTraceCollector final : public context::Collector {
 public:
  std::string_view name() const override { return "spec-trace"; }
  FactKind kind() const override { return FactKind::SpecTrace; }
  // Calling the accessor compiles the pattern ahead, so `absence_status` later finds it ready.
  void prepare() const override { (void)spec_trace::looks_like_document(); }
  std::string_view undetected_reason() const override {
    return "spec.paths and spec.criterionPattern are not configured in .review/config.yml";
  }
  vintrel_core::error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    return spec_trace::configured(ctx.trusted ? &*ctx.trusted : nullptr);
  }
  AbsenceStatus undetected_status(const context::Context& ctx) const override {
    return spec_trace::absence_status(ctx.trusted ? &*ctx.trusted : nullptr, ctx.head_files());
  }
  // The list of changed files is unused: the trace covers the whole head, so a change that touches
  // neither specifications nor tests is still reported on.
  vintrel_core::error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                               const std::vector<context::FileChange>&) const override {
    VINTREL_TRY(auto facts, spec_trace::collect_trace(ctx));
    return context::Collected{std::move(facts), std::nullopt};
  }
};

}  // namespace

CollectorPtr make_spec_trace() { return std::make_unique<SpecTraceCollector>(); }

}  // namespace vintrel_facts::collectors
