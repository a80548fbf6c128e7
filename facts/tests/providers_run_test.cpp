// Whole provider runs of a small script over a test repository: per side, per changed file, to
// an output glob, in scratch copies, failing and timing out, confined; after each no worktree
// or temporary folder of theirs is left.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/exec.hpp"
#include "facts/collect/runner.hpp"
#include "facts/fact_build/fact_build.hpp"
#include "facts/providers/run.hpp"
#include "facts/providers/trees.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "facts/tests/support/provider_fixture.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vintrel_facts::providers;
using vintrel_core::model::CollectorConfig;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_facts::readers::Side;
using vintrel_test::Fixture;
using vintrel_test::FixtureReader;
using vintrel_test::spec_of;
using vintrel_test::TempDir;

// Shortens the tests' checks: the reason text a fact carries, which the tests compare whole, by
// its start or by a part of it.
std::string reason(const FactDraft& f) { return vintrel_facts::collectors::reason_of(f); }
// A fact without a data status reads as the empty string, so a comparison with "unavailable" fails
// plainly instead of dereferencing an empty optional.
std::string status(const FactDraft& f) { return vintrel_facts::collectors::data_status(f).value_or(""); }

// The script prints marker.txt, whose text differs between the two commits, so each report shows
// which tree it ran in. It prints $PWD too, which gives the test the folder to look for once the
// run is over.
TEST(ProviderRun, OneTreeFormatRunsOnHeadThenBaseAndLeavesNoTree) {
  Fixture fx("echo \"report of $(cat marker.txt) in $PWD\"");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;  // both sides in worktrees
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh"};
  c.sandbox = false;
  FixtureReader fr;
  const auto out =
      run_provider("dependency", FactKind::Dependency, spec_of(c, Format::Cyclonedx), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  // An ASSERT, since the lines below index both entries and would read past the end if a side had
  // not run.
  ASSERT_EQ(fr.inputs.size(), 2u);
  EXPECT_EQ(fr.inputs[0].side, Side::Head);
  EXPECT_EQ(fr.inputs[1].side, Side::Base);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text is the temporary folder, which changes from run to run.
  EXPECT_EQ(fr.inputs[0].text.rfind("report of head in ", 0), 0u) << fr.inputs[0].text;
  EXPECT_EQ(fr.inputs[1].text.rfind("report of base in ", 0), 0u) << fr.inputs[1].text;
  EXPECT_EQ(fr.inputs[0].path.rfind("<stdout of ", 0), 0u);
  // The sandbox was declared off: the facts say so.
  ASSERT_FALSE(out.facts.empty());
  // The note is looked for inside the reason of the first fact rather than compared whole, so
  // other text may stand around it.
  EXPECT_NE(reason(out.facts.front())
                .find("ran hors sandbox: sandbox: false is declared for "
                      "collectors.dependency"),
            std::string::npos);
  // Both worktrees are gone, and their folders with them.
  EXPECT_EQ(fx.worktrees().size(), 1u);
  for (const auto& in : fr.inputs) {
    // Cuts the folder out of the report: from "report of head in /x/y" and its newline, the text
    // after the first " in " is "/x/y" and the newline, which trimmed() must drop or the path
    // would never exist and the check would pass for nothing.
    const auto dir = in.text.substr(in.text.find(" in ") + 4);
    EXPECT_FALSE(fs::exists(vintrel_test::TempRepo::trimmed(dir))) << dir;
  }
}

// The test reports a provider's command writes are read within the bounds of one batch, as the
// tests' own are: a report past them is left whole and said, never loaded, and the others read.
TEST(ProviderRun, TestReportsPastTheBatchsBoundsAreLeftAndSaid) {
  // One case whose output takes 17 MiB: past the bytes a batch may hold for its cases.
  Fixture fx(
      "mkdir -p out && printf '<testsuite tests=\"1\"><testcase name=\"t\" classname=\"c\"/></testsuite>\\n' "
      "> out/small.xml && { printf '<testsuite tests=\"1\"><testcase name=\"big\" classname=\"c\"><system-out>'; "
      "head -c 17825792 /dev/zero | tr '\\0' x; printf '</system-out></testcase></testsuite>\\n'; } > out/big.xml");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh"};
  // The glob matches both files the script writes, so the small report being read alone comes from
  // the bounds and not from the pattern.
  c.output = "out/*.xml";
  c.sandbox = false;
  FixtureReader fr;
  const auto out = run_provider("test-result", FactKind::TestResult, spec_of(c, Format::Junit), *ctx, {}, fr.reader());
  // Keeps the paths alone, so that a failed comparison prints two short names and not megabytes of
  // report text.
  std::vector<std::string> read;
  for (const auto& in : fr.inputs) read.push_back(in.path);
  EXPECT_EQ(read, std::vector<std::string>{"out/small.xml"}) << "the report past the bounds reached its reader";
  ASSERT_TRUE(out.message.has_value()) << "the report left is not said";
  // Compared by its start, up to "in ": what the message says after that is left open, while the
  // file and its count of one test case are fixed.
  EXPECT_EQ(out.message->rfind("out/big.xml: not read: its 1 test cases in ", 0), 0u) << *out.message;
  // One report did reach its reader, so the run counts as done with something to say, not as
  // failed.
  EXPECT_EQ(out.state, ProviderState::RanWithMessage);
}

// The script gets the changed file as $1 through {file}. For src/a.ts it writes out/a.ts.rep, so
// each run leaves a report of its own for the output glob to find.
TEST(ProviderRun, PerChangedFileRunsAndOutputGlob) {
  // Writes one report per file into out/, named after the file.
  Fixture fx("mkdir -p out && echo \"lines of $1: $(cat \"$1\")\" > \"out/$(basename \"$1\").rep\"");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "{file}"};
  // marker.txt differs between the two commits too; this pattern keeps it out of the runs, which
  // is why three reports are expected below.
  c.files = std::vector<std::string>{"src/**"};
  c.output = "out/*.rep";
  c.sandbox = false;
  FixtureReader fr;
  const auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  // Keyed by file so that the checks do not depend on the order of the runs. A report that came
  // without its file would land under "?" and the lookups by name would find empty text.
  std::map<std::string, std::string> by_file;
  for (const auto& in : fr.inputs) by_file[in.file.value_or("?")] = in.text;
  // The three are src/a.ts, src/b.ts and src/new.ts. src/gone.ts has no copy at head to run on and
  // shows up among the facts instead.
  EXPECT_EQ(by_file.size(), 3u);
  EXPECT_EQ(fr.opened, 3u) << "an LCOV report reaches its reader in its file, read in pieces, never loaded whole";
  // The shell's $(cat ...) drops the file's last newline and echo adds one back, hence a single
  // newline after "a2".
  EXPECT_EQ(by_file["src/a.ts"], "lines of src/a.ts: a2\n");
  EXPECT_EQ(by_file["src/new.ts"], "lines of src/new.ts: n\n");
  // The removed file was not run, and says so.
  bool removed_noted = false;
  for (const auto& f : out.facts) {
    if (f.subject == "src/gone.ts") {
      removed_noted = true;
      EXPECT_EQ(reason(f),
                "provider: collectors.coverage not run on src/gone.ts: removed by this "
                "change, no head copy to diff");
    }
  }
  EXPECT_TRUE(removed_noted);
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

// For the contract formats, a schema removed by the change is itself the contract change.
TEST(ProviderRun, AContractSchemaRemovedWholeIsItsOwnChange) {
  // The script gives the same empty JSON object for whichever file it runs on, so the fact on the
  // removed file cannot come from a report.
  Fixture fx("echo '{}'");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "{file}"};
  c.files = std::vector<std::string>{"src/**"};
  c.sandbox = false;
  FixtureReader fr;
  const auto out =
      run_provider("api-contract", FactKind::ApiContract, spec_of(c, Format::GraphqlInspector), *ctx, {}, fr.reader());
  // Points into out.facts, so it holds only while out is alive and its facts are left as they are.
  const FactDraft* gone = nullptr;
  for (const auto& f : out.facts)
    if (f.subject == "src/gone.ts") gone = &f;
  // Must stop the test here: the lines below dereference the pointer.
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->kind, FactKind::ApiContract);
  EXPECT_EQ(gone->change, vintrel_core::model::Change::Removed);
  // The fact carries the tool and the API kind of the declared format, though the tool was not run
  // on this file.
  EXPECT_EQ(gone->tool, "graphql-inspector");
  EXPECT_EQ((*gone->data)["api"], "graphql");
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

