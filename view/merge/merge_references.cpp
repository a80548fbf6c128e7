// Provenance checks, references rewritten to renumbered ids, quoted code and the data domain.
#include "view/merge/merger.hpp"

#include <functional>

#include "core/review/key.hpp"
#include "view/quotes.hpp"
#include "view/rules.hpp"

namespace vintrel_view::merge::internal {

// --- provenance ----------------------------------------------------------------------
void Merger::prov_records(Value& v, const std::string& ptr, std::vector<Record>& recs) {
  // An array is no claim itself: each element is checked under its own index, so a claim at
  // element 2 of "/notes" is recorded at "/notes/2".
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) prov_records(v[i], ptr + "/" + std::to_string(i), recs);
    return;
  }
  // Scalars end the recursion, and so does a placeholder: nothing below one is checked or
  // recorded.
  if (!v.is_object() || repair::is_placeholder(v)) return;
  auto pv = v.find("prov");
  if (pv != v.end() && pv->is_object()) {
    // Removed before the proof check, so that a downgrade record still in prov afterwards can only
    // come from the downgrade just below. erase returns how many keys went, so no record is made
    // when there was none.
    if (pv->erase("downgraded")) recs.push_back({0, ptr + "/prov/downgraded", ""});
    // Null when the context carries no facts, which is distinct from an empty set of facts.
    const std::unordered_set<std::string>* facts = ctx_.facts ? &*ctx_.facts : nullptr;
    repair::ProofSets proofs{&execs_, &evidence_, facts, &metrics_};
    // The two branches exclude each other: a claim downgraded here is not also tested for blocking
    // in the same walk. From here prov is read through v["prov"] again rather than through the
    // iterator, because downgrade changes v.
    if (auto reason = repair::unproven_reason(proofs, true, v["prov"])) {
      std::vector<repair::Replacement> out;
      repair::downgrade(v, *reason, ptr, out);
      recs.push_back({1, out.back().path, out.back().reason});
    } else if (const auto* k = str_member(v["prov"], "k"); k && *k == "ai") {
      if (auto b = v.find("blocking"); b != v.end() && *b == true) {
        *b = false;
        recs.push_back({2, ptr + "/blocking", ""});
      }
    }
  }
  // Claims nest, so the other members are walked whether or not v holds a prov of its own. prov is
  // left out, having been dealt with above.
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "prov") continue;
    prov_records(it.value(), ptr + "/" + escape_segment(it.key()), recs);
  }
}

void Merger::emit_records(const std::vector<Record>& recs) {
  // One pass per kind: the steps come out grouped by kind and, inside a kind, in document order.
  // Records of kinds 1, 0, 2, 0 give the steps 0, 0, 1, 2.
  for (int kind = 0; kind < 3; ++kind)
    for (const auto& r : recs) {
      if (r.kind != kind) continue;
      if (kind == 0)
        step(MergeAction::Rejected, r.pointer, std::nullopt,
             "prov.downgraded is written by vintrel, never by an agent");
      else if (kind == 1) step(MergeAction::Downgraded, r.pointer, std::nullopt, r.reason);
      else step(MergeAction::Rejected, r.pointer, std::nullopt, "an ai note never blocks: blocking set to false");
    }
}

void Merger::provenance_walk(Value& v, const std::string& ptr) {
  // Steps are written only once the whole walk is over, since their order by kind needs the full
  // list of records.
  std::vector<Record> recs;
  prov_records(v, ptr, recs);
  emit_records(recs);
}

Value Merger::checked_prov(Value prov, std::string ptr) {
  // The walk adds "/prov" itself, so a pointer that already ends with it is cut first:
  // "/notes/3/prov" becomes "/notes/3", and a record then reads "/notes/3/prov/downgraded" with no
  // doubled segment.
  if (ptr.size() >= 5 && ptr.substr(ptr.size() - 5) == "/prov") ptr.resize(ptr.size() - 5);
  // prov_records looks for a prov inside an object, so the bare value is wrapped in one. The
  // holder has no "blocking" member, so a caller that holds the real claim must clear that flag
  // itself.
  Value holder = Value::object();
  holder["prov"] = std::move(prov);
  provenance_walk(holder, ptr);
  return std::move(holder["prov"]);
}

