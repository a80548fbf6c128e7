// What an agent writes into an answer: with an even first byte the rest is one inline text
// (code spans, bold, references, pills); with an odd one it is a JSON array of answer blocks,
// read, normalised and checked as the review server does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "view/answer/check.hpp"
#include "view/answer/inline.hpp"

namespace answer = vintrel_view::answer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    const auto parsed = answer::inline_text::parse(text);
    (void)parsed.plain();
    return 0;
  }
  auto v = vintrel_core::json::parse(text);
  if (!v || !v.value().is_array()) return 0;
  std::vector<vintrel_core::json::Value> elements(v.value().begin(), v.value().end());
  const auto blocks = answer::parse_blocks(elements);
  (void)answer::check::check("A lead.", blocks.blocks, {"Next?"});
  (void)answer::check::plain_text("A lead.", blocks.blocks);
  (void)answer::check::words("A lead.", blocks.blocks);
  (void)answer::write_blocks(blocks.blocks);
  return 0;
}
