// JSON Schema (draft 2020-12) validation: compiled validators, and the registry of the schemas
// embedded from schemas/, built once per process and shared read-only by every thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::schema {

/// The address every embedded schema's `$id` starts with.
inline constexpr std::string_view kSchemaBase = "https://vintrel.fr/schemas/";

/// One violation, as the validator reports it.
struct Violation {
  /// The keyword that failed ("required", "type", ...; "falseSchema" for a false schema).
  std::string keyword;
  /// JSON pointer of the offending value in the validated document ("" for the document).
  std::string instance_location;
  /// Absolute location of the failing keyword: schema address, "#", JSON pointer.
  std::string schema_location;
  /// What the message is made of: the limit (minLength, maxItems, minimum, ...), the expected
  /// value (const), the allowed values (enum), the types (type), the missing name (required,
  /// dependentRequired), the unexpected names (additionalProperties, unevaluatedProperties), the
  /// pattern text (pattern), the format name (format), the indices of the matching
  /// alternatives (oneOf), the items not allowed (items, unevaluatedItems), the negated schema
  /// (not); null when the keyword carries nothing.
  json::Value params;
  /// The readable text, e.g. "\"views\" is a required property".
  std::string message;
};

/// A violation as the registry's entry points report it. Displayed as "{path} {message}".
struct SchemaError {
  /// JSON pointer of the offending value, "/" for the document itself.
  std::string path;
  std::string message;

  std::string display() const { return path + " " + message; }
  bool operator==(const SchemaError&) const = default;
};

/// Whether "format" is checked (a mismatch is a violation) or only an annotation.
enum class FormatMode { Assert, Annotate };

struct CompileOptions {
  FormatMode format = FormatMode::Assert;
};

namespace detail {
struct Compiled;
struct Node;
}  // namespace detail

/// A compiled schema. Cheap to copy; immutable, so one validator may serve many threads.
/// Draft 2020-12 keywords are applied whatever `$schema` says; content and meta-data keywords
/// are annotations; an unknown keyword or format is ignored; patterns are RE2 syntax.
class Validator {
 public:
  /// Every violation of `instance`, in evaluation order (the schema's keyword order).
  std::vector<Violation> violations(const json::Value& instance) const;
  /// Whether `instance` is valid (stops at the first violation).
  bool is_valid(const json::Value& instance) const;

 private:
  friend class Registry;
  friend class Parts;
  explicit Validator(std::shared_ptr<const detail::Compiled> c, const detail::Node* root = nullptr)
      : c_(std::move(c)), root_(root) {}
  std::shared_ptr<const detail::Compiled> c_;
  const detail::Node* root_;  // null: the compiled form's own root
};

namespace detail {
class DeferredText;
/// A document of a registry: its value, or the text it is read from when first needed.
struct Document {
  std::string address;
  std::shared_ptr<const json::Value> value;
  std::shared_ptr<const DeferredText> deferred;
  /// Members that `value` holds as null, each read from its text when first reached.
  std::vector<std::pair<const json::Value*, std::shared_ptr<const DeferredText>>> in_place;
};
}  // namespace detail

/// A set of schema documents addressed by URI, against which references resolve. Nothing is
/// ever fetched from outside the set.
class Registry {
 public:
  /// Adds `document` under `address` (trailing "#" removed). Its own `$id` and those of its
  /// subschemas are addressable too once compiled.
  void add(std::string address, json::Value document);
  /// Adds the document written `text` under `address`, read only when a compilation first
  /// resolves `address`. `text` lasts as long as the process (an embedded file). Its `$id`, if
  /// any, is `address`, and none of its subschemas has an `$id` or an anchor: until it is read,
  /// its address is all it adds. A text that does not parse is a document no reference finds.
  void add_deferred(std::string address, std::string_view text);
  /// Whether a document was added under `address`.
  bool contains(std::string_view address) const;
  /// The document added under `address` as its compilations read it: a text added deferred is
  /// read now, once for both. Null when none was added there or its text does not parse.
  std::shared_ptr<const json::Value> document(std::string_view address) const;
  /// Compiles the schema at `address`, a document or a part of one ("{document}#/$defs/x",
  /// "{document}#anchor"), resolving `$ref` within the set. Failure: an unknown address ("unknown
  /// schema {}", "no schema at {}"), an unresolvable reference, a pattern RE2 cannot compile, a
  /// malformed keyword.
  error::Result<Validator> compile(std::string_view address, const CompileOptions& opts = {}) const;

 private:
  std::vector<detail::Document> docs_;
};

/// Compiles a schema given as a value; its references resolve inside it or, when given, to the
/// documents of `others`. Failure: as `Registry::compile`.
error::Result<Validator> compile(const json::Value& schema, const CompileOptions& opts = {},
                                 const Registry* others = nullptr);