void Merger::downgrade_written_by_agent(const std::string& P, const std::vector<std::string>& keys, Annotation* a) {
  auto segs = split(P);
  std::size_t n = segs.size();
  // Climbs from P to the nearest enclosing object that has a prov object. Each turn drops two
  // segments, a member name and an index: "/behaviors/2/steps/1" is tried first, then
  // "/behaviors/2".
  while (true) {
    Value* claim = at(doc_, segs, n);
    if (claim && claim->is_object() && claim->contains("prov") && (*claim)["prov"].is_object()) {
      const auto* k = str_member((*claim)["prov"], "k");
      // The nearest claim settles the matter even when it is already an ai claim: nothing is
      // downgraded and no outer claim is looked at.
      if (k && *k == "ai") return;
      // Copied before downgrade overwrites it: revert_annotations puts this value back when all
      // the fields that caused the downgrade are taken back.
      if (a) a->prov_before = (*claim)["prov"];
      std::vector<repair::Replacement> out;
      repair::downgrade(*claim, join(keys, ", ") + " written by an agent", join_ptr(segs, n), out);
      for (const auto& r : out) step(MergeAction::Downgraded, r.path, std::nullopt, r.reason);
      // Index of the last step written just above. It is kept as an index because steps_ can grow
      // and move its elements.
      if (a) a->downgrade_step = steps_.size() - 1;
      return;
    }
    // Tested before the subtraction: n is unsigned, and going below zero would wrap to a huge
    // count.
    if (n <= 2) return;
    n -= 2;
  }
}

// --- references ----------------------------------------------------------------------
namespace {

using IdMap = std::unordered_map<std::string, std::string>;
// Rewrites the string `s` to the new id `nid` (none: left as it is), found at `ptr`.
using Rewrite = std::function<void(Value& s, const std::string* nid, const std::string& ptr)>;

// The new id of `s` in `t`; none when `t` does not renumber it.
const std::string* renamed(const IdMap* t, const std::string& s) {
  if (!t) return nullptr;
  auto it = t->find(s);
  // Points into the map, so the result is valid only as long as the Renumbered that owns it.
  return it == t->end() ? nullptr : &it->second;
}

// The ids the merge renumbered, old to new: by the section they belong to, and by the position
// of the agent section that brought them; the first renumbering of an id holds.
struct Renumbered {
  // Two agent sections may bring the same old id. If n1 became n5 at position 0 and n6 at position
  // 1, by_name holds only n1 to n5, while by_pos keeps both apart.
  std::map<std::string, IdMap> by_name;
  std::map<std::size_t, IdMap> by_pos;

