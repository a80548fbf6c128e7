// `facts` reading test results from CI: a fake `gh` first on PATH replays the tool's JSON.
#include <gtest/gtest.h>

#include <map>

#include "cli/tests/change.hpp"
#include "core/forge/cli.hpp"
#include "core/redact.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/zip_fixture.hpp"
#include "core/version.hpp"

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_vintrel;
using vintrel_core::json::Value;
using vintrel_test::EnvVar;
using vintrel_test::read_file;
using vintrel_test::TempDir;

namespace {

// A change of the project at `remote` whose configuration reads the JUnit reports `junit` (a YAML
// list) of the CI jobs `jobs` (the job "tests" by default).
void ci_change(Change& fx, const std::string& remote = "git@github.com:o/r.git", const std::string& jobs = "[tests]",
               const std::string& junit = "[\"./junit/*.xml\"]") {
  fx.repo.git({"remote", "add", "origin", remote});
  fx.repo.write(".review/config.yml",
                "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ntests:\n  source: ci\n  ciJobs: " + jobs +
                    "\n  junit: " + junit + "\n");
  fx.repo.write("t/a.test.ts", "test\n");
  fx.commit_base();
  fx.repo.write("t/a.test.ts", "test 2\n");
  fx.commit_head();
}

}  // namespace