/// The parts of one schema document, each compiled when first asked for into one compiled form
/// they share: the document is indexed once, and a subschema that several parts reach is
/// compiled once. Safe to share between threads.
class Parts {
 public:
  explicit Parts(json::Value document, const CompileOptions& opts = {});
  /// The parts of a document held elsewhere, read in place (its validators keep it alive).
  explicit Parts(std::shared_ptr<const json::Value> document, const CompileOptions& opts = {});

  /// A member of the document left unread: the JSON pointer of the member, which the document
  /// holds as null, and the text of its value, which lasts as long as the process (an
  /// embedded file).
  struct Unread {
    std::string pointer;
    std::string_view text;
  };
  /// The parts of `document` but for the members `unread`, each read when a part or a
  /// reference first reaches it: a document of which few parts are asked for is read no
  /// further than they go. None of those texts may declare an `$id` or an anchor (a part that
  /// reaches one fails), nor fail to parse. A pointer that names no null member of the
  /// document fails every part with "no null member at {pointer}".
  Parts(std::shared_ptr<const json::Value> document, std::vector<Unread> unread, const CompileOptions& opts = {});

  /// The validator of the part at JSON pointer `pointer` of the document ("" for all of it).
  /// Failure: "no schema at {pointer}", or a fault of the schema as `compile` gives it.
  error::Result<Validator> at(std::string_view pointer) const;
  /// Whether the document has a value at JSON pointer `pointer` (reading the unread members on
  /// the way): `at` of a pointer it has not fails only for a fault of the schema.
  bool holds(std::string_view pointer) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- the registry of schema files

/// Compiled validators and compile errors of a set of schema files, by address.
class Store {
 public:
  /// Builds from (path, text) files: those whose names end with ".schema.json", each under its
  /// `$id` (else the schema base and its file name). A file that does not parse is left out;
  /// a schema that does not compile keeps its error text.
  static Store build(const std::vector<std::pair<std::string, std::string>>& files);
  /// The same from files that last as long as the process, each read only when first compiled
  /// (see `Registry::add_deferred`): each under the schema base and its file name, which is its
  /// `$id`.
  static Store deferred(const std::vector<std::pair<std::string, std::string_view>>& files);

  /// See the free functions below; they use the store of the embedded files.
  std::vector<SchemaError> validate(std::string_view name, const json::Value& value) const;
  std::vector<Violation> violations(std::string_view name, const json::Value& value) const;
  error::ErrorResult<void> assert_valid(std::string_view name, const json::Value& value, std::string_view label) const;
  /// Each schema is compiled when first asked for, once, whichever thread asks.
  const Validator* find(std::string_view name) const;
  /// The documents, for compiling parts of them (empty when the registry could not be built).
  const Registry& registry() const { return registry_; }

 private:
  struct Entry;
  // The store of `registry`, whose documents are at `addresses`.
  static Store of(Registry registry, const std::vector<std::string>& addresses);
  // The compiled form (or the compile error) of `address`; null for an unknown address.
  const Entry* entry(const std::string& address) const;

  Registry registry_;
  // One entry per schema file, made by `build`; only the compiled forms fill in later.
  std::shared_ptr<const std::map<std::string, std::unique_ptr<Entry>, std::less<>>> entries_;
};

/// The store of the files embedded from schemas/, built once, on first use, by whichever
/// thread asks first.
const Store& embedded_store();

// ---- the embedded schemas

/// The address of a schema name: the name when it contains "://"; else the base and the name,
/// with ".schema.json" appended unless it already ends so ("fact", "fact.schema.json" and the
/// full address denote one schema).
std::string schema_uri(std::string_view name);

/// The violations of `value` against the embedded schema `name`, without repeats (same path
/// and message); empty when valid. Never fails: an unknown or uncompilable schema is one
/// violation at "/".
std::vector<SchemaError> validate(std::string_view name, const json::Value& value);

/// The same, with every detail of each violation (keyword, locations, params). An unknown or
/// uncompilable schema gives one violation of keyword "$schema".
std::vector<Violation> violations(std::string_view name, const json::Value& value);

/// Nothing when `value` matches the embedded schema `name`; else a Usage error
/// "{label} does not match {file}:" followed by one line "  {path} {message}" per violation;
/// {file} is the schema's address with the schema base cut off (the whole address outside it).
error::ErrorResult<void> assert_valid(std::string_view name, const json::Value& value, std::string_view label);

/// The compiled validator of an embedded schema, or nullptr when it is unknown or did not
/// compile.
const Validator* embedded(std::string_view name);

/// `violations` as `validate` reports them: "/" for the document, repeats (same path and
/// message) dropped.
std::vector<SchemaError> schema_errors(std::vector<Violation> violations);

/// The error of `assert_valid` for `errors` (not empty) of `label` against schema `name`.
error::Error mismatch(std::string_view name, const std::vector<SchemaError>& errors, std::string_view label);

}  // namespace vintrel_core::schema
