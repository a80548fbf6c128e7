// Module graphs: "vintrel-graph" documents, dependency-cruiser reports (recorded shapes and the
// real tool on a small TypeScript package), and the module-graph facts of a comparison.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/exec.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/readers/graph_facts.hpp"
#include "facts/readers/reader.hpp"
#include "facts/tests/support/analysis_tools.hpp"
#include "facts/tests/support/file_change.hpp"

namespace {

namespace gf = vintrel_facts::readers::graph_facts;
namespace dc = vintrel_facts::readers::dependency_cruiser;
using namespace vintrel_facts::readers;
using graph::Graph;
using vintrel_core::model::Change;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_test::change;
using vintrel_test::TempDir;

// Builds a graph whose unresolved list is absent rather than empty; a test that needs unresolved
// references sets that field afterwards.
Graph g(std::vector<graph::GraphNode> nodes, std::vector<graph::GraphEdge> edges = {}) {
  return Graph{std::move(nodes), std::move(edges), std::nullopt};
}

// Copies a JSON list into a vector in its own order, so a comparison also checks order and
// repeats, not just membership.
std::vector<std::string> texts(const Value& a) {
  std::vector<std::string> out;
  for (const auto& v : a) out.push_back(v.get<std::string>());
  return out;
}

// Returns the first fact with this subject, or null if there is none. The pointer points into the
// vector passed in, so it may be used only as long as that vector lives.
const FactDraft* fact_of(const std::vector<FactDraft>& facts, const std::string& subject) {
  for (const auto& f : facts)
    if (f.subject == subject) return &f;
  return nullptr;
}

TEST(GraphDocuments, ReadAfterTheSchemaCheck) {
  // The second node leaves out its path, and the unresolved entry has an empty reference; both are
  // valid in this format.
  auto ok = graph::parse_graph(
      R"({"nodes":[{"id":"Api/Api.csproj","path":"Api"},{"id":"b"}],"edges":[{"from":"Api/Api.csproj","to":"b"}],)"
      R"("unresolved":[{"from":"b","reference":""}]})");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->nodes[0].path, "Api");
  EXPECT_FALSE(ok->nodes[1].path);
  ASSERT_TRUE(ok->unresolved);
  EXPECT_EQ((*ok->unresolved)[0].reference, "");
  auto empty = graph::parse_graph(R"({"nodes":[],"edges":[]})");
  ASSERT_TRUE(empty.ok());
  // A document without an "unresolved" key leaves the field unset, so a reader can tell "not
  // reported" from an empty list.
  EXPECT_FALSE(empty->unresolved);
  // Each document breaks one rule: an unknown top-level key, an unknown node key, an empty edge
  // end, and a missing edges list. An empty "to" is refused here although an empty "reference"
  // passed above.
  for (const char* bad : {R"({"nodes":[],"edges":[],"x":1})", R"({"nodes":[{"id":"a","kind":"x"}],"edges":[]})",
                          R"({"nodes":[],"edges":[{"from":"a","to":""}]})", R"({"nodes":[]})"}) {
    auto r = graph::parse_graph(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().text().starts_with("does not match graph.schema.json: ")) << r.error().text();
  }
  // Text that is not JSON at all gets its own prefix, which keeps a syntax error apart from a
  // document of the wrong shape.
  EXPECT_TRUE(graph::parse_graph("{").error().text().starts_with("not JSON: "));
}

