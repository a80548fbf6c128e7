#include "facts/readers/graph.hpp"

#include "core/pattern.hpp"
#include "facts/collectors/common.hpp"
#include "facts/schema.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers {

namespace error = vintrel_core::error;
using vintrel_core::json::Value;

namespace graph {

namespace {

constexpr std::string_view kPrefix = "does not match graph.schema.json: ";

// A text member, or the fault's text in `fault`.
std::optional<std::string> text_at(const Value& o, const char* key, const std::string& at,
                                   std::string& fault) {
  auto it = o.find(key);
  if (it == o.end()) fault = "missing field `" + std::string(key) + "` at " + at;
  else if (!it->is_string()) fault = at + "." + key + ": expected a string";
  else return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

error::ErrorResult<Graph> parse_graph(std::string_view text) {
  VINTREL_TRY(Value doc, collectors::json_of(text));
  if (auto bad = schema::check(schema::FactsSchema::Graph, doc))
    return error::Error::tool(std::move(*bad));
  auto fail = [](std::string why) { return error::Error::tool(std::string(kPrefix) + why); };
  if (!doc.is_object() || !doc.contains("nodes") || !doc.contains("edges") ||
      !doc["nodes"].is_array() || !doc["edges"].is_array())
    return fail("expected an object with the lists nodes and edges");
  Graph g;
  for (std::size_t i = 0; i < doc["nodes"].size(); ++i) {
    const Value& n = doc["nodes"][i];
    const std::string at = "nodes[" + std::to_string(i) + "]";
    if (!n.is_object()) return fail(at + ": expected an object");
    std::string fault;
    auto id = text_at(n, "id", at, fault);
    if (!id) return fail(fault);
    GraphNode node{std::move(*id), std::nullopt};
    if (n.contains("path")) {
      node.path = text_at(n, "path", at, fault);
      if (!node.path) return fail(fault);
    }
    g.nodes.push_back(std::move(node));
  }
  for (std::size_t i = 0; i < doc["edges"].size(); ++i) {
    const Value& e = doc["edges"][i];
    const std::string at = "edges[" + std::to_string(i) + "]";
    if (!e.is_object()) return fail(at + ": expected an object");
    std::string fault;
    auto from = text_at(e, "from", at, fault);
    auto to = from ? text_at(e, "to", at, fault) : std::nullopt;
    if (!from || !to) return fail(fault);
    g.edges.push_back({std::move(*from), std::move(*to)});
  }
  if (auto u = doc.find("unresolved"); u != doc.end() && !u->is_null()) {
    g.unresolved.emplace();
    for (std::size_t i = 0; i < u->size(); ++i) {
      const Value& e = (*u)[i];
      const std::string at = "unresolved[" + std::to_string(i) + "]";
      if (!e.is_object()) return fail(at + ": expected an object");
      std::string fault;
      auto from = text_at(e, "from", at, fault);
      auto ref = from ? text_at(e, "reference", at, fault) : std::nullopt;
      if (!from || !ref) return fail(fault);
      g.unresolved->push_back({std::move(*from), std::move(*ref)});
    }
  }
  return g;
}

}  // namespace graph

namespace dependency_cruiser {

namespace {

bool truthy(const Value& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return true;  // arrays and objects, empty ones too
}

// A name outside the tree: inside node_modules, or with a scheme ("node:fs", "https:").
bool outside(const std::string& name) {
  static const auto scheme = [] {
    auto r = vintrel_core::pattern::compile_re2("^[a-z]+:", vintrel_core::pattern::re2_options(),
                                                vintrel_core::pattern::Classes::Ascii);
    return r ? std::move(r).value() : nullptr;
  }();
  if (name.find("node_modules/") != std::string::npos) return true;
  return scheme && re2::RE2::PartialMatch(name, *scheme);
}

}  // namespace

error::ErrorResult<graph::Graph> parse_cruise(std::string_view text) {
  auto doc = vintrel_core::json::parse(text);
  if (!doc)
    return error::Error::tool("dependency-cruiser did not print JSON: " + util::take_chars(text, 200));
  const Value& v = *doc;
  auto modules = v.is_object() ? v.find("modules") : v.end();
  if (!v.is_object() || modules == v.end() || !modules->is_array())
    return error::Error::tool("not a dependency-cruiser report: no modules array");
  graph::Graph g;
  for (std::size_t i = 0; i < modules->size(); ++i) {
    const Value& m = (*modules)[i];
    const std::string at = "modules[" + std::to_string(i) + "]";
    if (m.is_object() && (truthy(m, "coreModule") || truthy(m, "couldNotResolve"))) continue;
    auto src = m.is_object() ? m.find("source") : m.end();
    if (!m.is_object() || src == m.end() || !src->is_string())
      return error::Error::tool(at + ".source is not a string");
    const std::string source = src->get<std::string>();
    if (outside(source)) continue;
    g.nodes.push_back({source, std::nullopt});
    auto deps = m.find("dependencies");
    if (deps == m.end() || deps->is_null()) continue;
    if (!deps->is_array()) return error::Error::tool(at + ".dependencies is not a list");
    for (std::size_t j = 0; j < deps->size(); ++j) {
      const Value& d = (*deps)[j];
      if (d.is_object() && (truthy(d, "coreModule") || truthy(d, "couldNotResolve"))) continue;
      auto res = d.is_object() ? d.find("resolved") : d.end();
      if (!d.is_object() || res == d.end() || !res->is_string())
        return error::Error::tool(at + ".dependencies[" + std::to_string(j) +
                                  "].resolved is not a string");
      const std::string resolved = res->get<std::string>();
      if (outside(resolved)) continue;
      g.edges.push_back({source, resolved});
    }
  }
  return g;
}

}  // namespace dependency_cruiser

}  // namespace vintrel_facts::readers
