// What an agent writes into the view: with an even first byte the rest is one section (its name,
// a line feed, its JSON value) checked against a valid review view as the review
// server checks it before writing, then merged; with an odd one the rest is a whole view, read
// and validated as `view validate` does. The rules re-run only on what a document changes from
// an earlier check must find what a whole check finds, and a section the check accepts must
// merge into a view that validates.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/file.hpp"
#include "core/json.hpp"
#include "view/assemble.hpp"
#include "view/merge/merge.hpp"
#include "view/rules.hpp"
#include "view/section.hpp"
#include "view/validate.hpp"
#include "fuzz/support.hpp"

namespace json = vintrel_core::json;
namespace section = vintrel_view::section;
using vintrel_view::diagnostics::Diagnostic;
using vintrel_view::diagnostics::Severity;

namespace {

void expect(bool ok, const char* what) { vintrel_fuzz::expect(ok, "view section", what); }

// The merge the review server's check makes: one section, nothing settled.
class Merger final : public section::Merger {
 public:
  std::pair<json::Value, std::vector<vintrel_view::merge::MergeStep>> merge(
      const json::Value& view, std::string_view name, const json::Value& value,
      const vintrel_view::ValidateOptions& opts) const override {
    vintrel_view::assemble::MergeContext ctx;
    ctx.facts = opts.facts;
    ctx.settle = false;
    return vintrel_view::merge::merge_with(view, {{std::string(name), value}}, ctx);
  }
};

bool same(const std::vector<Diagnostic>& a, const std::vector<Diagnostic>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tie(a[i].rule, a[i].severity, a[i].path, a[i].message, a[i].hint) !=
        std::tie(b[i].rule, b[i].severity, b[i].path, b[i].message, b[i].hint))
      return false;
  return true;
}

bool has_error(const std::vector<Diagnostic>& ds) {
  for (const auto& d : ds)
    if (d.severity == Severity::Error) return true;
  return false;
}

json::Value* g_view = nullptr;
vintrel_view::rules::KeptCheck* g_near = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto text = vintrel_core::file::read_text(VINTREL_SOURCE_DIR "/view/tests/fixtures/validate/rich_view.json");
  if (!text) std::abort();
  auto view = json::parse(text.value());
  if (!view) std::abort();
  g_view = new json::Value(std::move(view).value());
  g_near = new vintrel_view::rules::KeptCheck{*g_view, {}, std::nullopt};
  (void)vintrel_view::rules::check(*g_view, {}, g_near->kept);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const vintrel_view::ValidateOptions opts;
  if (data[0] % 2 == 1) {
    const auto checked = vintrel_view::validate::validate_str(text, opts);
    if (!checked.document) return 0;
    const auto near = vintrel_view::validate::validate(*checked.document, opts, g_near);
    expect(same(checked.diagnostics, near), "a view rechecked from an earlier check finds what a whole check finds");
    return 0;
  }
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return 0;
  const std::string name(text.substr(0, nl));
  auto value = json::parse(text.substr(nl + 1));
  if (!value) return 0;
  static const Merger merger;
  const auto whole = section::validate_section(name, value.value(), *g_view, opts, merger);
  const auto near = section::validate_section(name, value.value(), *g_view, opts, merger, g_near);
  expect(same(whole.diagnostics, near.diagnostics), "a section rechecked near the view finds what a whole check finds");
  expect(whole.ok == !has_error(whole.diagnostics), "a check is ok when it found no error");
  if (!whole.ok) return 0;
  const auto merged = merger.merge(*g_view, name, value.value(), opts).first;
  expect(!has_error(vintrel_view::validate::validate(merged, opts)),
         "a section the check accepts merges into a valid view");
  return 0;
}
