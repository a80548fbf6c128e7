// API-contract changes: the neutral record every contract reader produces (`ContractChange`),
// the reader of "vintrel-contract" reports, and what the contract readers share: the fact of a
// change, the repository path of a reported contract file, a tool's change name read as a
// `Change`, and the change standing for a whole schema file added or removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::contract {

using vintrel_core::model::Change;
using vintrel_core::model::SeverityHint;

/// One alteration of an API contract.
struct ContractChange {
  std::string surface;    // "graphql", "grpc", "openapi", … (the fact's data.api)
  std::string operation;  // the element that changed: the fact's subject
  Change change = Change::Modified;
  bool breaking = false;
  std::optional<std::string> path;  // the contract file, relative to the repository root
  std::optional<std::uint32_t> line;
  std::string detail;
  Value data = Value::object();          // further details, filled by the readers
  std::optional<SeverityHint> severity;  // replaces the one `breaking` gives
  bool operator==(const ContractChange&) const = default;
};

/// The changes of one "vintrel-contract" report in document order. Failure: "not JSON: {}",
/// "does not match contract-changes.schema.json: {}".
vintrel_core::error::ErrorResult<std::vector<ContractChange>> parse_contract_changes(std::string_view text);

/// One api-contract fact per change of every report, in order, their paths resolved with
/// `contract_path`; tool "vintrel-contract".
std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<ContractChange>>>& reports, const ReaderContext& ctx);

/// The api-contract fact of `c`: data `api`, `schema`, `type`, `message`, the change's own
/// entries, `breaking`; severity from `severity`, else breaking or safe.
FactDraft change_fact(const ContractChange& c, std::string_view tool);

/// The repository path of a reported contract file: made relative to `root` when absolute,
/// "\" read as "/", a leading "./" dropped, then matched against `head_paths` (exactly, else
/// by a unique "/"-suffix). A path that lies outside the tree gives nothing.
std::optional<std::string> contract_path(const std::optional<std::string>& reported, std::string_view root,
                                         const std::vector<std::string>& head_paths);

/// Whether `path` ends with "/" followed by `tail`: `tail` names it below a folder.
bool has_slash_suffix(std::string_view path, std::string_view tail);

/// The `Change` a tool's change name stands for: removed when a word of it is REMOVED or
/// DELETED, added when one is ADDED or the first is NEW, modified otherwise.
Change change_of(std::string_view name);

/// The change standing for the schema file `path` added or removed as a whole.
ContractChange schema_file_change(std::string_view surface, const std::string& path, Change change);

}  // namespace vintrel_facts::readers::contract