  explicit Renumbered(const std::vector<Remap>& remaps) {
    for (const auto& r : remaps) {
      // try_emplace leaves an existing entry alone, which is what makes the first renumbering
      // hold; plain assignment would keep the last.
      by_name[r.section].try_emplace(r.old_id, r.new_id);
      by_pos[r.position].try_emplace(r.old_id, r.new_id);
    }
  }
  const IdMap* of_section(std::string_view sec) const {
    auto it = by_name.find(std::string(sec));
    return it == by_name.end() ? nullptr : &it->second;
  }
  const IdMap* of_position(const std::optional<std::size_t>& p) const {
    if (!p) return nullptr;
    auto it = by_pos.find(*p);
    return it == by_pos.end() ? nullptr : &it->second;
  }
};

// The strings at `path` in `v` ("a.b[].c": each element of `b`), `ptr` being `v`'s pointer,
// rewritten by `table`.
void rewrite_at(Value& v, std::string_view path, const std::string& ptr, const IdMap* table, const Rewrite& rewrite) {
  // The path is used up, so v is the target. rewrite is called even when the id has no new name,
  // and has to cope with a null nid.
  if (path.empty()) {
    if (v.is_string()) rewrite(v, renamed(table, v.get<std::string>()), ptr);
    return;
  }
  // One segment is consumed per call. For "a.b[].c" the head is "a" and the rest "b[].c"; the next
  // call takes "b[]", strips the brackets and visits each element with "c".
  const std::size_t dot = path.find('.');
  std::string_view head = path.substr(0, dot);
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  bool each = head.size() > 2 && head.substr(head.size() - 2) == "[]";
  if (each) head.remove_suffix(2);
  // A missing member or one of another shape is passed over silently: the merged view may lack
  // optional parts of a path.
  if (!v.is_object()) return;
  auto it = v.find(std::string(head));
  if (it == v.end()) return;
  const std::string p2 = ptr + "/" + escape_segment(head);
  if (each) {
    if (!it->is_array()) return;
    for (std::size_t i = 0; i < it->size(); ++i)
      rewrite_at((*it)[i], rest, p2 + "/" + std::to_string(i), table, rewrite);
  } else {
    rewrite_at(*it, rest, p2, table, rewrite);
  }
}

// The references of a lens view's blocks: a block's `ref` and its `items`, each to the section
// its kind names.
void rewrite_view_blocks(Value& view, const std::string& ptr, const Renumbered& ids, const Rewrite& rewrite) {
  if (!view.is_object()) return;
  auto b = view.find("blocks");
  if (b == view.end() || !b->is_array()) return;
  for (std::size_t j = 0; j < b->size(); ++j) {
    Value& block = (*b)[j];
    const auto* kind = str_member(block, "kind");
    if (!kind) continue;
    const std::string bp = ptr + "/blocks/" + std::to_string(j);
    // The kind decides which section an id belongs to, so these references cannot be given as
    // fixed paths. ref and items are looked up separately and may name different sections.
    if (auto rc = rules::ref_collection(*kind))
      if (auto r = block.find("ref"); r != block.end() && r->is_string())
        rewrite(*r, renamed(ids.of_section(*rc), r->get<std::string>()), bp + "/ref");
    if (auto ic = rules::items_collection(*kind))
      if (auto its = block.find("items"); its != block.end() && its->is_array())
        for (std::size_t k = 0; k < its->size(); ++k)
          if ((*its)[k].is_string())
            rewrite((*its)[k], renamed(ids.of_section(*ic), (*its)[k].get<std::string>()),
                    bp + "/items/" + std::to_string(k));
  }
}

// The ids an item's proofs and relations may name, anywhere in it: renumbered by the agent
// section that brought the item first, else in the section they name (a proof: evidence or
// notes; a related id: criteria, behaviors or evidence).
struct CrossIds {
  const Renumbered& ids;
  const IdMap* own;  // those of the item's own agent section

