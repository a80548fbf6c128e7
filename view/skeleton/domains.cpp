// Blind spots of the facts that were not computed, manual checks, notes on changes of the
// review configuration, the closing blind spots and the two domain statuses.
#include <algorithm>

#include "core/text.hpp"
#include "view/model/checks.hpp"
#include "view/model/notes.hpp"
#include "view/skeleton/order.hpp"
#include "view/skeleton/reasons.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton::steps {

namespace text = vintrel_core::text;

namespace {
std::string unavailable_kind(const Fact& f) {
  if (auto k = f.text("kind")) return std::string(*k);
  return std::string(f.subject);
}

Value blind_spot(std::string kind, std::string_view status, std::string reason) {
  model::BlindSpot b;
  b.kind = std::move(kind);
  b.status = order::spelled(status, model::BlindSpotStatus::Unavailable);
  b.reason = std::move(reason);
  return order::blind_spot().take(&b);
}

using model::DomainState;

model::DomainStatus domain_status(DomainState status, std::string_view reason) {
  model::DomainStatus d;
  d.status = status;
  d.reason = text::clip(text::trim(reason), 200);
  return d;
}

model::DomainStatus unavailable_domain_status(const Fact& f) {
  const bool not_applicable = f.text("status") == "not-applicable";
  const std::string status = not_applicable ? "not-applicable" : "unavailable";
  const std::string reason(f.text("reason").value_or(""));
  return domain_status(not_applicable ? DomainState::NotApplicable : DomainState::Unavailable,
                       reasons::reason_text(unavailable_kind(f), status, reason, "", 200));
}

// The provenance `v` of another section of this skeleton, as the domain takes it.
std::optional<model::Prov> prov_from(const Value& v) {
  auto p = model::Family::read<model::Prov>(v);
  if (!p.ok()) return std::nullopt;
  return std::move(p).value();
}

const Fact* first_unavailable(const Context& c, FactKind kind) {
  for (const Fact* f : c.facts.of(FactKind::Unavailable))
    if (unavailable_kind(*f) == vintrel_core::model::to_string(kind)) return f;
  return nullptr;
}

bool starts_not_detected(const Fact& f) {
  auto r = f.text("reason");
  return f.data && r && r->substr(0, 12) == "not detected";
}
}  // namespace

void unavailable_blind_spots(Context& c) {
  struct Group {
    std::string kind, status, reason;
    std::uint64_t others = 0;
  };
  std::vector<Group> groups;
  TextMap<std::size_t> at;
  for (const Fact* f : c.facts.of(FactKind::Unavailable)) {
    std::string kind = unavailable_kind(*f);
    if (kind == vintrel_core::model::to_string(FactKind::DataSchema) && starts_not_detected(*f)) continue;
    if (kind.empty()) kind = "facts";
    auto it = at.find(kind);
    if (it != at.end()) {
      ++groups[it->second].others;
      continue;
    }
    auto st = f->text("status");
    std::string status = st == "pending" ? "pending" : st == "not-applicable" ? "not-applicable" : "unavailable";
    at.emplace(kind, groups.size());
    groups.push_back(Group{kind, status, std::string(f->text("reason").value_or("")), 0});
  }
  for (const Group& g : groups) {
    const std::string extra = g.others ? "(et " + std::to_string(g.others) + " autre(s))" : std::string();
    const std::string t = reasons::reason_text(g.kind, g.status, g.reason, extra, 200);
    c.s.blindSpots.push_back(blind_spot(g.kind, g.status, clip_first(t, "non calculé", 200)));
  }
}

void cut_diff_blind_spot(Context& c, const std::vector<files::CutFile>& cut) {
  if (cut.empty()) return;
  model::BlindSpot b;
  b.kind = "diff";
  b.status = model::BlindSpotStatus::Unavailable;
  const auto& first = cut.front();
  std::string t = "Diff trop grand pour être lu en entier : « " + first.path + " » (" + std::to_string(first.kept) +
                  " lignes lues sur " + std::to_string(first.total) + ")";
  if (cut.size() > 1) t += " et " + std::to_string(cut.size() - 1) + " autre(s) fichier(s)";
  b.reason = text::clip(t, 200);
  std::vector<std::string> paths;
  for (const auto& f : cut) paths.push_back(f.path);
  b.paths = std::move(paths);
  c.s.blindSpots.push_back(order::blind_spot().take(&b));
}

void manual_checks(Context& c) {
  const Value* facts = c.in.facts;
  if (!facts || !facts->is_object()) return;
  auto run = facts->find("run");
  if (run == facts->end() || !run->is_object()) return;
  auto checks = run->find("manualChecks");
  if (checks == run->end() || !checks->is_array()) return;
  std::size_t considered = 0;
  for (const Value& e : *checks) {
    if (!e.is_string()) continue;
    if (considered++ >= 8) break;
    std::string_view t = text::trim(e.get_ref<const std::string&>());
    if (t.empty()) continue;
    c.s.blindSpots.push_back(blind_spot("vérification manuelle", "pending", text::clip(t, 200)));
  }
}