// The modules the tool resolved inside the tree are the graph; an import it could not resolve,
// or resolved out of the tree (a path alias pointing there), is an unresolved reference of its
// module, as written.
TEST(CruiseReports, ModulesTheToolResolvedInsideTheTree) {
  // The dependencies of src/a.ts fall into three groups. "./b" and "C:/x" become edges;
  // "./missing", "@/up/x", "@/abs" and the nameless "next/image" become unresolved references;
  // "fs", "node:fs" and the node_modules file leave no trace. The flags need not be booleans: an
  // empty string for couldNotResolve counts as false, while "yes" drops the "./missing" module.
  auto r = dc::parse_cruise(R"({"modules":[
    {"source":"src/a.ts","dependencies":[
      {"module":"./b","resolved":"src/b.ts","coreModule":false,"couldNotResolve":false},
      {"module":"fs","resolved":"fs","coreModule":true},
      {"module":"./missing","resolved":"./missing","couldNotResolve":true},
      {"module":"typescript","resolved":"node_modules/typescript/lib/typescript.js"},
      {"module":"node:fs","resolved":"node:fs"},
      {"module":"@/up/x","resolved":"../up/x.ts"},
      {"module":"@/abs","resolved":"/etc/x.js"},
      {"resolved":"next/image","couldNotResolve":true},
      {"module":"C:/x","resolved":"C:/x.ts","couldNotResolve":""}]},
    {"coreModule":true},
    {"source":"node_modules/typescript/lib/typescript.js"},
    {"source":"https://cdn/x.js"},
    {"source":"../up/x.ts","dependencies":[{"module":"./y","resolved":"../up/y.ts"}]},
    {"source":"src/b.ts","dependencies":null},
    {"source":"./missing","couldNotResolve":"yes"}]})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Seven modules go in and two come out. The core module, the node_modules file, the URL, the
  // file above the tree and the one that did not resolve are dropped, and src/b.ts with null
  // dependencies counts as a module without imports.
  ASSERT_EQ(r->nodes.size(), 2u);
  EXPECT_EQ(r->nodes[0].id, "src/a.ts");
  EXPECT_EQ(r->nodes[1].id, "src/b.ts");
  // C:/x.ts is an edge target although no node has that id, so code that walks the edges cannot
  // assume both ends are listed as nodes.
  EXPECT_EQ(r->edges, (std::vector<graph::GraphEdge>{{"src/a.ts", "src/b.ts"}, {"src/a.ts", "C:/x.ts"}}));
  // References keep the order of the report and the spelling of the import. The last one is empty
  // because that dependency has no "module" text. The "./y" import of ../up/x.ts is missing
  // because its module was dropped with everything in it.
  EXPECT_EQ(r->unresolved,
            (std::vector<graph::Unresolved>{
                {"src/a.ts", "./missing"}, {"src/a.ts", "@/up/x"}, {"src/a.ts", "@/abs"}, {"src/a.ts", ""}}));
  auto none = dc::parse_cruise(R"({"modules":[{"source":"src/a.ts","dependencies":[]}]})");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->unresolved) << "a graph whose imports all resolve lists no unresolved reference";

  // Each report must fail with exactly this message. Tool output that is not JSON is quoted up to
  // 200 characters: the 22 of "Error: no such folder " plus 178 of the 300 y's. Indexes count the
  // raw report, skipped core modules included, so modules[3] is the fourth entry as printed.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"Error: no such folder " + std::string(300, 'y'),
       "dependency-cruiser did not print JSON: Error: no such folder " + std::string(178, 'y')},
      {"[]", "not a dependency-cruiser report: no modules array"},
      {R"({"modules":{}})", "not a dependency-cruiser report: no modules array"},
      {R"({"modules":[{"source":"a"},{"coreModule":true},{"source":"b"},{"coreModule":false,"source":3}]})",
       "modules[3].source is not a string"},
      {R"({"modules":[{"source":"a","dependencies":{}}]})", "modules[0].dependencies is not a list"},
      {R"({"modules":[{"source":"a","dependencies":[{"coreModule":true},{"resolved":1}]}]})",
       "modules[0].dependencies[1].resolved is not a string"},
  };
  for (const auto& c : cases) {
    auto e = dc::parse_cruise(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error().text(), c.want);
  }
}

