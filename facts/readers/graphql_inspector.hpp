// graphql-inspector's result, as its completion hook prints it on a marked line, read into
// changes, and the changes located in the schema files of both sides as api-contract facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/contract.hpp"

namespace vintrel_facts::readers::graphql_inspector {

/// The line graphql-inspector's completion hook prints before the result's JSON.
inline constexpr std::string_view kMarker = "@@VINTREL_GRAPHQL_CHANGES@@";

/// One change of a graphql-inspector result.
struct InspectorChange {
  std::string type;
  std::string message;
  std::string level;                // criticality.level: "BREAKING", "DANGEROUS", "NON_BREAKING", …
  std::optional<std::string> path;  // "Type" or "Type.field"…
  std::optional<Value> reason;      // criticality.reason, any JSON value
  bool operator==(const InspectorChange&) const = default;
};

/// The changes of a graphql-inspector run's output: the first line beginning with the marker,
/// else none when the tool said "No changes detected", else the whole output as JSON.
/// Failure: "graphql-inspector did not print its JSON result (an --onComplete hook printing
/// @@VINTREL_GRAPHQL_CHANGES@@<json>): {}", "not a graphql-inspector result: changes need type,
/// message, criticality.level and a string path".
vintrel_core::error::ErrorResult<std::vector<InspectorChange>> parse_inspector(std::string_view output);

/// The line of the element `path` ("Type" or "Type.field") in a schema text: its type's
/// declaration, or the field's line inside the type's body (the type's line when not found).
std::optional<std::uint32_t> element_line(std::string_view text, std::string_view path);

/// The contract changes of `changes` for the schema at `schema_path`, their lines taken from
/// the head text (the base one for a removal, both for other kinds: the base line is data).
std::vector<contract::ContractChange> convert(const std::optional<std::string>& schema_path,
                                              const std::optional<std::string>& base_text,
                                              const std::optional<std::string>& head_text,
                                              const std::vector<InspectorChange>& changes);

/// One file of a GraphQL schema compared as a whole: its repository path (at head, or at base
/// when head has no such file) and its texts on both sides (none where the side lacks it).
struct SchemaFile {
  std::string path;
  std::optional<std::string> base_text;
  std::optional<std::string> head_text;
};

/// The contract changes of `changes` for a schema made of `files`, each placed on the file that
/// holds its type at head (the first of them that declares it; at base for a removal, or when
/// head has none), else on `fallback`; the lines are found as `convert` finds them, in that
/// file.
std::vector<contract::ContractChange> convert(const std::vector<SchemaFile>& files, const std::string& fallback,
                                              const std::vector<InspectorChange>& changes);

/// The api-contract facts of every report (each run for one changed schema file), tool
/// "graphql-inspector".
std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<InspectorChange>>>& reports,
                             const ReaderContext& ctx);

}  // namespace vintrel_facts::readers::graphql_inspector
