/*
 * Compares a proposed configuration or zones file with the current one and adds to `out.warnings`
 * a French sentence for what the proposal newly silences. Both `warn_silenced` overloads take the
 * same path: walk the entries of the proposal, skip those the current file already has, and word
 * the rest. Patterns and zone paths also pass through `most_of_project`, which measures them
 * against `ctx.project_files`, so a narrow one goes unmentioned. Nothing here writes to
 * `out.errors`.
 */
#include "agent/mcp/setup/silenced.hpp"

#include <algorithm>

#include "core/glob.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::setup {

namespace model = vintrel_core::model;

namespace {

// An absent list holds nothing, so without a current file each proposed entry counts as new.
template <typename T>
bool holds(const std::optional<std::vector<T>>& list, const T& item) {
  return list && std::find(list->begin(), list->end(), item) != list->end();
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> q;
  for (const auto& i : items) q.push_back("« " + i + " »");
  return vintrel_core::text::join_from_text(q, ", ");
}

// A pattern made of wildcards and slashes only ("**", "*", "**/*"): every file, whatever the
// project holds.
bool wildcards_only(std::string_view pattern) {
  const std::string_view p = vintrel_core::text::trim(pattern);
  return !p.empty() && p.find_first_not_of("*/") == std::string_view::npos && p.find('*') != std::string_view::npos;
}

// How much of the project `pattern` covers, when that is half of its files or more: "les 15
// fichiers du projet", "12 des 15 fichiers du projet", or "tous les fichiers du projet" for
// wildcards alone when its files are not known; nothing otherwise.
std::optional<std::string> most_of_project(std::string_view pattern, const std::vector<std::string>& files) {
  // An empty list means the files are not known: no share can be counted, and only the shape of
  // the pattern is judged.
  if (files.empty()) {
    if (wildcards_only(pattern)) return std::string("tous les fichiers du projet");
    return std::nullopt;
  }
  const auto m = vintrel_core::glob::Matcher::lenient({pattern});
  const auto matched = static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [&](const std::string& f) { return m.matches(f); }));
  // Doubling the count avoids the rounding of a division: of 15 files, 7 matches give 14 and no
  // text, while 8 give 16 and "8 des 15 fichiers du projet".
  if (matched == 0 || matched * 2 < files.size()) return std::nullopt;
  const std::string total = std::to_string(files.size());
  if (matched == files.size()) return "les " + total + " fichiers du projet";
  return std::to_string(matched) + " des " + total + " fichiers du projet";
}

void warn_broad(std::string_view key, std::string_view as, const std::optional<std::vector<std::string>>& proposed,
                const std::optional<std::vector<std::string>>& current, const ProposalContext& ctx,
                ProposalCheck& out) {
  if (!proposed) return;
  for (const auto& p : *proposed) {
    // Patterns are compared as exact text: a current pattern written another way counts as new,
    // even when it matches the same files.
    if (holds(current, p)) continue;
    if (auto share = most_of_project(p, ctx.project_files))
      out.warnings.push_back(std::string(key) + " : « " + p + " » classe " + *share + " comme " + std::string(as) +
                             " : leurs changements ne seront plus relus.");
  }
}

}  // namespace

void warn_silenced(const model::Config& c, const model::Config* before, const ProposalContext& ctx,
                   ProposalCheck& out) {
  // An empty configuration stands for a missing current file, so the comparisons below need no
  // null test. `was` may refer to it, so it has to live as long as `was`.
  const model::Config none;
  const model::Config& was = before ? *before : none;
  std::vector<std::string> rules;
  if (c.disabled_rules)
    for (const auto& r : *c.disabled_rules)
      if (!holds(was.disabled_rules, r) && std::find(rules.begin(), rules.end(), r) == rules.end()) rules.push_back(r);
  if (!rules.empty())
    out.warnings.push_back(
        "La proposition éteint " + std::string(rules.size() > 1 ? "les règles " : "la règle ") + quoted_list(rules) +
        " (disabledRules) : " +
        (rules.size() > 1 ? "leurs constats ne seront plus montrés." : "ses constats ne seront plus montrés."));
  std::vector<std::string> kinds;
  if (c.not_applicable)
    for (const auto k : *c.not_applicable) {
      // The current file is compared by kind, while repeats within the proposal are found by the
      // printed name.
      const std::string name = model::to_string(k);
      if (!holds(was.not_applicable, k) && std::find(kinds.begin(), kinds.end(), name) == kinds.end())
        kinds.push_back(name);
    }
  if (!kinds.empty())
    out.warnings.push_back("La proposition déclare sans objet " + quoted_list(kinds) + " (notApplicable) : " +
                           (kinds.size() > 1 ? "ces faits ne seront plus relevés." : "ce fait ne sera plus relevé."));
  if (c.collectors)
    for (const auto& [name, col] : *c.collectors) {
      if (col.enabled != false) continue;
      // A collector that the current file does not list, or lists without `enabled: false`, counts
      // as newly turned off.
      if (was.collectors)
        if (auto it = was.collectors->find(name); it != was.collectors->end() && it->second.enabled == false) continue;
      out.warnings.push_back("Le collecteur « " + name + " » est éteint (collectors." + name +
                             ".enabled: false) : ses faits ne seront plus relevés.");
    }
  const std::optional<std::vector<std::string>> nothing;
  const auto& cls = c.classify;
  const auto& old = was.classify;
  if (cls) {
    warn_broad("classify.generated", "générés", cls->generated, old ? old->generated : nothing, ctx, out);
    warn_broad("classify.offScope", "hors sujet", cls->off_scope, old ? old->off_scope : nothing, ctx, out);
  }
}

void warn_silenced(const model::ZonesFile& z, const model::ZonesFile* before, const ProposalContext& ctx,
                   ProposalCheck& out) {
  // The path is looked up in all the green entries of the current file, so moving it from one
  // green zone to another, or changing the reason, gives no warning.
  const auto green_before = [&](const std::string& p) {
    if (!before) return false;
    for (const auto& e : before->zones)
      if (e.zone == model::ZoneName::Green && std::find(e.paths.begin(), e.paths.end(), p) != e.paths.end())
        return true;
    return false;
  };
  for (const auto& e : z.zones) {
    if (e.zone != model::ZoneName::Green) continue;
    // Each path is measured alone: two green paths that cover 6 of 15 files each give no warning,
    // even if they cover 12 together.
    for (const auto& p : e.paths) {
      if (green_before(p)) continue;
      if (auto share = most_of_project(p, ctx.project_files))
        out.warnings.push_back("Les zones marquent « " + p + " » en vert (« " +
                               std::string(vintrel_core::text::trim(e.reason)) + " ») : " + *share +
                               " passent pour sûrs.");
    }
  }
  // Without a current file the default does not count as green before, so a proposed green default
  // is told.
  const bool was_green = before && before->default_zone == model::ZoneName::Green;
  static const std::string green_default =
      "La zone par défaut est verte (default: green) : tout fichier qu’aucune zone ne nomme passe pour sûr.";
  if (z.default_zone == model::ZoneName::Green && !was_green) out.warnings.push_back(green_default);
}

}  // namespace vintrel_agent::mcp::setup
