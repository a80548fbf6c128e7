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
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                c == ':' || c == '-';
    out.push_back(keep && d.valid ? static_cast<char>(c) : '-');
    pos += d.len;
  }
  return out;
}

std::string Schema::push_group(std::string_view prefix, std::string_view name, model::EntityGroup group, TechAt tech) {
  std::string base = safe_id(std::string(prefix) + "." + std::string(name));
  // Ids start with a letter or a digit: a prefix that does not gets one.
  char first = base[0];
  bool alnum = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9');
  if (!alnum) base = safe_id("x" + base);
  std::string id = base;
  for (std::size_t n = 2; ids.count(id); ++n) id = base + "-" + std::to_string(n);
  ids.insert(id);
  if (tech == TechAt::AfterRole) tech_after_role.insert(id);
  group.id = id;
  groups.push_back(std::move(group));
  return id;
}

Value written(model::EntityGroup& group, TechAt tech) { return order::data_group(tech).take(&group); }

void Schema::cut_links() {
  if (links.size() <= 400) return;
  std::size_t before = links.size();
  std::stable_partition(links.begin(), links.end(),
                        [](const model::EntityLink& link) { return link.change != model::ChangeKind::Unchanged; });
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

model::EntityGroup data_group(std::string_view label, std::string_view kind, std::string_view change,
                              std::vector<model::EntityItem> items) {
  model::EntityGroup g;
  g.label = clip_first(label, "objet", 120);
  g.kind = text::clip(text::trim(kind), 40);
  g.change = order::spelled(change, model::ChangeKind::Modified);
  g.items = std::move(items);
  return g;
}

model::EntityGroup fact_group(const Fact& fact, std::string_view label, std::string_view kind, std::string_view change,
                              std::vector<model::EntityItem> items) {
  model::EntityGroup g = data_group(label, kind, change, std::move(items));
  if (fact.data) {
    g.tech = opt_clip(read::text(fact.data, "tech"), 40);
    // Only the five words are families; any other text is left out.
    if (auto family = read::text(fact.data, "family")) {
      const auto& names = describe(model::DataFamily{}).spellings;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == *family) g.family = static_cast<model::DataFamily>(i);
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

std::string_view common_change(const std::vector<model::EntityItem>& items) {
  if (items.empty()) return "modified";
  model::ChangeKind first = items.front().change;
  for (const model::EntityItem& item : items) {
    if (item.change != first) return "modified";
  }
  if (first == model::ChangeKind::Added) return "added";
  if (first == model::ChangeKind::Removed) return "removed";
  if (first == model::ChangeKind::Unchanged) return "unchanged";
  return "modified";
}

model::EntityItem omitted_row(std::uint64_t count, std::string_view change, const Fact& fact) {
  std::string name = "… et " + std::to_string(count) + (count > 1 ? " autres" : " autre");
  return entities::entity_item(name, change, std::nullopt, std::nullopt, fact);
}

std::optional<model::Loc> file_at(const DiffIndex& index, std::string_view path) {
  auto it = index.head_lines.find(path);
  if (it == index.head_lines.end() || it->second.empty()) return std::nullopt;
  return changed_at(index, path, *std::min_element(it->second.begin(), it->second.end()));
}

std::optional<model::Loc> base_at(const DiffIndex& index, std::string_view path, std::optional<std::uint64_t> line) {
  if (!line) return std::nullopt;
  if (*line > UINT32_MAX || !index.shows_base(path, static_cast<std::uint32_t>(*line))) {
    return std::nullopt;
  }
  model::Loc loc;
  loc.path = std::string(path);
  loc.line = static_cast<std::uint32_t>(*line);
  loc.side = model::Side::Base;
  return loc;
}

std::vector<const Fact*> by_subject(const std::vector<const Fact*>& facts) {
  std::vector<const Fact*> out = facts;
  std::stable_sort(out.begin(), out.end(), [](const Fact* a, const Fact* b) { return a->subject < b->subject; });
  return out;
}

}  // namespace vintrel_view::skeleton::data