TEST(FactsCi, FetchesTheHeadPipelineThroughGh) {
  Change fx;
  fx.repo.git({"remote", "add", "origin", "git@github.com:o/r.git"});
  fx.repo.write(".review/config.yml",
                "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\ntests:\n  source: ci\n  ciJobs: [tests]\n");
  fx.repo.write("a.txt", "a\n");
  fx.commit_base();
  fx.repo.write("a.txt", "b\n");
  const auto head = fx.commit_head();

  TempDir tools("vintrel-gh-");
  vintrel_test::write_file(tools / "artifact.zip",
                           vintrel_test::python_zip(tools, "z.writestr('junit/report.xml', '<testsuites/>')"));
  vintrel_test::write_file(
      tools / "runs.json",
      R"([{"databaseId": 11, "status": "completed", "conclusion": "success", "workflowName": "tests",)"
      R"( "url": "https://github.com/o/r/actions/runs/11"}])");
  vintrel_test::write_file(tools / "artifacts.json",
                           R"({"artifacts": [{"id": 101, "name": "junit", "size_in_bytes": 200}]})");
  const auto log = tools / "argv.log";
  tools.script("bin/gh", "printf '%s\\n' \"$*\" >> '" + log.string() +
                             "'\n"
                             "case \"$1 $2\" in\n"
                             "  'run list') cat '" +
                             (tools / "runs.json").string() +
                             "';;\n"
                             "  'api repos/o/r/actions/runs/11/artifacts?per_page=100') cat '" +
                             (tools / "artifacts.json").string() +
                             "';;\n"
                             "  'api repos/o/r/actions/artifacts/101/zip') cat '" +
                             (tools / "artifact.zip").string() +
                             "';;\n"
                             "  *) echo unexpected >&2; exit 1;;\n"
                             "esac");
  const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
  EnvVar p("PATH", path.c_str());

  const auto run_dir = fx.run_dir();
  const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci", "--only", "zone"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n  CI: pipeline 11 (completed), 1 file(s) from 1 job(s)\n"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(read_file(run_dir / "ci/11/junit/junit/report.xml"), "<testsuites/>");
  const auto ci = vintrel_test::parse_json(read_file(run_dir / "ci.json"));
  EXPECT_EQ(ci["commit"], head);
  EXPECT_EQ(ci["jobs"][0]["files"], 1);
  EXPECT_EQ(read_file(log),
            "run list -R o/r --commit " + head +
                " --json databaseId,status,conclusion,url,workflowName,startedAt,updatedAt --limit 100\n"
                "api repos/o/r/actions/runs/11/artifacts?per_page=100\n"
                "api repos/o/r/actions/artifacts/101/zip\n");

  const auto j = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci", "--only", "zone", "--json"});
  ASSERT_EQ(j.status, 0) << j.err;
  const auto doc = vintrel_test::parse_json(j.out);
  EXPECT_EQ(doc["ci"]["pipeline"]["id"], 11);
  EXPECT_EQ(doc["ci"]["root"], (run_dir / "ci").string());
  EXPECT_EQ(doc["run"]["forge"]["label"], "PR #12");
  EXPECT_EQ(doc["run"]["forge"]["url"], "https://github.com/o/r/pull/12");
}

TEST(FactsCi, WritesTheTestsReportFromTheHeadPipelinesJUnitReport) {
  Change fx;
  ci_change(fx);
  const auto &base = fx.base, &head = fx.head;

  TempDir tools("vintrel-gh-");
  vintrel_test::write_file(tools / "artifact.zip",
                           vintrel_test::python_zip(tools,
                                                    "z.writestr('junit/report.xml', '<testsuite name=\"s\">"
                                                    "<testcase classname=\"t/a.test.ts\" name=\"adds\" time=\"2\">"
                                                    "<failure message=\"expected 3\">x</failure></testcase>"
                                                    "</testsuite>')"));
  vintrel_test::write_file(
      tools / "runs.json",
      R"([{"databaseId": 11, "status": "completed", "conclusion": "failure", "workflowName": "tests",)"
      R"( "url": "https://github.com/o/r/actions/runs/11"}])");
  vintrel_test::write_file(tools / "artifacts.json",
                           R"({"artifacts": [{"id": 101, "name": "junit", "size_in_bytes": 200}]})");
  const auto log = tools / "argv.log";
  // The head commit has a run; the base commit has none.
  tools.script("bin/gh", "printf '%s\\n' \"$*\" >> '" + log.string() +
                             "'\n"
                             "case \"$*\" in\n"
                             "  'run list -R o/r --commit " +
                             head + " '*) cat '" + (tools / "runs.json").string() +
                             "';;\n"
                             "  'run list '*) echo '[]';;\n"
                             "  'api repos/o/r/actions/runs/11/artifacts?per_page=100') cat '" +
                             (tools / "artifacts.json").string() +
                             "';;\n"
                             "  'api repos/o/r/actions/artifacts/101/zip') cat '" +
                             (tools / "artifact.zip").string() +
                             "';;\n"
                             "  *) echo unexpected >&2; exit 1;;\n"
                             "esac");
  const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
  EnvVar p("PATH", path.c_str());

  const auto run_dir = fx.run_dir();
  const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci", "--only", "zone"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto text = read_file(run_dir / "tests-ci.json");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  const auto doc = vintrel_test::parse_json(text);
  EXPECT_EQ(doc["source"], "ci");
  EXPECT_EQ(doc["state"], "ready");
  EXPECT_EQ(doc["head"], head);
  EXPECT_EQ(doc["base"], base);
  EXPECT_EQ(doc["pipeline"]["id"], 11);
  EXPECT_EQ(doc["baseMissing"]["reason"], "noPipeline");
  EXPECT_EQ(doc["reports"][0]["path"], "ci/11/junit/junit/report.xml");  // run, artifact, then the archive
  EXPECT_EQ(doc["reports"][0]["job"], "tests");
  EXPECT_EQ(doc["cases"][0]["id"], "t/a.test.ts::adds");
  EXPECT_EQ(doc["cases"][0]["file"], "t/a.test.ts");
  EXPECT_EQ(doc["cases"][0]["message"], "expected 3");
  EXPECT_EQ(doc["jobs"][0]["failed"], 1);
  EXPECT_EQ(doc["after"]["failed"], 1);
  const auto ci_base = vintrel_test::parse_json(read_file(run_dir / "ci-base.json"));
  EXPECT_EQ(ci_base["pipeline"], nullptr);
  EXPECT_EQ(read_file(run_dir / "ci-base.json").back(), '\n');

  // Run again into the same folder with local tests: nothing of the CI run stays beside the new facts.
  const auto local = fx.run({"facts"}, {"--tests-source", "local", "--only", "zone"});
  ASSERT_EQ(local.status, 0) << local.err;
  EXPECT_TRUE(fs::exists(run_dir / "facts.json"));
  for (const char* gone : {"tests-ci.json", "ci.json", "ci-base.json", "ci", "ci-base"})
    EXPECT_FALSE(fs::exists(run_dir / gone)) << gone << " of the CI run is still in the run folder";
  // A folder of that name that no CI record came with is not this system's to remove.
  vintrel_test::write_file(run_dir / "ci/mine.txt", "kept\n");
  ASSERT_EQ(fx.run({"facts"}, {"--tests-source", "local", "--only", "zone"}).status, 0);
  EXPECT_EQ(read_file(run_dir / "ci/mine.txt"), "kept\n");
}

namespace {

// Every file below `dir` that holds `needle`.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && read_file(e.path()).find(needle) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

}  // namespace

// A forge tool that echoes its token and the remote address it was given when its login fails:
// the failure reaches the run's records and summaries with the secrets as "***".
TEST(FactsCi, TokensEchoedByTheForgeToolAreNeverWrittenNorShown) {
  struct Case {
    const char* tool;
    const char* remote;
    const char* variable;
  };
  const Case cases[] = {
      {"glab", "https://oauth2:glpat-RemoteSecret12345@gitlab.example.com/g/p.git", "GITLAB_TOKEN"},
      {"gh", "https://x-access-token:ghs_RemoteSecret12345@github.com/o/r.git", "GH_TOKEN"},
      {"gh", "https://ghp_RemoteSecret12345678@github.com/o/r.git", "GITHUB_TOKEN"},
  };
  const std::string token = "glpat-EnvSecretToken0987654321";
  for (const auto& c : cases) {
    Change fx;
    EnvVar t(c.variable, token.c_str());
    ci_change(fx, c.remote);
    const std::string remote_secret = vintrel_core::redact::url_credentials(c.remote).at(0);

    TempDir tools("vintrel-forge-");
    tools.script(std::string("bin/") + c.tool, "echo \"error: authentication failed for token $" +
                                                   std::string(c.variable) +
                                                   " at $(git remote get-url origin)\" >&2\n"
                                                   "printf '{\"message\":\"401 Unauthorized: %s\"}' \"$" +
                                                   c.variable + "\"\nexit 1");
    const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
    EnvVar p("PATH", path.c_str());

    const auto run_dir = fx.run_dir();
    const std::vector<std::string> args{
        "facts", "--repo", fx.repo.root().string(), "--base", "main", "--run-dir", run_dir.string(),
        "--pr",  "12",     "--tests-source",        "ci"};
    const auto text = run_vintrel(args);
    ASSERT_EQ(text.status, 0) << c.tool << ": " << text.err;
    auto json_args = args;
    json_args.push_back("--json");
    const auto json = run_vintrel(json_args);
    ASSERT_EQ(json.status, 0) << c.tool << ": " << json.err;
    // The failure is there, told with the secrets replaced.
    const auto ci = read_file(run_dir / "ci.json");
    EXPECT_NE(ci.find("authentication failed for token ***"), std::string::npos) << c.tool << ": " << ci;
    EXPECT_NE(read_file(run_dir / "facts.json").find("token ***"), std::string::npos) << c.tool;
    for (const auto& secret : {token, remote_secret}) {
      EXPECT_EQ(files_holding(run_dir, secret), std::vector<std::string>{}) << c.tool << " wrote " << secret;
      for (const auto* out : {&text.out, &text.err, &json.out, &json.err})
        EXPECT_EQ(out->find(secret), std::string::npos) << c.tool << " showed " << secret << ":\n" << *out;
    }
  }
}

namespace {

// The files of the run folder that vintrel wrote (the extracted artifacts are the CI's own).
std::vector<fs::path> run_records(const fs::path& run_dir) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(run_dir); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = fs::relative(it->path(), run_dir).generic_string();
    if (it->is_directory() && (rel == "ci" || rel == "ci-base" || rel == "ci-previous")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.push_back(it->path());
  }
  return out;
}

}  // namespace

// A token spelt otherwise than as written (JSON-escaped by the tool, URL-escaped, base64, split
// across lines) or quoted by a test report in the artifacts: the run's records, the command's
// output and the review server's answers hold it in no spelling.
TEST(FactsCi, TokensInAnySpellingAreNeverStoredNorShown) {
  const std::string token = "ghp_S3cretT0kenAbCdEf0123456789xyzw";
  // The same token JSON-escaped, URL-escaped, and base64 behind a user name.
  const std::string escaped = "gh\\u0070_S3cretT0kenAbCdEf0123456789xyzw";
  const std::string url_escaped = "gh%70_S3cretT0kenAbCdEf0123456789xyzw";
  const std::string basic = "eC1hY2Nlc3MtdG9rZW46Z2hwX1MzY3JldFQwa2VuQWJDZEVmMDEyMzQ1Njc4OXh5enc=";
  Change fx;
  EnvVar t("GH_TOKEN", token.c_str());
  ci_change(fx);
  const auto &base = fx.base, &head = fx.head;

  TempDir tools("vintrel-gh-");
  // The report quotes the token in a failure message, and split across lines in its output.
  vintrel_test::write_file(tools / "artifact.zip",
                           vintrel_test::python_zip(tools,
                                                    "z.writestr('junit/report.xml', '<testsuite name=\"s\">"
                                                    "<testcase classname=\"t/a.test.ts\" name=\"adds\" time=\"2\">"
                                                    "<failure message=\"auth " +
                                                        token +
                                                        " refused\">at ghp_S3cretT0ken\\n"
                                                        "    AbCdEf0123456789xyzw</failure></testcase></testsuite>')"));
  for (const auto& [run, commit] : {std::pair{std::string("11"), head}, std::pair{std::string("21"), base}}) {
    vintrel_test::write_file(tools / ("runs-" + run + ".json"),
                             R"([{"databaseId": )" + run +
                                 R"(, "status": "completed", "conclusion": "failure",)"
                                 R"( "workflowName": "tests", "url": "https://github.com/o/r/actions/runs/)" +
                                 run + "?t=" + escaped + R"("}])");
    vintrel_test::write_file(tools / ("artifacts-" + run + ".json"), R"({"artifacts": [{"id": 1)" + run +
                                                                         R"(, "name": "junit"},)"
                                                                         R"({"id": 2)" +
                                                                         run + R"(, "name": "logs )" + url_escaped +
                                                                         R"("},)"
                                                                         R"({"id": 3)" +
                                                                         run + R"(, "name": "Basic )" + basic +
                                                                         R"("}]})");
  }
  const auto r11 = (tools / "runs-11.json").string(), r21 = (tools / "runs-21.json").string();
  tools.script("bin/gh",
               "case \"$*\" in\n"
               "  'run list -R o/r --commit " +
                   head + " '*) cat '" + r11 +
                   "';;\n"
                   "  'run list -R o/r --commit " +
                   base + " '*) cat '" + r21 +
                   "';;\n"
                   "  'api repos/o/r/actions/runs/11/artifacts?per_page=100') cat '" +
                   (tools / "artifacts-11.json").string() +
                   "';;\n"
                   "  'api repos/o/r/actions/runs/21/artifacts?per_page=100') cat '" +
                   (tools / "artifacts-21.json").string() +
                   "';;\n"
                   "  'api repos/o/r/actions/artifacts/111/zip'|'api repos/o/r/actions/artifacts/121/zip')"
                   " cat '" +
                   (tools / "artifact.zip").string() +
                   "';;\n"
                   "  *) echo not a zip;;\n"
                   "esac");
  const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
  EnvVar p("PATH", path.c_str());

  const auto run_dir = fx.run_dir();
  const std::vector<std::string> args{
      "facts", "--repo", fx.repo.root().string(), "--base", "main", "--run-dir", run_dir.string(),
      "--pr",  "12",     "--tests-source",        "ci"};
  const auto text = run_vintrel(args);
  ASSERT_EQ(text.status, 0) << text.err;
  auto json_args = args;
  json_args.push_back("--json");
  const auto json = run_vintrel(json_args);
  ASSERT_EQ(json.status, 0) << json.err;
  // The review server answers from the run.
  const std::string calls =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"facts","arguments":{"limit":500}}})"
      "\n";
  vintrel_core::exec::ExecOptions o;
  o.cwd = fx.repo.root();
  o.stdin = calls;
  const auto served = vintrel_core::exec::spawn_wait(
      VINTREL_BINARY,
      {"mcp", "--run", run_dir.string(), "--base", fx.repo.root().string(), "--head", fx.repo.root().string()}, o);
  ASSERT_NE(served.stdout.find(R"("id":2)"), std::string::npos) << served.stdout << served.stderr;

  // Each place the token would reach was reached, with the token masked.
  const auto ci = read_file(run_dir / "ci.json");
  EXPECT_NE(ci.find("actions/runs/11?t=***"), std::string::npos) << ci;
  EXPECT_NE(ci.find("artifact logs *** of run 11"), std::string::npos) << ci;
  EXPECT_NE(ci.find("artifact Basic eC1hY2Nlc3MtdG9rZW46***c= of run 11"), std::string::npos) << ci;
  EXPECT_NE(read_file(run_dir / "ci-base.json").find("actions/runs/21?t=***"), std::string::npos);
  const auto tests = read_file(run_dir / "tests-ci.json");
  EXPECT_NE(tests.find("auth *** refused"), std::string::npos) << tests;
  EXPECT_NE(tests.find("actions/runs/11?t=***"), std::string::npos) << tests;
  EXPECT_NE(read_file(run_dir / "facts.json").find("actions/runs/11?t=***"), std::string::npos);
  EXPECT_NE(served.stdout.find("actions/runs/11?t=***"), std::string::npos) << served.stdout;

  const vintrel_core::redact::Secrets secrets({token});
  const auto clean = [&](const std::string& where, const std::string& what) {
    EXPECT_EQ(what.find(token), std::string::npos) << where << " holds the token:\n" << what;
    EXPECT_EQ(vintrel_core::redact::text(what, secrets), what) << where << " holds the token in another spelling";
  };
  for (const auto& f : run_records(run_dir)) clean(f.string(), read_file(f));
  clean("facts output", text.out + text.err);
  clean("facts --json output", json.out + json.err);
  clean("review server answer", served.stdout);
}