  const std::string* across(std::initializer_list<std::string_view> targets, const std::string& s) const {
    // The item's own agent section comes first because its author meant the ids of that section.
    // With n1 renumbered to n5 at position 0 and to n6 at position 1, an item from position 1 that
    // cites n1 gets n6.
    if (const std::string* n = renamed(own, s)) return n;
    // The order of targets matters when an id was renumbered in several sections: the first one
    // listed wins.
    for (std::string_view sec : targets)
      if (const std::string* n = renamed(ids.of_section(sec), s)) return n;
    return nullptr;
  }
  const std::string* proof(const std::string& s) const { return across({"evidence", "notes"}, s); }
  const std::string* related(const std::string& s) const { return across({"criteria", "behaviors", "evidence"}, s); }
};

// The proofs and relations of `v` and of everything it holds: a claim's `prov.ref` and
// `prov.refs`, the `ref` of each of `proofs`, each of `relates`.
void rewrite_proofs_and_relations(Value& v, const std::string& ptr, const CrossIds& ids, const Rewrite& rewrite) {
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i)
      rewrite_proofs_and_relations(v[i], ptr + "/" + std::to_string(i), ids, rewrite);
    return;
  }
  if (!v.is_object()) return;
  if (auto pv = v.find("prov"); pv != v.end() && pv->is_object()) {
    if (auto r = pv->find("ref"); r != pv->end() && r->is_string())
      rewrite(*r, ids.proof(r->get<std::string>()), ptr + "/prov/ref");
    if (auto rs = pv->find("refs"); rs != pv->end() && rs->is_array())
      for (std::size_t i = 0; i < rs->size(); ++i)
        if ((*rs)[i].is_string())
          rewrite((*rs)[i], ids.proof((*rs)[i].get<std::string>()), ptr + "/prov/refs/" + std::to_string(i));
  }
  // An entry that is no object yields end() and is then ruled out by the test after the semicolon,
  // so it stays as it is.
  if (auto pf = v.find("proofs"); pf != v.end() && pf->is_array())
    for (std::size_t i = 0; i < pf->size(); ++i)
      if (auto r = (*pf)[i].is_object() ? (*pf)[i].find("ref") : (*pf)[i].end();
          (*pf)[i].is_object() && r != (*pf)[i].end() && r->is_string())
        rewrite(*r, ids.proof(r->get<std::string>()), ptr + "/proofs/" + std::to_string(i) + "/ref");
  if (auto rl = v.find("relates"); rl != v.end() && rl->is_array())
    for (std::size_t i = 0; i < rl->size(); ++i)
      if ((*rl)[i].is_string())
        rewrite((*rl)[i], ids.related((*rl)[i].get<std::string>()), ptr + "/relates/" + std::to_string(i));
  // Descends to nested claims. The entries of proofs and relates are reached again, but their
  // strings are not rewritten twice: a ref counts only below a prov or a proofs array.
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != "prov")
      rewrite_proofs_and_relations(it.value(), ptr + "/" + escape_segment(it.key()), ids, rewrite);
}

// The claims whose references were rewritten (the pointers rewritten being in order): the
// holder of each `prov` rewritten, once.
std::vector<std::string> claims_rewritten(const std::vector<std::string>& rewritten) {
  std::vector<std::string> claims;
  for (const auto& rp : rewritten) {
    // "/notes/3/prov/refs/0" gives the claim "/notes/3", while "/notes/3/relates/0" has no such
    // part and is skipped, as its change does not touch the claim's proof.
    const std::size_t k = rp.find("/prov/");
    if (k == std::string::npos) continue;
    std::string c = rp.substr(0, k);
    // Comparing with the last entry is enough because the references of one prov are rewritten one
    // after the other.
    if (claims.empty() || claims.back() != c) claims.push_back(std::move(c));
  }
  return claims;
}

}  // namespace

void Merger::rewrite_references() {
  if (remaps_.empty()) return;
  const Renumbered ids(remaps_);
  for (const auto& t : touched_) {
    const auto segs = split(t.pointer);
    if (segs.empty()) continue;
    Value* item = at(doc_, segs, segs.size());
    if (!item) continue;
    current_ = segs[0];
    std::vector<std::string> rewritten;
    // Shared by the three walks below. It changes the string in place, records the step, and notes
    // the pointer for the recheck. The old id is copied first, since the assignment destroys it.
    const Rewrite rewrite = [&](Value& s, const std::string* nid, const std::string& ptr) {
      if (!nid) return;
      const std::string old = s.get<std::string>();
      s = *nid;
      step(MergeAction::RefRewritten, ptr, std::nullopt, old + " -> " + *nid);
      rewritten.push_back(ptr);
    };
    // Pointers of the reached strings are rebuilt by walks that carry them.
    for (const auto& ref : references_of(segs[0]))
      rewrite_at(*item, ref.path, t.pointer, ids.of_section(ref.target), rewrite);
    if (segs[0] == "views") rewrite_view_blocks(*item, t.pointer, ids, rewrite);
    rewrite_proofs_and_relations(*item, t.pointer, CrossIds{ids, ids.of_position(t.position)}, rewrite);
    // Runs once the item's references all carry their new ids; checked earlier, a proof could be
    // judged by an id that the merge has replaced.
    recheck_claims(claims_rewritten(rewritten));
  }
}

