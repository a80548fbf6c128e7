// The schema compiler: indexes the resources ($id) and anchors of a set of documents, resolves
// references within the set (nothing is fetched from outside it), and builds the compiled
// form of one schema with every keyword argument checked.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/schema/compiled.hpp"

namespace vintrel_core::schema::detail {

/// Schema documents by address.
using Documents = std::vector<std::pair<std::string, std::shared_ptr<const Value>>>;

/// Compiles into `out` the schema at `address` among `docs` (a document, or a part of one:
/// "{document}#/$defs/x", "{document}#anchor") and gives its root node. Failure: "unknown schema
/// {address}", "no schema at {address}", or the first fault met: an unresolvable reference, a
/// pattern RE2 refuses, a malformed keyword, a schema that is neither an object nor a boolean.
error::Result<Node*> compile_schema(Compiled& out, const Documents& docs, std::string_view address);

}  // namespace vintrel_core::schema::detail
