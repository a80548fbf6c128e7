#include "facts/collectors/data_schema/re.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/pattern.hpp"

namespace vintrel_facts::collectors::data_schema::re {

const re2::RE2& compile(std::string_view pattern) {
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.substr(i, 2) == "{}") {
      text += kIdent;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  auto re = vintrel_core::pattern::compile_re2(text, vintrel_core::pattern::re2_options(64 << 20));
  if (!re) std::abort();
  // Kept for the process: the caller holds the reference in a static.
  auto* kept = new std::shared_ptr<const re2::RE2>(std::move(*re));
  return **kept;
}

bool search(const re2::RE2& re, std::string_view text, std::vector<std::string_view>& groups,
            std::size_t from) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> g(static_cast<std::size_t>(n));
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(),
                re2::RE2::UNANCHORED, g.data(), n))
    return false;
  groups.assign(static_cast<std::size_t>(n), std::string_view());
  for (int i = 0; i < n; ++i)
    if (g[static_cast<std::size_t>(i)].data())
      groups[static_cast<std::size_t>(i)] =
          std::string_view(g[static_cast<std::size_t>(i)].data(), g[static_cast<std::size_t>(i)].size());
  return true;
}

}  // namespace vintrel_facts::collectors::data_schema::re