namespace {

// A `gh` first on PATH for a change whose head and base each have one finished run of the
// workflow "tests" (run 11 at head, 21 at base) with the artifacts `artifacts` (id and name; the
// ids of run 11 from 110, of run 21 from 210): each artifact's download is answered by the shell
// text of `downloads` at its id.
void fake_gh(const TempDir& tools, const Change& fx, const std::map<std::string, std::string>& artifacts,
             const std::map<std::string, std::string>& downloads) {
  for (const auto& run : {std::string("11"), std::string("21")}) {
    vintrel_test::write_file(tools / ("runs-" + run + ".json"),
                             R"([{"databaseId": )" + run +
                                 R"(, "status": "completed", "conclusion": "failure", "workflowName": "tests",)"
                                 R"( "url": "https://github.com/o/r/actions/runs/)" +
                                 run + R"("}])");
    std::string listed;
    for (const auto& [id, name] : artifacts)
      if (id.starts_with(run))
        listed += (listed.empty() ? "" : ", ") + std::string(R"({"id": )") + id + R"(, "name": ")" + name + R"("})";
    vintrel_test::write_file(tools / ("artifacts-" + run + ".json"), R"({"artifacts": [)" + listed + "]}");
  }
  const auto at = [&](const std::string& name) { return "cat '" + (tools / name).string() + "'"; };
  std::string script =
      "case \"$*\" in\n"
      "  'run list -R o/r --commit " +
      fx.head + " '*) " + at("runs-11.json") +
      ";;\n"
      "  'run list -R o/r --commit " +
      fx.base + " '*) " + at("runs-21.json") + ";;\n";
  for (const auto& run : {std::string("11"), std::string("21")})
    script += "  'api repos/o/r/actions/runs/" + run + "/artifacts?per_page=100') " + at("artifacts-" + run + ".json") +
              ";;\n";
  for (const auto& [id, answer] : downloads)
    script += "  'api repos/o/r/actions/artifacts/" + id + "/zip') " + answer + ";;\n";
  tools.script("bin/gh", script + "  *) echo unexpected \"$*\" >&2; exit 1;;\nesac");
}

}  // namespace

