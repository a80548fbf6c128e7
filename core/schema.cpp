// The entry points of the validator: compiled validators, the registry of schema documents,
// and the store of the embedded schemas. The mechanism is in core/schema/: URI references
// (uri), JSON comparison and copy (values), the pattern dialect (regex), the compiled form and
// its compiler, the evaluator and its applicators, the string formats.
#include "core/schema.hpp"

#include <mutex>
#include <optional>

#include "core/parallel.hpp"
#include "core/resources.hpp"
#include "core/schema/compiled.hpp"
#include "core/schema/compiler.hpp"
#include "core/schema/evaluator.hpp"
#include "core/schema/uri.hpp"
#include "core/text.hpp"

namespace vintrel_core::schema {

using detail::absolute_uri;
using detail::strip_fragment;
using json::Value;

// ================================================================ Validator and Registry

namespace {

// `address` without the "#" marks that end it.
std::string without_trailing_hash(std::string address) {
  while (!address.empty() && address.back() == '#') address.pop_back();
  return address;
}

}  // namespace

// The validator holds a share of the compiled form, so it works on after the registry or the parts
// that made it are gone.
std::vector<Violation> Validator::violations(const Value& instance) const {
  std::vector<Violation> out;
  // A null `root_` comes from `Registry::compile`, where each compiled form serves one schema;
  // `Parts` passes its own node because many parts share one form. Passing `&out` asks for the
  // violations themselves, where `is_valid` passes null and needs the verdict alone.
  detail::evaluate(root_ ? *root_ : *c_->root, instance, &out);
  return out;
}

bool Validator::is_valid(const Value& instance) const {
  return detail::evaluate(root_ ? *root_ : *c_->root, instance, nullptr);
}

// Fills the value and leaves the deferred text null; `add_deferred` does the reverse, and
// `document` tells the two apart by this. The value sits behind a shared pointer to const, so
// copying a registry copies no document.
void Registry::add(std::string address, Value document) {
  docs_.push_back(
      {without_trailing_hash(std::move(address)), std::make_shared<const Value>(std::move(document)), nullptr, {}});
}

void Registry::add_deferred(std::string address, std::string_view text) {
  docs_.push_back(
      {without_trailing_hash(std::move(address)), nullptr, std::make_shared<const detail::DeferredText>(text), {}});
}

// The comparison is exact and stored addresses have lost their trailing "#", so `address` must be
// given without one. `compile` strips it for its callers; this method and `document` do not.
bool Registry::contains(std::string_view address) const {
  for (const auto& d : docs_)
    if (d.address == address) return true;
  return false;
}

// The documents are searched in the order they were added, so when an address was added twice the
// first one is returned.
std::shared_ptr<const Value> Registry::document(std::string_view address) const {
  for (const auto& d : docs_)
    if (d.address == address) return d.value ? d.value : d.deferred ? d.deferred->document() : nullptr;
  return nullptr;
}

// Each call compiles into a new `Compiled`, which the returned validator keeps alive; compiling
// the same address twice shares no compiled nodes. `Store` avoids the repeated work by keeping one
// validator per address.
error::Result<Validator> Registry::compile(std::string_view address, const CompileOptions& opts) const {
  const std::string a = without_trailing_hash(std::string(address));
  if (!absolute_uri(a)) return error::Failure("invalid schema address " + a);
  auto c = std::make_shared<detail::Compiled>();
  c->options = opts;
  // Whatever the compiler throws as a standard exception becomes a failure here, so callers have
  // only the result to check.
  try {
    auto root = detail::compile_schema(*c, docs_, a);
    if (!root.ok()) return std::move(root).error();
    c->root = *root;
  } catch (const std::exception& e) {
    return error::Failure(std::string("schema compilation failed: ") + e.what());
  }
  return Validator(std::move(c));
}

error::Result<Validator> compile(const Value& schema, const CompileOptions& opts, const Registry* others) {
  Registry r;
  // Works on a copy, so the inline schema is never added to the caller's registry.
  if (others) r = *others;
  std::string address = "urn:vintrel:inline-schema";
  if (schema.is_object()) {
    // The schema's own "$id" becomes its address only when it is an absolute URI, cut at its
    // fragment. With no "$id", one that is not a string or a relative one, the fixed URN stays,
    // which gives `Registry::compile` the absolute address it insists on.
    auto id = schema.find("$id");
    if (id != schema.end() && id->is_string() && absolute_uri(id->get<std::string>()))
      address = strip_fragment(id->get<std::string>());
  }
  r.add(address, schema);
  return r.compile(address, opts);
}

// What all copies of one `Parts` share. The mutex guards the compiler, which adds to `compiled`
// each time a new part is asked for. `compiler` is built from `compiled` and `docs` and declared
// after them, so it is destroyed before them.
struct Parts::State {
  std::mutex mutex;
  std::string address = "urn:vintrel:schema-parts";
  std::shared_ptr<detail::Compiled> compiled = std::make_shared<detail::Compiled>();
  detail::Documents docs;
  std::optional<detail::PartCompiler> compiler;
  std::string error;  // a member to leave unread that the document does not hold as null
};

Parts::Parts(Value document, const CompileOptions& opts)
    : Parts(std::make_shared<const Value>(std::move(document)), opts) {}

Parts::Parts(std::shared_ptr<const Value> document, const CompileOptions& opts)
    : Parts(std::move(document), {}, opts) {}

// A constructor cannot return a failure, so a bad pointer is noted in `error`; from then on `at`
// fails with that text and `holds` answers false.
Parts::Parts(std::shared_ptr<const Value> document, std::vector<Unread> unread, const CompileOptions& opts)
    : state_(std::make_shared<State>()) {
  state_->compiled->options = opts;
  detail::Document doc{state_->address, std::move(document), nullptr, {}};
  for (const auto& u : unread) {
    const Value* at = nullptr;
    // Looking up the pointer throws when it is malformed or leads to no member; both cases then
    // count as "no null member", like a member that holds something else.
    try {
      at = &doc.value->at(json::Value::json_pointer(u.pointer));
    } catch (const std::exception&) {
      at = nullptr;
    }
    if (!at || !at->is_null()) {
      // The first bad pointer is the one reported; later ones do not overwrite it.
      if (state_->error.empty()) state_->error = "no null member at " + u.pointer;
      continue;
    }
    // `at` points into the document itself. It stays valid because `doc.value` shares ownership of
    // that document and nobody can change it through a pointer to const.
    doc.in_place.emplace_back(at, std::make_shared<const detail::DeferredText>(u.text));
  }
  state_->docs.push_back(std::move(doc));
}

// The lock is held for the whole compilation, because all parts go through one compiler and one
// compiled form.
error::Result<Validator> Parts::at(std::string_view pointer) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->error.empty()) return error::Failure(state_->error);
  try {
    // Built on the first call to `at` or `holds`, inside the try so that a document it cannot take
    // in becomes a failure. If the construction throws, the optional stays empty and the next call
    // tries again.
    if (!state_->compiler) state_->compiler.emplace(*state_->compiled, state_->docs);
    // The pointer becomes the fragment of the document's address: "/$defs/x" gives
    // "urn:vintrel:schema-parts#/$defs/x", and "" gives the address with a bare "#", the whole
    // document.
    auto root = state_->compiler->compile(state_->address + "#" + std::string(pointer));
    if (!root.ok()) return std::move(root).error();
    return Validator(state_->compiled, *root);
  } catch (const std::exception& e) {
    return error::Failure(std::string("schema compilation failed: ") + e.what());
  }
}

