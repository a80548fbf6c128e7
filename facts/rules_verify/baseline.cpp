// Rewriting `.review/baseline.json`: entries of the verified rules replaced, all others kept.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/file.hpp"
#include "core/path.hpp"
#include "facts/rules_verify/verify.hpp"

namespace vintrel_facts::rules_verify {

namespace json = vintrel_core::json;
using vintrel_core::error::Error;

namespace {

// Reads the entries that write_baseline will merge with the new ones. A missing file, text that
// does not parse, or a document whose "entries" is not an array gives an empty list and no error,
// so the new baseline then holds the fresh entries alone.
std::vector<json::Value> old_entries(const fs::path& path) {
  std::vector<json::Value> out;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return out;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto doc = json::parse(text);
  if (!doc || !doc.value().is_object()) return out;
  const auto it = doc.value().find("entries");
  if (it == doc.value().end() || !it->is_array()) return out;
  for (const auto& e : *it) out.push_back(e);
  return out;
}

// An entry of another shape, or a key that holds no string, reads as an empty text, so the sort in
// write_baseline can compare old entries of unknown form without throwing.
std::string key_text(const json::Value& e, const char* key) {
  if (!e.is_object()) return {};
  const auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t key_line(const json::Value& e) {
  if (!e.is_object()) return 0;
  const auto it = e.find("line");
  if (it == e.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  return 0;
}

json::Value entry_json(const BaselineEntry& e) {
  json::Value v = json::Value::object();
  v["rule"] = e.rule;
  v["path"] = e.path;
  if (e.line) v["line"] = *e.line;
  v["fingerprint"] = e.fingerprint;
  v["text"] = e.text;
  return v;
}

}  // namespace

vintrel_core::error::ErrorResult<fs::path> write_baseline(const fs::path& root,
                                                          const std::vector<std::string>& verified,
                                                          const std::vector<BaselineEntry>& entries) {
  const fs::path folder = root / ".review";
  const fs::path path = folder / "baseline.json";
  // The one file of the repository this system writes: never through a link that leads the
  // write elsewhere.
  std::error_code ec;
  // is_symlink answers false for a path that does not exist, so a first baseline is not refused by
  // those two tests. This must run before make_dirs and the write below.
  if (fs::is_symlink(folder, ec) || fs::is_symlink(path, ec) || !vintrel_core::path::within(root, path))
    return Error::usage(path.string() + " is not written: .review or the baseline is a symbolic link");

  std::vector<json::Value> all;
  for (auto& e : old_entries(path)) {
    // Only an entry whose "rule" is a string among the verified ids is dropped; entries of other
    // forms stay. With "a" verified, old entries of "a" and "b" leave just that of "b", and "a"
    // gets whatever `entries` brings, possibly none.
    const bool replaced = e.is_object() && e.contains("rule") && e["rule"].is_string() &&
                          std::find(verified.begin(), verified.end(), e["rule"].get<std::string>()) != verified.end();
    if (!replaced) all.push_back(std::move(e));
  }
  for (const auto& e : entries) all.push_back(entry_json(e));
  std::stable_sort(all.begin(), all.end(), [](const json::Value& a, const json::Value& b) {
    const auto ra = key_text(a, "rule"), rb = key_text(b, "rule");
    if (ra != rb) return ra < rb;
    const auto pa = key_text(a, "path"), pb = key_text(b, "path");
    if (pa != pb) return pa < pb;
    return key_line(a) < key_line(b);
  });

  if (auto made = vintrel_core::file::make_dirs(folder); !made) return Error(made.error());
  json::Value doc = json::Value::object();
  doc["version"] = 1;
  doc["entries"] = json::Value(std::move(all));
  // "entries" must be an array even when nothing is left, because old_entries ignores any other
  // type.
  if (doc["entries"].is_null()) doc["entries"] = json::Value::array();
  if (auto written = vintrel_core::file::write_json_pretty(path, doc); !written) return std::move(written).error();
  return path;
}

}  // namespace vintrel_facts::rules_verify