// A graphql-inspector provider compares a schema split over files once: the changed files that
// refer to each other are one run on their texts joined, in trees of their own, and its report
// names the files it read; a lone file runs alone, on its own copies, as before. In scratch
// copies and in the trees of the change alike.
TEST(ProviderRun, AGraphqlSchemaSplitOverFilesRunsOnce) {
  // Query in a.graphql uses Post, which b.graphql defines, and this link makes the two one schema.
  // c.graphql neither uses their types nor lends them its own, so it stays alone. The second
  // commit edits all three, so each is a changed file.
  vintrel_test::TempRepo repo;
  repo.write("api/a.graphql", "type Query { posts: [Post] }\n");
  repo.write("api/b.graphql", "type Post { id: ID }\n");
  repo.write("other/c.graphql", "type Other { id: ID }\n");
  const std::string base = repo.commit("base");
  repo.write("api/a.graphql", "type Query { posts: [Post] top: Post }\n");
  repo.write("api/b.graphql", "type Post { id: ID title: String }\n");
  repo.write("other/c.graphql", "type Other { id: Int }\n");
  const std::string head = repo.commit("head");
  // The expected texts are the same for both settings. The repository is made once, while the
  // context, the configuration and the reader are made anew on each pass, so nothing carries over.
  for (const bool scratch : {true, false}) {
    SCOPED_TRACE(scratch ? "scratch copies" : "trees of the change");
    auto ctx = vintrel_test::range_context(repo.root(), base, head);
    // After sh -c and the script, the first argument becomes $0 and not $1. So $0 is the base
    // tree, $1 the base file, $2 the head tree and $3 the head file, and ${1#"$0"/} strips the
    // tree from the path: what is left of {base}/api/a.graphql is api/a.graphql.
    CollectorConfig c;
    // Prints the two schema files it is given, each after its path relative to its side's tree,
    // then a result as the profile's hook prints it.
    c.command = std::vector<std::string>{"/bin/sh",
                                         "-c",
                                         "printf '%s\\n' \"${1#\"$0\"/}\" \"${3#\"$2\"/}\"; cat \"$1\" \"$3\"; "
                                         "echo '@@VINTREL_GRAPHQL_CHANGES@@[]'",
                                         "{base}",
                                         "{base}/{basefile}",
                                         "{head}",
                                         "{head}/{file}"};
    c.files = std::vector<std::string>{"**/*.graphql"};
    c.scratch = scratch;
    c.sandbox = false;
    FixtureReader fr;
    const auto out = run_provider("api-contract", FactKind::ApiContract, spec_of(c, Format::GraphqlInspector), *ctx, {},
                                  fr.reader());
    ASSERT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
    // Three changed files give two reports: one for a.graphql and b.graphql together, one for
    // c.graphql.
    ASSERT_EQ(fr.inputs.size(), 2u);
    // The joined run goes under the first of its files; schema_files then lists them all, that
    // first one included.
    EXPECT_EQ(fr.inputs[0].file, "api/a.graphql");
    EXPECT_EQ(fr.inputs[0].schema_files, (std::vector<std::string>{"api/a.graphql", "api/b.graphql"}));
    // The first two lines are the path on each side, the same for both. Then comes the base text,
    // a.graphql followed by b.graphql, then the head text in the same order, and last the result
    // marker with an empty list.
    EXPECT_EQ(fr.inputs[0].text,
              "api/a.graphql\napi/a.graphql\n"
              "type Query { posts: [Post] }\ntype Post { id: ID }\n"
              "type Query { posts: [Post] top: Post }\ntype Post { id: ID title: String }\n"
              "@@VINTREL_GRAPHQL_CHANGES@@[]\n");
    EXPECT_FALSE(fr.inputs[0].schema_apart);
    EXPECT_EQ(fr.inputs[1].file, "other/c.graphql");
    // A file that runs alone leaves the list empty; it does not list itself.
    EXPECT_TRUE(fr.inputs[1].schema_files.empty());
    EXPECT_EQ(fr.inputs[1].text,
              "other/c.graphql\nother/c.graphql\ntype Other { id: ID }\ntype Other { id: Int }\n"
              "@@VINTREL_GRAPHQL_CHANGES@@[]\n");
  }
}

