/*
 * Runs the API contract collector over small git repositories, with shell scripts in place of
 * graphql-inspector and oasdiff and with readers that record what they are handed. A script logs
 * its folder, arguments and input files beside itself, so a test can look at them after the
 * collector's temporary folder is gone. The fixture commits a base and a head; a test then sets
 * tools or options in `in`, passes a list of changes to run() and compares facts, recorded calls
 * and logs. The changes are written by hand, so they may name files that neither commit holds. The
 * detection and hook tests need no repository.
 */
#include "facts/collectors/api_contract.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/exec.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tools.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/tests/support/file_change.hpp"

namespace {

namespace api = vintrel_facts::collectors::api_contract;
namespace model = vintrel_core::model;
namespace fs = std::filesystem;
using model::Change;
using model::FactDraft;
using vintrel_facts::changes::FileChange;
using vintrel_test::change;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// A stand-in for a diff tool: records its folder and arguments (one a line), copies the two
// schema files when it finds them, prints `out` and exits with `code`.
fs::path fake_tool(const TempDir& dir, const std::string& name, const std::string& out, int code = 0) {
  // Beside the script, not in the folder the tool runs in, which is expected to be gone after a
  // GraphQL comparison. The copied inputs take this name with .old, .new or .hook added.
  const std::string log = (dir.path() / (name + ".log")).string();
  // `pwd` starts the log anew and each argument is appended, so the log describes a single run:
  // the folder at index 0, the arguments from index 1. The paths and `out` stand in single quotes,
  // which keeps the newlines of `out` but means that none of them may hold a single quote. "boom"
  // goes to stderr, apart from the output, for the tests that expect it in a failure text.
  return dir.script(name, "pwd > '" + log + "'\n" + "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log +
                              "'; done\n" + "[ -f old.graphql ] && cp old.graphql '" + log + ".old'\n" +
                              "[ -f new.graphql ] && cp new.graphql '" + log + ".new'\n" +
                              "[ -f on-complete.cjs ] && cp on-complete.cjs '" + log + ".hook'\n" + "printf '%s' '" +
                              out + "'\n" + "echo boom >&2\n" + "exit " + std::to_string(code));
}

// A file that cannot be opened gives an empty list, which the callers' size check or comparison
// catches before an element is used. The newline at the end of the last line adds no empty entry.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// With an empty search path, a tool that happens to be installed on the machine is not picked up:
// a test gets the tools it names in `vars` and no others, and the missing-tool test can count on
// its "not found" text.
vintrel_core::tools::ToolEnv no_tools() {
  vintrel_core::tools::ToolEnv env;
  env.search_path = "";
  return env;
}

// The calls in the order they were made, each flattened into one text so that a test can compare
// it whole. The readers keep a reference to this object, so it must outlive them.
struct Recorded {
  std::vector<std::string> calls;
};

// Readers that turn what they are given into one recognisable fact each.
api::ContractReaders recording_readers(Recorded& rec, bool graphql_ok = true, bool openapi_ok = true) {
  // The lambdas hold `rec` by reference but copy their flag, because the flags are parameters that
  // end with this function while the readers live on.
  api::ContractReaders r;
  r.schema_file = [&rec](api::Surface s, const std::string& path, Change status, std::string_view tool) {
    rec.calls.push_back("schema " + std::string(api::surface_name(s)) + " " + path + " " +
                        (status == Change::Added ? "added" : "removed") + " " + std::string(tool));
    FactDraft f;
    f.kind = model::FactKind::ApiContract;
    f.subject = path;
    f.tool = std::string(tool);
    return std::vector<FactDraft>{f};
  };
  r.graphql = [&rec, graphql_ok](const std::string& out,
                                 const std::vector<vintrel_facts::readers::graphql_inspector::SchemaFile>& files,
                                 const std::string& path,
                                 std::string_view tool) -> vintrel_core::error::ReasonResult<std::vector<FactDraft>> {
    // Each file of the schema compared: its base and head texts.
    std::string sides;
    // A single file is written without its path, which `path` already gives: " [base] [head]".
    // With several files each pair follows its own path. A side without a text and a side with an
    // empty one both read "[]".
    for (const auto& f : files)
      sides += (files.size() > 1 ? " " + f.path : std::string()) + " [" + f.base_text.value_or("") + "] [" +
               f.head_text.value_or("") + "]";
    rec.calls.push_back("graphql " + path + sides + " " + std::string(tool) + " " + out);
    // The call is recorded before the refusal, so a test can still see what the reader was given.
    // The refusal is an error text, not an empty list of facts.
    if (!graphql_ok) return std::string("no marker");
    FactDraft f;
    f.kind = model::FactKind::ApiContract;
    f.subject = path;
    f.tool = std::string(tool);
    return std::vector<FactDraft>{f};
  };
  r.openapi = [&rec, openapi_ok](const std::string& out, const std::string& path,
                                 std::string_view tool) -> std::optional<std::vector<FactDraft>> {
    rec.calls.push_back("openapi " + path + " " + std::string(tool) + " " + out);
    // No value means that the output could not be read, which differs from an empty list of facts;
    // the collector turns it into its "did not print JSON" note.
    if (!openapi_ok) return std::nullopt;
    FactDraft f;
    f.kind = model::FactKind::ApiContract;
    f.subject = path;
    f.tool = std::string(tool);
    return std::vector<FactDraft>{f};
  };
  return r;
}

// Needs a fact whose data is set and holds a text under "reason", as the unavailable notes do. The
// facts of the recording readers are given no data, so this must not be called on them.
std::string reason(const FactDraft& f) { return (*f.data)["reason"].get<std::string>(); }

TEST(ApiContractDetect, LooksOnlyAtTheDefaultGlobs) {
  EXPECT_FALSE(api::detect({"docs/api.txt", "src/main.ts", "openapi.txt"}));
  EXPECT_TRUE(api::detect({"schema.graphql"}));
  EXPECT_TRUE(api::detect({"services/users/api.gql"}));
  EXPECT_TRUE(api::detect({"api/openapi.yaml"}));
  EXPECT_TRUE(api::detect({"swagger-v2.json"}));
  // Documents named for their service, the kind after it, as gRPC's gateway generates them.
  EXPECT_TRUE(api::detect({"gen/openapiv2/cerbos/svc/v1/svc.swagger.json"}))
      << "a generated swagger document was taken for no OpenAPI schema file";
  EXPECT_TRUE(api::detect({"api/users.openapi.yaml"}));
  // Near misses: swagger.md and openapi.ts have the name without a schema's extension, and
  // notes.swagger.txt has the kind in the right place before the wrong extension.
  EXPECT_FALSE(api::detect({"docs/swagger.md", "src/openapi.ts", "notes.swagger.txt"}));
  EXPECT_FALSE(api::detect({}));
}

// What the detection of the built-in profiles at head tells of its schemas is what a look at
// every file finds: the graphql, openapi and grpc profiles detect with the collector's globs, so
// that the look is spared; a tree whose grpc files are of both its globs is looked at.
TEST(ApiContractDetect, TheProfilesDetectionsTellTheSchemasAtHead) {
  struct Case {
    std::vector<std::string> files;
    bool told;  // the detections tell it
  };
  // The last three rows belong together: buf.yaml alone is told, buf.yaml with a .proto file is
  // not, and adding schema.graphql to those two makes the answer known again.
  const Case cases[] = {
      {{}, true},
      {{"docs/api.txt", "src/main.ts", "openapi.txt"}, true},
      {{"schema.graphql", "src/a.ts"}, true},
      {{"services/users/api.gql", "services/users/users.proto"}, true},
      {{"api/openapi.yaml"}, true},
      {{"api/openapi.yml"}, true},
      {{"swagger-v2.json"}, true},
      {{"api/users.openapi.yml", "proto/a.proto"}, true},
      {{"gen/openapiv2/svc.swagger.json"}, true},
      {{"proto/b.proto", "proto/a/a.proto", "src/main.go"}, true},
      {{"buf.yaml", "src/main.go"}, true},
      {{"buf.yaml", "proto/a.proto"}, false},
      {{"buf.yaml", "proto/a.proto", "schema.graphql"}, true},
  };
  for (const auto& c : cases) {
    const auto detections = vintrel_core::profiles::evaluate_builtin_profiles(c.files);
    const auto told = api::head_schemas_detected(detections);
    ASSERT_EQ(told.has_value(), c.told)
        << testing::PrintToString(c.files)
        << (c.told ? ": the detections tell nothing (the profiles' globs are not the collector's)"
                   : ": the detections tell what only a look at every file can");
    // A case that is rightly not told has nothing to compare. A told one must give the same two
    // answers, schema and proto, as the look at every file.
    if (!told) continue;
    const auto looked = api::look_at_head(c.files);
    EXPECT_EQ(told->schema, looked.schema) << testing::PrintToString(c.files);
    EXPECT_EQ(told->proto, looked.proto) << testing::PrintToString(c.files);
  }
}

// The hook is the graphql profile's script; run by node, it prints the result on its marked line.
TEST(ApiContractHook, PrintsTheMarkerBeforeTheResult) {
  const std::string hook = api::graphql_hook();
  // Checked before node is looked for, so a machine without node still tests that the hook holds
  // the marker.
  ASSERT_NE(hook.find("@@VINTREL_GRAPHQL_CHANGES@@"), std::string::npos) << hook;
  // A real node is wanted here, hence the default environment and not no_tools(). Without one the
  // rest is skipped rather than failed.
  const auto node = vintrel_core::tools::on_path("node", "/nonexistent", vintrel_core::tools::ToolEnv::default_env());
  if (!node) GTEST_SKIP() << "node is not on PATH";
  TempDir dir;
  vintrel_test::write_file(dir.path() / "on-complete.cjs", hook);
  vintrel_core::exec::ExecOptions o;
  o.cwd = dir.path();
  const auto r =
      vintrel_core::exec::run(node->string(), {"-e", "require('./on-complete.cjs')({ changes: [1, \"\u00e9\"] })"}, o);
  EXPECT_EQ(r.code, 0) << r.stderr;
  // The output opens with a newline, so the marker starts a line even when a tool has printed text
  // before it without ending the line. The accented letter must come back as itself, not as an
  // escape.
  EXPECT_EQ(r.stdout, "\n@@VINTREL_GRAPHQL_CHANGES@@{\"changes\":[1,\"\u00e9\"]}\n");
}

// Gives each test a fresh repository of two commits. From base to head, schema.graphql gains the
// field b, openapi.yaml is renamed with its content unchanged, and new.graphql appears. The
// scripts and logs live in a folder of their own, outside the repository.
class ApiContractCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("api/schema.graphql", "type Query { a: Int }\n");
    repo.write("api/openapi.yaml", "openapi: 3.0.0\n");
    base = repo.commit("base");
    repo.write("api/schema.graphql", "type Query { a: Int b: Int }\n");
    repo.git({"mv", "api/openapi.yaml", "api/openapi-v2.yaml"});
    repo.write("api/new.graphql", "type Query { c: Int }\n");
    head = repo.commit("head");
    git.emplace(repo.root());
    // Points into the optional, so `git` must not be reset or filled again while `in` is in use.
    in.git = &*git;
    in.base = base;
    in.head = head;
    in.tools = no_tools();
    // The stand-in tools run confined and log what they were given beside themselves.
    in.tools.writable = {tools_dir.path()};
  }

  // `in` keeps only the address of `files`, and callers pass a temporary list, so `in.changes`
  // holds for this call alone and is set again by the next. A failed collection is reported as a
  // test failure and gives an empty list, which the callers' checks then stop at.
  std::vector<FactDraft> run(const std::vector<FileChange>& files, const api::ContractReaders& readers) {
    in.changes = &files;
    auto r = api::collect(in, readers);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::vector<FactDraft>{};
  }

  TempRepo repo;
  TempDir tools_dir{"vintrel-tools-"};
  std::string base, head;
  std::optional<vintrel_core::git::Git> git;
  api::Inputs in;
};

