/*
 * Builds the parts of a DynamoDB table model from values its callers have already read, and brings
 * a whole list of such models into its final form. No state is kept between calls. line_feeds
 * scans a text once, and line_at can then place many offsets by binary search over its result.
 * finished belongs last, since it reorders items and rewrites names in place.
 */
#include "facts/collectors/data_schema/dynamodb.hpp"

#include <algorithm>
#include <limits>
#include <map>

namespace vintrel_facts::collectors::data_schema::dynamodb {

using models::Key;
using models::Model;

namespace {

// Lower ranks sort first, so an item without a key role gets 3 and lands behind every item that
// has one.
int rank(const models::Item& item) {
  if (!item.key) return 3;
  if (*item.key == Key::Partition) return 0;
  if (*item.key == Key::Sort) return 1;
  return 2;
}

}  // namespace

Model table_model(const std::optional<std::string>& name, std::string_view fallback, std::uint32_t line) {
  Model m;
  m.name = name ? *name : std::string(fallback);
  m.kind = "table DynamoDB";
  m.line = line;
  return m;
}

std::string index_definition(std::string_view kind, const std::vector<std::string>& keys,
                             const std::optional<std::string>& projection) {
  std::string key_text;
  for (const auto& k : keys) {
    if (!key_text.empty()) key_text += ", ";
    key_text += k;
  }
  // The projection is viewed in place: a conditional of a string and a literal would make a
  // temporary copy that dies before the loop reads it.
  const std::string_view projected = projection ? std::string_view(*projection) : std::string_view();
  std::string out;
  // Empty parts are skipped together with their separator: kind "GSI" with keys a and b and no
  // projection gives "GSI · a, b".
  for (std::string_view part : {kind, std::string_view(key_text), projected}) {
    if (part.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  }
  return out;
}

std::string typed_key(std::string_view name, const std::optional<std::string>& type) {
  if (!type) return std::string(name);
  return std::string(name) + " (" + *type + ")";
}

std::vector<Model> finished(std::vector<Model> list) {
  std::map<std::string, std::size_t> counts;
  for (auto& m : list) {
    std::stable_sort(m.items.begin(), m.items.end(),
                     [](const models::Item& a, const models::Item& b) { return rank(a) < rank(b); });
    // The count is taken under the name as it came in, before any suffix: three tables named "t"
    // become "t", "t (2)" and "t (3)".
    const std::size_t n = ++counts[m.name];
    if (n > 1) m.name += " (" + std::to_string(n) + ")";
  }
  return list;
}

std::vector<std::size_t> line_feeds(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) out.push_back(i);
  return out;
}

std::uint32_t line_at(const std::vector<std::size_t>& feeds, std::size_t pos) {
  const auto before = static_cast<std::uint64_t>(std::lower_bound(feeds.begin(), feeds.end(), pos) - feeds.begin());
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(before + 1, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace vintrel_facts::collectors::data_schema::dynamodb