// Covers the walk from a changed file back to its dependents, and what is reported when there is
// no base graph to compare with.
TEST(GraphFacts, ChangedModulesAndWhoDependsOnThem) {
  // c -> b -> a; d alone; a is the changed file.
  const Graph head = g({{"src/a.ts", {}}, {"src/b.ts", {}}, {"src/c.ts", {}}, {"src/d.ts", {}}},
                       {{"src/b.ts", "src/a.ts"}, {"src/c.ts", "src/b.ts"}, {"src/b.ts", "src/b.ts"}});
  const std::vector<FileChange> changed = {change("src/a.ts", Change::Added)};
  // The scope is the changed module plus everything that reaches it: b directly, c through b. The
  // edge from b to itself neither loops nor lists b twice, and d stays out because no path joins
  // it to a.
  EXPECT_EQ(gf::graph_scope(head, changed), (std::vector<std::string>{"src/a.ts", "src/b.ts", "src/c.ts"}));

  gf::GraphFactsInput in;
  in.head = head;
  // The change list is held by pointer, so the vector must outlive the call to graph_facts.
  in.changed = &changed;
  in.tool = "dependency-cruiser@x";
  in.base_unavailable = "no base";
  const auto facts = gf::graph_facts(in);
  // Without a base only changed modules give facts, edges without a change.
  ASSERT_EQ(facts.size(), 1u);
  const FactDraft& a = facts[0];
  EXPECT_EQ(a.subject, "src/a.ts");
  EXPECT_EQ(a.change, Change::Added);
  EXPECT_EQ(a.source.path, "src/a.ts");
  // The list follows dependents transitively and leaves out the changed module itself.
  EXPECT_EQ(texts(a.data->at("impacted")), (std::vector<std::string>{"src/b.ts", "src/c.ts"}));
  EXPECT_EQ(a.data->at("baseUnavailable"), "no base");
  EXPECT_EQ(a.data->at("changed"), true);

  // With no changed module nothing is reported, every head module a candidate or not.
  in.all_nodes = true;
  in.changed = nullptr;
  EXPECT_TRUE(gf::graph_facts(in).empty());
}

// Checks which module a changed file belongs to when several folders could claim it.
TEST(GraphFacts, OwnershipByDeepestFolder) {
  const Graph head = g({{"Api/Api.csproj", "Api"}, {"src", "src"}, {"src/a.ts", {}}, {"root", "."}, {"lib", "lib/"}});
  // Each file marks one module, the deepest that holds it. src/a.ts is a module itself, so it
  // takes the mark instead of src, while src/other.ts falls to src. library/x goes to root,
  // because "lib/" matches whole folder names and not a mere prefix.
  const std::vector<FileChange> changed = {change("Api/Controllers/X.cs", Change::Modified),
                                           change("src/a.ts", Change::Added), change("src/other.ts", Change::Modified),
                                           change("library/x", Change::Added), change("lib/x", Change::Removed)};
  const std::vector<std::string> tracked = {"Api/Api.csproj"};
  gf::GraphFactsInput in;
  in.head = head;
  in.changed = &changed;
  in.tracked = &tracked;
  const auto facts = gf::graph_facts(in);
  std::vector<std::pair<std::string, Change>> got;
  for (const auto& f : facts) got.emplace_back(f.subject, f.change.value().value());
  // A module takes Added only when the file is the module itself. Files added or removed inside a
  // folder, such as library/x and lib/x, only modify the module that owns them. Facts are ordered
  // by subject, not by the order of the changes.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Change>>{{"Api/Api.csproj", Change::Modified},
                                                              {"lib", Change::Modified},
                                                              {"root", Change::Modified},
                                                              {"src", Change::Modified},
                                                              {"src/a.ts", Change::Added}}));
  const FactDraft* api = fact_of(facts, "Api/Api.csproj");
  EXPECT_EQ(api->data->at("path"), "Api");
  EXPECT_EQ(api->source.path, "Api/Api.csproj");  // the id is a tracked file
  // The id "root" is not among the tracked files, so the source falls back to the module's folder.
  EXPECT_EQ(fact_of(facts, "root")->source.path, ".");

  // The ownership test rejects a file: it marks nothing.
  in.owns = [](std::string_view p) { return !p.starts_with("Api/"); };
  // The facts here are a temporary, so the returned pointer is only tested for null within this
  // expression and must not be kept.
  EXPECT_FALSE(fact_of(gf::graph_facts(in), "Api/Api.csproj"));
}