TEST_F(ApiContractCollect, MissingToolGivesOneNotePerFileAndGoesOn) {
  Recorded rec;
  const auto facts = run({change("api/openapi-v2.yaml", Change::Moved, "api/openapi.yaml"),
                          change("api/schema.graphql", Change::Modified), change("src/main.ts", Change::Modified)},
                         recording_readers(rec));
  // Three changes give two notes: src/main.ts is of neither surface and is passed over in silence.
  // The missing oasdiff does not keep the GraphQL file from being looked at.
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].kind, model::FactKind::Unavailable);
  EXPECT_EQ(facts[0].subject, "api-contract");
  EXPECT_EQ(facts[0].source.path, "api/openapi-v2.yaml");
  EXPECT_EQ(facts[0].tool, "vintrel/api-contract");
  EXPECT_EQ(reason(facts[0]), "openapi diff of api/openapi-v2.yaml: oasdiff not found on PATH");
  EXPECT_EQ(reason(facts[1]),
            "graphql diff of api/schema.graphql: graphql-inspector not installed (npx fallback "
            "disabled)");
  EXPECT_EQ((*facts[1].data)["status"], "unavailable");
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(ApiContractCollect, AddedAndRemovedFilesRunNoTool) {
  const fs::path tool = fake_tool(tools_dir, "gql", "");
  // The tool is there and would run if called, so the missing log at the end shows that the
  // collector did not call it, not that it could not.
  in.tools.vars["VINTREL_TOOL_GRAPHQL_INSPECTOR"] = tool.string();
  Recorded rec;
  const auto facts = run({change("api/new.graphql", Change::Added), change("api/swagger-old.json", Change::Removed),
                          change("gen/users.swagger.json", Change::Added)},
                         recording_readers(rec));
  // Neither swagger file is in a commit, yet both are reported: the path and status of the change
  // are enough for a file added or removed as a whole.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"schema graphql api/new.graphql added vintrel/api-contract",
                                                 "schema openapi api/swagger-old.json removed vintrel/api-contract",
                                                 "schema openapi gen/users.swagger.json added vintrel/api-contract"}));
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].tool, "vintrel/api-contract");
  EXPECT_FALSE(fs::exists(tools_dir.path() / "gql.log"));
}