void harness_notes(Context& c) {
  for (const Fact* f : c.facts.of(FactKind::Zone)) {
    if (!f->flag("harnessChange")) continue;
    model::Note n;
    n.id = next_note_id(c.s.notes);
    n.source = "check";
    n.severity = model::NoteSeverity::High;
    n.status = model::NoteStatus::Verified;
    n.title = "Configuration de review modifiée";
    const std::string reason(f->text("reason").value_or("la configuration de review change dans cette MR"));
    // Clipped to what a note's claim may hold.
    n.claim = clip("La MR modifie la configuration de review (" + std::string(f->subject) + ") : " + reason, 280);
    n.prov = calc_prov(*f);
    c.s.notes.push_back(order::note().take(&n));
  }
}

void closing_blind_spots(Context& c) {
  if (!c.in.facts)
    c.s.blindSpots.push_back(
        blind_spot("facts", "unavailable",
                   "Les faits déterministes (tests, couverture, contrats) n'ont pas été calculés pour ce run."));
  c.s.blindSpots.push_back(
      blind_spot("agent", "pending", "Aucun agent de review n'a encore rendu son analyse de cette MR."));
}

void domains(Context& c) {
  const bool given = c.in.facts != nullptr;
  // Architecture.
  if (!c.s.graphs.empty()) {
    const Value& g = c.s.graphs.front();
    auto moves = [&](const char* key) {
      auto it = g.find(key);
      if (it == g.end() || !it->is_array()) return false;
      for (const Value& e : *it) {
        auto ch = e.is_object() ? e.find("change") : e.end();
        if (!e.is_object() || ch == e.end() || !ch->is_string() || *ch != "unchanged") return true;
      }
      return false;
    };
    c.architecture = moves("nodes") || moves("edges")
                         ? domain_status(DomainState::Changed, "La MR change des modules ou leurs dépendances.")
                         : domain_status(DomainState::Unchanged, "Aucun module ni dépendance entre modules ne change.");
    if (auto p = g.find("prov"); p != g.end()) c.architecture.prov = prov_from(*p);
  } else {
    std::vector<std::string> titles;
    const model::EntityDiff* first = nullptr;
    for (const DrawnDiff& drawn : c.s.entityDiffs) {
      const model::EntityDiff& d = drawn.diff;
      if (d.domain == model::EntityDomain::Data) continue;
      if (!first) first = &d;
      titles.push_back(reasons::lower_first(d.title));
    }
    const Fact* graph_missing = first_unavailable(c, FactKind::ModuleGraph);
    if (first) {
      std::string joined;
      for (std::size_t i = 0; i < titles.size(); ++i) joined += (i ? ", " : "") + titles[i];
      c.architecture =
          domain_status(DomainState::Changed,
                        "La MR change : " + joined + "." +
                            (graph_missing ? " Le graphe des modules n'est pas calculé (voir les angles morts)." : ""));
      if (!first->groups.empty() && !first->groups.front().items.empty())
        c.architecture.prov = first->groups.front().items.front().prov;
    } else if (graph_missing) {
      c.architecture = unavailable_domain_status(*graph_missing);
    } else {
      c.architecture =
          domain_status(DomainState::Unavailable, given ? "Aucun graphe de modules n'a été calculé pour ce dépôt."
                                                        : "Faits non calculés pour ce run.");
    }
  }
  // Data.
  const FactList& schema = c.facts.of(FactKind::DataSchema);
  const FactList& uses = c.facts.of(kDataUse);
  const FactList& composition = c.facts.of(FactKind::DiffComposition);
  if (!schema.empty()) {
    // "changed" only with the data entity diff that shows the change: facts whose operations
    // cancel out (a table created then dropped) draw none.
    const bool drawn = std::any_of(c.s.entityDiffs.begin(), c.s.entityDiffs.end(),
                                   [](const DrawnDiff& d) { return d.diff.domain == model::EntityDomain::Data; });
    c.data = drawn ? domain_status(DomainState::Changed, "La MR change des modèles de données.")
                   : domain_status(DomainState::Unchanged, "Aucun modèle de données que vintrel sait lire ne change.");
    c.data.prov = calc_prov(*schema.front());
  } else if (!uses.empty()) {
    std::string subjects;
    for (std::size_t i = 0; i < uses.size(); ++i) subjects += (i ? ", " : "") + std::string(uses[i]->subject);
    c.data = domain_status(DomainState::Unavailable,
                           "La MR touche du code lié à " + subjects + ", sans modèle que vintrel sache lire seul.");
    c.data.prov = calc_prov(*uses.front());
  } else if (const Fact* f = first_unavailable(c, FactKind::DataSchema)) {
    c.data = starts_not_detected(*f)
                 ? domain_status(DomainState::Unavailable,
                                 "vintrel n'a reconnu aucun modèle de données ; l'agent de review ne s'est "
                                 "pas encore prononcé.")
                 : unavailable_domain_status(*f);
  } else if (given && !composition.empty()) {
    c.data = domain_status(DomainState::Unchanged, "Aucun modèle de données que vintrel sait lire ne change.");
    c.data.prov = calc_prov(*composition.front());
  } else {
    c.data = domain_status(DomainState::Unavailable, "Faits non calculés pour ce run.");
  }
}

}  // namespace vintrel_view::skeleton::steps