// Changed files joined into one schema the tool cannot build (a data model written with its own
// tool's directives, and the schema declaring a scalar it uses) are run apart when the joined
// run prints no result: each changed file with what it needs alone, its report telling only the
// changes on its own file, a file removed whole being its own change.
TEST(ProviderRun, AGraphqlSchemaTheToolCannotBuildRunsAFileAtATime) {
  // The links here are Post, which ties a.graphql to b.graphql, and Stamp, which ties
  // datamodel.graphql to b.graphql. All three are therefore joined at first, and the @createdAt of
  // the data model spoils the joined base text.
  vintrel_test::TempRepo repo;
  repo.write("api/a.graphql", "type Query { posts: [Post] }\n");
  repo.write("api/b.graphql", "scalar Stamp\ntype Post { id: ID at: Stamp }\n");
  repo.write("model/datamodel.graphql", "type Model { at: Stamp @createdAt }\n");
  const std::string base = repo.commit("base");
  repo.write("api/a.graphql", "type Query { posts: [Post] top: Post }\n");
  repo.write("api/b.graphql", "scalar Stamp\ntype Post { id: ID at: Stamp title: String }\n");
  // The removal leaves @createdAt on the base side alone. That is still enough to spoil the joined
  // run, since the command searches both sides.
  repo.remove("model/datamodel.graphql");
  const std::string head = repo.commit("head");
  for (const bool scratch : {true, false}) {
    SCOPED_TRACE(scratch ? "scratch copies" : "trees of the change");
    auto ctx = vintrel_test::range_context(repo.root(), base, head);
    // Both branches of the script end in an echo, so it exits with 0 even when it prints the
    // error. What sends the files to runs of their own is the missing result marker, not an exit
    // code.
    CollectorConfig c;
    // Prints the files it compares, then a result unless a side holds a directive no schema
    // declares.
    c.command = std::vector<std::string>{"/bin/sh",
                                         "-c",
                                         "echo \"${3#\"$2\"/}\"; if cat \"$1\" \"$3\" | grep -q @createdAt; then "
                                         "echo 'Error: Unknown directive \"@createdAt\".'; else "
                                         "echo '@@VINTREL_GRAPHQL_CHANGES@@[]'; fi",
                                         "{base}",
                                         "{base}/{basefile}",
                                         "{head}",
                                         "{head}/{file}"};
    c.files = std::vector<std::string>{"**/*.graphql"};
    c.scratch = scratch;
    c.sandbox = false;
    FixtureReader fr;
    const auto out = run_provider("api-contract", FactKind::ApiContract, spec_of(c, Format::GraphqlInspector), *ctx, {},
                                  fr.reader());
    ASSERT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
    ASSERT_EQ(fr.inputs.size(), 2u) << "the joined run's report is left for the runs apart";
    EXPECT_EQ(fr.inputs[0].file, "api/a.graphql");
    // a.graphql still needs b.graphql for Post, so its own run reads both. The data model is not
    // among them, so @createdAt is gone and the run prints a result.
    EXPECT_EQ(fr.inputs[0].schema_files, (std::vector<std::string>{"api/a.graphql", "api/b.graphql"}));
    EXPECT_TRUE(fr.inputs[0].schema_apart) << "a file compared apart tells only the changes on itself";
    EXPECT_EQ(fr.inputs[0].text, "api/a.graphql\n@@VINTREL_GRAPHQL_CHANGES@@[]\n");
    EXPECT_EQ(fr.inputs[1].file, "api/b.graphql");
    // b.graphql declares Stamp itself and uses no type of the other files, so it has no list of
    // schema files.
    EXPECT_TRUE(fr.inputs[1].schema_files.empty()) << "b.graphql needs nothing: it runs on its own copies";
    EXPECT_EQ(fr.inputs[1].text, "api/b.graphql\n@@VINTREL_GRAPHQL_CHANGES@@[]\n");
    const FactDraft* gone = nullptr;
    for (const auto& f : out.facts)
      if (f.subject == "model/datamodel.graphql") gone = &f;
    // Stops the test before the pointer is dereferenced below.
    ASSERT_NE(gone, nullptr) << "the data model removed is its own change";
    EXPECT_EQ(gone->change, vintrel_core::model::Change::Removed);
    EXPECT_EQ((*gone->data)["type"], "SCHEMA_FILE_REMOVED");
  }
}