TEST_F(ApiContractCollect, DefaultReadersMakeTheFactsOfWholeSchemaFiles) {
  // The real readers stand in for the recording ones here, to check the type and message that a
  // whole-file change ends up with.
  const auto facts = run({change("api/new.graphql", Change::Added)}, api::default_readers());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].kind, model::FactKind::ApiContract);
  EXPECT_EQ(facts[0].subject, "api/new.graphql");
  EXPECT_EQ(facts[0].tool, "vintrel/api-contract");
  EXPECT_EQ(facts[0].data->at("type"), "SCHEMA_FILE_ADDED");
  EXPECT_EQ(facts[0].data->at("message"), "graphql schema file added");
}

TEST_F(ApiContractCollect, GraphqlComparisonRunsOnTwoFilesInAPrivateFolder) {
  const fs::path tool = fake_tool(tools_dir, "gql", "\n@@VINTREL_GRAPHQL_CHANGES@@[]\n", 1);
  in.tools.vars["VINTREL_TOOL_GRAPHQL_INSPECTOR"] = tool.string();
  Recorded rec;
  const auto facts = run(
      {change("api/schema.graphql", Change::Modified), change("api/moved.graphql", Change::Moved, "api/gone.graphql")},
      recording_readers(rec));
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].tool, "graphql-inspector@7.0.11");
  ASSERT_EQ(rec.calls.size(), 2u);
  // Read whatever the exit status; the base side of a file absent at base is empty.
  EXPECT_EQ(rec.calls[0],
            "graphql api/schema.graphql [type Query { a: Int }\n] [type Query { a: Int b: Int }\n] "
            "graphql-inspector@7.0.11 \n@@VINTREL_GRAPHQL_CHANGES@@[]\n");
  // Neither api/gone.graphql nor api/moved.graphql was ever committed, so both sides are empty;
  // the comparison still runs instead of ending in an error.
  EXPECT_EQ(rec.calls[1],
            "graphql api/moved.graphql [] [] graphql-inspector@7.0.11 "
            "\n@@VINTREL_GRAPHQL_CHANGES@@[]\n");
  // Each run starts the log anew, so after two comparisons it holds the lines of one: the folder,
  // then five arguments.
  const auto args = lines_of(tools_dir.path() / "gql.log");
  ASSERT_EQ(args.size(), 6u);
  const fs::path folder = args[0];
  EXPECT_TRUE(folder.filename().string().starts_with("vintrel-gql-")) << folder;
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()),
            (std::vector<std::string>{"diff", "old.graphql", "new.graphql", "--onComplete",
                                      (folder / "on-complete.cjs").string()}));
  EXPECT_EQ(read_file(tools_dir.path() / "gql.log.hook"), api::graphql_hook());
  // The private folder goes away with the run, which is why the hook is checked through the copy
  // the script made.
  EXPECT_FALSE(fs::exists(folder));
}