// Tokens vintrel does not know (the forge tool's own login, a token of the CI) that the tool
// prints when a download fails: every text vintrel stores or shows has them masked by their
// shape, the address's user kept.
TEST(FactsCi, TokensTheForgeToolPrintsAreMaskedByTheirShape) {
  const std::string classic = "ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8";
  const std::string gitlab = "glpat-Zx9Yw8Vu7Ts6Rq5Po4Nm";
  const std::string fine = "github_pat_11ABCDEFG0abcdefghijkl_" + std::string(59, 'Q');
  Change fx;
  ci_change(fx);
  TempDir tools("vintrel-gh-");
  vintrel_test::write_file(tools / "artifact.zip",
                           vintrel_test::python_zip(tools,
                                                    "z.writestr('junit/report.xml', '<testsuite name=\"s\">"
                                                    "<testcase classname=\"t/a.test.ts\" name=\"adds\"/>"
                                                    "</testsuite>')"));
  // The logs of head and the reports of base cannot be had: base is only asked for when head
  // has a report.
  const std::string refused = "echo 'error: GET https://x-access-token:" + classic +
                              "@github.com/o/r/zip: 401 Bad credentials' >&2; echo 'hint: the CI token " + gitlab +
                              " was refused' >&2; echo 'sent Authorization: Bearer " + fine + "' >&2; exit 1";
  fake_gh(tools, fx, {{"110", "junit"}, {"111", "logs"}, {"210", "junit"}},
          {{"110", "cat '" + (tools / "artifact.zip").string() + "'"}, {"111", refused}, {"210", refused}});
  const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
  EnvVar p("PATH", path.c_str());
  const auto run_dir = fx.run_dir();
  const auto text = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci"});
  ASSERT_EQ(text.status, 0) << text.err;
  const auto json = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;

  // The failure is told, with each token masked.
  for (const char* file : {"ci.json", "ci-base.json", "tests-ci.json"}) {
    const auto stored = read_file(run_dir / file);
    EXPECT_NE(stored.find("https://x-access-token:***@github.com/o/r/zip: 401 Bad credentials"), std::string::npos)
        << file << " does not tell the failure:\n"
        << stored;
    EXPECT_NE(stored.find("the CI token *** was refused"), std::string::npos) << file << ":\n" << stored;
    EXPECT_NE(stored.find("Bearer ***"), std::string::npos) << file << ":\n" << stored;
  }
  for (const auto& token : {classic, gitlab, fine, fine.substr(0, 30)}) {
    for (const auto& f : run_records(run_dir))
      EXPECT_EQ(read_file(f).find(token), std::string::npos) << f << " holds " << token;
    for (const auto* out : {&text.out, &text.err, &json.out, &json.err})
      EXPECT_EQ(out->find(token), std::string::npos) << "the command showed " << token << ":\n" << *out;
  }
}