// One context, one reader and one configuration go through four cases in turn. Each case changes
// only some settings and inherits the rest, so moving a case changes what it tests.
TEST(ProviderRun, FailuresTimeOutsAndTriggers) {
  Fixture fx("if [ \"$1\" = slow ]; then sleep 5; fi; echo \"broke on $1\" >&2; exit 3");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;
  FixtureReader fr;
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "fast", "{base}"};
  c.sandbox = false;
  auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::Failed);
  ASSERT_TRUE(out.message);
  // The slash after the parenthesis shows that {tree} was replaced by an absolute path before the
  // message was made.
  EXPECT_EQ(out.message->rfind("collectors.coverage.command (/", 0), 0u) << *out.message;
  // The message joins the exit code with what the script wrote to stderr, so "broke on fast" also
  // proves that the argument reached it.
  EXPECT_NE(out.message->find("/tools/report.sh) exited with 3: broke on fast"), std::string::npos) << *out.message;
  // A failed run has no report to take facts from, so its outcome is turned into a single fact
  // with the status "unavailable".
  auto facts = provider_facts("coverage", FactKind::Coverage, out);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(status(facts[0]), "unavailable");
  EXPECT_EQ(fx.worktrees().size(), 1u) << "worktrees removed after a failure";

  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "slow"};
  // The limit is in seconds: 1 here becomes the "1000 ms" of the message. The script sleeps for 5,
  // well past it.
  c.timeout = 1;
  out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::TimedOut);
  EXPECT_NE(out.message->find(": timed out after 1000 ms"), std::string::npos) << *out.message;
  EXPECT_EQ(fx.worktrees().size(), 1u);

  // A command that could not start is no time-out, whatever its failure's text says.
  c.command = std::vector<std::string>{"{tree}/timed out/report.sh"};
  // Takes the limit of the case before away, so a time-out is no longer possible here. The words
  // "timed out" come from the folder in the command's path and end up in the error text, which
  // must not decide the state.
  c.timeout.reset();
  out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::Failed) << "a failed start taken for a time-out: " << out.message.value_or("");
  EXPECT_NE(out.message.value_or("").find("/timed out/report.sh: No such file or directory"), std::string::npos)
      << out.message.value_or("");

  // The command of the case before, which cannot start, is still set. The outcome is nevertheless
  // "not applicable" and not "failed", as no changed file matches the pattern.
  c.files = std::vector<std::string>{"**/*.graphql"};
  out = run_provider("api-contract", FactKind::ApiContract, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::NotApplicable);
  EXPECT_EQ(out.message, "no changed file matches collectors.api-contract.files");
}

