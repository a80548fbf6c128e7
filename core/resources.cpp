#include "core/resources.hpp"

#include <algorithm>

namespace vintrel_core::resources {

std::optional<std::string_view> find(std::string_view path) {
  for (std::size_t i = 0; i < detail::entry_count; ++i) {
    if (path == detail::entries[i].path) return detail::entries[i].data;
  }
  return std::nullopt;
}

std::vector<std::string> list(std::string_view prefix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < detail::entry_count; ++i) {
    std::string_view p = detail::entries[i].path;
    if (p.substr(0, prefix.size()) == prefix) out.emplace_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vintrel_core::resources