// An archive with an entry no file may be written at (".git/config") after two reports is
// refused whole: nothing of it stays, and every text that counts it says so.
TEST(FactsCi, AnArchiveWithARefusedEntryIsRefusedWhole) {
  Change fx;
  ci_change(fx);
  TempDir tools("vintrel-gh-");
  const std::string report = "<testsuite name=\"s\"><testcase classname=\"t/a.test.ts\" name=\"adds\"/></testsuite>";
  vintrel_test::write_file(tools / "artifact.zip",
                           vintrel_test::python_zip(tools, "z.writestr('junit/a.xml', '" + report +
                                                               "')\n"
                                                               "z.writestr('junit/b.xml', '" +
                                                               report +
                                                               "')\n"
                                                               "z.writestr('.git/config', '[core]\\n')"));
  fake_gh(tools, fx, {{"110", "junit"}}, {{"110", "cat '" + (tools / "artifact.zip").string() + "'"}});
  const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
  EnvVar p("PATH", path.c_str());
  const auto run_dir = fx.run_dir();
  const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci"});
  ASSERT_EQ(r.status, 0) << r.err;

  const auto ci = vintrel_test::parse_json(read_file(run_dir / "ci.json"));
  ASSERT_EQ(ci["jobs"].size(), 1u) << ci.dump(2);
  const std::string error = ci["jobs"][0].value("error", std::string());
  EXPECT_NE(error.find("refused the path \".git/config\""), std::string::npos) << error;
  EXPECT_NE(error.find("nothing written"), std::string::npos) << error;
  EXPECT_EQ(ci["files"], 0);
  EXPECT_EQ(ci["jobs"][0]["files"], 0);
  std::vector<std::string> kept;
  for (const auto& e : fs::recursive_directory_iterator(run_dir / "ci"))
    if (e.is_regular_file()) kept.push_back(e.path().string());
  EXPECT_EQ(kept, std::vector<std::string>{}) << "files of the refused archive stayed";
  const auto tests = vintrel_test::parse_json(read_file(run_dir / "tests-ci.json"));
  EXPECT_EQ(tests["reports"], Value::array()) << "the test report read reports of the refused archive";
  for (const auto& job : tests["jobs"]) EXPECT_EQ(job["reports"], 0) << job.dump();
  EXPECT_EQ(tests["cases"], Value::array());
  for (const auto& f : vintrel_cli::testing::facts_in(run_dir))
    EXPECT_NE(f["kind"], "test-result") << "a test fact was read from the refused archive: " << f.dump();
}