// Second provenance check of the claims whose references changed.
void Merger::recheck_claims(const std::vector<std::string>& claims) {
  for (const auto& c : claims) {
    Value* claim = at(doc_, c);
    if (!claim || !claim->is_object() || !claim->contains("prov")) continue;
    // Moved out, so the claim holds no usable prov until the checked one is stored below. Each
    // path from here must reach that assignment.
    Value prov = std::move((*claim)["prov"]);
    // The merge's own downgrade record stays: only an agent's is stripped.
    Value own;
    if (prov.is_object() && prov.contains("downgraded")) {
      own = prov["downgraded"];
      prov.erase("downgraded");
    }
    Value checked = checked_prov(std::move(prov), c);
    // The record set aside goes back only if the check did not write a new one, so a fresh
    // downgrade reason takes precedence over the older one.
    if (!own.is_null() && checked.is_object() && !checked.contains("downgraded")) checked["downgraded"] = own;
    claim = at(doc_, c);
    (*claim)["prov"] = std::move(checked);
    // checked_prov saw only the prov, not its claim, so the rule that an ai claim never blocks is
    // applied here. This change writes no step.
    const auto* k = str_member((*claim)["prov"], "k");
    if (k && *k == "ai")
      if (auto b = claim->find("blocking"); b != claim->end() && *b == true) *b = false;
  }
}

// --- quoted code -------------------------------------------------------------------
void Merger::check_quoted_code() {
  // Quotes cannot be compared without file texts. The findings of an earlier view are then carried
  // over if there is one; otherwise nothing is checked.
  if (!ctx_.code || ctx_.code->empty()) {
    if (ctx_.earlier) keep_earlier_misquotes();
    return;
  }
  quotes::KnownPaths known;
  if (auto f = doc_.find("files"); f != doc_.end() && f->is_array())
    for (const auto& el : *f)
      if (const auto* p = str_member(el, "path")) known.insert(*p);
  quotes::Searched files(*ctx_.code);
  std::unordered_set<std::string> done;
  for (const auto& t : touched_) {
    const auto segs = split(t.pointer);
    // Only whole items, of the form "/section/index", are checked, and each pointer once even if
    // it was touched several times. The length is tested first, so other pointers never enter the
    // set.
    if (segs.size() != 2 || !done.insert(t.pointer).second) continue;
    std::vector<repair::Replacement> out;
    quotes::check_quotes(doc_, t.pointer, files, known, out);
    current_ = segs[0];
    for (auto& r : out)
      step(MergeAction::Downgraded, std::move(r.path), std::nullopt, std::move(r.reason), StepCause::Misquote);
  }
}

void Merger::keep_earlier_misquotes() {
  std::unordered_set<std::string> done;
  for (const auto& t : touched_) {
    const auto segs = split(t.pointer);
    if (segs.size() != 2 || !done.insert(t.pointer).second) continue;
    std::vector<repair::Replacement> out;
    quotes::keep_earlier_misquotes(doc_, t.pointer, *ctx_.earlier, out);
    current_ = segs[0];
    for (auto& r : out)
      step(MergeAction::Downgraded, std::move(r.path), std::nullopt, std::move(r.reason), StepCause::Misquote);
  }
}

// --- data domain ---------------------------------------------------------------------
void Merger::answer_data_domain() {
  const Value* st = at(doc_, "/domains/data/status");
  // An absent or non-string status is left alone, as is one that already says "changed". The
  // answer is written only when the view holds at least one data diff to support it.
  if (!st || !st->is_string() || *st == "changed" || data_diffs() == 0) return;
  Value d = Value::object();
  d["status"] = "changed";
  d["reason"] = "L'agent de review a décrit les données que la MR change.";
  Value prov = Value::object();
  prov["k"] = "ai";
  prov["by"] = "agent de review";
  d["prov"] = std::move(prov);
  // Replaces the whole domain entry rather than merging into it: members of the former answer do
  // not survive next to the new status and reason.
  doc_["domains"]["data"] = std::move(d);
}

}  // namespace vintrel_view::merge::internal
