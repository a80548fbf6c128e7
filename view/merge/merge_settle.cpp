// The merged view validated once more: what the agent put on vintrel's items and fails a rule is
// taken back, so that repair replaces an item only for a fault of the item itself.
#include "core/text.hpp"
#include "view/merge/merger.hpp"
#include "view/rules.hpp"
#include "view/validate.hpp"

namespace vintrel_view::merge::internal {

namespace {

using diagnostics::Diagnostic;
using diagnostics::Severity;

bool under(const std::string& path, const std::string& p) {
  return path == p || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/');
}

// "R96 /blindSpots/0/relates/0: b1 is not ...; ...", at most 400 characters.
std::string findings(const std::vector<const Diagnostic*>& ds) {
  std::string m;
  for (const auto* d : ds) {
    if (!m.empty()) m += "; ";
    m += d->rule + " " + d->path + ": " + d->message;
  }
  if (vintrel_core::text::char_count(m) > 400) m = m.substr(0, vintrel_core::text::byte_offset_of_char(m, 399)) + "…";
  return m;
}

}  // namespace

void Merger::settle() {
  const bool downgrades =
      std::any_of(steps_.begin(), steps_.end(), [](const MergeStep& s) { return s.action == MergeAction::Downgraded; });
  if (!ctx_.settle || (annotations_.empty() && !downgrades)) return;
  ValidateOptions opts;
  opts.facts = ctx_.facts;
  // Without annotations only the downgraded claims' dangling references are taken back: they are
  // found without validating the whole view.
  if (annotations_.empty()) {
    for (int pass = 0; pass < 4; ++pass)
      if (!drop_dangling_refs(nullptr, opts)) return;
    return;
  }
  // Each pass takes back at least one field or reference; a few are enough for any view.
  for (int pass = 0; pass < 4; ++pass) {
    const auto ds = validate::validate(doc_, opts, ctx_.near);
    std::vector<const Diagnostic*> errors;
    for (const auto& d : ds)
      if (d.severity == Severity::Error) errors.push_back(&d);
    if (errors.empty()) return;
    const bool reverted = revert_annotations(errors);
    const bool dropped = drop_dangling_refs(&errors, opts);
    if (!reverted && !dropped) return;
  }
}

bool Merger::revert_annotations(const std::vector<const Diagnostic*>& errors) {
  bool changed = false;
  for (auto& a : annotations_) {
    const std::string P = steps_[a.step].path;
    Value* item = at(doc_, P);
    if (!item || !item->is_object()) continue;
    bool any = false;
    for (auto& fld : a.fields) {
      if (fld.reverted) continue;
      // The item at P must still hold what the agent wrote (items removed later shift others in).
      auto cur = item->find(fld.key);
      if (cur == item->end() || *cur != fld.value) continue;
      // What the agent wrote is vintrel's own value: a finding there is no fault of the agent's.
      if (fld.before && *fld.before == fld.value) continue;
      const std::string fp = P + "/" + escape_segment(fld.key);
      // Only findings inside the field: one about the whole item may be a fault of vintrel's own.
      std::vector<const Diagnostic*> mine;
      for (const auto* d : errors)
        if (under(d->path, fp)) mine.push_back(d);
      if (mine.empty()) continue;
      if (fld.before) *cur = *fld.before;
      else item->erase(fld.key);
      fld.reverted = true;
      any = true;
      current_ = steps_[a.step].section;
      reject(a.from + "/" + escape_segment(fld.key),
             fld.key + " set by the agent on " + P + " fails the view's rules (" + findings(mine) +
                 "): " + (fld.before ? "vintrel's value is kept" : "the field is left out"),
             StepCause::FailsRules);
    }
    if (!any) continue;
    changed = true;
    // A claim downgraded for fields that are all taken back gets its provenance back.
    if (!a.downgrade_step || !a.prov_before) continue;
    bool all = true;
    for (const auto& k : a.downgrading)
      for (const auto& fld : a.fields)
        if (fld.key == k && !fld.reverted) all = false;
    if (!all) continue;
    std::string claim = steps_[*a.downgrade_step].path;
    if (claim.size() >= 5 && claim.compare(claim.size() - 5, 5, "/prov") == 0) claim.resize(claim.size() - 5);
    if (Value* c = at(doc_, claim); c && c->is_object()) {
      (*c)["prov"] = *a.prov_before;
      a.prov_before.reset();
    }
  }
  return changed;
}

bool Merger::drop_dangling_refs(const std::vector<const Diagnostic*>* errors, const ValidateOptions& opts) {
  bool changed = false;
  const std::size_t n = steps_.size();
  std::unordered_set<std::string> done;
  for (std::size_t i = 0; i < n; ++i) {
    if (steps_[i].action != MergeAction::Downgraded) continue;
    const std::string prov_ptr = steps_[i].path;
    if (prov_ptr.size() < 5 || prov_ptr.compare(prov_ptr.size() - 5, 5, "/prov") != 0) continue;
    if (!done.insert(prov_ptr).second) continue;
    if (errors && std::none_of(errors->begin(), errors->end(),
                               [&](const Diagnostic* d) { return d->rule == "R40" && d->path == prov_ptr; }))
      continue;
    Value* claim = at(doc_, prov_ptr.substr(0, prov_ptr.size() - 5));
    if (!claim || !claim->is_object() || !claim->contains("prov") || !(*claim)["prov"].is_object()) continue;
    const auto bad = rules::unresolved_refs(doc_, opts, (*claim)["prov"]);
    if (bad.empty()) continue;
    Value& prov = (*claim)["prov"];
    std::vector<std::string> names;
    if (auto r = prov.find("ref"); r != prov.end() && std::find(bad.begin(), bad.end(), *r) != bad.end()) {
      names.push_back(r->is_string() ? r->get<std::string>() : vintrel_core::json::to_compact(*r));
      prov.erase("ref");
    }
    if (auto rs = prov.find("refs"); rs != prov.end() && rs->is_array()) {
      Value kept = Value::array();
      for (auto& r : *rs) {
        if (std::find(bad.begin(), bad.end(), r) != bad.end())
          names.push_back(r.is_string() ? r.get<std::string>() : vintrel_core::json::to_compact(r));
        else kept.push_back(std::move(r));
      }
      *rs = std::move(kept);
    }
    if (names.empty()) continue;
    changed = true;
    current_ = steps_[i].section;
    step(MergeAction::Rejected, prov_ptr, std::nullopt,
         join(names, ", ") +
             " names no execution, note, evidence, metric or fact of this run: left out of the "
             "downgraded claim, which keeps its content as an ai claim");
  }
  return changed;
}

}  // namespace vintrel_view::merge::internal
