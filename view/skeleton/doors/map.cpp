// The doors map: candidates gathered in a fixed order, the gate, the order and cut, then the
// unit subjects and area boxes, the table subjects and box, and the door objects.
#include <unordered_map>

#include "view/skeleton/doors.hpp"
#include "view/skeleton/doors/access.hpp"
#include "view/skeleton/doors/candidates.hpp"
#include "view/skeleton/doors/units.hpp"
#include "view/skeleton/order.hpp"

namespace vintrel_view::skeleton::doors {

namespace records = vintrel_core::records;

DoorsMap doors_map(const Inputs& in) {
  const auto& schema_facts = access::facts_of(in, FactKind::DataSchema);
  // Computed once and used three times: for the table doors, for the number of tables passed to
  // `areas`, and for the table subjects.
  std::vector<std::pair<std::string, Table>> table_list = tables(schema_facts);

  // The gathering order matters twice: the first of two merged doors keeps its wording, and the
  // stable sort leaves equal weights in this order.
  std::vector<Door> candidates;
  route_doors(candidates, access::facts_of(in, FactKind::Route));
  api_doors(candidates, access::facts_of(in, FactKind::ApiContract));
  migrations_door(candidates, schema_facts);
  table_doors(candidates, table_list);
  file_doors(candidates, in);
  capture_doors(candidates, access::facts_of(in, FactKind::Visual));
  external_doors(candidates, access::facts_of(in, FactKind::Dependency));

  DoorsMap out;
  bool any_in = false;
  for (const Door& d : candidates) any_in = any_in || d.side == "in";
  // Exit doors alone make no map: without an entry door the result is empty, with no subjects or
  // boxes either.
  if (!any_in) return out;
  std::vector<Door> kept = order_and_cut(std::move(candidates));

  // One set serves subjects, boxes and doors. Ids are given in order of appearance, so reordering
  // the loops or their items can move a "-2" suffix to another object.
  IdSet used;
  std::unordered_map<std::string, std::string> file_subject;
  std::vector<Unit> unit_list = units(in);
  // `indices` are positions in `unit_list`, which must therefore stay unchanged during the loop.
  for (const auto& [label, indices] : areas(unit_list, table_list.size())) {
    model::SubjectBox box;
    for (std::size_t i : indices) {
      const Unit& u = unit_list[i];
      model::Subject s;
      s.id = unique_id(used, "s-calc-", u.key);
      s.label = clip(u.label, 120);
      s.kind = order::spelled(u.kind, model::SubjectKind::Module);
      s.path = u.path;
      s.layer = clip(label, 40);
      s.change = order::spelled(u.change, model::ChangeKind::Modified);
      s.computed = true;
      // `emplace` doesn't overwrite, so a file listed in two units leads to the first one visited.
      for (const std::string& f : u.files) file_subject.emplace(f, s.id);
      // The id is copied into the box before `take` is handed the subject.
      box.subjects.push_back(s.id);
      out.subjects.push_back(records::take(s));
    }
    box.id = unique_id(used, "bx-calc-", label);
    box.label = clip(label, 120);
    box.computed = true;
    out.boxes.push_back(records::take(box));
  }

  std::unordered_map<std::string, std::string> table_subject;
  model::SubjectBox tables_box;
  for (const auto& [name, t] : table_list) {
    model::Subject s;
    s.id = unique_id(used, "s-calc-table-", name);
    s.label = clip("Table " + name, 120);
    s.kind = model::SubjectKind::Table;
    s.layer = "Données";
    // Created is tested first, so a table both created and dropped by the change shows as added.
    s.change = t.created   ? model::ChangeKind::Added
               : t.dropped ? model::ChangeKind::Removed
                           : model::ChangeKind::Modified;
    s.computed = true;
    table_subject.emplace(name, s.id);
    tables_box.subjects.push_back(s.id);
    out.subjects.push_back(records::take(s));
  }
  // Without this test a change that touches no table would get an empty box.
  if (!table_list.empty()) {
    tables_box.id = unique_id(used, "bx-calc-", "tables");
    tables_box.label = "Tables en base";
    tables_box.computed = true;
    out.boxes.push_back(records::take(tables_box));
  }

  for (const Door& d : kept) {
    model::Door door;
    door.id = unique_id(used, "d-calc-" + std::string(d.side) + "-", d.key);
    door.side = d.side == "in" ? model::DoorSide::In : model::DoorSide::Out;
    door.label = clip(d.label, 120);
    door.kind = clip(d.kind, 80);
    // Refs gathered through merges lose their repeats here.
    door.prov = door_prov(d.by, d.refs);
    door.computed = true;
    // Points into one of the two maps, which no longer change at this stage. The table is
    // preferred to the changed file; a door that matches neither is still output, without a
    // subject.
    const std::string* subject = nullptr;
    if (d.table) {
      if (auto it = table_subject.find(*d.table); it != table_subject.end()) subject = &it->second;
    }
    if (!subject && d.path) {
      if (auto it = file_subject.find(*d.path); it != file_subject.end()) subject = &it->second;
    }
    if (subject) door.subject = *subject;
    if (d.hint) {
      // A hint left empty by `clip` is omitted, not written as an empty text.
      std::string hint = clip(*d.hint, 160);
      if (!hint.empty()) door.hint = std::move(hint);
    }
    out.doors.push_back(order::door().take(&door));
  }
  return out;
}

}  // namespace vintrel_view::skeleton::doors
