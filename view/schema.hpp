// The embedded view schema ("vintrel-view/1", JSON Schema draft 2020-12) and the schema stage:
// every violation of a value becomes one "SCHEMA" diagnostic with a hint chosen by the failing
// keyword. Parts of the schema (a section, an item definition) compile on demand and are kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/schema.hpp"
#include "view/diagnostics.hpp"

namespace vintrel_view::schema {

/// The parsed view schema, built once per process from the embedded file. An embedded text that
/// does not parse ends the program ("embedded view.schema.json is valid JSON").
const vintrel_core::json::Value& view_schema();

/// The view schema as `view_schema` gives it but for the members of its "$defs", each null:
/// the document's own keywords and its sections whole, the definitions they refer to unread.
/// Built once per process, without the whole schema.
const vintrel_core::json::Value& view_outline();

/// The compiled view validator, shared for the life of the process. A schema that does not
/// compile ends the program ("embedded view.schema.json compiles").
const vintrel_core::schema::Validator& view_validator();

/// The schema stage: one "SCHEMA" error per violation of `value`, at `prefix` followed by the
/// violation's instance location ("/" when both are empty), with the keyword's hint.
std::vector<diagnostics::Diagnostic> stage(const vintrel_core::schema::Validator& validator,
                                           const vintrel_core::json::Value& value, std::string_view prefix);

/// The unit a diagnostic at `path` invalidates: "/", a section, an item, a view, a block or a
/// domain ("/behaviors/3/input/door" → "/behaviors/3").
std::string unit_of(std::string_view path);

/// The item definition of an array section ("behaviors" → "behavior"), or nothing.
std::optional<std::string_view> item_def(std::string_view section);

/// The compiled validator of the part of the view schema at `pointer` ("/properties/title",
/// "/$defs/behavior"), compiled once and kept; nothing when the pointer does not resolve.
std::shared_ptr<const vintrel_core::schema::Validator> part(std::string_view pointer);

/// The schema stage of `value` against the part at `pointer`, every path under `prefix`; one
/// "no schema at {pointer}" error at `prefix` when the pointer does not resolve.
std::vector<diagnostics::Diagnostic> check_part(std::string_view pointer, const vintrel_core::json::Value& value,
                                                std::string_view prefix);

}  // namespace vintrel_view::schema
