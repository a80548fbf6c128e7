// The shared pieces of the data domain: the accumulator, group ids, group builders, change
// words and the two location rules.
#include <algorithm>

#include "core/text.hpp"
#include "view/skeleton/data.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::data {

namespace text = vintrel_core::text;

std::string safe_id(std::string_view s) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t pos = 0; pos < s.size() && taken < 56; ++taken) {
    auto d = text::decode_at(s, pos);
    char32_t c = d.cp;
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == ':' || c == '-';
    out.push_back(keep && d.valid ? static_cast<char>(c) : '-');
    pos += d.len;
  }
  return out;
}

std::string Schema::push_group(std::string_view prefix, std::string_view name, Value group) {
  std::string base = safe_id(std::string(prefix) + "." + std::string(name));
  // Ids start with a letter or a digit: a prefix that does not gets one.
  char first = base[0];
  bool alnum = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ||
               (first >= '0' && first <= '9');
  if (!alnum) base = safe_id("x" + base);
  std::string id = base;
  for (std::size_t n = 2; ids.count(id); ++n) id = base + "-" + std::to_string(n);
  ids.insert(id);
  group["id"] = id;
  groups.push_back(std::move(group));
  return id;
}

void Schema::cut_links() {
  if (links.size() <= 400) return;
  std::size_t before = links.size();
  std::stable_partition(links.begin(), links.end(), [](const Value& link) {
    return read::text(link, "change") != "unchanged";
  });
  links.resize(400);
  std::size_t n = before - 400;
  notes.emplace_back("Liens", std::to_string(n) + (n == 1 ? " lien non montré" : " liens non montrés"));
}

std::string_view change_word(std::optional<std::string_view> change) {
  if (change == "unchanged") return "unchanged";
  if (change == "removed") return "removed";
  if (change == "added") return "added";
  return "modified";
}

std::string_view change_word(const Value* change) { return change_word(read::text(change)); }

Value data_group(std::string_view label, std::string_view kind, std::string_view change,
                 std::vector<Value> items) {
  Value g = Value::object();
  g["label"] = clip_first(label, "objet", 120);
  g["kind"] = text::clip(text::trim(kind), 40);
  g["change"] = std::string(change);
  Value list = Value::array();
  for (auto& item : items) list.push_back(std::move(item));
  g["items"] = std::move(list);
  return g;
}

Value fact_group(const Fact& fact, std::string_view label, std::string_view kind,
                 std::string_view change, std::vector<Value> items) {
  Value g = data_group(label, kind, change, std::move(items));
  if (fact.data) {
    if (auto tech = opt_clip(read::text(fact.data, "tech"), 40)) g["tech"] = *tech;
    auto family = read::text(fact.data, "family");
    if (family == "api" || family == "store" || family == "cache" || family == "device" ||
        family == "message") {
      g["family"] = std::string(*family);
    }
  }
  return g;
}

std::optional<std::string> opt_clip(std::optional<std::string_view> s, std::size_t n) {
  if (!s) return std::nullopt;
  std::string_view t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return text::clip(t, n);
}

std::string_view common_change(const std::vector<Value>& items) {
  std::optional<std::string_view> first;
  for (const Value& item : items) {
    auto c = read::text(item, "change");
    if (!c) continue;
    if (!first) {
      first = c;
    } else if (*c != *first) {
      return "modified";
    }
  }
  if (first == "added" || first == "removed" || first == "unchanged") return *first;
  return "modified";
}

Value omitted_row(std::uint64_t count, std::string_view change, const Fact& fact) {
  std::string name = "… et " + std::to_string(count) + (count > 1 ? " autres" : " autre");
  model::EntityItem item = entities::entity_item(name, change, std::nullopt, std::nullopt, fact);
  return entities::written(item);
}

std::optional<model::Loc> file_at(const DiffIndex& index, std::string_view path) {
  auto it = index.head_lines.find(path);
  if (it == index.head_lines.end() || it->second.empty()) return std::nullopt;
  return changed_at(index, path, *std::min_element(it->second.begin(), it->second.end()));
}

std::optional<Value> file_loc(const DiffIndex& index, std::string_view path) {
  auto loc = file_at(index, path);
  if (!loc) return std::nullopt;
  return vintrel_core::records::take(*loc);
}

std::optional<Value> base_loc(const DiffIndex& index, std::string_view path,
                              std::optional<std::uint64_t> line) {
  if (!line) return std::nullopt;
  if (*line > UINT32_MAX || !index.shows_base(path, static_cast<std::uint32_t>(*line))) {
    return std::nullopt;
  }
  Value loc = Value::object();
  loc["path"] = std::string(path);
  loc["line"] = *line;
  loc["side"] = "base";
  return loc;
}

std::vector<const Fact*> by_subject(const std::vector<const Fact*>& facts) {
  std::vector<const Fact*> out = facts;
  std::stable_sort(out.begin(), out.end(),
                   [](const Fact* a, const Fact* b) { return a->subject < b->subject; });
  return out;
}

}  // namespace vintrel_view::skeleton::data
