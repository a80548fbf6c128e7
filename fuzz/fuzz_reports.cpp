// Report files of tools (test results, coverage, static analysis, …): the first byte picks the
// format, the rest is the report. Each is read and its facts built, as a batch of one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "facts/readers/reader.hpp"

namespace readers = vintrel_facts::readers;
using vintrel_core::model::Format;

namespace {

constexpr Format kFormats[] = {
    Format::Junit,
    Format::Lcov,
    Format::Cobertura,
    Format::Sarif,
    Format::VintrelFacts,
    Format::VintrelGraph,
    Format::VintrelContract,
    Format::DependencyCruiser,
    Format::GraphqlInspector,
    Format::Buf,
    Format::Oasdiff,
    Format::Cyclonedx,
    Format::Stryker,
    Format::VisualManifest,
    Format::VintrelMetrics,
    Format::PublicMembers,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Format format = kFormats[data[0] % std::size(kFormats)];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  readers::ReaderContext ctx;
  ctx.folder = "/nonexistent/repo";
  ctx.collector = "fuzz";
  readers::FileChange changed;
  changed.path = "src/a.ts";
  changed.added_lines = {1, 2, 3};
  ctx.changes.push_back(changed);
  ctx.tracked = {"src/a.ts", "src/b.ts"};
  readers::ReaderInput input;
  input.path = "report";
  input.text = vintrel_core::text::to_utf8_lossy(body);
  readers::read_reports({input}, ctx, format);
  return 0;
}
