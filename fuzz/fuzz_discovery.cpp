// Reading scenarios (discovery documents) as an organiser agent hands them back: read as the
// record, then repaired against a review view and linted.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "view/discovery/digest.hpp"
#include "view/discovery/lint.hpp"
#include "view/discovery/model.hpp"
#include "view/discovery/validate.hpp"

namespace dm = vintrel_view::discovery::model;

namespace {

std::optional<vintrel_view::model::ViewDocument> g_view;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto view = vintrel_view::discovery::read_view(VINTREL_SOURCE_DIR "/view/tests/fixtures/full_view.json");
  if (!view) {
    std::fprintf(stderr, "cannot read the view fixture: %s\n", view.error().c_str());
    std::abort();
  }
  g_view = std::move(view).value();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto scenario = dm::from_text<dm::Discovery>(text);
  if (!scenario) return 0;
  auto validated = vintrel_view::discovery::validate::validate(std::move(scenario).value(), *g_view);
  (void)vintrel_view::discovery::lint::lint(validated.scenario, *g_view);
  (void)vintrel_core::records::write(validated.scenario);
  return 0;
}
