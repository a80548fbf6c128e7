// The API-contract collector: the changes a merge request makes to the GraphQL schemas and
// OpenAPI documents of the repository. Each changed OpenAPI document, and each GraphQL schema
// (the files that refer to each other's types, changed or not) a changed file belongs to, is
// compared between base and head by its surface's diff tool (graphql-inspector, oasdiff); an
// added or removed schema file that is a schema by itself is one contract change. The contract
// readers turn reports into facts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/profiles/detect.hpp"
#include "core/tools.hpp"
#include "facts/changes.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"
#include "facts/providers/spec.hpp"
#include "facts/readers/graphql_inspector.hpp"

namespace vintrel_facts::collectors::api_contract {

using changes::FileChange;
using vintrel_core::model::Change;
using vintrel_core::model::FactDraft;

/// The reason given when the collector does not apply.
inline constexpr std::string_view kUndetected = "no GraphQL or OpenAPI schema file in the repo";
/// The line graphql-inspector's completion hook prints before the result's JSON.
inline constexpr std::string_view kGraphqlMarker = readers::graphql_inspector::kMarker;

/// The two contract surfaces, in their order.
enum class Surface { Graphql, Openapi };

/// "graphql" or "openapi".
std::string_view surface_name(Surface s);

/// The text of the completion hook given to graphql-inspector.
std::string graphql_hook();

/// The contract readers: the facts of a whole schema file added or removed, of a
/// graphql-inspector result on the files of one schema, placed on the file holding each type
/// (`path` when none does; an error when its output holds no marked result), and of an oasdiff
/// report (nothing when the output is not one); each fact carries the given tool text. Every
/// member must be set.
struct ContractReaders {
  std::function<std::vector<FactDraft>(Surface surface, const std::string& path, Change status, std::string_view tool)>
      schema_file;
  std::function<vintrel_core::error::ReasonResult<std::vector<FactDraft>>(
      const std::string& stdout, const std::vector<readers::graphql_inspector::SchemaFile>& files,
      const std::string& path, std::string_view tool)>
      graphql;
  std::function<std::optional<std::vector<FactDraft>>(const std::string& stdout, const std::string& path,
                                                      std::string_view tool)>
      openapi;
};

/// The contract readers: schema files as whole changes, graphql-inspector's marked result, and
/// oasdiff's JSON list.
const ContractReaders& default_readers();

/// Whether one of the files tracked at head matches a surface's default glob.
bool detect(const std::vector<std::string>& head_files);
/// Whether one of `changes` removes a file that matches a surface's default glob, or moves one
/// away from such a path.
bool takes_schema_away(const std::vector<changes::FileChange>& changes);

/// What one look at the files tracked at head finds: whether one matches a surface's default
/// glob, and when none does, the first that fits the grpc profile (none when none does).
struct HeadSchemas {
  bool schema = false;
  std::optional<std::string> proto;
};
HeadSchemas look_at_head(const std::vector<std::string>& head_files);
/// The same from the detections of the built-in profiles in the files tracked at head, which
/// matched every file against the globs of the graphql, openapi and grpc profiles: when those
/// are the surfaces' default globs and the grpc profile's, and the grpc files met, if any, are
/// those of one of its globs. None otherwise (the files are then looked at).
std::optional<HeadSchemas> head_schemas_detected(
    const std::vector<vintrel_core::profiles::ProfileDetection>& detections);

/// `unchecked_protos_reason` of the first file at head that fits the grpc profile.
std::optional<std::string> unchecked_protos_reason_of(const std::optional<std::string>& proto);

/// The reason given when no schema file is found but the files tracked at head fit the grpc
/// profile, whose provider (buf) checks them only when the configuration of base names it:
/// kUndetected, then "; the grpc profile is detected ({}), but buf checks the proto files only
/// when the .review/config.yml of base names it (profiles: [grpc])" with the first file found.
/// Nothing when no file fits it.
std::optional<std::string> unchecked_protos_reason(const std::vector<std::string>& head_files);

/// The blind spot of the proto files among `changes` (those the grpc profile's provider reads)
/// that none of `specs`, the providers declared for the collector, reads: one unavailable fact on
/// the first of them, "buf did not check the changed proto file {path}" (or "the {n} changed
/// proto files (first {path})"), then ": the grpc profile is detected, but buf checks the proto
/// files only when the .review/config.yml of base names it (profiles: [grpc])". None when every such file is left to a
/// provider (one that reads it either told its facts, claiming the file, or told why it could not) or none changed.
std::optional<FactDraft> unchecked_protos_fact(const std::vector<FileChange>& changes,
                                               const std::vector<providers::ProviderSpec>& specs);

/// What one collection reads.
struct Inputs {
  const vintrel_core::git::Git* git = nullptr;  // its folder is the repository root
  std::string base;
  std::string head;
  vintrel_core::json::Value options = vintrel_core::json::Value::object();  // of `trusted`
  vintrel_core::tools::ToolEnv tools;
  const std::vector<FileChange>* changes = nullptr;
  // The files tracked on each side, among which the GraphQL files of a changed one's schema are
  // found; none: the changed files alone.
  const std::vector<std::string>* head_files = nullptr;
  const std::vector<std::string>* base_files = nullptr;
};

/// The api-contract facts and `unavailable` facts of the changed schema files, in change order;
/// the changed GraphQL files of one schema (`graphql_schema::units` of the GraphQL files of both
/// sides and of the graphql-config at each side's root) are compared together, with its
/// unchanged files, once.
/// Failure: the text of the error met creating or writing the temporary files of a GraphQL
/// comparison.
vintrel_core::error::ReasonResult<std::vector<FactDraft>> collect(const Inputs& in, const ContractReaders& readers);

}  // namespace vintrel_facts::collectors::api_contract
