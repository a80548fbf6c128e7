/*
 * Rebuilds a record description with its fields in a given order, throwing std::logic_error unless
 * the keys name each field exactly once.
 */
#include "core/records/order.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vintrel_core::records {

RecordDesc in_order(const RecordDesc& of, const std::vector<std::string_view>& keys,
                    const std::vector<std::pair<std::string_view, CodecRef>>& nested) {
  const auto& all = of.fields();
  const auto& names = of.keys();
  std::vector<Field> fields;
  fields.reserve(all.size());
  std::vector<bool> taken(all.size(), false);
  for (std::string_view k : keys) {
    const auto at = std::find(names.begin(), names.end(), k);
    if (at == names.end()) throw std::logic_error(of.name() + " has no field `" + std::string(k) + "`");
    // A position found in `names` indexes `all` too, so `keys()` and `fields()` must run in
    // parallel.
    const auto i = static_cast<std::size_t>(at - names.begin());
    if (taken[i]) throw std::logic_error(of.name() + ": field `" + std::string(k) + "` ordered twice");
    taken[i] = true;
    fields.push_back(all[i]);
  }
  // With fields a, b, c and keys c, a, `taken` ends as {true, false, true} and b throws here.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!taken[i]) throw std::logic_error(of.name() + ": field `" + all[i].key + "` left out of the order");
  for (const auto& entry : nested) {
    const auto& key = entry.first;
    const auto at = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
    if (at == fields.end()) throw std::logic_error(of.name() + " has no field `" + std::string(key) + "`");
    // Changes the copy in `fields`, not `of`; a key repeated in `nested` ends with its last codec.
    at->codec = entry.second;
  }
  return RecordDesc(of.name(), of.expecting(), std::move(fields));
}

}  // namespace vintrel_core::records
