/*
 * Diffs every schema file into one flat list of nodes, then answers from it which models refer to
 * which and renders the changed ones as JSON. A node is known by its index: each file owns a
 * contiguous range, and each format and name pair owns an ascending list of indices, and reference
 * lookup combines the two. `carry_moved_models` has to run before `add_files`, where the diffs are
 * taken. All files have to be added before the first lookup, because lookups across files are
 * cached, misses included, and adding files does not clear the cache. `neighbours` spans all
 * files, and its entries are then passed to `file_data` path by path.
 */
#include "facts/collectors/data_schema/schema.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"

namespace vintrel_facts::collectors::data_schema::schema {

namespace text = vintrel_core::text;
using models::Change;
using models::ItemDiff;

namespace {

// The enum value indexes the table of spellings, so the spellings must stay in the order of the
// enumerators.
const std::string& change_name(Change c) {
  return vintrel_core::model::describe(c).spellings[static_cast<std::size_t>(c)];
}

// Kinds whose unchanged parts are shown sparingly: `neighbours` ignores their unchanged
// references, and `json` drops their unlinked items while the model itself is unchanged.
bool is_operation_kind(std::string_view kind) {
  return kind == "query" || kind == "service" || kind == "mutation" || kind == "subscription";
}

using Key = std::tuple<std::string_view, std::string_view, std::string>;  // format, kind, qualified

// Extensions get no key, so an extension alone never counts as a model that left or arrived.
std::set<Key> keys_of(std::string_view format, const std::vector<Model>* models) {
  std::set<Key> out;
  if (!models) return out;
  for (const Model& m : *models)
    if (!m.extension) out.emplace(format, m.kind, m.qualified());
  return out;
}

}  // namespace

std::string_view dir_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Compares whole components from the left and stops at the first difference or when either path
// ends: "db/main" and "db/mail" share 1, "db" and "db/main" also 1.
std::uint32_t shared_dirs(std::string_view a, std::string_view b) {
  std::uint32_t n = 0;
  while (true) {
    const std::size_t ea = a.find('/'), eb = b.find('/');
    const std::string_view ha = a.substr(0, ea), hb = b.substr(0, eb);
    if (ha != hb) return n;
    ++n;
    if (ea == std::string_view::npos || eb == std::string_view::npos) return n;
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

// A key found in a file's base but not its head has left that file; one in its head but not its
// base has arrived. All key sets are taken before anything moves, so one move cannot influence how
// another is judged.
void carry_moved_models(std::vector<SchemaFile>& files) {
  std::vector<std::set<Key>> base_keys, head_keys;
  for (const auto& f : files) {
    base_keys.push_back(keys_of(f.format, f.base ? &*f.base : nullptr));
    head_keys.push_back(keys_of(f.format, &f.head));
  }
  std::map<Key, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>> moves;
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (const auto& k : base_keys[i])
      if (!head_keys[i].contains(k)) moves[k].first.push_back(i);
    for (const auto& k : head_keys[i])
      if (!base_keys[i].contains(k)) moves[k].second.push_back(i);
  }
  for (const auto& [key, lists] : moves) {
    // With two sources or two destinations the pairing would be a guess, so such models stay where
    // they are and show as removed and added.
    if (lists.first.size() != 1 || lists.second.size() != 1) continue;
    SchemaFile& from = files[lists.first[0]];
    SchemaFile& to = files[lists.second[0]];
    const auto& [format, kind, qualified] = key;
    std::vector<Model> stay, moved;
    // `from.base` is present here, since only a file with a base can have lost a key. Extensions
    // of the same kind and name move along with the model, and the models that stay keep their
    // order.
    for (auto& m : *from.base) {
      if (m.kind == kind && m.qualified() == qualified) moved.push_back(std::move(m));
      else stay.push_back(std::move(m));
    }
    *from.base = std::move(stay);
    if (!to.base) to.base.emplace();
    for (auto& m : moved) to.base->push_back(std::move(m));
  }
}

void Schema::add_files(const std::vector<SchemaFile>& files) {
  for (const auto& f : files) {
    const std::size_t first = nodes_.size();
    // Without a base the head is compared with itself, so the file still adds nodes that
    // references can resolve to.
    for (auto& d : models::diff_models(f.base ? *f.base : f.head, f.head)) {
      // Indices are appended in growing order, which keeps each name's list sorted; the binary
      // search in `resolve_in_file` depends on that.
      names_[{std::string(f.format), d.qualified()}].push_back(nodes_.size());
      nodes_.push_back(Node{std::move(d), f.path, f.format, f.iac});
    }
    files_[f.path] = {first, nodes_.size()};
  }
}

bool Schema::exists(std::size_t i, Side side) const {
  const Change c = nodes_[i].diff.change;
  return side == Side::Base ? c != Change::Added : c != Change::Removed;
}

// Looks only at candidates inside the file of `n`. With the file's range 4 to 9 (end excluded) and
// `idx` 2, 5, 7, 12, the search starts at 5 and stops at 12. The first real definition wins; an
// entry marked `no_definition` is returned only when the file has nothing better.
std::optional<std::size_t> Schema::resolve_in_file(const std::vector<std::size_t>& idx, std::size_t n,
                                                   Side side) const {
  auto range = files_.find(nodes_[n].path);
  if (range == files_.end()) return std::nullopt;
  const auto [first, end] = range->second;
  std::optional<std::size_t> fallback;
  for (auto it = std::lower_bound(idx.begin(), idx.end(), first); it != idx.end() && *it < end; ++it) {
    if (!exists(*it, side)) continue;
    if (!nodes_[*it].diff.no_definition) return *it;
    if (!fallback) fallback = *it;
  }
  return fallback;
}

std::optional<std::size_t> Schema::resolve_nearest(const std::vector<std::size_t>& idx, std::size_t n, Side side,
                                                   const std::string& c) const {
  const std::string_view dir = dir_of(nodes_[n].path);
  // The answer depends on `n` only through its format and folder, so all nodes of one folder share
  // a cache entry. `idx` needs no place in the key, as format and name determine it.
  auto key = std::make_tuple(std::string(nodes_[n].format), std::string(dir), c, side);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  std::optional<std::size_t> best;
  std::uint32_t best_depth = 0;
  for (std::size_t i : idx) {
    if (!exists(i, side)) continue;
    const std::uint32_t depth = shared_dirs(dir_of(nodes_[i].path), dir);
    if (best) {
      const Node& b = nodes_[*best];
      const Node& x = nodes_[i];
      // The smallest rank wins: definitions first, then the deepest shared folder, then path and
      // index to settle ties. `~d` reverses the order of depths, so depth 3 ranks before depth 1.
      auto rank = [](const Node& node, std::uint32_t d, std::size_t index) {
        return std::make_tuple(node.diff.no_definition, ~d, std::string_view(node.path), index);
      };
      if (!(rank(x, depth, i) < rank(b, best_depth, *best))) continue;
    }
    best = i;
    best_depth = depth;
  }
  cache_.emplace(std::move(key), best);
  return best;
}

std::optional<std::size_t> Schema::resolve(std::size_t n, std::string_view r, Side side) const {
  const std::string scope = nodes_[n].diff.qualified();
  // Overlong names resolve to nothing, which also bounds the candidates built below, one for each
  // dotted level of the scope.
  if (scope.size() > 200 || r.size() > 200) return std::nullopt;
  std::vector<std::string> candidates;
  // A leading dot makes the name absolute. Otherwise scopes are tried from the inside out: "X"
  // seen from "a.b.M" gives "a.b.M.X", "a.b.X", "a.X" and last "X".
  if (r.starts_with(".")) {
    candidates.emplace_back(r.substr(1));
  } else {
    std::string_view s = scope;
    while (true) {
      candidates.push_back(std::string(s) + "." + std::string(r));
      const std::size_t dot = s.rfind('.');
      if (dot == std::string_view::npos) break;
      s = s.substr(0, dot);
    }
    candidates.emplace_back(r);
  }
  for (const auto& c : candidates) {
    auto it = names_.find({std::string(nodes_[n].format), c});
    if (it == names_.end()) continue;
    // Both lookups run for one candidate before the next, so an inner scoped name in another file
    // beats an outer one in the same file.
    if (auto hit = resolve_in_file(it->second, n, side)) return hit;
    if (auto hit = resolve_nearest(it->second, n, side, c)) return hit;
  }
  return std::nullopt;
}

// Unresolved names are dropped and repeated targets kept once, in order of first appearance.
std::vector<std::size_t> Schema::resolve_all(const std::vector<std::string>& names, std::size_t n, Side side) const {
  std::vector<std::size_t> out;
  for (const auto& r : names)
    if (auto t = resolve(n, r, side); t && std::find(out.begin(), out.end(), *t) == out.end()) out.push_back(*t);
  return out;
}

// Collects unchanged models linked to changed ones. Level 0 is the target of a changed reference,
// level 1 a model that refers to a changed one, level 2 the target of an unchanged reference in a
// changed model.
std::map<std::string, Neighbours> Schema::neighbours() const {
  std::map<std::size_t, std::pair<int, std::string>> cands;
  // A node is kept under one path only: a lower level replaces the earlier offer, an equal one
  // does not.
  auto offer = [&](std::size_t node, int level, const std::string& path) {
    auto [it, fresh] = cands.try_emplace(node, level, path);
    if (!fresh && level < it->second.first) it->second = {level, path};
  };
  static const std::vector<std::string> kNone;
  for (std::size_t z = 0; z < nodes_.size(); ++z) {
    const ModelDiff& zd = nodes_[z].diff;
    auto visit = [&](const std::vector<std::string>& before, const std::vector<std::string>& after, bool changed) {
      std::vector<std::size_t> targets = resolve_all(before, z, Side::Base);
      for (std::size_t t : resolve_all(after, z, Side::Head)) targets.push_back(t);
      for (std::size_t t : targets) {
        const Change tc = nodes_[t].diff.change;
        // A link counts only when exactly one end is changed; the unchanged end is offered under
        // the path of the changed one.
        if (zd.change == Change::Unchanged && tc != Change::Unchanged) {
          offer(z, 1, nodes_[t].path);
        } else if (zd.change != Change::Unchanged && tc == Change::Unchanged) {
          if (changed) offer(t, 0, nodes_[z].path);
          else if (!is_operation_kind(zd.kind)) offer(t, 2, nodes_[z].path);
        }
      }
    };
    for (const ItemDiff& d : zd.items)
      visit(d.before ? d.before->refs : kNone, d.after ? d.after->refs : kNone, d.change != Change::Unchanged);
    visit(zd.base_refs, zd.head_refs, !models::same_refs(zd.base_refs, zd.head_refs));
  }
  struct Cand {
    std::size_t node;
    int level;
    std::string path;
  };
  std::vector<Cand> list;
  // Models without items are dropped before places are handed out, so they use none of the 40.
  for (auto& [node, lp] : cands)
    if (!nodes_[node].diff.items.empty()) list.push_back({node, lp.first, lp.second});
  std::stable_sort(list.begin(), list.end(), [&](const Cand& a, const Cand& b) {
    const std::uint32_t da = shared_dirs(dir_of(nodes_[a.node].path), dir_of(a.path));
    const std::uint32_t db = shared_dirs(dir_of(nodes_[b.node].path), dir_of(b.path));
    return std::make_tuple(a.level, ~da, std::string_view(nodes_[a.node].path), a.node) <
           std::make_tuple(b.level, ~db, std::string_view(nodes_[b.node].path), b.node);
  });
  std::map<std::string, Neighbours> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Neighbours& nb = out[list[i].path];
    // The limit counts over the whole sorted list, not per file: a file whose candidates all rank
    // late gets no nodes, only an `omitted` count.
    if (i < 40) nb.nodes.push_back(list[i].node);
    else ++nb.omitted;
  }
  return out;
}

// Ranks an item: 0 when it changed, 1 when it refers to a changed model, 2 when its targets are
// all unchanged, 3 when nothing resolves.
std::uint8_t Schema::item_rank(const ItemDiff& d, std::size_t n) const {
  if (d.change != Change::Unchanged) return 0;
  std::vector<std::size_t> targets;
  if (d.before) targets = resolve_all(d.before->refs, n, Side::Base);
  if (d.after)
    for (std::size_t t : resolve_all(d.after->refs, n, Side::Head)) targets.push_back(t);
  if (targets.empty()) return 3;
  for (std::size_t t : targets)
    if (nodes_[t].diff.change != Change::Unchanged) return 1;
  return 2;
}

Value Schema::refs_json(const std::vector<std::string>& before, const std::vector<std::string>& after,
                        std::size_t n) const {
  Value refs = Value::object();
  auto side = [&](const char* key, const std::vector<std::string>& names, Side s) {
    Value list = Value::array();
    for (std::size_t t : resolve_all(names, n, s)) {
      Value r = Value::object();
      r["path"] = nodes_[t].path;
      r["name"] = text::clip(nodes_[t].diff.name, 200);
      list.push_back(std::move(r));
    }
    // A side on which no name resolves gets no key, so callers can leave out "refs" when the
    // object is empty.
    if (!list.empty()) refs[key] = std::move(list);
  };
  side("before", before, Side::Base);
  side("after", after, Side::Head);
  return refs;
}

std::string excerpt(std::string_view t, std::size_t skip) {
  std::string out;
  if (skip > 0) {
    out = "…";
    out += t.substr(text::byte_offset_of_char(t, skip));
  } else {
    out = std::string(t);
  }
  long depth = 0;
  // The scan runs over the whole of `t`, whatever `skip` is, to find where an opening bracket at
  // the very start closes. A text that starts with anything else leaves the loop at its first
  // character and is simply clipped.
  for (std::size_t i = 0, k = 0; i < t.size(); ++k) {
    const text::Decoded d = text::decode_at(t, i);
    if (d.cp == '(') ++depth;
    else if (d.cp == ')') --depth;
    if (depth == 0) {
      if (k > 0) {
        const std::string_view tail = t.substr(i);
        const std::size_t tail_len = text::char_count(tail);
        const std::size_t out_len = text::char_count(out);
        // Shortens the middle so that what follows the argument list stays visible. With the
        // 7-character tail "): User", 192 characters of the front, the ellipsis and the tail make
        // exactly 200.
        if (tail_len <= 99 && out_len > 200) {
          std::string r = out.substr(0, text::byte_offset_of_char(out, 199 - tail_len));
          r += "…";
          r += tail;
          return r;
        }
      }
      break;
    }
    i += d.len;
  }
  return text::clip(out, 200);
}

Value Schema::item_json(const ItemDiff& d, std::size_t n) const {
  const models::Item* main = d.after ? d.after : d.before;
  Value v = Value::object();
  v["name"] = text::clip(main->name, 200);
  v["change"] = change_name(d.change);
  const std::string_view B = d.before ? std::string_view(d.before->detail) : std::string_view();
  const std::string_view A = d.after ? std::string_view(d.after->detail) : std::string_view();
  std::string b = excerpt(B, 0), a = excerpt(A, 0);
  // The details differ, but beyond the part shown. Both excerpts then restart 20 characters before
  // the first difference: with 250 equal characters, both skip 230.
  if (B != A && b == a) {
    std::size_t p = 0;
    for (std::size_t i = 0; i < B.size() && i < A.size();) {
      const text::Decoded x = text::decode_at(B, i), y = text::decode_at(A, i);
      // Comparing whole characters of equal length keeps `i` on a character boundary in both
      // texts.
      if (x.len != y.len || B.substr(i, x.len) != A.substr(i, y.len)) break;
      ++p;
      i += x.len;
    }
    const std::size_t start = p > 19 ? p - 20 : 0;
    b = excerpt(B, start);
    a = excerpt(A, start);
  }
  v["before"] = d.before && !b.empty() ? Value(b) : Value();
  v["after"] = d.after && !a.empty() ? Value(a) : Value();
  v["line"] = main->line;
  if (main->key) v["key"] = std::string(models::key_name(*main->key));
  static const std::vector<std::string> kNone;
  Value refs = refs_json(d.before ? d.before->refs : kNone, d.after ? d.after->refs : kNone, n);
  if (!refs.empty()) v["refs"] = std::move(refs);
  return v;
}

Value Schema::json(std::size_t n) const {
  const ModelDiff& d = nodes_[n].diff;
  std::vector<std::size_t> candidates;
  std::vector<std::uint8_t> ranks;
  const bool drop_unlinked = d.change == Change::Unchanged && is_operation_kind(d.kind);
  for (std::size_t i = 0; i < d.items.size(); ++i) {
    const std::uint8_t r = item_rank(d.items[i], n);
    // The items skipped here still count in "omitted" below.
    if (drop_unlinked && r >= 2) continue;
    candidates.push_back(i);
    ranks.push_back(r);
  }
  const auto kept = models::keep(ranks, 200);
  Value v = Value::object();
  v["kind"] = d.kind;
  v["name"] = text::clip(d.name, 200);
  v["change"] = change_name(d.change);
  v["line"] = d.line;
  Value items = Value::array();
  // `kept` holds positions in `ranks`, not in `d.items`, so they have to go through `candidates`.
  for (std::size_t k : kept) items.push_back(item_json(d.items[candidates[k]], n));
  v["items"] = std::move(items);
  Value refs = refs_json(d.base_refs, d.head_refs, n);
  if (!refs.empty()) v["refs"] = std::move(refs);
  if (d.place) v["place"] = text::clip(*d.place, 200);
  if (const std::size_t omitted = d.items.size() - kept.size(); omitted > 0) v["omitted"] = omitted;
  return v;
}

std::optional<FileData> Schema::file_data(std::string_view path, const Neighbours* nb) const {
  auto range = files_.find(path);
  if (range == files_.end()) return std::nullopt;
  std::vector<std::size_t> changed;
  for (std::size_t i = range->second.first; i < range->second.second; ++i)
    if (nodes_[i].diff.change != Change::Unchanged) changed.push_back(i);
  if (changed.empty()) return std::nullopt;
  FileData out;
  out.data = Value::object();
  out.data["format"] = std::string(nodes_[changed.front()].format);
  Value list = Value::array();
  for (std::size_t k = 0; k < changed.size() && k < 200; ++k) list.push_back(json(changed[k]));
  out.data["models"] = std::move(list);
  // Set by more than 200 changed models, or by more than 200 changed items in one of them; exactly
  // 200 does not set it. Unchanged items left out show only in the model's "omitted".
  bool truncated = changed.size() > 200;
  for (std::size_t i : changed) {
    if (truncated) break;
    const auto& items = nodes_[i].diff.items;
    truncated = std::count_if(items.begin(), items.end(),
                              [](const ItemDiff& d) { return d.change != Change::Unchanged; }) > 200;
  }
  if (truncated) out.data["truncated"] = true;
  if (nb) {
    Value list2 = Value::array();
    for (std::size_t i : nb->nodes) {
      Value m = json(i);
      // Neighbours can come from other files, so each entry names its own path.
      m["path"] = nodes_[i].path;
      list2.push_back(std::move(m));
    }
    out.data["neighbours"] = std::move(list2);
    if (nb->omitted > 0) out.data["neighboursOmitted"] = nb->omitted;
  }
  // Covers every changed model, also those beyond the 200 listed. Removing a model, or removing or
  // modifying an item, is risky, and so is losing a reference: going from A, B to A is, going from
  // A to A, B is not.
  for (std::size_t i : changed) {
    const ModelDiff& d = nodes_[i].diff;
    bool risky = d.change == Change::Removed;
    for (const auto& r : d.base_refs)
      risky = risky || std::find(d.head_refs.begin(), d.head_refs.end(), r) == d.head_refs.end();
    for (const auto& it : d.items) risky = risky || it.change == Change::Removed || it.change == Change::Modified;
    out.risk = out.risk || risky;
  }
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::schema
