// The schema compiler: indexes the resources ($id) and anchors of a set of documents, resolves
// references within the set (nothing is fetched from outside it), and builds the compiled
// form of one schema with every keyword argument checked.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/parallel.hpp"
#include "core/schema/compiled.hpp"

namespace vintrel_core::schema::detail {

/// The text of a document that is read when first needed.
class DeferredText {
 public:
  explicit DeferredText(std::string_view text) : text_(text) {}
  /// The document, read once by whichever thread asks first; null when the text does not parse.
  const std::shared_ptr<const Value>& document() const;

 private:
  std::string_view text_;
  mutable vintrel_core::parallel::Once once_;
  mutable std::shared_ptr<const Value> document_;
};

/// Schema documents by address, in the order they were added.
using Documents = std::vector<Document>;

/// Compiles into `out` the schema at `address` among `docs` (a document, or a part of one:
/// "{document}#/$defs/x", "{document}#anchor") and gives its root node. Failure: "unknown schema
/// {address}", "no schema at {address}", or the first fault met: an unresolvable reference, a
/// pattern RE2 refuses, a malformed keyword, a schema that is neither an object nor a boolean.
error::Result<Node*> compile_schema(Compiled& out, const Documents& docs, std::string_view address);

/// A compiler kept between calls: parts of one set of documents compiled into one `out`, the
/// documents indexed once and each subschema compiled once, whichever part reaches it. Its owner
/// serialises the calls; nodes already given stay as they are.
class PartCompiler {
 public:
  PartCompiler(Compiled& out, const Documents& docs);
  ~PartCompiler();
  PartCompiler(const PartCompiler&) = delete;
  PartCompiler& operator=(const PartCompiler&) = delete;
  /// The root node of the part at `address`. Failure: as `compile_schema`; once a part has
  /// failed, every later call fails with the same fault.
  error::Result<Node*> compile(std::string_view address);
  /// Whether `address` resolves to a schema value (compiling nothing).
  bool resolves(std::string_view address);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vintrel_core::schema::detail
