// Provenance checks, references rewritten to renumbered ids, quoted code and the data domain.
#include "view/merge/merger.hpp"

#include "core/review/key.hpp"
#include "view/quotes.hpp"
#include "view/rules.hpp"

namespace vintrel_view::merge::internal {

// --- provenance ----------------------------------------------------------------------
void Merger::prov_records(Value& v, const std::string& ptr, std::vector<Record>& recs) {
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) prov_records(v[i], ptr + "/" + std::to_string(i), recs);
    return;
  }
  if (!v.is_object() || repair::is_placeholder(v)) return;
  auto pv = v.find("prov");
  if (pv != v.end() && pv->is_object()) {
    if (pv->erase("downgraded")) recs.push_back({0, ptr + "/prov/downgraded", ""});
    const std::unordered_set<std::string>* facts = ctx_.facts ? &*ctx_.facts : nullptr;
    repair::ProofSets proofs{&execs_, &evidence_, facts, &metrics_};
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
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "prov") continue;
    prov_records(it.value(), ptr + "/" + escape_segment(it.key()), recs);
  }
}

void Merger::emit_records(const std::vector<Record>& recs) {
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
  std::vector<Record> recs;
  prov_records(v, ptr, recs);
  emit_records(recs);
}

Value Merger::checked_prov(Value prov, std::string ptr) {
  if (ptr.size() >= 5 && ptr.substr(ptr.size() - 5) == "/prov") ptr.resize(ptr.size() - 5);
  Value holder = Value::object();
  holder["prov"] = std::move(prov);
  provenance_walk(holder, ptr);
  return std::move(holder["prov"]);
}

void Merger::downgrade_written_by_agent(const std::string& P, const std::vector<std::string>& keys, Annotation* a) {
  auto segs = split(P);
  std::size_t n = segs.size();
  while (true) {
    Value* claim = at(doc_, segs, n);
    if (claim && claim->is_object() && claim->contains("prov") && (*claim)["prov"].is_object()) {
      const auto* k = str_member((*claim)["prov"], "k");
      if (k && *k == "ai") return;
      if (a) a->prov_before = (*claim)["prov"];
      std::vector<repair::Replacement> out;
      repair::downgrade(*claim, join(keys, ", ") + " written by an agent", join_ptr(segs, n), out);
      for (const auto& r : out) step(MergeAction::Downgraded, r.path, std::nullopt, r.reason);
      if (a) a->downgrade_step = steps_.size() - 1;
      return;
    }
    if (n <= 2) return;
    n -= 2;
  }
}

