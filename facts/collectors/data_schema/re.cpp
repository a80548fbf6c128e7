/*
 * Turns fixed pattern text into RE2 matchers and runs them over schema text. `compile` only
 * expands `{}` and stores the result; the engine compiles it later, when `search` first asks
 * `form` for the ASCII or the Unicode variant. The groups handed back are views into the searched
 * text, so they live no longer than it does.
 */
#include "facts/collectors/data_schema/re.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/parallel.hpp"
#include "core/pattern.hpp"

namespace vintrel_facts::collectors::data_schema::re {

namespace pattern = vintrel_core::pattern;

namespace {

std::shared_ptr<const re2::RE2> compiled(pattern::Classes classes, const std::string& text) {
  auto re = pattern::compile_re2(text, pattern::re2_options(64 << 20), classes);
  if (!re) std::abort();
  return std::move(*re);
}

}  // namespace

// Each form has its own guard, so asking for one does not build the other. The reference stays
// valid as long as the pattern, which owns both forms.
const re2::RE2& Pattern::form(bool ascii) const {
  if (ascii) {
    ascii_once_.call([&] {
      // The engine's ASCII `\s` leaves out the vertical tab.
      ascii_ =
          compiled(pattern::Classes::Ascii, pattern::with_space_class(text_, R"([\t\n\v\f\r ])", R"([^\t\n\v\f\r ])"));
    });
    return *ascii_;
  }
  unicode_once_.call([&] { unicode_ = compiled(pattern::Classes::Unicode, text_); });
  return *unicode_;
}

const Pattern& compile(std::string_view p) {
  std::string text;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // `kIdent` opens no capturing group, so the group numbers of the pattern stay as written. Only
    // an empty pair is replaced: a count such as `{2}` is copied as it is.
    if (p.substr(i, 2) == "{}") {
      text += kIdent;
      ++i;
    } else {
      text += p[i];
    }
  }
  // Kept for the process: the caller holds the pattern in a static.
  return *new Pattern(std::move(text));
}

bool search(const Pattern& p, std::string_view text, std::vector<std::string_view>& groups, std::size_t from) {
  return search(p, text, groups, from, is_ascii(text));
}

bool search(const Pattern& p, std::string_view text, std::vector<std::string_view>& groups, std::size_t from,
            bool ascii) {
  const re2::RE2& re = p.form(ascii);
  const int n = re.NumberOfCapturingGroups() + 1;
  // The patterns here have few groups: a buffer on the stack, a heap one beyond.
  re2::StringPiece small[16];
  std::vector<re2::StringPiece> large;
  re2::StringPiece* g = small;
  if (n > 16) {
    large.resize(static_cast<std::size_t>(n));
    g = large.data();
  }
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), re2::RE2::UNANCHORED, g, n))
    return false;
  // Resetting every group first leaves an absent one with null data, while one that matched empty
  // text points into `text`.
  groups.assign(static_cast<std::size_t>(n), std::string_view());
  for (int i = 0; i < n; ++i)
    if (g[i].data()) groups[static_cast<std::size_t>(i)] = std::string_view(g[i].data(), g[i].size());
  return true;
}

}  // namespace vintrel_facts::collectors::data_schema::re