// A listening socket on the host's loopback; `reached` tells whether anyone connected.
class Listener {
 public:
  Listener() {
    // Non-blocking, so that accept() in reached() returns at once when nobody has connected; a
    // blocking socket would hang the test in just the case it hopes for.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Zeroed, which leaves the port at 0: bind() then takes a free port of the system's choice,
    // and tests running side by side do not clash.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // getsockname() writes the address really bound over the one asked for; without it the port
    // would still read 0. len goes in as the room available and comes back as the size used.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The socket address holds the port in network byte order; the script needs it as a plain
    // number.
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // Takes one waiting connection off the queue, so a second call tells of a second connection. The
  // kernel completes connections up to the backlog by itself, which lets this be asked after the
  // command has ended.
  bool reached() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ProviderRun, ConfinedCommandCannotWriteOutsideOrReachTheNetwork) {
  if (!vintrel_core::exec::sandbox_available()) {
    GTEST_SKIP() << "no sandbox here: " << vintrel_core::exec::sandbox_unavailable_reason().value_or("");
  }
  // Made outside the fixture's tree, so a write here is a write the confined command must not
  // manage.
  TempDir outside("vintrel-outside-", fs::current_path());
  // Has to listen before the script is written, because its port is part of the script's text, and
  // stay open through both runs.
  Listener listener;
  const std::string target = (outside.path() / "escaped.txt").string();
  // The first line must succeed, or the script exits with 1 and the run fails: confinement still
  // allows writes within the tree. The next two print their word only if they get through, so the
  // output alone tells which barriers held.
  Fixture fx(
      "echo inside > in-tree.txt || exit 1\n"
      "echo out > '" +
      target +
      "' 2>/dev/null && echo wrote-outside\n"
      "bash -c 'echo hi > /dev/tcp/127.0.0.1/" +
      std::to_string(listener.port()) +
      "' 2>/dev/null && echo reached-network\n"
      "echo done");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;
  CollectorConfig c;
  // sandbox is left unset, so this run also shows that confinement is the default.
  c.command = std::vector<std::string>{"{tree}/tools/report.sh"};
  FixtureReader fr;
  auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  ASSERT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  ASSERT_EQ(fr.inputs.size(), 1u);
  // Neither "wrote-outside" nor "reached-network" was printed. The two checks below ask the host
  // itself, in case the script's own account was wrong.
  EXPECT_EQ(fr.inputs[0].text, "done\n");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(listener.reached());
  for (const auto& f : out.facts) EXPECT_NE(f.kind, FactKind::Unavailable) << reason(f);

  // The same command declared unconfined does both, and the facts carry the note.
  c.sandbox = false;
  // Proves that the first half was no accident: with the same script, file and port, both attempts
  // succeed once the sandbox is off, so it was the sandbox that stopped them.
  out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  // Still one input after two runs: the reader keeps the reports of the latest run and does not
  // add them up.
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].text, "wrote-outside\nreached-network\ndone\n");
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(listener.reached());
}

// Goes through the repository's own configuration file and the collector runner instead of calling
// run_provider. The script prints a minimal LCOV record with one covered line of src/a.ts.
TEST(ProviderRun, CollectorRunnerRunsTheDeclaredProvider) {
  Fixture fx("printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n'");
  // The version comes from the build's own macro, so the configuration names the version under
  // test and needs no edit when that changes.
  fx.repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                      "\"\ncollectors:\n  coverage:\n    format: lcov\n"
                                      "    sandbox: false\n    command: [\"{tree}/tools/report.sh\"]\n");
  // The configuration is committed first and that commit serves as base, so both sides hold it and
  // the change under test is src/a.ts alone.
  const std::string base = fx.repo.commit("config");
  fx.repo.write("src/a.ts", "a3\n");
  const std::string head = fx.repo.commit("change a");
  auto ctx = vintrel_test::range_context(fx.repo.root(), base, head);
  const auto run =
      vintrel_facts::collect::run_collectors(*ctx, std::vector<std::string>{"coverage"}, false, std::nullopt);
  bool coverage = false;
  for (const auto& f : run.facts) {
    if (f.kind == FactKind::Coverage) coverage = true;
  }
  EXPECT_TRUE(coverage);
  ASSERT_FALSE(run.statuses.empty());
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

