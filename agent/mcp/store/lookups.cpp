/*
 * Turns records of the run (decisions, discussions, retours, view files and hunks) into the small
 * JSON values and lists that the tools answer with or check against. The functions tolerate odd
 * JSON: a member of the wrong type is skipped or left empty, not reported as an error. Remark ids
 * change from view to view, so citations go through a key-to-id map built by remark_ids and read
 * by cited_id. FileLines is the only part that keeps state: it caches what RunStore::read_checked
 * returns, refusals included.
 */
#include "agent/mcp/store/lookups.hpp"

#include "core/review/key.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

namespace review = vintrel_core::review;
namespace records = vintrel_core::records;

namespace {

// Accept and Reject are given the same words as Take and Drop, so the reader of the answer meets
// four words for six kinds. The return after the switch serves only a value outside the
// enumerators.
const char* kind_word(review::DecisionKind k) {
  switch (k) {
    case review::DecisionKind::Take: return "take";
    case review::DecisionKind::Drop: return "drop";
    case review::DecisionKind::Rule: return "rule";
    case review::DecisionKind::Reopen: return "reopen";
    case review::DecisionKind::Accept: return "take";
    case review::DecisionKind::Reject: return "drop";
  }
  return "take";
}

const char* reason_word(review::DropReason r) {
  switch (r) {
    case review::DropReason::False: return "false";
    case review::DropReason::Meant: return "meant";
    case review::DropReason::Off: return "off";
    case review::DropReason::Before: return "before";
  }
  return "false";
}

const char* label_word(review::Label l) {
  switch (l) {
    case review::Label::Fix: return "fix";
    case review::Label::Ask: return "ask";
    case review::Label::Sug: return "sug";
  }
  return "fix";
}

const char* point_word(review::PointKind k) {
  switch (k) {
    case review::PointKind::Claim: return "claim";
    case review::PointKind::Impact: return "impact";
    case review::PointKind::Expected: return "expected";
    case review::PointKind::Also: return "also";
  }
  return "claim";
}

// No list means everything is wanted, while an empty list means nothing is.
bool wanted_id(const std::optional<std::vector<std::string>>& wanted, const std::string& id) {
  return !wanted || std::find(wanted->begin(), wanted->end(), id) != wanted->end();
}

// Reads a non-negative integer member. JSON integers may be held as signed or unsigned, so both
// forms are tried: 12 is read either way, while -1, 12.0 and "12" give nothing.
std::optional<std::uint64_t> whole(const Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::map<std::string, Value> decision_map(const std::vector<review::HeldDecision>& held) {
  std::map<std::string, Value> out;
  for (const auto& d : held) {
    Value v = Value::object();
    v["decision"] = kind_word(d.decision);
    if (d.reason) v["reason"] = reason_word(*d.reason);
    if (d.by) v["by"] = "agent";
    // Assignment replaces the whole entry, so the reason of an earlier decision on the same remark
    // does not linger under a later one that has none.
    out[d.id] = std::move(v);
  }
  return out;
}

std::vector<Value> discussion_summaries(const std::vector<review::Discussion>& discussions,
                                        const std::optional<std::vector<std::string>>& wanted) {
  std::vector<Value> out;
  for (const auto& d : discussions) {
    // Discussions are selected by their short id, the same one that is written out as "id", not by
    // the forge's own id.
    if (!wanted_id(wanted, d.short_id)) continue;
    Value v = Value::object();
    v["id"] = d.short_id;
    v["resolved"] = d.resolved;
    v["resolvable"] = d.resolvable;
    if (d.path) v["path"] = *d.path;
    if (d.line) v["line"] = *d.line;
    Value notes = Value::array();
    for (const auto& n : d.notes)
      notes.push_back(
          Value{{"author", n.author}, {"isAuthor", n.is_author}, {"body", vintrel_core::text::clip(n.body, 400)}});
    v["notes"] = std::move(notes);
    out.push_back(std::move(v));
  }
  return out;
}

RemarkIds remark_ids(const Value& view) {
  RemarkIds out;
  if (!view.is_object()) return out;
  auto notes = view.find("notes");
  if (notes == view.end() || !notes->is_array()) return out;
  for (const auto& n : *notes) {
    if (!n.is_object()) continue;
    auto id = n.find("id");
    if (id == n.end() || !id->is_string()) continue;
    // emplace keeps the first entry: when two remarks share a key, the key stands for the earlier
    // one in the view.
    out.emplace(review::note_key(n), id->get<std::string>());
  }
  return out;
}

std::optional<std::string> cited_id(const review::Cite& cite, const RemarkIds& today) {
  if (cite.kind != review::CiteKind::Remark || !cite.key) return cite.id;
  auto it = today.find(*cite.key);
  // No fallback to the id written in the citation: after renumbering, that id may belong to
  // another remark.
  if (it == today.end()) return std::nullopt;
  return it->second;
}

// Optional members are written only when set and flags only when true, so an absent flag reads as
// false. "published" is the exception and is present in each summary.
std::vector<Value> retour_summaries(const std::vector<review::Draft>& retours,
                                    const std::optional<std::vector<std::string>>& wanted,
                                    const std::map<std::string, std::string>& short_ids, const RemarkIds& today,
                                    bool versions) {
  std::vector<Value> out;
  for (const auto& d : retours) {
    if (!wanted_id(wanted, d.id)) continue;
    Value v = Value::object();
    v["id"] = d.id;
    v["body"] = d.body;
    if (d.title) v["title"] = *d.title;
    if (!d.points.empty()) {
      Value points = Value::array();
      for (const auto& p : d.points) points.push_back(Value{{"kind", point_word(p.kind)}, {"text", p.text}});
      v["points"] = std::move(points);
    }
    if (d.suggestion) v["suggestion"] = *d.suggestion;
    if (d.bare) v["bare"] = true;
    if (d.path) v["path"] = *d.path;
    if (d.line) v["line"] = *d.line;
    if (d.end_line) v["endLine"] = *d.end_line;
    if (d.label) v["label"] = label_word(*d.label);
    if (d.cites)
      if (auto id = cited_id(*d.cites, today)) v["cites"] = std::move(*id);
    if (d.in_reply_to) {
      auto it = short_ids.find(*d.in_reply_to);
      // A discussion without a short id is named by the forge id the retour holds, so the link to
      // it is not lost.
      v["inReplyTo"] = it != short_ids.end() ? it->second : *d.in_reply_to;
    }
    if (d.resolve) v["resolve"] = true;
    if (d.summary) v["summary"] = true;
    if (d.by) v["by"] = "agent";
    v["published"] = d.published.has_value();
    // Only unpublished retours carry a version: the time of the last update, or of creation if
    // there was none.
    if (!d.published && versions) v["version"] = d.updated_at.value_or(d.created_at);
    out.push_back(std::move(v));
  }
  return out;
}

// The result points into `retours`, so it is valid only while that vector lives and is not
// changed.
const review::Draft* retaining_draft(const std::vector<review::Draft>& retours, std::string_view remark,
                                     const std::optional<std::string>& key) {
  for (const auto& d : retours) {
    if (d.published || !d.cites || d.cites->kind != review::CiteKind::Remark) continue;
    // A citation with a key is matched by key alone. If the caller has no key for the remark, such
    // a citation does not match, even when the ids are equal.
    const bool match = d.cites->key ? (key && *d.cites->key == *key) : d.cites->id == remark;
    if (match) return &d;
  }
  return nullptr;
}

Outcome<Side> read_side(const Value& v) {
  auto r = records::read<Side>(v);
  if (!r) return r.error().message;
  return r.value();
}

std::set<std::string> changed_paths(const Value& files) {
  std::set<std::string> out;
  if (!files.is_array()) return out;
  for (const auto& f : files) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) continue;
    // A file with no status is kept: only an explicit "outside" excludes it.
    if (f.contains("status") && f["status"] == "outside") continue;
    out.insert(f["path"].get<std::string>());
  }
  return out;
}