// Uses the same compiler as `at`, so asking first and compiling afterwards sets it up once. An
// exception counts as "no", so false does not prove that the pointer is missing.
bool Parts::holds(std::string_view pointer) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->error.empty()) return false;
  try {
    if (!state_->compiler) state_->compiler.emplace(*state_->compiled, state_->docs);
    return state_->compiler->resolves(state_->address + "#" + std::string(pointer));
  } catch (const std::exception&) {
    return false;
  }
}

// ================================================================ the embedded registry

std::string schema_uri(std::string_view name) {
  if (name.find("://") != std::string_view::npos) return std::string(name);
  std::string s(kSchemaBase);
  s += name;
  if (!name.ends_with(".schema.json")) s += ".schema.json";
  return s;
}

// The mutable members are filled by `Store::entry`, a const method, inside `once`, and only read
// after that. The map holds entries by unique pointer, so the validator address that `Store::find`
// returns stays put.
struct Store::Entry {
  std::string registry_error;  // the registry could not be built: nothing compiles
  mutable vintrel_core::parallel::Once once;
  mutable std::optional<Validator> validator;
  mutable std::string error;
};

Store Store::build(const std::vector<std::pair<std::string, std::string>>& files) {
  Registry registry;
  std::vector<std::string> addresses;
  for (const auto& [path, text] : files) {
    if (!path.ends_with(".schema.json")) continue;
    auto doc = json::parse(text);
    if (!doc.ok()) continue;
    // Without a "/" in the path, `rfind` gives npos, and npos + 1 wraps to 0, so the whole path is
    // the file name. "a/fact.schema.json" gives "fact.schema.json".
    const std::string file = path.substr(path.rfind('/') + 1);
    std::string address = std::string(kSchemaBase) + file;
    if (doc->is_object()) {
      auto id = doc->find("$id");
      // Any string "$id" is taken here, even a relative one; `of` checks afterwards that the
      // address is absolute.
      if (id != doc->end() && id->is_string()) address = id->get<std::string>();
    }
    // The registry strips the trailing "#" too; doing it here first keeps the key in `addresses`
    // equal to the address the registry stores, which `entry` compiles by.
    address = without_trailing_hash(std::move(address));
    addresses.push_back(address);
    registry.add(address, std::move(*doc));
  }
  return of(std::move(registry), addresses);
}

Store Store::deferred(const std::vector<std::pair<std::string, std::string_view>>& files) {
  Registry registry;
  std::vector<std::string> addresses;
  for (const auto& [path, text] : files) {
    if (!path.ends_with(".schema.json")) continue;
    addresses.push_back(std::string(kSchemaBase) + path.substr(path.rfind('/') + 1));
    registry.add_deferred(addresses.back(), text);
  }
  return of(std::move(registry), addresses);
}