// The tool runs inside the private folder, so the hook is named by its full path even when the
// temporary folder is configured as a relative one.
TEST_F(ApiContractCollect, HookIsGivenByItsFullPathUnderARelativeTemporaryFolder) {
  const fs::path tool = fake_tool(tools_dir, "gql", "\n@@VINTREL_GRAPHQL_CHANGES@@[]\n");
  in.tools.vars["VINTREL_TOOL_GRAPHQL_INSPECTOR"] = tool.string();
  // Relative to the folder the test itself runs in, which is not the one the tool will run in; a
  // hook path built on it unchanged would lead nowhere from there.
  const fs::path rel = fs::relative(tools_dir.path());
  ASSERT_TRUE(rel.is_relative());
  Recorded rec;
  // The lambda ends the life of `tmpdir` together with the collection, so the checks below run
  // outside its scope.
  const auto facts = [&] {
    vintrel_test::EnvVar tmpdir("TMPDIR", rel.c_str());
    return run({change("api/schema.graphql", Change::Modified)}, recording_readers(rec));
  }();
  ASSERT_EQ(facts.size(), 1u);
  const auto args = lines_of(tools_dir.path() / "gql.log");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_TRUE(fs::path(args[5]).is_absolute()) << args[5];
  // Index 0 is what `pwd` printed and index 5 the value after --onComplete: the two must name the
  // same folder, not merely both be absolute.
  EXPECT_EQ(fs::path(args[5]), fs::path(args[0]) / "on-complete.cjs");
  EXPECT_EQ(read_file(tools_dir.path() / "gql.log.hook"), api::graphql_hook());
}