TEST(ProviderTrees, StandaloneWorktreeAndEmptyTree) {
  Fixture fx("true");
  const vintrel_core::git::Git git(fx.repo.root());
  // Declared outside the block so that the path can still be checked after the worktree object is
  // destroyed.
  fs::path made;
  {
    auto wt = TempWorktree::add(git, fx.base, "vintrel-base-", vintrel_core::git::Git::Lacking::Refused);
    ASSERT_TRUE(wt) << wt.error();
    made = (*wt)->path();
    EXPECT_EQ(vintrel_test::read_file(made / "marker.txt"), "base\n");
    // The worktree sits one level below the temporary folder that carries the prefix. That is why
    // the check after the block looks at the parent: removing only the worktree would leave the
    // folder behind.
    EXPECT_EQ(made.parent_path().filename().string().rfind("vintrel-base-", 0), 0u);
    // The count includes the repository's own working tree, so one added worktree makes 2, and 1
    // means that none is left.
    EXPECT_EQ(fx.worktrees().size(), 2u);
  }
  EXPECT_FALSE(fs::exists(made.parent_path()));
  EXPECT_EQ(fx.worktrees().size(), 1u);
  // A revision that cannot be checked out gives an error value, not an exception.
  EXPECT_FALSE(TempWorktree::add(git, "0000000000000000000000000000000000000000", "vintrel-base-",
                                 vintrel_core::git::Git::Lacking::Refused));

  fs::path empty;
  {
    Trees trees(git);
    auto a = trees.worktree_at(vintrel_core::git::empty_tree);
    ASSERT_TRUE(a);
    empty = *a;
    EXPECT_TRUE(fs::is_empty(empty));
    auto b1 = trees.worktree_at(fx.base);
    auto b2 = trees.worktree_at(fx.base);
    ASSERT_TRUE(b1 && b2);
    // Asking twice for the same revision gives the same path, so the second request makes no new
    // checkout.
    EXPECT_EQ(*b1, *b2);
    // The repository's own tree and the one at base. The folder for the empty tree exists on disk
    // but is not registered with git, so it does not count; otherwise this would be 3.
    EXPECT_EQ(fx.worktrees().size(), 2u);
    EXPECT_FALSE(trees.worktree_at("not-a-revision"));
  }
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

TEST(ProviderRun, ScratchCopiesTrustBaseFiles) {
  // Prints the texts of the copies it was given.
  Fixture fx("true");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  CollectorConfig c;
  // The paths are relative because the command starts in the scratch folder, where the copies of
  // each side lie under head/ and base/.
  c.command =
      std::vector<std::string>{"/bin/sh", "-c", "cat head/src/a.ts base/src/a.ts head/marker.txt base/marker.txt"};
  // marker.txt has to be among the files as well as trusted: being changed and matched is what
  // gets it copied, being trusted decides which version is copied.
  c.files = std::vector<std::string>{"src/**", "marker.txt"};
  c.trusted = std::vector<std::string>{"marker.txt"};
  c.scratch = true;
  c.cwd = "src";  // not used in scratch mode
  c.sandbox = false;
  FixtureReader fr;
  const auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  ASSERT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  ASSERT_EQ(fr.inputs.size(), 1u);
  // In the order of the cat: a.ts at head, a.ts at base, then marker.txt from each. The third line
  // comes from head/marker.txt and still reads "base".
  EXPECT_EQ(fr.inputs[0].text, "a2\na1\nbase\nbase\n");
  bool trusted_noted = false;
  for (const auto& f : out.facts) {
    if (f.subject == "marker.txt") {
      trusted_noted = true;
      EXPECT_EQ(reason(f),
                "provider: marker.txt modified by this change: collectors.coverage ran "
                "with its base copy, the change's applies after merge");
    }
  }
  EXPECT_TRUE(trusted_noted);
}

// A trusted file copied from base brings what it builds on by name, base's copy in both trees,
// and one base lacks shown empty: the change that edits only the file a trusted tsconfig.json
// extends does not set the settings the scratch command reads.
TEST(ProviderRun, ScratchCopiesTrustWhatTheirTrustedFilesExtend) {
  vintrel_test::TempRepo repo;
  // The second name has no .json ending, so the check covers a reference that has to be completed
  // to tsconfig.extra.json. The trusted file itself stays the same in both commits.
  repo.write("tsconfig.json", R"({"extends": ["./tsconfig.base.json", "./tsconfig.extra"]})");
  repo.write("tsconfig.base.json", R"({"base": 1})");
  repo.write("src/a.ts", "a1\n");
  const std::string base = repo.commit("base");
  repo.write("tsconfig.base.json", R"({"head": 1})");
  // This file exists at head alone, so there is no base copy to put in its place.
  repo.write("tsconfig.extra.json", R"({"head": 2})");
  repo.write("src/a.ts", "a2\n");
  const std::string head = repo.commit("the settings the trusted file extends changed");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  CollectorConfig c;
  // The echo after the first cat ends a line that the file leaves open. For tsconfig.extra.json an
  // empty copy prints nothing, while the change's version would show {"head": 2} before the bar.
  c.command = std::vector<std::string>{
      "/bin/sh", "-c",
      "for s in head base; do cat $s/tsconfig.base.json; echo; [ -f $s/tsconfig.extra.json ] && cat "
      "$s/tsconfig.extra.json; echo \"|\"; done"};
  c.files = std::vector<std::string>{"src/**", "*.json"};
  // Names tsconfig.json only; the two files it extends are covered through it, without being
  // listed.
  c.trusted = std::vector<std::string>{"**/tsconfig.json"};
  c.scratch = true;
  c.sandbox = false;
  FixtureReader fr;
  const auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  ASSERT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].text, "{\"base\": 1}\n|\n{\"base\": 1}\n|\n")
      << "the copies showed the change's settings, which the trusted tsconfig.json extends";
  std::vector<std::string> noted;
  for (const auto& f : out.facts)
    if (reason(f).starts_with("provider: tsconfig")) noted.push_back(f.subject);
  // Both extended files are noted, in this order, and tsconfig.json is not, since the change
  // leaves it alone.
  EXPECT_EQ(noted, (std::vector<std::string>{"tsconfig.base.json", "tsconfig.extra.json"}));
}