TEST(GraphFacts, FirstNonModifiedMarkWins) {
  // A file inside the module marks it modified; the module's own file then replaces the mark,
  // and a later file inside it does not.
  const Graph mod = g({{"pkg", {}}});
  const std::vector<FileChange> changed = {change("pkg/a.ts", Change::Modified), change("pkg", Change::Added),
                                           change("pkg/b.ts", Change::Removed)};
  gf::GraphFactsInput in;
  in.head = mod;
  in.changed = &changed;
  const auto facts = gf::graph_facts(in);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].change, Change::Added);
}

TEST(GraphFacts, ComparedWithBase) {
  // Head: a -> b, c -> b; base: a -> c, old -> a, and the module gone.ts, whose file was removed.
  const Graph head = g({{"a", {}}, {"b", {}}, {"c", {}}, {"new/m.ts", {}}, {"fresh", {}}},
                       {{"a", "b"}, {"c", "b"}, {"new/m.ts", "b"}, {"a", "b"}});
  const Graph base = g({{"a", {}}, {"b", {}}, {"c", {}}, {"old/m.ts", {}}, {"gone.ts", {}}},
                       {{"a", "c"}, {"old/m.ts", "b"}, {"gone.ts", "a"}});
  // The move carries its old path, which lets old/m.ts in base be matched with new/m.ts in head
  // before nodes and edges are compared.
  const std::vector<FileChange> changed = {change("b", Change::Modified), change("gone.ts", Change::Removed),
                                           change("new/m.ts", Change::Moved, "old/m.ts"),
                                           change("fresh/x.ts", Change::Added)};
  gf::GraphFactsInput in;
  in.head = head;
  in.base = base;
  in.changed = &changed;
  in.tool = "t";
  const auto facts = gf::graph_facts(in);
  std::vector<std::string> subjects;
  for (const auto& f : facts) subjects.push_back(f.subject);
  // c is a dependent of b with a new edge; the moved module is neither added nor removed.
  EXPECT_EQ(subjects, (std::vector<std::string>{"a", "b", "c", "fresh", "gone.ts", "new/m.ts"}));

  const FactDraft* a = fact_of(facts, "a");
  // No file of a was touched, so its change is Unchanged; it is reported because its edges differ
  // between the two graphs.
  EXPECT_EQ(a->change, Change::Unchanged);
  EXPECT_EQ(a->data->at("changed"), false);
  // The edge to b exists only in head and the edge to c only in base. The base edge from gone.ts
  // to a is not in this list, which holds outgoing edges.
  EXPECT_EQ(a->data->at("edges"), Value::parse(R"([{"from":"a","to":"b","change":"added"},)"
                                               R"({"from":"a","to":"c","change":"removed"}])"));
  // Only b is listed: it is a dependency in head and its own file changed.
  EXPECT_EQ(texts(a->data->at("changedDependencies")), (std::vector<std::string>{"b"}));
  EXPECT_FALSE(a->data->contains("baseUnavailable"));

  const FactDraft* gone = fact_of(facts, "gone.ts");
  EXPECT_EQ(gone->change, Change::Removed);
  EXPECT_EQ(gone->data->at("changed"), true);
  // Dependencies and impacted modules are read from head, where gone.ts no longer exists; its one
  // base edge survives only as a removed edge.
  EXPECT_TRUE(gone->data->at("dependencies").empty());
  EXPECT_TRUE(gone->data->at("impacted").empty());
  EXPECT_EQ(gone->data->at("edges"), Value::parse(R"([{"from":"gone.ts","to":"a","change":"removed"}])"));

  const FactDraft* moved = fact_of(facts, "new/m.ts");
  EXPECT_EQ(moved->change, Change::Moved);
  // The base edge started at old/m.ts. It counts as unchanged because its start is renamed along
  // with the module; otherwise it would show as one removed and one added edge.
  EXPECT_EQ(moved->data->at("edges"), Value::parse(R"([{"from":"new/m.ts","to":"b","change":"unchanged"}])"));

  // A modified module missing from base is new.
  EXPECT_EQ(fact_of(facts, "fresh")->change, Change::Added);
}