// A finished pipeline where one wanted job's reports were read, all passing, and another job
// that ran (and failed) left none that could be had (its archive expired): the facts and the test
// report say the reports are partial and name that job, never a clean result alone.
TEST(FactsCi, ReportsOfAFinishedPipelineThatLacksAJobsArtifactsAreSaidPartial) {
  struct Case {
    const char* forge;
    const char* remote;
    const char* tool;
    std::vector<std::pair<std::string, std::string>> answers;  // shell `case` pattern of "$*", answer file
    const char* lacking;                                       // the error of the job without reports
  };
  const std::string passing = "<testsuite name=\"s\"><testcase classname=\"t/a.test.ts\" name=\"adds\"/></testsuite>";
  const std::vector<Case> cases = {
      {"gitlab",
       "git@gitlab.example.com:g/p.git",
       "glab",
       {{"'api projects/g%2Fp/merge_requests/12 '*",
         R"({"iid": 12, "sha": "HEAD", "diff_refs": {"head_sha": "HEAD"},)"
         R"( "head_pipeline": {"id": 77, "sha": "HEAD", "status": "failed"}})"},
        {"'api projects/g%2Fp/pipelines/77/jobs?per_page=100&page=1 '*",
         R"([{"id": 1, "name": "tests", "status": "success", "artifacts": [{"file_type": "archive", "size": 300}]},)"
         R"( {"id": 2, "name": "e2e", "status": "failed", "artifacts": [],)"
         R"( "artifacts_expire_at": "2020-01-01T00:00:00.000Z"}])"},
        {"'api projects/g%2Fp/pipelines/77/bridges?per_page=100&page=1 '*", "[]"},
        {"'api projects/g%2Fp/jobs/1/artifacts '*", "ZIP"},
        {"'api projects/g%2Fp/pipelines?sha='*", "[]"}},
       "job e2e (2) kept no artifacts archive (none declared, or expired, expiry 2020-01-01T00:00:00.000Z)"},
      {"github",
       "git@github.com:o/r.git",
       "gh",
       {{"'run list -R o/r --commit HEAD '*",
         R"([{"databaseId": 11, "status": "completed", "conclusion": "success", "workflowName": "tests"},)"
         R"( {"databaseId": 12, "status": "completed", "conclusion": "failure", "workflowName": "e2e"}])"},
        {"'run list '*", "[]"},
        {"'api repos/o/r/actions/runs/11/artifacts?per_page=100'", R"({"artifacts": [{"id": 101, "name": "junit"}]})"},
        {"'api repos/o/r/actions/runs/12/artifacts?per_page=100'",
         R"({"artifacts": [{"id": 102, "name": "junit", "expired": true}]})"},
        {"'api repos/o/r/actions/artifacts/101/zip'", "ZIP"}},
       "artifact junit of run 12 (e2e) expired"},
  };
  for (const auto& c : cases) {
    Change fx;
    ci_change(fx, c.remote, "[tests, e2e]", "[\"**/junit*.xml\"]");
    const auto& head = fx.head;
    TempDir tools("vintrel-forge-");
    vintrel_test::write_file(tools / "artifact.zip",
                             vintrel_test::python_zip(tools, "z.writestr('out/junit-a.xml', '" + passing + "')"));
    std::string script = "case \"$*\" in\n";
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      auto [pattern, answer] = c.answers[i];
      for (std::size_t at; (at = pattern.find("HEAD")) != std::string::npos;) pattern.replace(at, 4, head);
      for (std::size_t at; (at = answer.find("HEAD")) != std::string::npos;) answer.replace(at, 4, head);
      const auto file = tools / ("answer-" + std::to_string(i));
      if (answer == "ZIP") vintrel_test::write_file(file, read_file(tools / "artifact.zip"));
      else vintrel_test::write_file(file, answer);
      script += "  " + pattern + ") cat '" + file.string() + "';;\n";
    }
    tools.script(std::string("bin/") + c.tool, script + "  *) echo unexpected \"$*\" >&2; exit 1;;\nesac");
    const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
    EnvVar p("PATH", path.c_str());

    const auto run_dir = fx.run_dir();
    const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci"});
    ASSERT_EQ(r.status, 0) << c.forge << ": " << r.err;
    const auto ci = vintrel_test::parse_json(read_file(run_dir / "ci.json"));
    ASSERT_EQ(ci["running"], false) << c.forge << ": " << ci.dump(2);
    const std::string partial =
        "1 JUnit report(s) read without every artifact of job(s) e2e: partial (" + std::string(c.lacking) + ")";
    bool read = false, said = false;
    for (const auto& f : vintrel_cli::testing::facts_in(run_dir)) {
      if (f["kind"] == "test-result") read = f["data"]["passed"] == 1;
      if (f["kind"] == "unavailable" && f["subject"] == "test-result") {
        EXPECT_EQ(f["data"]["reason"], partial) << c.forge << ": " << f.dump();
        EXPECT_EQ(f["data"]["status"], "unavailable") << c.forge << ": " << f.dump();
        said = true;
      }
    }
    EXPECT_TRUE(read) << c.forge << ": the report that was there is not read";
    EXPECT_TRUE(said) << c.forge << ": the facts give the passing report as the whole result";
    const auto tests = vintrel_test::parse_json(read_file(run_dir / "tests-ci.json"));
    EXPECT_EQ(tests["state"], "ready") << c.forge;
    EXPECT_EQ(tests.value("missing", std::string()), partial) << c.forge << ": " << tests.dump();
  }
}

