// The lines a change adds as the marker collector reads them: with an odd first byte the next
// line is a configured marker's pattern (limited to some files), the rest is the head text of
// one file whose every line is added. The text is scanned as the collector scans a text it holds
// and, by the finds of `find_all`, as it scans a large change's text searched as it was read:
// both must give the same facts, and every find must be on a line of the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/collectors/marker.hpp"
#include "fuzz/support.hpp"

namespace marker = vintrel_facts::collectors::marker;
namespace model = vintrel_core::model;

namespace {

void expect(bool ok, const char* what) { vintrel_fuzz::expect(ok, "marker collector", what); }

std::string classify(std::string_view path, const std::optional<std::string>&) {
  return path.ends_with(".md") ? "docs" : "code";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<model::MarkerConfig> configured;
  if (data[0] % 2 == 1) {
    const auto nl = text.find('\n');
    model::MarkerConfig m;
    m.pattern = std::string(text.substr(0, nl));
    m.label = "custom";
    if (data[0] & 2) m.files = std::vector<std::string>{"src/**"};
    configured.push_back(std::move(m));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  const auto markers = marker::prepare(configured);
  const std::string path = data[0] & 4 ? "src/a.ts" : "docs/a.md";

  vintrel_facts::changes::FileChange file;
  file.path = path;
  std::uint32_t lines = 1;
  for (const char c : text) lines += c == '\n';
  for (std::uint32_t i = 1; i <= lines; ++i) file.added_lines.push_back(i);
  file.added = lines;

  const vintrel_facts::collectors::Contents held{{path, std::string(text)}};
  const auto by_text = marker::scan({file}, held, classify, markers);

  const auto finds = marker::find_all(text, markers);
  for (const auto& f : finds) {
    expect(f.line >= 1 && f.line <= lines, "a find is on a line of the text");
    expect(f.search < markers.markers.size(), "a find names one of the markers");
  }
  const vintrel_facts::collectors::Contents searched{{path, std::nullopt}};
  const vintrel_facts::context::FindsByPath by_path{{path, finds}};
  const auto by_finds = marker::scan({file}, searched, classify, markers, &by_path);
  expect(by_text == by_finds, "a text scanned whole and by its finds gives the same facts");
  return 0;
}