TEST_F(ApiContractCollect, GraphqlOutputWithoutResultGivesTheRunsFailureText) {
  const fs::path tool = fake_tool(tools_dir, "gql", "nothing", 3);
  in.tools.vars["VINTREL_TOOL_GRAPHQL_INSPECTOR"] = tool.string();
  Recorded rec;
  const auto facts = run({change("api/schema.graphql", Change::Modified)}, recording_readers(rec, false));
  ASSERT_EQ(facts.size(), 1u);
  // The reader refused the output and the run ended with 3, so the note gives the exit status and
  // the tool's stderr in place of the reader's own "no marker".
  EXPECT_EQ(reason(facts[0]), "graphql-inspector diff api/schema.graphql exited with 3: boom");
  EXPECT_EQ(facts[0].source.path, "api/schema.graphql");
}

// A run that ends well without the hook's result is explained by the reader.
TEST_F(ApiContractCollect, GraphqlRunWithoutResultIsExplainedByTheReader) {
  const fs::path tool = fake_tool(tools_dir, "gql", "nothing", 0);
  in.tools.vars["VINTREL_TOOL_GRAPHQL_INSPECTOR"] = tool.string();
  // The default readers are needed because the recording one refuses with a fixed text. The
  // expected reason ends with "nothing", the output the script printed.
  const auto facts = run({change("api/schema.graphql", Change::Modified)}, api::default_readers());
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]),
            "graphql-inspector diff api/schema.graphql: graphql-inspector did not print its JSON "
            "result (an --onComplete hook printing @@VINTREL_GRAPHQL_CHANGES@@<json>): nothing");
}