std::vector<std::string> item_ids(const Value* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const auto& item : *array)
    if (item.is_object() && item.contains("id") && item["id"].is_string()) out.push_back(item["id"].get<std::string>());
  return out;
}

// Only a missing or non-text "t" rejects the line. A bad "o", "n" or "code" just leaves that field
// empty.
std::optional<HunkLine> parse_hunk_line(const Value& line) {
  if (!line.is_object() || !line.contains("t") || !line["t"].is_string()) return std::nullopt;
  HunkLine h;
  h.kind = line["t"].get<std::string>();
  h.old_number = whole(line, "o");
  h.new_number = whole(line, "n");
  if (line.contains("code") && line["code"].is_string()) h.code = line["code"].get<std::string>();
  return h;
}

// Rejected elements are dropped, so an index in the result may differ from the index in the view's
// array. A null pointer or a non-array gives an empty list.
std::vector<HunkLine> hunk_lines(const Value* lines) {
  std::vector<HunkLine> out;
  if (!lines || !lines->is_array()) return out;
  for (const auto& l : *lines)
    if (auto h = parse_hunk_line(l)) out.push_back(std::move(*h));
  return out;
}

std::vector<std::uint64_t> new_line_numbers(const std::vector<HunkLine>& lines) {
  std::vector<std::uint64_t> out;
  for (const auto& l : lines)
    if (l.kind != "-" && l.new_number) out.push_back(*l.new_number);
  return out;
}

// With ranges (3,7) and (10,12) and a limit of 1, the result is the single text "3-7".
std::vector<std::string> range_texts(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                                     std::size_t limit) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranges.size() && i < limit; ++i)
    out.push_back(std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].second));
  return out;
}

std::vector<std::pair<std::uint64_t, std::string>> range_lines(const std::vector<std::string>& lines,
                                                               std::uint64_t first, std::uint64_t last) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (std::uint64_t n = std::max<std::uint64_t>(first, 1); n <= last && n <= lines.size(); ++n)
    out.emplace_back(n, lines[n - 1]);
  return out;
}

// The returned reference stays valid as long as this object lives, because std::map does not move
// its entries when others are added. A file that changes after its first read is still answered
// from the cache.
const Outcome<std::vector<std::string>>& FileLines::lines(Side side, const std::string& path) {
  auto key = std::make_pair(side, path);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  auto text = store_.read_checked(side, path);
  Outcome<std::vector<std::string>> got = std::vector<std::string>{};
  if (!text) {
    // A refusal is cached like a result, so a refused path is not tried again by this object.
    got = text.error();
  } else {
    std::vector<std::string> out;
    std::string_view rest = text.value();
    // "a\n\nb\n" gives "a", "" and "b": the empty line in the middle counts, and nothing is added
    // after the last newline. Each piece is copied, since `text` ends with this call.
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      out.emplace_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    got = std::move(out);
  }
  return cache_.emplace(std::move(key), std::move(got)).first->second;
}

// The rule comes first here but last in ViewError. The arguments are all texts, so the compiler
// would not catch a swapped pair.
Value view_error(std::string_view rule, std::string path, std::string message, std::string hint) {
  return contract::ViewError{std::move(path), std::move(message), std::move(hint), std::string(rule)}.to_json();
}

}  // namespace vintrel_agent::mcp::store