// A workflow run that failed and was run again on the same commit: its artifacts listing holds the
// report of each attempt under one name ("junit"), the first attempt's failing, the second's
// passing; ids do not grow with the attempts, the creation times do. The run's outcome is its
// last attempt's: the report read is the second one, the first is never downloaded, and the
// tests are green. An artifact only the first attempt made (its job was not run again) is read.
TEST(FactsCi, ARunRunAgainIsReadFromItsLastAttempt) {
  Change fx;
  ci_change(fx);
  TempDir tools("vintrel-gh-");
  const auto report = [&](const std::string& file, const std::string& body) {
    vintrel_test::write_file(tools / file,
                             vintrel_test::python_zip(tools,
                                                      "z.writestr('junit/report.xml', '<testsuite name=\"s\">"
                                                      "<testcase classname=\"t/a.test.ts\" name=\"adds\">" +
                                                          body + "</testcase></testsuite>')"));
  };
  report("first.zip", "<failure message=\"expected 3\">x</failure>");
  report("second.zip", "");
  vintrel_test::write_file(tools / "logs.zip", vintrel_test::python_zip(tools, "z.writestr('build.log', 'ok')"));
  vintrel_test::write_file(
      tools / "runs.json",
      R"([{"databaseId": 11, "status": "completed", "conclusion": "success", "workflowName": "tests",)"
      R"( "url": "https://github.com/o/r/actions/runs/11"}])");
  const auto artifact = [](int id, const char* name, const char* created) {
    return std::string(R"({"id": )") + std::to_string(id) + R"(, "name": ")" + name +
           R"(", "size_in_bytes": 300, "expired": false, "created_at": ")" + created +
           R"(", "workflow_run": {"id": 11, "head_sha": "x"}})";
  };
  vintrel_test::write_file(tools / "artifacts.json", R"({"total_count": 3, "artifacts": [)" +
                                                         artifact(202, "junit", "2026-03-02T10:00:05Z") + ", " +
                                                         artifact(201, "junit", "2026-03-02T10:30:09Z") + ", " +
                                                         artifact(203, "logs", "2026-03-02T10:00:07Z") + "]}");
  const auto log = tools / "argv.log";
  const auto at = [&](const char* name) { return "cat '" + (tools / name).string() + "'"; };
  tools.script("bin/gh", "printf '%s\\n' \"$*\" >> '" + log.string() +
                             "'\n"
                             "case \"$*\" in\n"
                             "  'run list -R o/r --commit " +
                             fx.head + " '*) " + at("runs.json") +
                             ";;\n"
                             "  'run list '*) echo '[]';;\n"
                             "  'api repos/o/r/actions/runs/11/artifacts?per_page=100') " +
                             at("artifacts.json") +
                             ";;\n"
                             "  'api repos/o/r/actions/artifacts/202/zip') " +
                             at("first.zip") +
                             ";;\n"
                             "  'api repos/o/r/actions/artifacts/201/zip') " +
                             at("second.zip") +
                             ";;\n"
                             "  'api repos/o/r/actions/artifacts/203/zip') " +
                             at("logs.zip") +
                             ";;\n"
                             "  *) echo unexpected >&2; exit 1;;\n"
                             "esac");
  const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
  EnvVar p("PATH", path.c_str());

  const auto run_dir = fx.run_dir();
  const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("tests are red"), std::string::npos) << "the failed first attempt was counted:\n" << r.out;
  const auto doc = vintrel_test::parse_json(read_file(run_dir / "tests-ci.json"));
  EXPECT_EQ(doc["after"]["total"], 1);
  EXPECT_EQ(doc["after"]["failed"], 0) << "the first attempt's failure was taken for the run's";
  EXPECT_EQ(doc["after"]["passed"], 1);
  EXPECT_EQ(doc["jobs"][0]["failed"], 0);
  ASSERT_EQ(doc["reports"].size(), 1u) << "a report per attempt: " << doc["reports"];
  EXPECT_EQ(doc["reports"][0]["path"], "ci/11/junit/junit/report.xml");
  const auto ci = vintrel_test::parse_json(read_file(run_dir / "ci.json"));
  EXPECT_EQ(ci["jobs"][0]["files"], 2);
  EXPECT_FALSE(ci["jobs"][0].contains("error")) << ci["jobs"][0];
  EXPECT_EQ(read_file(run_dir / "ci/11/logs/build.log"), "ok");
  EXPECT_EQ(read_file(log).find("artifacts/202/zip"), std::string::npos)
      << "the first attempt's report was downloaded:\n"
      << read_file(log);
}