// --- references ----------------------------------------------------------------------
void Merger::rewrite_references() {
  if (remaps_.empty()) return;
  std::map<std::string, std::unordered_map<std::string, std::string>> by_name;
  std::map<std::size_t, std::unordered_map<std::string, std::string>> by_pos;
  for (const auto& r : remaps_) {
    by_name[r.section].try_emplace(r.old_id, r.new_id);
    by_pos[r.position].try_emplace(r.old_id, r.new_id);
  }
  auto lookup = [](const std::unordered_map<std::string, std::string>* t, const std::string& s) -> const std::string* {
    if (!t) return nullptr;
    auto it = t->find(s);
    return it == t->end() ? nullptr : &it->second;
  };
  auto name_table = [&](std::string_view sec) -> const std::unordered_map<std::string, std::string>* {
    auto it = by_name.find(std::string(sec));
    return it == by_name.end() ? nullptr : &it->second;
  };
  for (const auto& t : touched_) {
    const auto segs = split(t.pointer);
    if (segs.empty()) continue;
    Value* item = at(doc_, segs, segs.size());
    if (!item) continue;
    current_ = segs[0];
    std::vector<std::string> rewritten;
    auto replace = [&](Value& s, const std::string* nid, const std::string& ptr) {
      if (!nid) return;
      const std::string old = s.get<std::string>();
      s = *nid;
      step(MergeAction::RefRewritten, ptr, std::nullopt, old + " -> " + *nid);
      rewritten.push_back(ptr);
    };
    // Pointers of the reached strings are rebuilt by a walk that carries them.
    std::function<void(Value&, std::string_view, const std::string&,
                       const std::unordered_map<std::string, std::string>*)>
        walk = [&](Value& v, std::string_view path, const std::string& ptr,
                   const std::unordered_map<std::string, std::string>* table) {
          if (path.empty()) {
            if (v.is_string()) replace(v, lookup(table, v.get<std::string>()), ptr);
            return;
          }
          const std::size_t dot = path.find('.');
          std::string_view head = path.substr(0, dot);
          const std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
          bool each = head.size() > 2 && head.substr(head.size() - 2) == "[]";
          if (each) head.remove_suffix(2);
          if (!v.is_object()) return;
          auto it = v.find(std::string(head));
          if (it == v.end()) return;
          const std::string p2 = ptr + "/" + escape_segment(head);
          if (each) {
            if (!it->is_array()) return;
            for (std::size_t i = 0; i < it->size(); ++i) walk((*it)[i], rest, p2 + "/" + std::to_string(i), table);
          } else {
            walk(*it, rest, p2, table);
          }
        };
    for (const auto& ref : references_of(segs[0])) walk(*item, ref.path, t.pointer, name_table(ref.target));
    if (segs[0] == "views" && item->is_object())
      if (auto b = item->find("blocks"); b != item->end() && b->is_array())
        for (std::size_t j = 0; j < b->size(); ++j) {
          Value& block = (*b)[j];
          const auto* kind = str_member(block, "kind");
          if (!kind) continue;
          const std::string bp = t.pointer + "/blocks/" + std::to_string(j);
          if (auto rc = rules::ref_collection(*kind))
            if (auto r = block.find("ref"); r != block.end() && r->is_string())
              replace(*r, lookup(name_table(*rc), r->get<std::string>()), bp + "/ref");
          if (auto ic = rules::items_collection(*kind))
            if (auto its = block.find("items"); its != block.end() && its->is_array())
              for (std::size_t k = 0; k < its->size(); ++k)
                if ((*its)[k].is_string())
                  replace((*its)[k], lookup(name_table(*ic), (*its)[k].get<std::string>()),
                          bp + "/items/" + std::to_string(k));
        }
    const std::unordered_map<std::string, std::string>* pos_table = nullptr;
    if (t.position)
      if (auto it = by_pos.find(*t.position); it != by_pos.end()) pos_table = &it->second;
    // A proof or a related id renumbered in another section: the table of the section it names.
    auto across = [&](std::initializer_list<std::string_view> targets, const std::string& s) -> const std::string* {
      if (const std::string* n = lookup(pos_table, s)) return n;
      for (std::string_view sec : targets)
        if (const std::string* n = lookup(name_table(sec), s)) return n;
      return nullptr;
    };
    auto proof = [&](const std::string& s) { return across({"evidence", "notes"}, s); };
    auto related = [&](const std::string& s) { return across({"criteria", "behaviors", "evidence"}, s); };
    std::function<void(Value&, const std::string&)> anywhere = [&](Value& v, const std::string& ptr) {
      if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) anywhere(v[i], ptr + "/" + std::to_string(i));
        return;
      }
      if (!v.is_object()) return;
      if (auto pv = v.find("prov"); pv != v.end() && pv->is_object()) {
        if (auto r = pv->find("ref"); r != pv->end() && r->is_string())
          replace(*r, proof(r->get<std::string>()), ptr + "/prov/ref");
        if (auto rs = pv->find("refs"); rs != pv->end() && rs->is_array())
          for (std::size_t i = 0; i < rs->size(); ++i)
            if ((*rs)[i].is_string())
              replace((*rs)[i], proof((*rs)[i].get<std::string>()), ptr + "/prov/refs/" + std::to_string(i));
      }
      if (auto pf = v.find("proofs"); pf != v.end() && pf->is_array())
        for (std::size_t i = 0; i < pf->size(); ++i)
          if (auto r = (*pf)[i].is_object() ? (*pf)[i].find("ref") : (*pf)[i].end();
              (*pf)[i].is_object() && r != (*pf)[i].end() && r->is_string())
            replace(*r, proof(r->get<std::string>()), ptr + "/proofs/" + std::to_string(i) + "/ref");
      if (auto rl = v.find("relates"); rl != v.end() && rl->is_array())
        for (std::size_t i = 0; i < rl->size(); ++i)
          if ((*rl)[i].is_string())
            replace((*rl)[i], related((*rl)[i].get<std::string>()), ptr + "/relates/" + std::to_string(i));
      for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key() != "prov") anywhere(it.value(), ptr + "/" + escape_segment(it.key()));
    };
    anywhere(*item, t.pointer);

    // Second provenance check of the claims whose references changed.
    std::vector<std::string> claims;
    for (const auto& rp : rewritten) {
      const std::size_t k = rp.find("/prov/");
      if (k == std::string::npos) continue;
      std::string c = rp.substr(0, k);
      if (claims.empty() || claims.back() != c) claims.push_back(std::move(c));
    }
    for (const auto& c : claims) {
      Value* claim = at(doc_, c);
      if (!claim || !claim->is_object() || !claim->contains("prov")) continue;
      Value prov = std::move((*claim)["prov"]);
      // The merge's own downgrade record stays: only an agent's is stripped.
      Value own;
      if (prov.is_object() && prov.contains("downgraded")) {
        own = prov["downgraded"];
        prov.erase("downgraded");
      }
      Value checked = checked_prov(std::move(prov), c);
      if (!own.is_null() && checked.is_object() && !checked.contains("downgraded")) checked["downgraded"] = own;
      claim = at(doc_, c);
      (*claim)["prov"] = std::move(checked);
      const auto* k = str_member((*claim)["prov"], "k");
      if (k && *k == "ai")
        if (auto b = claim->find("blocking"); b != claim->end() && *b == true) *b = false;
    }
  }
}

// --- quoted code -------------------------------------------------------------------
void Merger::check_quoted_code() {
  if (!ctx_.code || ctx_.code->empty()) {
    if (ctx_.earlier) keep_earlier_misquotes();
    return;
  }
  quotes::KnownPaths known;
  if (auto f = doc_.find("files"); f != doc_.end() && f->is_array())
    for (const auto& el : *f)
      if (const auto* p = str_member(el, "path")) known.insert(*p);
  std::unordered_set<std::string> done;
  for (const auto& t : touched_) {
    const auto segs = split(t.pointer);
    if (segs.size() != 2 || !done.insert(t.pointer).second) continue;
    std::vector<repair::Replacement> out;
    quotes::check_quotes(doc_, t.pointer, *ctx_.code, known, out);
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
  if (!st || !st->is_string() || *st == "changed" || data_diffs() == 0) return;
  Value d = Value::object();
  d["status"] = "changed";
  d["reason"] = "L'agent de review a décrit les données que la MR change.";
  Value prov = Value::object();
  prov["k"] = "ai";
  prov["by"] = "agent de review";
  d["prov"] = std::move(prov);
  doc_["domains"]["data"] = std::move(d);
}

}  // namespace vintrel_view::merge::internal