// A and B depend on each other, so the walk over dependents must stop at modules it has already
// seen.
TEST(GraphFacts, CyclesAndUnresolvedReferences) {
  Graph head = g({{"A", {}}, {"B", {}}}, {{"A", "B"}, {"B", "A"}});
  head.unresolved = std::vector<graph::Unresolved>{{"A", "$(Lib)/x.csproj"}, {"A", "$(Lib)/x.csproj"}};
  const std::vector<FileChange> changed = {change("A", Change::Modified)};
  gf::GraphFactsInput in;
  in.head = head;
  in.changed = &changed;
  const auto facts = gf::graph_facts(in);
  ASSERT_EQ(facts.size(), 1u);
  // A reaches itself through B but is not listed as impacted by its own change.
  EXPECT_EQ(texts(facts[0].data->at("impacted")), (std::vector<std::string>{"B"}));
  // Repeated references are kept, unlike repeated edges, which are merged.
  EXPECT_EQ(texts(facts[0].data->at("unresolved")), (std::vector<std::string>{"$(Lib)/x.csproj", "$(Lib)/x.csproj"}));
}

TEST(GraphFacts, SnapshotsOfAProviderOnBothSides) {
  ReaderContext ctx = bare_reader_ctx("/w", FactKind::ModuleGraph);
  ctx.changes = {change("Api/X.cs", Change::Modified)};
  // Wraps text as one provider output for the given side; the path is the name that later appears
  // in parse errors.
  auto report = [](std::string text, std::optional<Side> side) {
    ReaderInput in;
    in.path = "<stdout of graph>";
    in.text = std::move(text);
    in.side = side;
    return in;
  };
  const std::string one = R"({"nodes":[{"id":"Api/Api.csproj","path":"Api"}],"edges":[]})";
  // The same module id as in the first document but another folder. Were this path to win,
  // Api/X.cs would lie outside the module and mark nothing.
  const std::string two = R"({"nodes":[{"id":"Api/Api.csproj","path":"Other"}],"edges":[]})";
  auto heads_only = read_reports({report(one, Side::Head), report(two, Side::Head)}, ctx, Format::VintrelGraph);
  ASSERT_EQ(heads_only.facts.size(), 1u) << heads_only.facts[0].subject << " " << heads_only.facts[0].data->dump();
  EXPECT_EQ(heads_only.facts[0].data->at("path"), "Api");  // the first report's path
  // This is the default reason, used while the context gives none of its own.
  EXPECT_EQ(heads_only.facts[0].data->at("baseUnavailable"), "no base graph was produced");
  EXPECT_EQ(heads_only.facts[0].tool, "vintrel-graph");

  ctx.missing_base = "the provider failed on base";
  auto reason = read_reports({report(one, Side::Head)}, ctx, Format::VintrelGraph);
  EXPECT_EQ(reason.facts[0].data->at("baseUnavailable"), "the provider failed on base");
  // A base report removes the reason even though missing_base is still set on the context.
  auto both = read_reports({report(one, Side::Head), report(one, Side::Base)}, ctx, Format::VintrelGraph);
  ASSERT_EQ(both.facts.size(), 1u);
  EXPECT_FALSE(both.facts[0].data->contains("baseUnavailable"));
  // Without a head graph there is nothing to report on, so a base report alone gives no facts.
  EXPECT_TRUE(read_reports({report(one, Side::Base)}, ctx, Format::VintrelGraph).facts.empty());

  // dependency-cruiser reports take the same road, named by their format.
  ctx.changes = {change("src/a.ts", Change::Modified)};
  auto cruise =
      read_reports({report(R"({"modules":[{"source":"src/a.ts"}]})", Side::Head), report("not json", Side::Base)}, ctx,
                   Format::DependencyCruiser);
  // A base report that cannot be parsed does not discard the head. It becomes an Unavailable fact
  // naming the output and the side, placed before the facts of the head graph.
  ASSERT_EQ(cruise.facts.size(), 2u);
  EXPECT_EQ(cruise.facts[0].kind, FactKind::Unavailable);
  EXPECT_EQ(cruise.facts[0].data->at("reason"),
            "cannot parse <stdout of graph> on base: dependency-cruiser did not print JSON: not json");
  EXPECT_EQ(cruise.facts[1].subject, "src/a.ts");
  EXPECT_EQ(cruise.facts[1].tool, "dependency-cruiser");
}