// A changed GraphQL file is compared with the files of its schema, changed or not, read at both
// sides; a file of that schema changed but left out of the files given (a provider compares it)
// is not read into the comparison.
TEST(ApiContractSchemaRun, TheFilesOfOneSchemaAreComparedOnceTogether) {
  TempRepo repo;
  repo.write("api/query.graphql", "type Query { p: Post }\n");
  repo.write("api/post.graphql", "type Post { id: ID }\n");
  repo.write("api/by-provider.graphql", "type Mutation { p: Post }\n");
  // Shares no type with the other files and does not change, though it is tracked: its text must
  // not turn up in the comparison.
  repo.write("api/alone.graphql", "type Query { a: Int }\n");
  const std::string base = repo.commit("base");
  repo.write("api/query.graphql", "type Query { p: Post q: Post }\n");
  repo.write("api/post.graphql", "type Post { id: ID name: String }\n");
  repo.write("api/by-provider.graphql", "type Mutation { p: Post m: Int }\n");
  const std::string head = repo.commit("head");
  TempDir tools_dir{"vintrel-tools-"};
  const vintrel_core::git::Git git(repo.root());
  api::Inputs in;
  in.git = &git;
  in.base = base;
  in.head = head;
  in.tools = no_tools();
  // The stand-in tool runs confined: it logs beside itself, in a folder it is given.
  in.tools.writable = {tools_dir.path()};
  in.tools.vars["VINTREL_TOOL_GRAPHQL_INSPECTOR"] =
      fake_tool(tools_dir, "gql", "\n@@VINTREL_GRAPHQL_CHANGES@@[]\n").string();
  // No path is added or removed between the two commits, so one list serves for both sides. `in`
  // holds its address, as it does that of `files`, so both must live until collect() has returned.
  const std::vector<std::string> tracked = {"api/alone.graphql", "api/by-provider.graphql", "api/post.graphql",
                                            "api/query.graphql"};
  in.head_files = &tracked;
  in.base_files = &tracked;
  const std::vector<FileChange> files = {change("api/query.graphql", Change::Modified),
                                         change("api/post.graphql", Change::Modified)};
  in.changes = &files;
  Recorded rec;
  const auto facts = api::collect(in, recording_readers(rec));
  ASSERT_TRUE(facts.ok()) << facts.error();
  // Two changed files give one call, named for api/query.graphql, the first of the changes given.
  // Each file's own path then stands before its base and head texts.
  EXPECT_EQ(rec.calls,
            std::vector<std::string>{"graphql api/query.graphql api/query.graphql [type Query { p: Post }\n] "
                                     "[type Query { p: Post q: Post }\n] api/post.graphql [type Post { id: "
                                     "ID }\n] [type Post { id: ID name: String }\n] graphql-inspector@7.0.11 "
                                     "\n@@VINTREL_GRAPHQL_CHANGES@@[]\n"});
  // The tool is still given two plain files: the texts of each side joined, query.graphql first
  // and post.graphql after it, in the order the reader gets them.
  EXPECT_EQ(read_file(tools_dir.path() / "gql.log.old"), "type Query { p: Post }\ntype Post { id: ID }\n");
  EXPECT_EQ(read_file(tools_dir.path() / "gql.log.new"),
            "type Query { p: Post q: Post }\ntype Post { id: ID name: String }\n");
}

TEST_F(ApiContractCollect, MovedOpenapiDocumentIsComparedFromItsPreviousPath) {
  const fs::path tool = fake_tool(tools_dir, "oas", "[]");
  in.tools.vars["VINTREL_TOOL_OASDIFF"] = tool.string();
  Recorded rec;
  const auto facts = run({change("api/openapi-v2.yaml", Change::Moved, "api/openapi.yaml")}, recording_readers(rec));
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].tool, "oasdiff@unknown");
  EXPECT_EQ(rec.calls, std::vector<std::string>{"openapi api/openapi-v2.yaml oasdiff@unknown []"});
  const auto logged = lines_of(tools_dir.path() / "oas.log");
  ASSERT_EQ(logged.size(), 6u);
  // Each side is named by commit and path, the base with the path before the move. Under the new
  // path the base commit holds no such file, so the two could not be compared.
  EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end()),
            (std::vector<std::string>{"breaking", base + ":api/openapi.yaml", head + ":api/openapi-v2.yaml", "--format",
                                      "json"}));
}

