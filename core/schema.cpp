// The entry points of the validator: compiled validators, the registry of schema documents,
// and the store of the embedded schemas. The mechanism is in core/schema/: URI references
// (uri), JSON comparison and copy (values), the pattern dialect (regex), the compiled form and
// its compiler, the evaluator and its applicators, the string formats.
#include "core/schema.hpp"

#include "core/resources.hpp"
#include "core/schema/compiled.hpp"
#include "core/schema/compiler.hpp"
#include "core/schema/evaluator.hpp"
#include "core/schema/uri.hpp"

namespace vintrel_core::schema {

using json::Value;
using detail::absolute_uri;
using detail::strip_fragment;

// ================================================================ Validator and Registry

std::vector<Violation> Validator::violations(const Value& instance) const {
  std::vector<Violation> out;
  detail::evaluate(*c_->root, instance, &out);
  return out;
}

bool Validator::is_valid(const Value& instance) const {
  return detail::evaluate(*c_->root, instance, nullptr);
}

void Registry::add(std::string address, Value document) {
  while (!address.empty() && address.back() == '#') address.pop_back();
  docs_.emplace_back(std::move(address), std::make_shared<const Value>(std::move(document)));
}

bool Registry::contains(std::string_view address) const {
  for (const auto& d : docs_)
    if (d.first == address) return true;
  return false;
}

error::Result<Validator> Registry::compile(std::string_view address, const CompileOptions& opts) const {
  std::string a(address);
  while (!a.empty() && a.back() == '#') a.pop_back();
  if (!absolute_uri(a)) return error::Failure("invalid schema address " + a);
  auto c = std::make_shared<detail::Compiled>();
  c->options = opts;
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
  if (others) r = *others;
  std::string address = "urn:vintrel:inline-schema";
  if (schema.is_object()) {
    auto id = schema.find("$id");
    if (id != schema.end() && id->is_string() && absolute_uri(id->get<std::string>()))
      address = strip_fragment(id->get<std::string>());
  }
  r.add(address, schema);
  return r.compile(address, opts);
}

// ================================================================ the embedded registry

std::string schema_uri(std::string_view name) {
  if (name.find("://") != std::string_view::npos) return std::string(name);
  std::string s(kSchemaBase);
  s += name;
  if (!name.ends_with(".schema.json")) s += ".schema.json";
  return s;
}

Store Store::build(const std::vector<std::pair<std::string, std::string>>& files) {
  Store store;
  Registry& registry = store.registry_;
  std::vector<std::string> addresses;
  for (const auto& [path, text] : files) {
    if (!path.ends_with(".schema.json")) continue;
    auto doc = json::parse(text);
    if (!doc.ok()) continue;
    const std::string file = path.substr(path.rfind('/') + 1);
    std::string address = std::string(kSchemaBase) + file;
    if (doc->is_object()) {
      auto id = doc->find("$id");
      if (id != doc->end() && id->is_string()) address = id->get<std::string>();
    }
    while (!address.empty() && address.back() == '#') address.pop_back();
    addresses.push_back(address);
    registry.add(address, std::move(*doc));
  }
  std::string registry_error;
  for (const auto& a : addresses)
    if (!absolute_uri(a)) registry_error = "invalid schema address " + a;
  if (!registry_error.empty()) registry = Registry();
  for (const auto& a : addresses) {
    if (!registry_error.empty()) {
      store.errors_[a] = "schema registry: " + registry_error;
      continue;
    }
    auto v = registry.compile(a);
    if (v.ok()) store.validators_.emplace(a, std::move(*v));
    else store.errors_[a] = v.error().one_line();
  }
  return store;
}

const Validator* Store::find(std::string_view name) const {
  auto it = validators_.find(schema_uri(name));
  return it == validators_.end() ? nullptr : &it->second;
}

std::vector<Violation> Store::violations(std::string_view name, const Value& value) const {
  const std::string address = schema_uri(name);
  if (auto it = validators_.find(address); it != validators_.end()) return it->second.violations(value);
  std::string message = "unknown schema " + address;
  if (auto e = errors_.find(address); e != errors_.end())
    message = "schema " + address + " does not compile: " + e->second;
  return {Violation{"$schema", "", address, nullptr, std::move(message)}};
}

std::vector<SchemaError> Store::validate(std::string_view name, const Value& value) const {
  std::vector<SchemaError> out;
  for (auto& v : violations(name, value)) {
    SchemaError e{v.instance_location.empty() ? "/" : v.instance_location, std::move(v.message)};
    bool seen = false;
    for (const auto& o : out) seen = seen || o == e;
    if (!seen) out.push_back(std::move(e));
  }
  return out;
}

error::ErrorResult<void> Store::assert_valid(std::string_view name, const Value& value,
                                             std::string_view label) const {
  const auto errors = validate(name, value);
  if (errors.empty()) return {};
  std::string address = schema_uri(name);
  if (address.starts_with(kSchemaBase)) address.erase(0, kSchemaBase.size());
  std::string text = std::string(label) + " does not match " + address + ":";
  for (const auto& e : errors) text += "\n  " + e.display();
  return error::Error::usage(std::move(text));
}

const Store& embedded_store() {
  static const Store store = [] {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& path : resources::list("schemas/")) {
      auto data = resources::find(path);
      if (data) files.emplace_back(path, std::string(*data));
    }
    return Store::build(files);
  }();
  return store;
}

std::vector<SchemaError> validate(std::string_view name, const Value& value) {
  return embedded_store().validate(name, value);
}

std::vector<Violation> violations(std::string_view name, const Value& value) {
  return embedded_store().violations(name, value);
}

error::ErrorResult<void> assert_valid(std::string_view name, const Value& value,
                                      std::string_view label) {
  return embedded_store().assert_valid(name, value, label);
}

const Validator* embedded(std::string_view name) { return embedded_store().find(name); }

}  // namespace vintrel_core::schema
