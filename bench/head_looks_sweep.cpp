// The looks at every head file that tell most paths apart without their patterns, for
// bench/head_looks_sweep.py: reads NUL-separated paths on stdin and prints, as one JSON line,
// how many were read, how many are data files and document-like files, and every path where the
// quick look and the patterns disagree.
//
//   vintrel_bench_head_looks_sweep  < paths
#include <re2/re2.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/spec_trace.hpp"

namespace ds = vintrel_facts::collectors::data_schema;
namespace st = vintrel_facts::collectors::spec_trace;
using vintrel_core::json::Value;

namespace {

// A path with a document's extension that the requirement-tracing collector's pattern matches.
bool document_like(const std::string& p, const re2::RE2& pattern) {
  std::string tail = p.substr(p.size() < 8 ? 0 : p.size() - 8);
  for (auto& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool document = tail.ends_with(".md") || tail.ends_with(".mdx") || tail.ends_with(".feature");
  return document && re2::RE2::PartialMatch(p, pattern);
}

}  // namespace

int main() {
  const re2::RE2 pattern(
      R"((?i)(^|/)(specs?|requirements?|stories|features?)/.*\.(md|mdx|feature)$|(spec|requirement|acceptance|user-stor)[^/]*\.md$)");
  const auto& globs = ds::data_file_globs();
  std::size_t paths = 0, data = 0, documents = 0;
  Value wrong = Value::array();
  std::string p;
  while (std::getline(std::cin, p, '\0')) {
    ++paths;
    const bool is_data = globs.matches(p);
    data += is_data ? 1 : 0;
    if (ds::is_data_file(p) != is_data) wrong.push_back(Value::array({"data-file", p}));
    const bool looks = document_like(p, pattern);
    documents += looks ? 1 : 0;
    const bool told = st::absence_status(nullptr, {p}) == vintrel_facts::collectors::AbsenceStatus::Unavailable;
    if (told != looks) wrong.push_back(Value::array({"document", p}));
  }
  Value out = Value::object();
  out["paths"] = paths;
  out["dataFiles"] = data;
  out["documents"] = documents;
  out["wrong"] = std::move(wrong);
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
