/*
 * Shapes raw paths, subjects and fact ids into the texts and ids of doors, and reduces a candidate
 * list to the doors that are kept. While candidates are gathered, doors sharing a side and key
 * collapse into one, so refs can pile up with repeats; these are removed only when the provenance
 * is built. Sorting and cutting come after gathering, since a later merge can still raise a
 * weight. Ids handed out with the same `IdSet` can't collide.
 */
#include "view/skeleton/doors/door.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace vintrel_view::skeleton::doors {

namespace text = vintrel_core::text;

// "Src/Foo.ts" gives "src-foo-ts".
std::string slug(std::string_view s) {
  // Bytes stand for characters here: every byte of a non-ASCII character writes "-", and
  // runs of "-" collapse, so a multi-byte character writes exactly one.
  std::string out;
  for (unsigned char c : s) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
  }
  // Runs are already collapsed, so at most one "-" leads; `npos` means nothing but "-" was
  // written, and everything is erased.
  std::size_t lead = out.find_first_not_of('-');
  out.erase(0, lead == std::string::npos ? out.size() : lead);
  // The cut can land just after a "-", so trailing dashes are trimmed after it, not before.
  if (out.size() > 44) out.resize(44);
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) out = "x";
  return out;
}

std::string unique_id(IdSet& used, std::string_view prefix, std::string_view s) {
  std::string base = std::string(prefix) + slug(s);
  if (used.insert(base).second) return base;
  // Numbering starts at 2 because the bare base counts as the first: a second "jobs" becomes
  // "jobs-2". The suffix comes on top of the slug's 44 characters.
  for (std::size_t n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (used.insert(candidate).second) return candidate;
  }
}

namespace {

template <class T>
std::string join3_of(const std::vector<T>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  if (items.size() > 3) out += "…";
  return out;
}

template <class T>
std::vector<T> dedup_of(const std::vector<T>& items) {
  std::vector<T> out;
  // The views point into `items`, not `out`: growing `out` relocates its strings and would leave
  // views into it dangling.
  std::unordered_set<std::string_view> seen;
  for (const auto& s : items) {
    if (seen.insert(std::string_view(s)).second) out.push_back(s);
  }
  return out;
}

}  // namespace

std::string join3(const std::vector<std::string>& items) { return join3_of(items); }
std::string join3(const std::vector<std::string_view>& items) { return join3_of(items); }

std::vector<std::string> dedup_keep_first(const std::vector<std::string>& items) { return dedup_of(items); }
std::vector<std::string_view> dedup_keep_first(const std::vector<std::string_view>& items) { return dedup_of(items); }

std::string change_phrase(std::optional<std::string_view> change, std::string_view noun) {
  std::string out(noun);
  // An empty optional equals neither word, so a missing change reads as "modifiée".
  if (change == "added") return out + " ajoutée par la MR";
  if (change == "removed") return out + " retirée par la MR";
  return out + " modifiée par la MR";
}

// "a/b.ts" gives "b.ts", extension kept, while "orders.create" gives "orders"; a text with neither
// separator comes back whole.
std::string short_name(std::string_view s) {
  if (auto slash = s.rfind('/'); slash != std::string_view::npos) {
    return std::string(s.substr(slash + 1));
  }
  return std::string(s.substr(0, s.find('.')));
}

std::string unit_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Cut at the first dot, so "page.server.ts" has the stem "page" and counts as generic below:
  // "shop/page.server.ts" becomes "shop/page".
  std::string_view stem = file.substr(0, file.find('.'));
  // A dot-file has no stem: its whole name names it.
  if (stem.empty()) return std::string(file.empty() ? path : file);
  static constexpr std::array<std::string_view, 12> kGeneric = {
      "mod", "lib", "page", "main", "index", "route", "+page", "layout", "+server", "default", "_layout", "__init__"};
  if (std::find(kGeneric.begin(), kGeneric.end(), stem) == kGeneric.end()) {
    return std::string(stem);
  }
  if (slash == std::string_view::npos) return std::string(stem);
  std::string_view folder = path.substr(0, slash);
  std::string_view parent = folder.substr(folder.rfind('/') + 1);  // npos + 1 == 0
  if (parent.empty() || parent == ".") return std::string(stem);
  return std::string(parent) + "/" + std::string(stem);
}

model::Prov door_prov(std::string_view by, const std::vector<std::string>& refs) {
  return calc_prov(std::string(by), dedup_keep_first(refs));
}

Value prov_of(std::string_view by, const std::vector<std::string>& refs) {
  model::Prov p = door_prov(by, refs);
  return vintrel_core::records::take(p);
}

// The first candidate keeps its label, kind, hint and tool, so the order of the calls decides
// which wording survives a merge.
void push_or_merge(std::vector<Door>& candidates, Door door) {
  for (Door& kept : candidates) {
    if (kept.side != door.side || kept.key != door.key) continue;
    kept.weight = std::max(kept.weight, door.weight);
    kept.refs.insert(kept.refs.end(), std::make_move_iterator(door.refs.begin()),
                     std::make_move_iterator(door.refs.end()));
    if (!kept.path) kept.path = std::move(door.path);
    return;
  }
  candidates.push_back(std::move(door));
}

std::vector<Door> order_and_cut(std::vector<Door> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const Door& a, const Door& b) {
    // "in" sorts before "out" by plain text comparison.
    if (a.side != b.side) return a.side < b.side;
    return a.weight > b.weight;
  });
  std::vector<Door> kept;
  std::size_t in = 0, out = 0;
  for (Door& d : candidates) {
    std::size_t& count = d.side == "in" ? in : out;
    // Skips rather than stops, because the "out" doors follow the "in" ones: ten "in" and three
    // "out" candidates leave eight and three.
    if (count >= 8) continue;
    ++count;
    kept.push_back(std::move(d));
  }
  return kept;
}

}  // namespace vintrel_view::skeleton::doors
