// Dependencies, data, API contracts with their consumers, infrastructure, routes, and the
// graph of the touched modules.
#include <algorithm>
#include <cctype>
#include <set>
#include <tuple>

#include "view/skeleton/consumers.hpp"
#include "view/skeleton/data.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/entities.hpp"
#include "view/model/figures.hpp"
#include "view/skeleton/order.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton::steps {

namespace {
// Comparing an empty optional with a literal gives false, so a fact without a change, like one
// with any other label such as "moved", comes out as "modified".
std::string item_change(std::optional<std::string_view> change) {
  if (change == "added" || change == "removed" || change == "unchanged") return std::string(*change);
  return "modified";
}

// Takes the optional that entity_diff returns, so a section with nothing to draw leaves
// entityDiffs untouched.
void append(Context& c, std::optional<model::EntityDiff> diff) {
  if (diff) c.s.entityDiffs.push_back(DrawnDiff{std::move(*diff)});
}

// Turns each dependency fact into one entry, then adds two records to the skeleton: the grouped
// diff and a single evidence that sums up the facts.
void dependencies(Context& c) {
  const FactList& facts = c.facts.of(FactKind::Dependency);
  std::vector<entities::Entry> entries;
  bool removed = false;
  for (const Fact* f : facts) {
    const std::string change = item_change(f->change);
    if (f->change == "removed") removed = true;
    entities::Entry e;
    if (f->flag("lockfile")) {
      // A lockfile has no before and after to show, so both stay unset and its counts go into the
      // note, a missing count reading as 0: "3 ajouté(s), 0 retiré(s), 1 changé(s)".
      model::EntityItem item = entities::entity_item(f->subject, change, std::nullopt, std::nullopt, *f);
      item.note = clip(std::to_string(f->count("added").value_or(0)) + " ajouté(s), " +
                           std::to_string(f->count("removed").value_or(0)) + " retiré(s), " +
                           std::to_string(f->count("changed").value_or(0)) + " changé(s)",
                       200);
      e.item = std::move(item);
      // Keyed by its own subject, a lockfile stays apart from the other dependencies, which are
      // keyed by their manifest.
      e.group_key = e.group_label = std::string(f->subject);
      e.group_kind = "lockfile";
    } else {
      e.item = entities::entity_item(f->subject, change, entities::text_of(entities::value_text(f->before)),
                                     entities::text_of(entities::value_text(f->after)), *f);
      e.group_key = e.group_label = std::string(f->text("manifest").value_or("manifeste"));
      if (auto s = f->text("section")) e.group_kind = std::string(*s);
    }
    entries.push_back(std::move(e));
  }
  auto diff = entities::entity_diff("ed-dependencies", "dependencies", "Dépendances", std::move(entries));
  // The evidence below calls facts.front(), so this return must cover the case of no dependency
  // fact.
  if (!diff) return;
  c.s.entityDiffs.push_back(DrawnDiff{std::move(*diff)});
  model::Evidence ev;
  ev.id = "ev-dependencies";
  ev.kind = model::EvidenceKind::Dependency;
  ev.title = "Dépendances";
  ev.tool = clip(facts.front()->tool, 80);
  // One removed dependency is enough for Warn; additions and modifications alone stay Info.
  ev.status = removed ? model::EvidenceStatus::Warn : model::EvidenceStatus::Info;
  ev.summary = clip(std::to_string(facts.size()) + " changement(s) de dépendances", 120);
  ev.prov = calc_prov(*facts.front());
  c.s.evidence.push_back(order::evidence(order::ItemsAt::AfterProv).take(&ev));
}

// Gives a diff of all the contract facts, then an evidence built only from those whose consumers
// could be read from the fact.
void contract(Context& c) {
  const FactList& facts = c.facts.of(FactKind::ApiContract);
  std::vector<entities::Entry> entries;
  doors::api_items(facts, entries);
  append(c, entities::entity_diff("ed-contract", "contract", "Contrat d'API", std::move(entries)));

  std::vector<std::pair<const Fact*, std::vector<ConsumerResult>>> consumer_facts;
  for (const Fact* f : facts)
    if (auto cs = read_consumers(*f)) consumer_facts.emplace_back(f, std::move(*cs));
  // The diff is already appended here, so a contract without consumer data still shows its items
  // and only lacks the evidence.
  if (consumer_facts.empty()) return;

  // Names are a set while usages are summed: one repository using two facts, with 2 and 3 usages,
  // gives 5 usages in 1 repository.
  std::set<std::string> readers;
  std::uint64_t usages = 0, breaking_read = 0;
  std::vector<model::EvidenceItem> usage_items;
  std::vector<std::pair<std::string, std::string>> unread;
  std::vector<std::tuple<std::string, std::string, std::string>> mrs;
  bool truncated = false;
  for (const auto& [f, consumers] : consumer_facts) {
    const bool breaking = f->flag("breaking");
    bool read = false;
    for (const ConsumerResult& r : consumers) {
      if (r.status == "used") {
        readers.insert(r.name);
        usages += r.usages.size();
        for (const ConsumerUsage& u : r.usages)
          usage_items.push_back(evidence_item(clip(std::string(f->subject) + " lu par " + r.name + " " + u.path + ":" +
                                                       std::to_string(u.line) + " : " + u.text,
                                                   400),
                                              breaking ? model::ItemSeverity::High : model::ItemSeverity::Info,
                                              changed_at(c.diff_index, f->path, f->line)));
        // Set by the status alone, so a consumer marked "used" with an empty usage list still
        // counts as a reader.
        read = true;
      } else if (r.status == "unavailable") {
        bool listed = false;
        // A consumer unavailable for several facts is listed once, with the first reason met; the
        // vector keeps the order of discovery.
        for (const auto& [name, _] : unread) listed = listed || name == r.name;
        if (!listed) unread.emplace_back(r.name, r.reason.value_or("raison inconnue"));
      }
      for (const auto& [label, title] : r.mrs) {
        bool listed = false;
        // The title is not part of the comparison, so the same label in the same repository keeps
        // its first title.
        for (const auto& [n, l, t] : mrs) listed = listed || (n == r.name && l == label);
        if (!listed) mrs.emplace_back(r.name, label, title);
      }
      if (r.truncated) truncated = true;
    }
    // Counted per fact, not per consumer: a breaking change read by three repositories adds 1.
    if (breaking && read) ++breaking_read;
  }
  // Three sources share 30 places in order of filling: unread consumers, linked merge requests,
  // then usages. With 4 unread and 10 merge requests, at most 16 usages are listed. The summary
  // uses the full totals, so it can announce more than the list holds.
  std::vector<model::EvidenceItem> items;
  for (const auto& [name, reason] : unread)
    if (items.size() < 30)
      items.push_back(
          evidence_item(clip(name + " non lu : " + reason, 400), model::ItemSeverity::Medium, std::nullopt));
  for (const auto& [name, label, title] : mrs)
    if (items.size() < 30)
      items.push_back(evidence_item(clip("MR liée dans " + name + " : " + label + " " + title, 400),
                                    model::ItemSeverity::Info, std::nullopt));
  for (model::EvidenceItem& u : usage_items)
    if (items.size() < 30) items.push_back(std::move(u));
  std::string summary =
      std::to_string(usages) + " usage(s) dans " + std::to_string(readers.size()) + " dépôt(s) consommateur(s)";
  if (breaking_read) summary += ", " + std::to_string(breaking_read) + " changement(s) cassant(s) lu(s)";
  if (!unread.empty()) summary += ", " + std::to_string(unread.size()) + " non lu(s)";
  model::Evidence ev;
  ev.id = "ev-contract";
  ev.kind = model::EvidenceKind::Contract;
  ev.title = "Consommateurs du contrat";
  ev.tool = "vintrel/consumers";
  // The order of the tests matters: a breaking change that is read gives Fail even when some
  // consumers are unread or a result is truncated.
  ev.status = breaking_read                    ? model::EvidenceStatus::Fail
              : (!unread.empty() || truncated) ? model::EvidenceStatus::Warn
                                               : model::EvidenceStatus::Info;
  ev.summary = clip(summary, 120);
  FactList cited;
  for (const auto& [f, _] : consumer_facts) cited.push_back(f);
  ev.prov = group_prov(cited);
  // Set after group_prov, whose result would otherwise overwrite it.
  ev.prov.by = "vintrel/consumers";
  if (!items.empty()) ev.items = std::move(items);
  c.s.evidence.push_back(order::evidence(order::ItemsAt::AfterProv).take(&ev));
}

// Builds an ASCII id from a subject. "/lib/é" becomes "-lib--", then "lib--" once the leading dash
// is stripped. Different subjects can give the same slug ("a/b" and "a b" both give "a-b"), and
// one without letters or digits gives an empty slug; module_graph handles both cases.
std::string module_slug(std::string_view subject) {
  std::string out;
  for (unsigned char ch : subject) {
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '.' || ch == ':' || ch == '_';
    if (keep) out.push_back(static_cast<char>(ch));
    else if (ch < 0x80 || ch >= 0xC0)  // one "-" per character: skip UTF-8 continuation bytes
      out.push_back('-');
  }
  std::size_t start = 0;
  while (start < out.size() && !std::isalnum(static_cast<unsigned char>(out[start]))) ++start;
  out = out.substr(start);
  // Only ASCII bytes are left, so cutting at 60 cannot split a character.
  if (out.size() > 60) out.resize(60);
  return out;
}
}  // namespace

