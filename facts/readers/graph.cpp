#include "facts/readers/graph.hpp"

#include "core/pattern.hpp"
#include "facts/fact_build/fact_build.hpp"
#include "facts/readers/checked.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers {

namespace error = vintrel_core::error;
using vintrel_core::json::Value;

namespace graph {

namespace {

// A text member, or the fault's text in `fault`.
std::optional<std::string> text_at(const Value& o, const char* key, const std::string& at, std::string& fault) {
  auto it = o.is_object() ? o.find(key) : o.end();
  if (!o.is_object()) fault = at + ": expected an object";
  else if (it == o.end()) fault = "missing field `" + std::string(key) + "` at " + at;
  else if (!it->is_string()) fault = at + "." + key + ": expected a string";
  else return it->get<std::string>();
  return std::nullopt;
}

// A record of two text members; the fault's text otherwise.
template <class T>
error::ReasonResult<T> pair_at(const Value& o, const std::string& at, const char* first, const char* second) {
  std::string fault;
  auto a = text_at(o, first, at, fault);
  auto b = a ? text_at(o, second, at, fault) : std::nullopt;
  if (!a || !b) return fault;
  return T{std::move(*a), std::move(*b)};
}

error::ReasonResult<GraphNode> read_node(const Value& n, const std::string& at) {
  std::string fault;
  auto id = text_at(n, "id", at, fault);
  if (!id) return fault;
  GraphNode node{std::move(*id), std::nullopt};
  if (n.contains("path")) {
    node.path = text_at(n, "path", at, fault);
    if (!node.path) return fault;
  }
  return node;
}

}  // namespace

error::ErrorResult<Graph> parse_graph(std::string_view text) {
  constexpr auto kSchema = schema::FactsSchema::Graph;
  VINTREL_TRY(Value doc, checked::document(text, kSchema));
  Graph g;
  VINTREL_TRY(g.nodes, checked::list<GraphNode>(doc, "nodes", kSchema, read_node));
  const auto edge = [](const Value& e, const std::string& at) { return pair_at<GraphEdge>(e, at, "from", "to"); };
  VINTREL_TRY(g.edges, checked::list<GraphEdge>(doc, "edges", kSchema, edge));
  if (auto u = doc.find("unresolved"); u != doc.end() && !u->is_null()) {
    const auto reference = [](const Value& e, const std::string& at) {
      return pair_at<Unresolved>(e, at, "from", "reference");
    };
    VINTREL_TRY(g.unresolved, checked::list<Unresolved>(doc, "unresolved", kSchema, reference));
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

// A name of no module of the tree's own: inside node_modules, or with a scheme ("node:fs",
// "https:").
bool outside(const std::string& name) {
  static const auto scheme = [] {
    auto r = vintrel_core::pattern::compile_re2("^[a-z]+:", vintrel_core::pattern::re2_options(),
                                                vintrel_core::pattern::Classes::Ascii);
    return r ? std::move(r).value() : nullptr;
  }();
  if (name.find("node_modules/") != std::string::npos) return true;
  return scheme && re2::RE2::PartialMatch(name, *scheme);
}

// A path that leaves the scanned tree: absolute, or climbing above it (a resolution that points
// outside, through a path alias of the project's configuration).
bool beyond(const std::string& name) { return name.starts_with("/") || name == ".." || name.starts_with("../"); }

// The import as its module wrote it.
std::string written(const Value& dependency) {
  auto it = dependency.find("module");
  return it != dependency.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

error::ErrorResult<graph::Graph> parse_cruise(std::string_view text) {
  auto doc = vintrel_core::json::parse(text);
  if (!doc) return error::Error::tool("dependency-cruiser did not print JSON: " + util::take_chars(text, 200));
  const Value& v = *doc;
  auto modules = v.is_object() ? v.find("modules") : v.end();
  if (!v.is_object() || modules == v.end() || !modules->is_array())
    return error::Error::tool("not a dependency-cruiser report: no modules array");
  graph::Graph g;
  std::vector<graph::Unresolved> unresolved;
  for (std::size_t i = 0; i < modules->size(); ++i) {
    const Value& m = (*modules)[i];
    const std::string at = "modules[" + std::to_string(i) + "]";
    if (m.is_object() && (truthy(m, "coreModule") || truthy(m, "couldNotResolve"))) continue;
    auto src = m.is_object() ? m.find("source") : m.end();
    if (!m.is_object() || src == m.end() || !src->is_string())
      return error::Error::tool(at + ".source is not a string");
    const std::string source = src->get<std::string>();
    if (outside(source) || beyond(source)) continue;
    g.nodes.push_back({source, std::nullopt});
    auto deps = m.find("dependencies");
    if (deps == m.end() || deps->is_null()) continue;
    if (!deps->is_array()) return error::Error::tool(at + ".dependencies is not a list");
    for (std::size_t j = 0; j < deps->size(); ++j) {
      const Value& d = (*deps)[j];
      if (d.is_object() && truthy(d, "coreModule")) continue;
      // An import that names no file of the tree is said, never dropped: a path alias the tool
      // was not given, a package not installed, a file that is not there.
      if (d.is_object() && truthy(d, "couldNotResolve")) {
        unresolved.push_back({source, written(d)});
        continue;
      }
      auto res = d.is_object() ? d.find("resolved") : d.end();
      if (!d.is_object() || res == d.end() || !res->is_string())
        return error::Error::tool(at + ".dependencies[" + std::to_string(j) + "].resolved is not a string");
      const std::string resolved = res->get<std::string>();
      if (outside(resolved)) continue;
      if (beyond(resolved)) {
        unresolved.push_back({source, written(d)});
        continue;
      }
      g.edges.push_back({source, resolved});
    }
  }
  if (!unresolved.empty()) g.unresolved = std::move(unresolved);
  return g;
}

}  // namespace dependency_cruiser

}  // namespace vintrel_facts::readers