TEST(ProviderRun, ReportsOnDiskFilesAsReportAndDeclarationErrors) {
  Fixture fx("true");
  fx.repo.write("coverage/tracked.info", "tracked\n");
  const std::string base = fx.repo.commit("a tracked report");
  fx.repo.write("src/a.ts", "a4\n");
  const std::string head = fx.repo.commit("change");
  auto ctx = vintrel_test::range_context(fx.repo.root(), base, head);
  FixtureReader fr;
  // The declarations below differ in their configuration alone; the context and the reader are
  // shared, and each call leaves its own reports in fr.inputs.
  const auto run = [&](const CollectorConfig& c) {
    return run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  };
  // With an output and no command, nothing is run: the provider reads the reports already on disk.
  CollectorConfig disk;
  disk.output = "coverage/*.info";
  auto out = run(disk);
  EXPECT_EQ(out.state, ProviderState::Failed);
  EXPECT_EQ(out.message,
            "ignored coverage/tracked.info: the report is tracked in the repository at "
            "head; reports must come from CI or a command");
  // Written but not committed, so git does not track it. The tracked report still matches the same
  // glob; it is left out, but no longer fails the run, as there is now another report to read.
  vintrel_test::write_file(fx.repo.root() / "coverage/fresh.info", "fresh\n");
  out = run(disk);
  EXPECT_EQ(out.state, ProviderState::Ran);
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].path, "coverage/fresh.info");
  disk.output = "nothing/*.info";
  EXPECT_EQ(run(disk).message, "no report matches collectors.coverage.output nothing/*.info");

  // With files alone, neither command nor output, the changed files are themselves the reports.
  // src/a.ts is the one file changed since this test's base.
  CollectorConfig files;
  files.files = std::vector<std::string>{"src/**"};
  out = run(files);
  EXPECT_EQ(out.state, ProviderState::Ran);
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].path, "src/a.ts");
  EXPECT_EQ(fr.inputs[0].text, "a4\n");

  // {file} has a value only in a run per changed file, so using it without a files pattern is an
  // error in the declaration.
  CollectorConfig per_file;
  per_file.command = std::vector<std::string>{"/bin/echo", "{file}"};
  EXPECT_EQ(run(per_file).message, "{file} in collectors.coverage.command needs collectors.coverage.files");
  CollectorConfig outside;
  outside.command = std::vector<std::string>{"/bin/echo"};
  // Two levels above the tree: the folder may well exist, but it is refused for lying outside.
  outside.cwd = "../..";
  outside.sandbox = false;
  EXPECT_EQ(run(outside).message,
            "collectors.coverage.command (/bin/echo): cwd ../.. is missing or "
            "resolves outside the tree");
  CollectorConfig missing;
  missing.command = std::vector<std::string>{"no-such-program-here"};
  missing.sandbox = false;
  EXPECT_EQ(run(missing).message,
            "collectors.coverage.command (no-such-program-here): "
            "no-such-program-here not found on PATH");
  CollectorConfig quiet;
  quiet.command = std::vector<std::string>{"/bin/true"};
  quiet.sandbox = false;
  out = run(quiet);
  // An exit with 0 and no output is not a failure, but it is not passed over in silence either.
  EXPECT_EQ(out.state, ProviderState::RanWithMessage);
  EXPECT_EQ(out.message, "collectors.coverage.command (/bin/true) printed nothing");
}

// A command that writes no report, where the only report matching its output is tracked at head,
// says so, confined or not: the confined command's writes land apart from the tree.
TEST(ProviderRun, ATrackedReportIsNamedWhenTheCommandWritesNone) {
  Fixture fx("true");
  fx.repo.write("out/committed.info", "tracked\n");
  const std::string base = fx.repo.commit("a tracked report");
  fx.repo.write("src/a.ts", "a4\n");
  const std::string head = fx.repo.commit("change");
  auto ctx = vintrel_test::range_context(fx.repo.root(), base, head);
  // The unconfined case is tested everywhere; the confined one joins it where the host has a
  // sandbox, so the test still checks something without one.
  std::vector<bool> confinements{false};
  if (vintrel_core::exec::sandbox_available()) confinements.push_back(true);
  for (const bool confined : confinements) {
    CollectorConfig c;
    c.command = std::vector<std::string>{"/bin/true"};
    c.output = "out/*.info";
    c.sandbox = confined;
    FixtureReader fr;
    const auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
    EXPECT_EQ(out.state, ProviderState::Failed) << confined;
    // The same text is expected in both cases. It gives the exit code 0 to show that the command
    // itself went well, then explains why the one matching file does not count.
    EXPECT_EQ(out.message,
              "collectors.coverage.command (/bin/true) exited with 0; no file matching out/*.info written (ignored "
              "out/committed.info: the report is tracked in the repository at head; reports must come from CI or a "
              "command)")
        << (confined ? "confined" : "unconfined");
  }
}

