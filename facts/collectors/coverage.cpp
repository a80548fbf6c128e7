// The coverage collector: the line-coverage reports that `tests.coverage` names at base, from
// the working tree (untracked, fresh, the tree at head) or from head's CI artifacts, read as
// LCOV or Cobertura by their first character.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "core/reasons.hpp"
#include "core/text.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/coverage_choice.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/reports.hpp"
#include "facts/providers/outcome.hpp"
#include "facts/readers/coverage.hpp"
#include "facts/tree_search.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
namespace model = vintrel_core::model;
namespace reasons = vintrel_core::reasons;

namespace coverage {

// Reads only as many pieces as it takes to reach the first character that is not white space. A
// byte order mark followed by "\n <coverage" skips three bytes, then two, and stops on "<":
// Cobertura. Other text, and text that is blank throughout, goes on to the LCOV test.
error::ErrorResult<model::Format> choose_format(const readers::ReaderInput& input) {
  // The report's first character that is not white space: "<" begins a Cobertura report. A
  // piece never cuts a character.
  readers::Pieces pieces(input);
  bool first = true;
  for (std::string_view piece = pieces.next(); !piece.empty(); piece = pieces.next()) {
    // Only the first piece can hold the mark; elsewhere the same bytes are content.
    if (first && piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);  // a byte order mark, then the report
    first = false;
    std::size_t pos = 0;
    while (pos < piece.size()) {
      const auto d = vintrel_core::text::decode_at(piece, pos);
      if (!vintrel_core::text::is_white_space(d.cp)) break;
      pos += d.len;
    }
    // A piece of white space alone decides nothing, so the search goes on in the next one.
    if (pos >= piece.size()) continue;
    if (piece[pos] == '<') return model::Format::Cobertura;
    break;
  }
  // An empty piece ends the loop, so a failed read is reported here before the text can be judged
  // as LCOV.
  if (pieces.failure()) return *pieces.failure();
  VINTREL_TRY(const bool lcov, readers::lcov::looks_like_lcov(input));
  if (lcov) return model::Format::Lcov;
  return error::Error::tool("neither lcov nor Cobertura");
}

}  // namespace coverage

namespace {

constexpr std::string_view kName = "coverage";
constexpr FactKind kKind = FactKind::Coverage;

FactDraft note(std::string reason, std::string path = ".") {
  return unavailable_fact(kName, kKind, std::move(reason), std::move(path), AbsenceStatus::Unavailable);
}

error::ErrorResult<std::vector<FactDraft>> collect_coverage(const context::Context& ctx) {
  // With no trusted configuration there are no globs to search by, so the outcome is one
  // unavailable fact, not an error.
  if (!ctx.trusted) return std::vector<FactDraft>{note(reasons::reason(reasons::ReasonCode::CoverageReadFromBase))};
  const model::Config& config = *ctx.trusted;
  std::vector<std::string> globs;
  if (config.tests && config.tests->coverage) globs = *config.tests->coverage;
  if (globs.empty())
    return std::vector<FactDraft>{note(reasons::reason(reasons::ReasonCode::CoverageNotConfigured, ctx.config_source))};

  // The context's source wins over the configured one, and a test run rules out the configured CI
  // source: with `run_tests` set, no source in the context and `ci` configured, the local reports
  // are read. `config.tests` can be dereferenced because the globs, not empty here, came from it.
  const bool from_ci = ctx.tests_source == model::TestsSource::Ci ||
                       (!ctx.tests_source && !ctx.run_tests && config.tests->source == model::TestsSource::Ci);
  if (from_ci) {
    auto request = reports::ci_request(kName, kKind, globs, "coverage report", model::Format::Lcov);
    // LCOV in the request is only the nominal format; the chooser settles it from each report's
    // content.
    request.chooser = coverage::choose_format;
    return std::move(reports::read_ci_reports(ctx, request).facts);
  }

  std::vector<FactDraft> out;
  const fs::path root = ctx.git.folder();
  // After a test run, the reports it wrote, found where its writes in the tree landed.
  const auto local = reports::find_local(ctx, globs, ctx.test_output().value_or(root), ctx.run_tests);
  const fs::path& from = local.from;
  const auto& untracked = local.untracked;
  // Tracked reports each give a fact of their own and are not read; only the untracked ones go on
  // to the checks below.
  for (const auto& path : local.tracked) out.push_back(reports::tracked_report(kName, kKind, path));
  if (untracked.empty()) {
    out.push_back(
        note(reasons::reason(reasons::ReasonCode::NoCoverageReport, vintrel_core::text::join_from_text(globs, ", "))));
    return out;
  }
  // This return and the two for old reports drop the facts already in `out`: the one reason stands
  // for the whole collection.
  if (!ctx.head_checked_out) return std::vector<FactDraft>{reports::not_at_head(kName, kKind)};
  // With --run-tests the reports are the run's: one that was there before it is not.
  if (!local.earlier.empty()) {
    const std::vector<std::string> earlier(local.earlier.begin(), local.earlier.end());
    return std::vector<FactDraft>{
        note(reasons::stale_before_run(vintrel_core::text::join_from_text(earlier, ", ")), earlier.front())};
  }
  auto commit_time = ctx.git.checked_out_time(ctx.head);
  if (!commit_time) return commit_time.error();
  std::vector<std::string> stale;
  // One stale report is enough to keep all of them from being read. With a.info fresh and b.info
  // older than the head commit, the result is a single unavailable fact placed on b.info.
  for (const auto& path : untracked)
    if (tree_search::older_than(from / path, commit_time.value())) stale.push_back(path);
  if (!stale.empty())
    return std::vector<FactDraft>{
        note(reasons::stale_reports(vintrel_core::text::join_from_text(stale, ", ")), stale.front())};

  std::vector<readers::ReaderInput> inputs;
  for (const auto& path : untracked) {
    auto input = readers::load(model::Format::Lcov, from.string(), path);
    // A report that cannot be loaded fails the collection as a whole, so coverage is never told
    // from a part of the reports.
    if (!input) return error::Error::tool("cannot read " + path + ": " + input.error().text());
    inputs.push_back(std::move(input).value());
  }
  auto rctx = reports::reader_ctx(ctx, root, kName, kKind);
  rctx.config = config;
  // The inputs were loaded as LCOV whatever they hold; `choose_format` is passed along to tell
  // Cobertura reports apart.
  auto read = readers::read_reports(inputs, rctx, model::Format::Lcov, coverage::choose_format);
  for (auto& fact : read.facts) out.push_back(std::move(fact));
  return out;
}

class Coverage final : public context::Collector {
 public:
  std::string_view name() const override { return kName; }
  FactKind kind() const override { return kKind; }
  std::string_view undetected_reason() const override {
    return "tests.coverage is not configured in .review/config.yml";
  }
  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    // Detection asks the judged configuration while collection reads the trusted one, so a
    // detected collector may still answer that coverage is not configured.
    const auto& tests = ctx.judged().tests;
    return tests && tests->coverage && !tests->coverage->empty();
  }
  AbsenceStatus undetected_status(const context::Context& ctx) const override {
    return reports::test_files_status(ctx);
  }
  bool reads_test_output() const override { return true; }
  // The change list is ignored: which reports are read depends on the configured globs, not on the
  // files changed.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>&) const override {
    auto facts = collect_coverage(ctx);
    if (!facts) return facts.error();
    context::Collected out;
    out.facts = std::move(facts).value();
    return out;
  }
};

}  // namespace

CollectorPtr make_coverage() { return std::make_unique<Coverage>(); }

}  // namespace vintrel_facts::collectors
