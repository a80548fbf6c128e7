#include "facts/collect/changed_texts.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "facts/ahead.hpp"
#include "facts/collectors/registry.hpp"

namespace vintrel_facts::collect::detail {

using namespace vintrel_facts::context;
using namespace vintrel_facts::context::detail;

// The texts of `paths` moved out of `all`; none when `all` misses one.
std::optional<Texts> taken(Texts& all, const std::vector<std::string>& paths) {
  Texts out;
  for (const auto& p : paths) {
    if (out.contains(p)) continue;
    auto node = all.extract(p);
    if (node.empty()) return std::nullopt;
    out.insert(std::move(node));  // the entry itself moves: nothing is made again
  }
  return out;
}

// What `data_uses` finds in each text, by path; found on a few threads.
UsesByPath uses_of(const Texts& texts, std::set<std::string>* schema) {
  std::vector<std::pair<const std::string*, const std::string*>> items;
  items.reserve(texts.size());
  for (const auto& [path, text] : texts)
    if (text) items.emplace_back(&path, &*text);
  std::vector<std::vector<vintrel_facts::data_models::DataUse>> found(items.size());
  std::vector<char> read_base(schema ? items.size() : 0, 0);
  // Large texts are looked into one to a thread.
  const bool large =
      std::any_of(items.begin(), items.end(), [](const auto& item) { return item.second->size() > kLargeText; });
  in_pieces(items.size(), large ? 1 : 64, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      found[i] = vintrel_facts::data_models::data_uses(*items[i].first, *items[i].second,
                                                       vintrel_facts::data_models::Marker::Ignored);
      if (schema) read_base[i] = vintrel_facts::collectors::text_reads_base(*items[i].first, *items[i].second);
    }
  });
  UsesByPath out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.emplace(*items[i].first, std::move(found[i]));
    if (schema && read_base[i]) schema->insert(*items[i].first);
  }
  return out;
}

}  // namespace vintrel_facts::collect::detail
