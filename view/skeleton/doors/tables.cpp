// Doors of the database tables that data-schema operations touch.
#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "view/skeleton/doors/candidates.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::doors {

namespace text = vintrel_core::text;

namespace {

bool destructive(std::string_view op) {
  return op.substr(0, 4) == "Drop" || op.substr(0, 6) == "Rename" || op == "AlterColumn";
}

bool any_destructive(const Table& t) {
  return std::any_of(t.ops.begin(), t.ops.end(), [](const std::string& op) { return destructive(op); });
}

int class_of(const Table& t) {
  if (t.dropped) return 0;
  if (t.created) return 3;
  return any_destructive(t) ? 1 : 2;
}

}  // namespace

std::vector<std::pair<std::string, Table>> tables(const std::vector<const Fact*>& schema_facts) {
  std::map<std::string, Table> by_name;
  for (const Fact* f : schema_facts) {
    const Value* ops = read::array(f->data, "operations");
    if (!ops) continue;
    for (const Value& e : *ops) {
      std::string op(read::text(e, "op").value_or("?"));
      std::optional<std::string_view> name = read::text(e, "table");
      if (!name && op.ends_with("Table")) name = read::text(e, "name");
      if (!name || text::trim(*name).empty()) continue;
      Table& t = by_name[std::string(*name)];
      if (op == "DropTable") t.dropped = true;
      if (op == "CreateTable") t.created = true;
      t.ops.push_back(op);
      if (std::find(t.refs.begin(), t.refs.end(), f->id) == t.refs.end()) t.refs.emplace_back(f->id);
      if (t.by.empty()) t.by = clip(f->tool, 80);
    }
  }
  std::vector<std::pair<std::string, Table>> out(by_name.begin(), by_name.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return class_of(a.second) < class_of(b.second); });
  if (out.size() > 4) out.resize(4);
  return out;
}

void table_doors(std::vector<Door>& candidates, const std::vector<std::pair<std::string, Table>>& list) {
  for (const auto& [name, t] : list) {
    std::string ops3 = join3(dedup_keep_first(t.ops));
    std::uint32_t weight = t.dropped ? 75 : any_destructive(t) ? 60 : t.created ? 30 : 45;
    if (!t.created) {
      Door in;
      in.key = "rows-" + slug(name);
      in.label = text::clip("Lignes déjà en base de " + name, 120);
      in.kind = "lignes de table · migrées une fois";
      in.hint = text::clip("la MR y applique " + ops3, 160);
      in.by = t.by;
      in.refs = t.refs;
      in.table = name;
      in.side = "in";
      in.weight = weight;
      push_or_merge(candidates, std::move(in));
    }
    Door out;
    out.key = "table-" + slug(name);
    out.label = text::clip("Table " + name, 120);
    out.kind = text::clip("écriture en base · " + ops3, 80);
    out.by = t.by;
    out.refs = t.refs;
    out.table = name;
    out.side = "out";
    out.weight = weight;
    push_or_merge(candidates, std::move(out));
  }
}

}  // namespace vintrel_view::skeleton::doors