// One address that is not absolute disables the whole store: the registry is emptied and every
// entry carries the same error, so no schema compiles. With several bad addresses the message
// names the last.
Store Store::of(Registry registry, const std::vector<std::string>& addresses) {
  Store store;
  store.registry_ = std::move(registry);
  std::string registry_error;
  for (const auto& a : addresses)
    if (!absolute_uri(a)) registry_error = "invalid schema address " + a;
  if (!registry_error.empty()) store.registry_ = Registry();
  auto entries = std::make_shared<std::map<std::string, std::unique_ptr<Entry>, std::less<>>>();
  for (const auto& a : addresses) {
    auto e = std::make_unique<Entry>();
    if (!registry_error.empty()) e->registry_error = "schema registry: " + registry_error;
    (*entries)[a] = std::move(e);
  }
  // The map is complete before it is published as const, so lookups need no lock; copies of the
  // store share it and its compiled validators.
  store.entries_ = std::move(entries);
  return store;
}

const Store::Entry* Store::entry(const std::string& address) const {
  if (!entries_) return nullptr;
  const auto it = entries_->find(address);
  if (it == entries_->end()) return nullptr;
  const Entry& e = *it->second;
  // Leaves behind either a validator or an error text, and a failed compilation is not tried
  // again. The default options apply, so "format" is asserted for every schema of a store.
  e.once.call([&] {
    if (!e.registry_error.empty()) {
      e.error = e.registry_error;
      return;
    }
    auto v = registry_.compile(address);
    if (v.ok()) e.validator.emplace(std::move(*v));
    else e.error = v.error().one_line();
  });
  return &e;
}

const Validator* Store::find(std::string_view name) const {
  const Entry* e = entry(schema_uri(name));
  return e && e->validator ? &*e->validator : nullptr;
}

std::vector<Violation> Store::violations(std::string_view name, const Value& value) const {
  const std::string address = schema_uri(name);
  const Entry* e = entry(address);
  if (e && e->validator) return e->validator->violations(value);
  // A null entry means that no file has this address; an entry without a validator means that its
  // compilation failed, and its stored error is quoted. The empty instance location becomes "/" in
  // `schema_errors`.
  std::string message = "unknown schema " + address;
  if (e) message = "schema " + address + " does not compile: " + e->error;
  return {Violation{"$schema", "", address, nullptr, std::move(message)}};
}

std::vector<SchemaError> schema_errors(std::vector<Violation> violations) {
  std::vector<SchemaError> out;
  for (auto& v : violations) {
    SchemaError e{v.instance_location.empty() ? "/" : v.instance_location, std::move(v.message)};
    bool seen = false;
    // Only path and message are compared, so two violations that differ just in keyword or schema
    // location become one line. The first occurrence keeps its place in the order.
    for (const auto& o : out) seen = seen || o == e;
    if (!seen) out.push_back(std::move(e));
  }
  return out;
}

error::Error mismatch(std::string_view name, const std::vector<SchemaError>& errors, std::string_view label) {
  std::string address = schema_uri(name);
  // "fact" expands to the full address and loses the base again, so the text reads "{label} does
  // not match fact.schema.json:".
  if (address.starts_with(kSchemaBase)) address.erase(0, kSchemaBase.size());
  std::string text = std::string(label) + " does not match " + address + ":";
  // One line each: a key or a value of the document that holds a newline shows it.
  for (const auto& e : errors) text += "\n  " + text::visible(e.display(), text::Visible::Form::Line);
  return error::Error::usage(std::move(text));
}

std::vector<SchemaError> Store::validate(std::string_view name, const Value& value) const {
  return schema_errors(violations(name, value));
}

error::ErrorResult<void> Store::assert_valid(std::string_view name, const Value& value, std::string_view label) const {
  const auto errors = validate(name, value);
  if (errors.empty()) return {};
  return mismatch(name, errors, label);
}

const Store& embedded_store() {
  // A function-local static is initialized once even when several threads arrive together. The
  // store keeps views of the resource texts, not copies, so those must last as long as it does.
  static const Store store = [] {
    // Each is read when first compiled: a run needs few of them.
    std::vector<std::pair<std::string, std::string_view>> files;
    for (const auto& path : resources::list("schemas/")) {
      auto data = resources::find(path);
      if (data) files.emplace_back(path, *data);
    }
    return Store::deferred(files);
  }();
  return store;
}

std::vector<SchemaError> validate(std::string_view name, const Value& value) {
  return embedded_store().validate(name, value);
}

std::vector<Violation> violations(std::string_view name, const Value& value) {
  return embedded_store().violations(name, value);
}

error::ErrorResult<void> assert_valid(std::string_view name, const Value& value, std::string_view label) {
  return embedded_store().assert_valid(name, value, label);
}

const Validator* embedded(std::string_view name) { return embedded_store().find(name); }

}  // namespace vintrel_core::schema