// A GitLab listing the forge answers with no list, or that is still full on its last page, fails
// the CI reading with why: its jobs were never all known, so its reports are not the pipeline's.
TEST(FactsCi, AGitLabListingNotReadWholeFailsTheReading) {
  const std::string mr = R"({"iid": 12, "sha": "HEAD", "diff_refs": {"head_sha": "HEAD"},)"
                         R"( "head_pipeline": {"id": 77, "sha": "HEAD", "status": "success"}})";
  const std::string jobs = "projects/g%2Fp/pipelines/77/jobs";
  std::string full = "[";
  for (int i = 0; i < 100; ++i) full += std::string(i ? "," : "") + R"({"id": 1, "name": "lint", "status": "success"})";
  full += "]";
  struct Case {
    const char* name;
    std::string jobs_answer;  // every page of the pipeline's jobs
    std::string error;
  };
  const Case cases[] = {
      {"an error object in place of the jobs", R"({"message": "429 Too Many Requests"})",
       "glab api " + jobs + "?per_page=100&page=1 printed no list"},
      {"fifty full pages of jobs", full, "glab api " + jobs + " lists more than 5000 entries: not read whole"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Change fx;
    ci_change(fx, "git@gitlab.example.com:g/p.git");
    TempDir tools("vintrel-forge-");
    std::string answer = mr;
    for (std::size_t at; (at = answer.find("HEAD")) != std::string::npos;) answer.replace(at, 4, fx.head);
    vintrel_test::write_file(tools / "mr.json", answer);
    vintrel_test::write_file(tools / "jobs.json", c.jobs_answer);
    tools.script("bin/glab",
                 "case \"$*\" in\n"
                 "  'api projects/g%2Fp/merge_requests/12 '*) cat '" +
                     (tools / "mr.json").string() +
                     "';;\n"
                     "  'api " +
                     jobs + "?per_page=100&page='*) cat '" + (tools / "jobs.json").string() +
                     "';;\n"
                     "  'api projects/g%2Fp/pipelines/77/bridges?'*) echo '[]';;\n"
                     "  *) echo unexpected \"$*\" >&2; exit 1;;\nesac");
    const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
    EnvVar p("PATH", path.c_str());
    const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ci = vintrel_test::parse_json(read_file(fx.run_dir() / "ci.json"));
    const std::string reason = ci.contains("reason") && ci["reason"].is_string() ? ci["reason"].get<std::string>() : "";
    EXPECT_EQ(reason, c.error) << "a listing not read whole was taken for the pipeline's jobs: " << ci.dump(2);
  }
}

// `gh run list` answers as many runs of the head as its limit, none of the configured workflow:
// older runs were left out, so the workflow is said not among those listed, not absent.
TEST(FactsCi, AWorkflowPastTheRunsListedIsNotSaidAbsent) {
  struct Case {
    int runs;
    std::string suffix;
  };
  const Case cases[] = {{99, ""}, {100, " among its 100 newest runs (older ones were not listed)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.runs) + " runs listed");
    Change fx;
    ci_change(fx);
    TempDir tools("vintrel-gh-");
    std::string runs = "[";
    for (int i = 0; i < c.runs; ++i)
      runs += std::string(i ? "," : "") + R"({"databaseId": )" + std::to_string(1000 + i) +
              R"(, "status": "completed", "conclusion": "success", "workflowName": "lint"})";
    vintrel_test::write_file(tools / "runs.json", runs + "]");
    tools.script("bin/gh", "case \"$1 $2\" in\n  'run list') cat '" + (tools / "runs.json").string() +
                               "';;\n  *) echo unexpected \"$*\" >&2; exit 1;;\nesac");
    const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
    EnvVar p("PATH", path.c_str());
    const auto r = fx.run({"facts"}, {"--pr", "12", "--tests-source", "ci", "--only", "zone"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto ci = vintrel_test::parse_json(read_file(fx.run_dir() / "ci.json"));
    const std::string commit = fx.head.substr(0, 12);
    const std::string reason = ci.contains("reason") && ci["reason"].is_string() ? ci["reason"].get<std::string>() : "";
    EXPECT_EQ(reason, "no run of tests for " + commit + c.suffix)
        << "a workflow left out of a listing cut at its limit was said absent: " << ci.dump(2);
  }
}