// dependency-cruiser itself on a small TypeScript package: a local import, one that does not
// resolve, one from node_modules and a built-in module.
TEST(CruiseReports, RealToolOnATypescriptPackage) {
  VINTREL_NEED_TOOL(depcruise, "depcruise");
  TempDir dir;
  vintrel_test::write_file(dir.path() / "package.json", R"({"name":"fixture","version":"1.0.0"})");
  // A stub package on disk is enough for the import of left-pad to resolve into node_modules, with
  // no install step.
  vintrel_test::write_file(dir.path() / "node_modules/left-pad/package.json",
                           R"({"name":"left-pad","version":"1.0.0","main":"index.js"})");
  vintrel_test::write_file(dir.path() / "node_modules/left-pad/index.js", "module.exports = (s) => s;\n");
  vintrel_test::write_file(dir.path() / "src/b.ts", "export const b = 1;\n");
  vintrel_test::write_file(dir.path() / "src/a.ts",
                           "import { b } from './b';\nimport { readFileSync } from 'node:fs';\n"
                           "import pad from 'left-pad';\nimport { gone } from './missing';\n"
                           "export const a = [b, readFileSync, pad, gone];\n");
  vintrel_core::exec::ExecOptions o;
  // Running inside the package makes "src" resolve there and gives module paths relative to it,
  // such as src/a.ts.
  o.cwd = dir.path();
  const auto run =
      vintrel_core::exec::run(depcruise.string(), {"src", "--no-config", "--exclude", "node_modules", "-T", "json"}, o);
  ASSERT_FALSE(run.error) << run.stderr;
  ASSERT_EQ(run.code, 0) << run.stderr;
  auto graph = dc::parse_cruise(run.stdout);
  ASSERT_TRUE(graph.ok()) << graph.error().text();
  std::vector<std::string> ids;
  for (const auto& n : graph->nodes) ids.push_back(n.id);
  // Sorted because the test does not rely on the order in which the tool lists modules.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"src/a.ts", "src/b.ts"})) << run.stdout;
  EXPECT_EQ(graph->edges, (std::vector<graph::GraphEdge>{{"src/a.ts", "src/b.ts"}})) << run.stdout;

  const std::vector<FileChange> changed = {change("src/b.ts", Change::Modified)};
  // Feeds the graph from the real tool into the fact step, so the ids it prints must match the
  // paths of the change list.
  gf::GraphFactsInput in;
  in.head = *graph;
  in.changed = &changed;
  const auto facts = gf::graph_facts(in);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].subject, "src/b.ts");
  // src/a.ts appears only as a dependent of src/b.ts; with no base graph it gets no fact of its
  // own.
  EXPECT_EQ(texts(facts[0].data->at("dependents")), (std::vector<std::string>{"src/a.ts"}));
}

}  // namespace
