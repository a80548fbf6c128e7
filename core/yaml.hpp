// YAML text to JSON value: one document of mappings, sequences and scalars, with plain scalars
// typed by the YAML 1.2 core schema and quoted scalars kept as strings.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::yaml {

/// The JSON value of the single YAML document in `text`: mappings become objects (keys in file
/// order), sequences arrays; a plain scalar becomes null, a boolean, an unsigned, signed or
/// floating-point number (null for NaN and the infinities, which JSON cannot hold), or a string by
/// the core schema; a quoted scalar stays a string. Aliases stand for a copy of their anchored
/// node. An empty text is null. Failure (a YamlError with line and column where known): invalid
/// UTF-8, a syntax error (an unclosed quoted scalar or collection among them), several documents,
/// nesting deeper than `json::kMaxDepth`, aliases that expand past a fixed size or refer to a
/// node that contains them, a repeated or non-scalar mapping key, a tag other than the core ones.
/// A syntax error anywhere is reported before a refusal of the content. With `LaterWins` a key met
/// again in a mapping is no failure: its later value replaces the first, where the first stood.
/// With `Schema::Ruby` the text is read as Ruby's reader reads Rails' locales: a plain key "<<"
/// whose value is a mapping, or a list of mappings, brings in their entries that the mapping
/// does not hold itself (the first of the list first), another value keeps "<<" as a key; and a
/// node tagged beyond the core schema (!ruby/symbol, !ruby/object:…) is read as untagged, a
/// scalar as its text.
enum class RepeatedKeys { Refuse, LaterWins };
enum class Schema { Core, Ruby };
error::Result<json::Value, error::YamlError> to_json(std::string_view text,
                                                     RepeatedKeys repeated = RepeatedKeys::Refuse,
                                                     Schema schema = Schema::Core);

}  // namespace vintrel_core::yaml
