// The entity diff "ed-data-schema": the steps of the data domain in their fixed order, the
// schema-files group and the data-usage groups.
#include <algorithm>

#include "core/text.hpp"
#include "view/skeleton/data.hpp"
#include "view/skeleton/data/migrations.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::data {

namespace text = vintrel_core::text;

namespace {

bool non_empty_list(const Value* data, std::string_view key) {
  const Value* list = read::array(data, key);
  return list && !list->empty();
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

/// The item of one schema file, or nothing when there is nothing to say about it.
std::optional<model::EntityItem> schema_file_item(const Fact& fact, const DiffIndex& index) {
  const Value* data = fact.data;
  bool covered = non_empty_list(data, "models") || non_empty_list(data, "operations");
  std::vector<std::string> lines;
  if (!covered) {
    auto added = read::unsigned_of(data, "added").value_or(0);
    auto deleted = read::unsigned_of(data, "deleted").value_or(0);
    lines.push_back("+" + std::to_string(added) + " −" + std::to_string(deleted) + " lignes");
  }
  if (data) {
    if (read::is_true(data, "truncated")) lines.push_back("trop de changements pour tout montrer");
    if (auto n = read::unsigned_of(data, "neighboursOmitted"); n && *n > 0) {
      lines.push_back(plural(*n, "modèle lié non montré", "modèles liés non montrés"));
    }
    if (auto n = read::unsigned_of(data, "schemasUnread"); n && *n > 0) {
      lines.push_back(plural(*n, "autre fichier de schéma non lu", "autres fichiers de schéma non lus"));
    }
  }
  std::string joined;
  for (const auto& l : lines) {
    if (!joined.empty()) joined += " · ";
    joined += l;
  }
  if (joined.empty()) return std::nullopt;
  std::string_view change = covered ? std::string_view("unchanged") : change_word(fact.change);
  std::optional<std::string> before;
  if (change == "modified") {
    if (auto from = read::text(data, "from")) before = text::clip(text::trim(*from), 200);
  }
  model::EntityItem item = entities::entity_item(fact.subject, change, std::move(before), std::nullopt, fact);
  item.note = text::clip(text::trim(joined), 200);
  item.at = file_at(index, fact.subject);
  return item;
}

void usage_group(const Fact& fact, const DiffIndex& index, Schema& schema) {
  std::vector<doors::Place> places;
  if (const Value* list = read::array(fact.data, "places")) {
    for (const Value& entry : *list) {
      if (auto p = doors::read_place(entry)) places.push_back(*p);
    }
  }
  std::vector<model::EntityItem> items = doors::place_items(places, fact, index);
  if (items.empty()) return;
  std::string_view change = common_change(items);
  model::EntityGroup group = fact_group(fact, fact.subject, "code", change, {});
  group.role = model::EntityRole::Usage;
  // A fact without a technology of its own is named by its subject, written after the role.
  TechAt tech_at = TechAt::BeforeRole;
  if (!group.tech) {
    group.tech = opt_clip(std::string_view(fact.subject), 40);
    tech_at = TechAt::AfterRole;
  }
  if (change == "unchanged") {
    bool shown = std::any_of(schema.groups.begin(), schema.groups.end(),
                             [&](const model::EntityGroup& g) { return !g.role && g.tech == group.tech; });
    if (shown) return;
  }
  if (auto n = read::unsigned_of(fact.data, "omitted")) {
    items.push_back(omitted_row(*n, "unchanged", fact));
  }
  group.items = std::move(items);
  schema.push_group("use", fact.subject, std::move(group), tech_at);
}

}  // namespace

void entity_diffs(const FactList& schema_in, const FactList& use_in, const DiffIndex& index, Sections& sections) {
  std::vector<const Fact*> schema_facts = by_subject(schema_in);
  std::vector<const Fact*> use_facts = by_subject(use_in);
  Schema schema;

  Models models = model_step(schema_facts, index, schema);
  link_step(models, schema);
  migrations::migrations(schema_facts, index, schema);
  schema.cut_links();

  std::vector<model::EntityItem> files;
  for (const Fact* f : schema_facts) {
    if (auto item = schema_file_item(*f, index)) files.push_back(std::move(*item));
  }
  if (!schema_facts.empty()) {
    for (const auto& [label, note] : schema.notes) {
      model::EntityItem item =
          entities::entity_item(label, "unchanged", std::nullopt, std::nullopt, *schema_facts.front());
      item.note = note;
      files.push_back(std::move(item));
    }
  }
  if (!files.empty()) {
    std::string_view change = common_change(files);
    model::EntityGroup group = data_group("Fichiers de schéma et migrations", "fichier", change, std::move(files));
    group.role = model::EntityRole::Usage;
    schema.push_group("files", "schema", std::move(group));
  }

  for (const Fact* f : use_facts) usage_group(*f, index, schema);

  if (schema.groups.empty()) return;
  DrawnDiff drawn;
  drawn.diff.id = "ed-data-schema";
  drawn.diff.domain = model::EntityDomain::Data;
  drawn.diff.title = "Modèles de données";
  drawn.diff.groups = std::move(schema.groups);
  if (!schema.links.empty()) drawn.diff.links = std::move(schema.links);
  drawn.data_groups = true;
  drawn.tech_after_role = std::move(schema.tech_after_role);
  sections.entityDiffs.push_back(std::move(drawn));
}

}  // namespace vintrel_view::skeleton::data
