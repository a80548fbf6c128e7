/*
 * Compiles a pattern into a shared RE2 object and walks a text for its matches. Listing and
 * counting share one private loop and differ in how many groups they ask RE2 to fill, so both
 * agree on what a match is. The views handed out point into the searched text, which must outlive
 * them.
 */
#include "facts/constant_re.hpp"

#include "core/pattern.hpp"
#include "core/text.hpp"

namespace vintrel_facts {

ConstantRe constant_re(std::string_view pattern, vintrel_core::pattern::Classes classes) {
  auto re = vintrel_core::pattern::compile_re2(pattern, vintrel_core::pattern::re2_options(), classes);
  if (!re) return nullptr;
  return std::move(re).value();
}

namespace {

// Calls `found` with the groups of each non-overlapping match of `re` in `text`, left to right
// (`groups` of them: the whole match first).
template <class Found>
void each_match(const re2::RE2& re, std::string_view text, int groups, Found found) {
  std::vector<re2::StringPiece> got(static_cast<std::size_t>(groups));
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // The whole text goes in with a start offset, not a cut-off tail, so that `\b` and `^` still
    // see what stands before `pos`.
    if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), re2::RE2::UNANCHORED, got.data(),
                  groups))
      break;
    found(got);
    const std::size_t start = static_cast<std::size_t>(got[0].data() - text.data());
    std::size_t end = start + got[0].size();
    // An empty match would be found again at the same place, so the loop steps over one whole
    // character: `x*` on "ab" matches at 0, 1 and 2, then stops.
    if (end == start) {
      if (end >= text.size()) break;
      end += vintrel_core::text::decode_at(text, end).len;
    }
    pos = end;
  }
}

}  // namespace

std::vector<std::vector<std::string_view>> all_matches(const re2::RE2& re, std::string_view text) {
  std::vector<std::vector<std::string_view>> out;
  each_match(re, text, re.NumberOfCapturingGroups() + 1, [&](const std::vector<re2::StringPiece>& got) {
    std::vector<std::string_view> m;
    for (const auto& g : got) m.push_back(g.data() ? std::string_view(g.data(), g.size()) : std::string_view());
    out.push_back(std::move(m));
  });
  return out;
}

std::size_t count_matches(const re2::RE2& re, std::string_view text) {
  std::size_t n = 0;
  each_match(re, text, 1, [&](const std::vector<re2::StringPiece>&) { ++n; });
  return n;
}

}  // namespace vintrel_facts
