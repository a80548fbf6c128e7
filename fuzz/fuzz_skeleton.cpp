// The change as the skeleton builder takes it. Below 128 the first byte picks the facts of a test
// fixture (or none) and the rest is git's unified diff (the files' names and contents are the
// change's), read as the program's git front end reads it; from 128 on it picks a fixture's diff and the rest is the
// facts.json beside it (the names and texts the collectors found in the change: tables, columns, routes, markers). The
// skeleton is everything the system states before any agent
// reads the change, so it must pass the view's schema and rules without an error, read back as
// the typed view, and be written alike whole and with its files held apart.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/diff.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "view/model.hpp"
#include "view/skeleton/files.hpp"
#include "view/skeleton/skeleton.hpp"
#include "view/validate.hpp"
#include "fuzz/support.hpp"

namespace json = vintrel_core::json;
namespace skeleton = vintrel_view::skeleton;

namespace {

void expect(bool ok, const char* what) { vintrel_fuzz::expect(ok, "skeleton", what); }

// The fixtures' diffs and facts, side by side.
constexpr const char* kDiffs[] = {
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton/markers_tickets/diff.txt",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton/coverage_tests/diff.txt",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton/config_change/diff.txt",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton_doors/migrations/change.diff",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton_doors/routes_api/change.diff",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton_doors/infra/change.diff",
};
constexpr const char* kFacts[] = {
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton/markers_tickets/facts.json",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton/coverage_tests/facts.json",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton/config_change/facts.json",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton_doors/migrations/facts.json",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton_doors/routes_api/facts.json",
    VINTREL_SOURCE_DIR "/view/tests/fixtures/skeleton_doors/infra/facts.json",
};

std::vector<json::Value>* g_facts = nullptr;
std::vector<std::string>* g_diffs = nullptr;

// The file diffs of a patch as the program's git front end gives them: paths read as bytes and
// made name texts, the shown lines capped, texts made valid UTF-8, files in path order. A patch
// with a file without a name or with a name from the root, naming a path twice (the front end
// makes one file of a change of type; the harness passes over it), or with a hunk from line 0
// that holds lines, is none the front end gives: nothing.
std::optional<std::vector<vintrel_core::diff::FileDiff>> front_end(std::string_view patch) {
  namespace diff = vintrel_core::diff;
  namespace text = vintrel_core::text;
  std::vector<diff::FileDiff> files;
  diff::Reader reader(
      diff::PathForm::Bytes, [&files](diff::ReadFile&& f) { files.push_back(std::move(f.diff)); },
      skeleton::files::kShownCaps);
  vintrel_fuzz::each_line(patch, [&](std::string_view line) { reader.line(line); });
  reader.finish();
  const bool utf8 = text::is_utf8(patch);
  std::set<std::string> paths;
  for (auto& f : files) {
    if (!text::is_name_text(f.path)) f.path = text::name_text(f.path);
    if (f.old_path && !text::is_name_text(*f.old_path)) f.old_path = text::name_text(*f.old_path);
    if (f.path.empty() || f.path.front() == '/' || !paths.insert(f.path).second) return std::nullopt;
    for (const auto& h : f.hunks)
      if ((h.old_start == 0 && h.old_len != 0) || (h.new_start == 0 && h.new_len != 0)) return std::nullopt;
    if (utf8) continue;
    for (auto& h : f.hunks) {
      h.header = text::to_utf8_lossy(h.header);
      for (auto& l : h.lines) l.code = text::to_utf8_lossy(l.code);
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

std::string read(const char* path) {
  auto text = vintrel_core::file::read_text(path);
  if (!text) std::abort();
  return std::move(text).value();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_facts = new std::vector<json::Value>();
  g_diffs = new std::vector<std::string>();
  for (const char* path : kFacts) {
    auto v = json::parse(read(path));
    if (!v) std::abort();
    g_facts->push_back(std::move(v).value());
  }
  for (const char* path : kDiffs) g_diffs->push_back(read(path));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  skeleton::SkeletonInput in;
  in.repo = "shop";
  in.base = "b";
  in.head = "h";
  in.change_label = "main..cart";
  in.subject = "Cart discounts";
  std::optional<json::Value> own_facts;
  if (data[0] < 128) {
    auto files = front_end(text);
    if (!files) return 0;
    in.files = std::move(*files);
    const std::size_t pick = data[0] % (std::size(kFacts) + 1);
    if (pick > 0) in.facts = &(*g_facts)[pick - 1];
  } else {
    auto facts = json::parse(text);
    if (!facts) return 0;
    own_facts = std::move(facts).value();
    in.files = *front_end((*g_diffs)[(data[0] - 128) % g_diffs->size()]);
    in.facts = &*own_facts;
  }
  for (const auto& f : in.files) (void)skeleton::lang_of(f.path);

  const auto doc = skeleton::build(in);
  for (const auto& d : vintrel_view::validate::validate(doc, {})) {
    if (d.severity != vintrel_view::diagnostics::Severity::Error) continue;
    std::fprintf(stderr, "%s %s %s\n", d.rule.c_str(), d.path.c_str(), d.message.c_str());
    expect(false, "the skeleton passes the view's schema and rules");
  }
  auto typed = vintrel_view::model::ViewDocument::from_value(doc);
  if (!typed.ok()) std::fprintf(stderr, "%s\n", typed.error().message.c_str());
  expect(typed.ok(), "the skeleton reads back as the typed view");
  auto apart = skeleton::build_apart(in);
  std::string written;
  skeleton::write_compact(apart, written);
  expect(written == json::to_compact(doc), "the skeleton is written alike whole and apart");
  return 0;
}
