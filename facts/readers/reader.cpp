#include "facts/readers/reader.hpp"

#include <cmath>
#include <limits>

#include "core/text.hpp"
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
    default: return std::nullopt;
  }
}

template <class T>
std::vector<Parsed<T>> payloads(const std::vector<Parsed<ReaderOutput>>& read) {
  std::vector<Parsed<T>> out;
  out.reserve(read.size());
  for (const auto& r : read) out.push_back({std::get<T>(r.value), r.input});
  return out;
}

std::vector<FactDraft> build(Format format, const std::vector<Parsed<ReaderOutput>>& read,
                             const ReaderContext& ctx, const std::vector<ReaderInput>& inputs) {
  switch (format) {
    case Format::Junit: return junit::facts(payloads<std::vector<junit::JunitCase>>(read), ctx);
    case Format::Lcov:
    case Format::Cobertura:
      return coverage::coverage_facts(payloads<coverage::CoverageMap>(read), ctx, inputs);
    case Format::Sarif: return sarif::facts(payloads<std::vector<sarif::SarifHit>>(read), ctx);
    case Format::Cyclonedx: return cyclonedx::facts(payloads<cyclonedx::PackageMap>(read), ctx);
    case Format::Stryker: return stryker::facts(payloads<stryker::MutationReport>(read), ctx);
    case Format::VintrelMetrics: {
      std::vector<FactDraft> out;
      for (const auto& r : read) {
        auto more = metrics::metric_facts(std::get<std::vector<metrics::Metric>>(r.value),
                                          r.input->source_path(), ctx.metrics);
        out.insert(out.end(), more.begin(), more.end());
      }
      return out;
    }
    default: return {};  // buf's facts and the other formats' are built elsewhere
  }
}

}  // namespace

error::ErrorResult<std::vector<BufIssue>> parse_buf(std::string_view text) {
  std::vector<BufIssue> out;
  std::size_t number = 0;
  for (auto line : util::split(text, '\n')) {
    if (vintrel_core::text::trim(line).empty()) continue;
    ++number;
    const auto n = std::to_string(number);
    auto v = vintrel_core::json::parse(line);
    if (!v.ok()) {
      return error::Error::tool("line " + n +
                                " is not JSON (buf breaking --error-format=json prints one object "
                                "per line): " +
                                util::take_chars(line, 200));
    }
    const auto& o = v.value();
    const auto type = o.is_object() ? o.find("type") : o.end();
    const auto message = o.is_object() ? o.find("message") : o.end();
    if (!o.is_object() || type == o.end() || message == o.end() || !type->is_string() ||
        !message->is_string()) {
      return error::Error::tool("line " + n + ": expected { path, start_line, type, message }");
    }
    BufIssue issue;
    issue.type = type->get<std::string>();
    issue.message = message->get<std::string>();
    if (const auto p = o.find("path"); p != o.end() && !p->is_null()) {
      if (!p->is_string()) return error::Error::tool("line " + n + ": path is not a string");
      issue.path = p->get<std::string>();
    }
    if (const auto s = o.find("start_line"); s != o.end() && s->is_number()) {
      if (s->is_number_unsigned()) {
        const auto u = s->get<std::uint64_t>();
        issue.start_line = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                               ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(u);
      } else if (s->is_number_integer()) {
        issue.start_line = s->get<std::int64_t>();
      } else {
        const double d = std::trunc(s->get<double>());
        issue.start_line = d >= 9223372036854775807.0    ? std::numeric_limits<std::int64_t>::max()
                           : d <= -9223372036854775808.0 ? std::numeric_limits<std::int64_t>::min()
                                                         : static_cast<std::int64_t>(d);
      }
    }
    out.push_back(std::move(issue));
  }
  return out;
}

error::ErrorResult<ReaderOutput> parse(Format format, const ReaderInput& input,
                                       const ReaderContext& ctx) {
  const std::string_view text = input.text;
  switch (format) {
    case Format::Junit: {
      VINTREL_TRY(auto cases, junit::parse_junit(text));
      return ReaderOutput(std::move(cases));
    }
    case Format::Lcov:
      if (!lcov::looks_like_lcov(text)) {
        return error::Error::tool("not an lcov report (no TN: or SF: line)");
      }
      return ReaderOutput(lcov::parse_lcov(text, ctx.folder));
    case Format::Cobertura: {
      VINTREL_TRY(auto map, cobertura::parse_cobertura(text, ctx.folder));
      return ReaderOutput(std::move(map));
    }
    case Format::Sarif: {
      VINTREL_TRY(auto hits, sarif::parse_sarif(text, ctx.folder, ctx.changes));
      return ReaderOutput(std::move(hits));
    }
    case Format::Buf: {
      VINTREL_TRY(auto issues, parse_buf(text));
      return ReaderOutput(std::move(issues));
    }
    case Format::Cyclonedx: {
      VINTREL_TRY(auto packages, cyclonedx::parse_cyclonedx(text));
      return ReaderOutput(std::move(packages));
    }
    case Format::Stryker: {
      VINTREL_TRY(auto report, stryker::parse_mutation_report(text));
      return ReaderOutput(std::move(report));
    }
    default:
      return error::Error::tool("reports of format " + to_string(format) + " are not read here");
  }
}

ReadResult read_reports(const std::vector<ReaderInput>& inputs, const ReaderContext& ctx,
                        Format format, const FormatChooser& chooser) {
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
    std::string text = "cannot parse " + in.path + ": " + r.error().text();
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
    out.facts.insert(out.facts.end(), std::make_move_iterator(built.begin()),
                     std::make_move_iterator(built.end()));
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
      out.facts.push_back(unavailable(
          ctx, "no " + to_string(format) + " report among the matched files: skipped " + named, "."));
    }
  }
  return out;
}

}  // namespace vintrel_facts::readers
