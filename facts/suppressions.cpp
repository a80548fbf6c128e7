/*
 * Blanks out suppression marks by overwriting one byte of each, so the text keeps its length and
 * line numbers. The walk goes line by line over a lowercased copy to find marks in any case, and
 * writes to a copy of the original. Marks of the linters must also pass a test of what stands
 * around them in the row.
 */
#include "facts/suppressions.hpp"

#include <set>
#include <span>

#include "core/text.hpp"

namespace vintrel_facts::suppressions {

namespace {

// Whether the mark found in `row` at `at` is one in a comment, as its tool reads it.
bool in_comment(std::string_view mark, std::string_view row, std::size_t at) {
  const std::string_view before = row.substr(0, at);
  std::string_view close = before;
  while (!close.empty() && (close.back() == ' ' || close.back() == '\t')) close.remove_suffix(1);
  if (mark == "noqa") return before.find('#') != std::string_view::npos;
  if (mark == "nolint" || mark == "revive:disable") return close.ends_with("//");
  if (mark == "psalm-suppress") return before.ends_with('@');
  if (mark == "eslint") {
    const std::size_t after = at + mark.size();
    return close.ends_with("/*") && after < row.size() && (row[after] == ' ' || row[after] == '\t');
  }
  return before.find('#') != std::string_view::npos || before.find("//") != std::string_view::npos ||
         before.find("/*") != std::string_view::npos;
}

}  // namespace

std::string without_suppressions(std::string_view text, const std::vector<std::uint32_t>* lines, Whose whose,
                                 std::vector<std::uint32_t>* touched) {
  static constexpr std::string_view kChecks[] = {"ast-grep-ignore", "nosem"};
  static constexpr std::string_view kLinters[] = {"noqa",           "nolint",       "#nosec",          "revive:disable",
                                                  "psalm-suppress", "checkov:skip", "bridgecrew:skip", "eslint"};
  const std::span<const std::string_view> marks =
      whose == Whose::Checks ? std::span<const std::string_view>(kChecks) : std::span<const std::string_view>(kLinters);
  std::string out(text);
  const std::string lowered = vintrel_core::text::ascii_lower(text);
  // A null `lines` means every line, an empty list means none.
  const std::set<std::uint32_t> wanted =
      lines ? std::set<std::uint32_t>(lines->begin(), lines->end()) : std::set<std::uint32_t>{};
  std::size_t start = 0;
  for (std::uint32_t line = 1; start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!lines || wanted.contains(line)) {
      const std::string_view row = std::string_view(lowered).substr(start, end - start);
      bool changed = false;
      for (const auto mark : marks)
        for (auto at = row.find(mark); at != std::string_view::npos; at = row.find(mark, at + mark.size())) {
          if (whose == Whose::Linters && !in_comment(mark, row, at)) continue;
          // Offsets in the lowered copy serve here too, so lowering must keep every byte's place:
          // in a first line "x = 1  # noqa", `at` is 9 and the row becomes "x = 1  # _oqa".
          out[start + at] = '_';
          changed = true;
        }
      // Pushed once per line, however many marks it held.
      if (changed && touched) touched->push_back(line);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace vintrel_facts::suppressions