// oasdiff takes its settings from an oasdiff.* or .oasdiff.* file of the folder it runs in (what
// it leaves out, the findings it ignores): one the change commits at the root of the working tree
// checked out at head is not where oasdiff runs, and the two sides are still read through git
// from the repository, as oasdiff reads "{rev}:{path}".
TEST_F(ApiContractCollect, OasdiffRunsWhereNoFileOfTheChangeSetsItUp) {
  repo.write("oasdiff.yaml", "exclude-elements: [endpoints]\n");
  repo.write(".oasdiff.yaml", "match-path: ^/none$\n");
  // The version differs from the 3.0.0 at base, so the log shows that both sides were read and in
  // which order.
  repo.write("api/openapi-v2.yaml", "openapi: 3.0.1\n");
  // Replaces the head of SetUp, so that the commit compared is the one that holds the two settings
  // files.
  in.head = repo.commit("head sets oasdiff up");
  const std::string log = (tools_dir.path() / "oas.log").string();
  // The script lists its folder, then reads its second and third arguments, the two sides, through
  // git. It ends with 3 as soon as one of them cannot be read, and prints an empty JSON list
  // otherwise.
  in.tools.vars["VINTREL_TOOL_OASDIFF"] =
      tools_dir
          .script("oas", "ls -a > '" + log + "'\n" + "git show --end-of-options \"$2\" >> '" + log + "' || exit 3\n" +
                             "git show --end-of-options \"$3\" >> '" + log + "' || exit 3\nprintf '[]'\n")
          .string();
  Recorded rec;
  const auto facts = run({change("api/openapi-v2.yaml", Change::Moved, "api/openapi.yaml")}, recording_readers(rec));
  ASSERT_EQ(facts.size(), 1u);
  // The streamed reason is read only when the check fails, which matters because the recording
  // reader's fact is given no data to take a reason from.
  EXPECT_EQ(facts[0].kind, model::FactKind::ApiContract) << reason(facts[0]);
  // Only "." and ".." are listed, so the folder was empty: neither oasdiff.yaml nor .oasdiff.yaml
  // was there. The base text comes before the head text.
  EXPECT_EQ(lines_of(log), (std::vector<std::string>{".", "..", "openapi: 3.0.0", "openapi: 3.0.1"}))
      << "oasdiff ran in a folder holding a settings file of the change, or could not read the sides through git";
}

TEST_F(ApiContractCollect, OasdiffFailureAndUnreadableOutput) {
  Recorded rec;
  in.tools.vars["VINTREL_TOOL_OASDIFF"] = fake_tool(tools_dir, "bad", "", 2).string();
  // SetUp moved this file away at head, which does not matter here: the script never opens the
  // sides it is told to compare.
  auto facts = run({change("api/openapi.yaml", Change::Modified)}, recording_readers(rec));
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "oasdiff breaking api/openapi.yaml exited with 2: boom");
  EXPECT_TRUE(rec.calls.empty());

  // This run ends with 0, so what fails is the reading of the output: the reader is made to return
  // no value, and the note has no exit status to give.
  in.tools.vars["VINTREL_TOOL_OASDIFF"] = fake_tool(tools_dir, "text", "hello").string();
  facts = run({change("api/openapi.yaml", Change::Modified)}, recording_readers(rec, true, false));
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(reason(facts[0]), "oasdiff did not print JSON for api/openapi.yaml");
}

TEST_F(ApiContractCollect, SurfaceOptions) {
  Recorded rec;
  // An empty list switches GraphQL off; a text in place of a list keeps the default glob.
  in.options = vintrel_test::parse_json(R"({"graphql": [], "openapi": "x/*.yaml"})");
  auto facts = run({change("api/new.graphql", Change::Added), change("api/openapi.yaml", Change::Removed)},
                   recording_readers(rec));
  EXPECT_EQ(rec.calls, std::vector<std::string>{"schema openapi api/openapi.yaml removed vintrel/api-contract"});
  // A path both surfaces match is GraphQL.
  rec.calls.clear();
  // The 3 is not a text, yet the glob beside it still counts. The OpenAPI globs are left at their
  // default, so openapi.yaml matches both surfaces and the call shows which one wins.
  in.options = vintrel_test::parse_json(R"({"graphql": ["**/*.yaml", 3]})");
  facts = run({change("api/openapi.yaml", Change::Removed)}, recording_readers(rec));
  EXPECT_EQ(rec.calls, std::vector<std::string>{"schema graphql api/openapi.yaml removed vintrel/api-contract"});
}

}  // namespace
