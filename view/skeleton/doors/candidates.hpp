// The candidate makers of the doors map, in their gathering order: routes, APIs, migrations,
// tables, commands and background tasks, screen captures, external calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "view/skeleton/doors/door.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::doors {

/// The entry and exit doors of the "route" facts.
void route_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& routes);

/// Per API: one entry door per changed operation (or one summary door) and one response door.
void api_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& contracts);
/// Score of a list of api-contract facts; nothing for an empty list.
std::optional<std::uint32_t> facts_weight(const std::vector<const Fact*>& facts);

/// The door "Exécution des migrations" of the change's added migration files.
void migrations_door(std::vector<Door>& candidates, const std::vector<const Fact*>& schema_facts);

/// One table of the database touched by data-schema operations.
struct Table {
  std::vector<std::string> ops;
  std::vector<std::string> refs;
  std::string by;
  bool created = false;
  bool dropped = false;
};

/// The tables touched by the operations of `schema_facts`, in door order, at most 4.
std::vector<std::pair<std::string, Table>> tables(const std::vector<const Fact*>& schema_facts);
/// The rows door (unless created) and the write door of each table.
void table_doors(std::vector<Door>& candidates, const std::vector<std::pair<std::string, Table>>& tables);

/// Command doors, then background-task doors, from the changed files.
void file_doors(std::vector<Door>& candidates, const Inputs& inputs);
/// The screen-capture doors of the "visual" facts.
void capture_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& visuals);
/// The external-call doors of the "dependency" facts.
void external_doors(std::vector<Door>& candidates, const std::vector<const Fact*>& dependencies);

}  // namespace vintrel_view::skeleton::doors
