#include "facts/readers/reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/log.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "facts/readers/graph_facts.hpp"
#include "facts/readers/vintrel_facts.hpp"
#include "facts/testparse.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers {

namespace error = vintrel_core::error;

namespace {

using vintrel_core::model::to_string;

// The payload index a format reads into; nothing for formats read elsewhere.
std::optional<std::size_t> payload_of(Format f) {
  switch (f) {
    case Format::Junit: return 0;
    case Format::Lcov:
    case Format::Cobertura: return 1;
    case Format::Sarif: return 2;
    case Format::Buf: return 3;
    case Format::Cyclonedx: return 4;
    case Format::Stryker: return 5;
    case Format::VintrelMetrics: return 6;
    case Format::VintrelFacts: return 7;
    case Format::VintrelContract: return 8;
    case Format::GraphqlInspector: return 9;
    case Format::Oasdiff: return 10;
    case Format::VintrelGraph:
    case Format::DependencyCruiser: return 11;
    case Format::PublicMembers: return 12;
    case Format::VisualManifest: return 13;
  }
  return std::nullopt;
}

// What was read, taken out of `read`: the readers' values are never held twice.
template <class T>
std::vector<Parsed<T>> payloads(std::vector<Parsed<ReaderOutput>>& read) {
  std::vector<Parsed<T>> out;
  out.reserve(read.size());
  for (auto& r : read) out.push_back({std::get<T>(std::move(r.value)), r.input});
  return out;
}

std::vector<FactDraft> build(Format format, std::vector<Parsed<ReaderOutput>>& read, const ReaderContext& ctx,
                             const std::vector<ReaderInput>& inputs) {
  switch (format) {
    case Format::Junit: return junit::facts(payloads<std::vector<junit::JunitCase>>(read), ctx);
    case Format::Lcov:
    case Format::Cobertura: return coverage::coverage_facts(payloads<coverage::CoverageMap>(read), ctx, inputs);
    case Format::Sarif: return sarif::facts(payloads<std::vector<sarif::SarifHit>>(read), ctx);
    case Format::Cyclonedx: return cyclonedx::facts(payloads<cyclonedx::PackageMap>(read), ctx, inputs);
    case Format::Stryker: return stryker::facts(payloads<stryker::MutationReport>(read), ctx);
    case Format::VintrelMetrics: {
      std::vector<FactDraft> out;
      for (const auto& r : read) {
        auto more =
            metrics::metric_facts(std::get<std::vector<metrics::Metric>>(r.value), r.input->source_path(), ctx.metrics);
        out.insert(out.end(), more.begin(), more.end());
      }
      return out;
    }
    case Format::Buf: return buf::facts(payloads<std::vector<BufIssue>>(read), ctx);
    case Format::VintrelFacts: {
      std::vector<FactDraft> out;
      for (const auto& r : read) {
        const auto& more = std::get<std::vector<FactDraft>>(r.value);
        out.insert(out.end(), more.begin(), more.end());
      }
      return out;
    }
    case Format::VintrelContract: return contract::facts(payloads<std::vector<contract::ContractChange>>(read), ctx);
    case Format::GraphqlInspector:
      return graphql_inspector::facts(payloads<std::vector<graphql_inspector::InspectorChange>>(read), ctx);
    case Format::Oasdiff: return oasdiff::facts(payloads<std::vector<oasdiff::OasdiffEntry>>(read), ctx);
    case Format::VintrelGraph:
    case Format::DependencyCruiser:
      return graph_facts::snapshot_graph_facts(payloads<graph::Graph>(read), ctx, to_string(format));
    case Format::PublicMembers: return public_members::facts(payloads<std::vector<public_members::Member>>(read), ctx);
    case Format::VisualManifest: {
      // One budget of copied screenshots for every manifest of the batch.
      std::uint64_t budget = visual::kPassBudget;
      std::vector<FactDraft> out;
      for (const auto& r : read) {
        // The screenshots lie where the command that wrote the manifest left them.
        std::optional<ReaderContext> own;
        if (r.input->folder) {
          own.emplace(ctx);
          own->folder = *r.input->folder;
        }
        auto more =
            visual::facts(std::get<std::vector<visual::Screen>>(r.value), r.input->path, own ? *own : ctx, budget);
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
      return out;
    }
  }
  return {};
}

}  // namespace

namespace {

// A reader's result as the front end's payload.
template <class T>
error::ErrorResult<ReaderOutput> output(error::ErrorResult<T> r) {
  if (!r) return std::move(r).error();
  return ReaderOutput(std::move(r).value());
}

}  // namespace

bool read_in_pieces(Format format) {
  return format == Format::Lcov || format == Format::Cobertura || format == Format::Sarif;
}

error::ErrorResult<ReaderInput> load(Format format, std::string_view root, std::string_view path) {
  return format == Format::Junit ? ReaderInput::read(root, path) : ReaderInput::open(root, path);
}

namespace {

// The tracked file a relative `file` names from the folder of the report `report` or the
// nearest folder above it below the top that holds one; nothing when none does.
std::optional<std::string> from_reports_folder(std::string_view report, std::string_view file,
                                               const vintrel_core::path::FilesBelow& listing) {
  if (report.starts_with("<")) return std::nullopt;  // a command's output lies in no folder
  std::string_view folder = report;
  while (true) {
    const auto slash = folder.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    if (folder.empty()) return std::nullopt;
    std::string candidate = util::join(folder, file);
    if (vintrel_core::path::form_of(candidate) == vintrel_core::path::Form::Relative && listing.holds(candidate))
      return candidate;
  }
}

}  // namespace

// A runner run in a package's folder writes its cases' files from there (pytest in packages/api
// writes tests/test_cart.py): a relative file that names no file tracked at head is the tracked
// file it names from the folder of the report `report` or the nearest folder above it that holds
// one; a file tracked as written, or found nowhere, stays as written.
void from_runners_folder(std::vector<junit::JunitCase>& cases, std::string_view report,
                         const std::vector<std::string>& tracked) {
  const auto relative = [](const junit::JunitCase& c) { return c.file && !c.file->empty() && c.file->front() != '/'; };
  if (tracked.empty() || std::none_of(cases.begin(), cases.end(), relative)) return;
  const vintrel_core::path::FilesBelow listing(tracked);
  std::unordered_map<std::string, std::string> named;  // by file as written: the tracked file it names
  for (auto& c : cases) {
    if (!relative(c)) continue;
    auto [it, fresh] = named.try_emplace(*c.file, *c.file);
    if (fresh && !listing.holds(*c.file)) {
      if (auto found = from_reports_folder(report, *c.file, listing)) it->second = std::move(*found);
    }
    if (it->second == *c.file) continue;
    if (c.id.starts_with(*c.file + "::")) c.id = it->second + c.id.substr(c.file->size());
    c.file = it->second;
  }
}

namespace {

// Where a coverage report's relative names are read from: a tool writes them from the folder it
// ran in (c8, jest, vitest and coverage.py run in packages/web write src/index.js for
// packages/web/src/index.js, and their reports lie in that folder or below it). The command's
// folder comes first, then the report's; a name that names no file from either is as written.
coverage::FromFolder coverage_folders(const ReaderInput& input, const ReaderContext& ctx,
                                      std::optional<vintrel_core::path::FilesBelow>& listing) {
  if (ctx.tracked.empty()) return {};
  listing.emplace(ctx.tracked);
  return [&input, &ctx, &listing](const std::string& key) -> std::optional<std::string> {
    if (!ctx.cwd.empty()) {
      std::string candidate = util::join(ctx.cwd, key);
      if (vintrel_core::path::form_of(candidate) == vintrel_core::path::Form::Relative && listing->holds(candidate))
        return candidate;
    }
    return from_reports_folder(input.path, key, *listing);
  };
}

}  // namespace

error::ErrorResult<ReaderOutput> parse(Format format, const ReaderInput& input, const ReaderContext& ctx) {
  // Readers that read in pieces take the input as it is; the others its whole text, within
  // the bound of a report read whole (a JUnit report within its batch's), loaded here when it
  // was opened rather than loaded, and let go once read.
  std::string loaded;
  if (!read_in_pieces(format) && format != Format::Junit) {
    const std::uint64_t size = input.from ? input.bytes : input.text.size();
    if (size > vintrel_core::tuning::kWholeReportBytes) {
      return error::Error::tool("not read: " + std::to_string(size) + " bytes, over the " +
                                std::to_string(vintrel_core::tuning::kWholeReportBytes) +
                                " bytes a report read whole may take");
    }
  }
  if (input.from && !read_in_pieces(format)) {
    VINTREL_TRY(loaded, input.whole());
  }
  const std::string_view text = input.from ? std::string_view(loaded) : std::string_view(input.text);
  switch (format) {
    case Format::Junit: {
      // A case's absolute file is the repository's when it lies in it or in a tree standing for it.
      std::vector<std::string> roots{ctx.folder};
      roots.insert(roots.end(), ctx.trees.begin(), ctx.trees.end());
      auto cases = junit::parse_junit(text, roots);
      if (cases) from_runners_folder(cases.value(), input.path, ctx.tracked);
      // Those outside stay as written, and are named.
      if (cases) {
        std::vector<std::string> outside;
        for (const auto& c : cases.value()) {
          if (!c.file || c.file->empty() || c.file->front() != '/') continue;
          if (std::find(outside.begin(), outside.end(), *c.file) == outside.end()) outside.push_back(*c.file);
        }
        if (!outside.empty()) {
          std::string named;
          for (std::size_t i = 0; i < outside.size() && i < 5; ++i) named += (i ? ", " : "") + outside[i];
          if (outside.size() > 5) named += " and " + std::to_string(outside.size() - 5) + " more";
          vintrel_core::log::warn(vintrel_core::log::Module::Readers,
                                  input.path + ": test files outside the repository, kept as written: " + named);
        }
      }
      // To-do tests the report cannot tell from quick ones are named by the sources at head.
      if (cases)
        junit::settle_unlisted(cases.value(), [&ctx] {
          if (!ctx.read_at || !ctx.head_rev) return std::unordered_set<std::string>();
          return testparse::todo_names(ctx.tracked,
                                       [&ctx](const std::string& path) { return ctx.read_at(*ctx.head_rev, path); });
        });
      return output(std::move(cases));
    }
    case Format::Lcov: {
      // Only the files the change touches keep their lines: a project's report is held for them.
      std::optional<vintrel_core::path::FilesBelow> listing;
      const auto from = coverage_folders(input, ctx, listing);
      return output(lcov::read_lcov(input, ctx.folder, coverage::wanted_by(ctx.changes), from));
    }
    case Format::Cobertura: {
      std::optional<vintrel_core::path::FilesBelow> listing;
      const auto from = coverage_folders(input, ctx, listing);
      return output(
          cobertura::parse_cobertura(input, ctx.folder, coverage::wanted_by(ctx.changes), &ctx.tracked, from));
    }
    case Format::Sarif: {
      // Only the hits the facts may take are held: a project's report is read for the change.
      // A relative path may be written from the folder its command ran in, else from the one
      // the report lies in or above it (cppcheck run in packages/web writes src/w.c).
      std::optional<vintrel_core::path::FilesBelow> listing;
      sarif::RunFolder ran_in{ctx.cwd, {}, {}};
      if (!ctx.tracked.empty()) {
        listing.emplace(ctx.tracked);
        if (!ctx.cwd.empty()) {
          ran_in.holds = [&listing](const std::string& path) { return listing->holds(path); };
        } else {
          ran_in.from_report = [&input, &listing](const std::string& path) {
            return from_reports_folder(input.path, path, *listing);
          };
        }
      }
      return output(sarif::parse_sarif(input, ctx.folder, ctx.changes, sarif::for_facts(ctx.changes), ran_in));
    }
    case Format::Buf: return output(parse_buf(text));
    case Format::Cyclonedx: return output(cyclonedx::parse_cyclonedx(text));
    case Format::Stryker: return output(stryker::parse_mutation_report(text));
    case Format::VintrelMetrics: return output(metrics::parse_metrics(text));
    case Format::VintrelFacts: return output(vintrel_facts::parse_vintrel_facts(text, ctx.kind));
    case Format::VintrelContract: return output(contract::parse_contract_changes(text));
    case Format::GraphqlInspector: return output(graphql_inspector::parse_inspector(text));
    case Format::Oasdiff: return output(oasdiff::parse_oasdiff(text));
    case Format::VintrelGraph: return output(graph::parse_graph(text));
    case Format::DependencyCruiser: return output(dependency_cruiser::parse_cruise(text));
    case Format::PublicMembers: return ReaderOutput(public_members::extract_members(input.path, text));
    case Format::VisualManifest: return output(visual::parse_manifest(text));
  }
  return error::Error::tool("reports of format " + to_string(format) + " are not read here");
}

ReadResult read_reports(const std::vector<ReaderInput>& inputs, const ReaderContext& ctx, Format format,
                        const FormatChooser& chooser) {
  ReadResult out;
  std::vector<Parsed<ReaderOutput>> read;
  std::vector<std::pair<std::string, std::string>> skipped;
  for (const auto& in : inputs) {
    error::ErrorResult<ReaderOutput> r = error::Error::tool("");
    if (chooser) {
      auto chosen = chooser(in);
      if (chosen.ok()) r = parse(chosen.value(), in, ctx);
      else r = std::move(chosen).error();
    } else {
      if (format == Format::Junit) {
        if (auto reason = junit::skip(in)) {
          skipped.emplace_back(in.path, std::move(*reason));
          continue;
        }
      }
      r = parse(format, in, ctx);
    }
    if (r.ok()) {
      read.push_back({std::move(r).value(), &in});
      continue;
    }
    std::string text = "cannot parse " + in.path + (in.side ? in.side == Side::Base ? " on base" : " on head" : "") +
                       ": " + r.error().text();
    out.errors.push_back(text);
    out.facts.push_back(unavailable(ctx, std::move(text), in.source_path()));
  }

  std::string joined;
  for (const auto& r : read) joined += (joined.empty() ? "" : ", ") + r.input->path;
  if (read.empty()) joined = "the reports";

  std::optional<std::string> batch_error;
  const auto expected = payload_of(format);
  for (const auto& r : read) {
    if (!expected || r.value.index() != *expected) {
      batch_error = r.input->path + " was parsed in another format";
      break;
    }
  }
  if (!batch_error) {
    auto built = build(format, read, ctx, inputs);
    // JUnit reports that hold no test case (a runner that crashed after writing an empty suite)
    // make no test-result fact: said, never silent.
    if (format == Format::Junit && !read.empty() &&
        std::none_of(built.begin(), built.end(), [](const FactDraft& f) { return f.kind == FactKind::TestResult; }))
      built.push_back(unavailable(ctx, "no test case in " + joined, read.front().input->source_path()));
    out.facts.insert(out.facts.end(), std::make_move_iterator(built.begin()), std::make_move_iterator(built.end()));
  } else {
    std::string text = "cannot read " + joined + " as " + to_string(format) + ": " + *batch_error;
    out.errors.push_back(text);
    out.facts.push_back(unavailable(ctx, std::move(text), "."));
  }

  if (!skipped.empty()) {
    Value list = Value::array();
    std::string named;
    for (const auto& [path, reason] : skipped) {
      Value e = Value::object();
      e["path"] = path;
      e["reason"] = reason;
      list.push_back(std::move(e));
      named += (named.empty() ? "" : ", ") + path + " (" + reason + ")";
    }
    bool any = false;
    for (auto& f : out.facts) {
      if (f.kind != ctx.kind) continue;
      any = true;
      if (!f.data || !f.data->is_object()) f.data = Value::object();
      (*f.data)["skippedReports"] = list;
    }
    if (!any) {
      out.facts.push_back(
          unavailable(ctx, "no " + to_string(format) + " report among the matched files: skipped " + named, "."));
    }
  }
  return out;
}

}  // namespace vintrel_facts::readers