void structure(Context& c) {
  dependencies(c);
  data::entity_diffs(c.facts.of(FactKind::DataSchema), c.facts.of(kDataUse), c.diff_index, c.s);
  contract(c);
  std::vector<entities::Entry> infra;
  doors::resource_items(c.facts.of(FactKind::Infra), infra);
  append(c, entities::entity_diff("ed-infra", "infra", "Infrastructure", std::move(infra)));
  // The roots are gathered over all the route facts first, because route_items receives the
  // complete set along with the facts.
  std::set<std::string> roots;
  for (const Fact* f : c.facts.of(FactKind::Route))
    if (auto r = f->text("root")) roots.emplace(*r);
  append(c, entities::entity_diff("ed-routes", "contract", "Routes",
                                  doors::route_items(c.facts.of(FactKind::Route), roots)));
}

// Works in three passes: choose the modules, give each an id, then draw nodes and edges through
// the subject-to-id map.
void module_graph(Context& c) {
  const FactList& all = c.facts.of(FactKind::ModuleGraph);
  if (all.empty()) return;
  // The first 40 facts are taken; a subject named twice gives one node (its first fact), so
  // that no two nodes share an id, and an "n{}" id never takes one already handed out.
  FactList taken(all.begin(), all.begin() + std::min<std::size_t>(all.size(), 40));
  TextSet subjects;
  FactList modules;
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < taken.size(); ++k)
    if (subjects.emplace(taken[k]->subject).second) {
      modules.push_back(taken[k]);
      // The position is 1-based among the taken facts, duplicates included: for subjects a, a, b,
      // module b has position 3.
      positions.push_back(k + 1);
    }
  TextSet used;
  TextMap<std::string> ids;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    std::string id = module_slug(modules[i]->subject);
    // With "a/b" then "a b", the second finds "a-b" used and becomes "n2", or "n2-1" if an earlier
    // module already holds "n2".
    if (id.empty() || used.count(id)) {
      id = "n" + std::to_string(positions[i]);
      for (std::size_t extra = 1; used.count(id); ++extra)
        id = "n" + std::to_string(positions[i]) + "-" + std::to_string(extra);
    }
    used.insert(id);
    ids.emplace(std::string(modules[i]->subject), id);
  }
  model::Graph g;
  g.id = "g-modules";
  g.title = "Modules touchés";
  for (const Fact* f : modules) {
    model::GraphNode& n = g.nodes.emplace_back();
    n.id = ids.at(std::string(f->subject));
    auto path = f->text("path");
    std::string label = clip_first(path ? *path : f->subject, f->subject, 120);
    // A blank subject would give an empty label, which a node may not have: its id stands in.
    n.label = label.empty() ? n.id : label;
    n.change = order::spelled(item_change(f->change), model::ChangeKind::Modified);
    const Value* deps = f->get("dependents");
    n.sub = std::to_string(deps && deps->is_array() ? deps->size() : 0) + " dépendant(s)";
  }
  std::set<std::pair<std::string, std::string>> seen;
  // Walks the taken facts, not the modules, so a repeated subject still contributes its edges
  // though it gives no second node.
  for (const Fact* f : taken) {
    const Value* es = f->get("edges");
    if (!es || !es->is_array()) continue;
    for (const Value& e : *es) {
      if (!e.is_object()) continue;
      auto from = e.find("from");
      auto to = e.find("to");
      if (from == e.end() || to == e.end() || !from->is_string() || !to->is_string()) continue;
      const std::string& fs = from->get_ref<const std::string&>();
      const std::string& ts = to->get_ref<const std::string&>();
      // Both ends must be drawn modules. This drops edges to subjects outside the taken facts and
      // guarantees that ids.at finds its key.
      if (!subjects.count(fs) || !subjects.count(ts)) continue;
      // The pair is directed, so a to b and b to a both stay; for a repeated edge, the change of
      // the first one holds.
      if (!seen.emplace(fs, ts).second) continue;
      model::GraphEdge& edge = g.edges.emplace_back();
      edge.from = ids.at(fs);
      edge.to = ids.at(ts);
      auto ch = e.find("change");
      // Unlike item_change, the fallback here is Unchanged, so an edge labelled "modified" is
      // drawn as unchanged.
      edge.change = model::ChangeKind::Unchanged;
      if (ch != e.end() && ch->is_string() && (*ch == "added" || *ch == "removed"))
        edge.change = *ch == "added" ? model::ChangeKind::Added : model::ChangeKind::Removed;
    }
  }
  g.prov = calc_prov(*taken.front());
  c.s.graphs.push_back(vintrel_core::records::take(g));
}

}  // namespace vintrel_view::skeleton::steps