// A command naming a tool of the tool table, by name or by executable, that cannot be found
// names that tool missing on the outcome and on the unavailable fact; any other program does not.
TEST(ProviderRun, AMissingToolIsNamedBesideTheReason) {
  Fixture fx("exit 0");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  // This and the next three lines close the ways a tool could be found: its own folders, the
  // search path, the variables and npx. A tool installed on the host would otherwise change the
  // result.
  ctx->tools.tool_dirs.clear();
  ctx->tools.search_path = "/nonexistent";
  ctx->tools.vars.clear();
  ctx->tools.allow_npx = false;
  FixtureReader fr;
  // "depcruise" is the executable of dependency-cruiser, so this case covers the lookup by
  // executable, while the row above it covers the lookup by name.
  const struct {
    const char* program;
    const char* missing;  // null: no tool named
  } cases[] = {
      {"semgrep", "semgrep"},
      {"dependency-cruiser", "dependency-cruiser"},
      {"depcruise", "dependency-cruiser"},
      {"no-such-program-here", nullptr},
  };
  for (const auto& c : cases) {
    CollectorConfig config;
    config.command = std::vector<std::string>{c.program};
    config.sandbox = false;
    const auto out = run_provider("coverage", FactKind::Coverage, spec_of(config, Format::Lcov), *ctx, {}, fr.reader());
    ASSERT_EQ(out.state, ProviderState::Failed) << c.program;
    // find_tool gives a pointer to an entry of the tool table. The checks below compare pointers,
    // so they ask for that very entry, or for null where the program is no known tool.
    const auto* want = c.missing ? vintrel_core::tools::find_tool(c.missing) : nullptr;
    EXPECT_EQ(out.missing, want) << c.program << ": " << out.message.value_or("");
    const auto facts = provider_facts("coverage", FactKind::Coverage, out);
    ASSERT_EQ(facts.size(), 1u) << c.program;
    // The tool must survive the step from outcome to fact, since it is read back here from the
    // fact alone.
    EXPECT_EQ(vintrel_facts::fact_build::missing_tool_of(facts[0]), want)
        << c.program << ": " << vintrel_core::json::to_compact(*facts[0].data);
  }
}

// The script succeeds for src/b.ts and exits with 2 for any other file, so the files pattern
// decides whether some runs fail or all do.
TEST(ProviderRun, PerFileFailuresStayPerFileUntilAllFail) {
  Fixture fx("[ \"$1\" = src/b.ts ] && { echo ok; exit 0; }; echo \"no $1\" >&2; exit 2");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "{file}"};
  c.files = std::vector<std::string>{"src/[ab].ts"};
  c.sandbox = false;
  FixtureReader fr;
  auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::Ran);
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].file, "src/b.ts");
  bool a_failed = false;
  for (const auto& f : out.facts) {
    if (f.subject != "src/a.ts") continue;
    a_failed = true;
    EXPECT_NE(reason(f).find("report.sh) on src/a.ts exited with 2: no src/a.ts"), std::string::npos) << reason(f);
  }
  EXPECT_TRUE(a_failed);

  // Neither of these is src/b.ts, so every run fails and the outcome as a whole turns to failed.
  c.files = std::vector<std::string>{"src/a.ts", "marker.txt"};
  out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::Failed);
  EXPECT_NE(out.message->find("on marker.txt exited with 2: no marker.txt"), std::string::npos)
      << *out.message;  // the first run's message, in diff order
  // Two files failed, yet one fact comes out: when all fail, the failure belongs to the provider
  // and not to each file.
  EXPECT_EQ(provider_facts("coverage", FactKind::Coverage, out).size(), 1u);
}

// Worktrees made from many threads at once all succeed (their additions are serialised) and
// are all removed.
TEST(ProviderTrees, ConcurrentWorktreesOfOneRepository) {
  Fixture fx("true");
  const vintrel_core::git::Git git(fx.repo.root());
  constexpr int kThreads = 8;
  // One slot per thread, sized before the threads start. Each thread writes to its own slot and
  // the vector never grows, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  {
    // Each thread gets its own Trees, so the threads share the repository but no Trees object.
    // They are held by pointer so that each can be destroyed on its own below.
    std::vector<std::unique_ptr<Trees>> trees;
    for (int i = 0; i < kThreads; ++i) trees.push_back(std::make_unique<Trees>(git));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value, because the loop changes it while the threads run; the rest is
      // captured by reference and outlives them, as they are joined in this block.
      threads.emplace_back([&, i] {
        // Odd numbers take base and even ones head, so each revision is checked out four times at
        // once.
        auto made = trees[i]->worktree_at(i % 2 ? fx.base : fx.head);
        if (!made) failures[i] = made.error();
      });
    }
    // The joins must come before failures is read, or the checks would race with the threads
    // writing to it.
    for (auto& t : threads) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    // Eight worktrees and the repository's own make 9; fewer would mean that an addition was lost
    // without an error.
    EXPECT_EQ(fx.worktrees().size(), static_cast<std::size_t>(kThreads + 1));
    std::vector<std::thread> drops;
    // Destroying a Trees removes its worktrees, so this runs eight removals at once, just as the
    // additions ran.
    for (int i = 0; i < kThreads; ++i) drops.emplace_back([&, i] { trees[i].reset(); });
    for (auto& t : drops) t.join();
  }
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

}  // namespace
