// What an agent writes into an answer: with an even first byte the rest is one inline text
// (code spans, bold, references, pills), each line reference read to its target; with an odd
// one it is a JSON array of answer blocks, read, normalised and checked as the review server
// does, and their expected cases tied to a full review view.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/file.hpp"
#include "core/json.hpp"
#include "view/answer/check.hpp"
#include "view/answer/inline.hpp"
#include "view/answer/resolve.hpp"

namespace answer = vintrel_view::answer;

namespace {

vintrel_core::json::Value* g_view = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto text = vintrel_core::file::read_text(VINTREL_SOURCE_DIR "/view/tests/fixtures/full_view.json");
  if (!text) std::abort();
  auto view = vintrel_core::json::parse(text.value());
  if (!view) std::abort();
  g_view = new vintrel_core::json::Value(std::move(view).value());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto parsed = answer::inline_text::parse(text);
    (void)parsed.plain();
    for (const auto& span : parsed.spans)
      if (const auto* ref = std::get_if<answer::inline_text::InlineRef>(&span)) (void)ref->line();
    return 0;
  }
  auto v = vintrel_core::json::parse(text);
  if (!v || !v.value().is_array()) return 0;
  std::vector<vintrel_core::json::Value> elements(v.value().begin(), v.value().end());
  auto blocks = answer::parse_blocks(elements);
  (void)answer::check::check("A lead.", blocks.blocks, {"Next?"});
  (void)answer::check::plain_text("A lead.", blocks.blocks);
  (void)answer::check::words("A lead.", blocks.blocks);
  (void)answer::write_blocks(blocks.blocks);
  (void)answer::resolve::resolve(blocks.blocks, *g_view);
  (void)answer::write_blocks(blocks.blocks);
  return 0;
}
