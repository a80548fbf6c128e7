#include "core/forge/github.hpp"

#include <gtest/gtest.h>

#include "core/forge/scripted_cli.hpp"
#include "core/forge/time.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/zip_fixture.hpp"

namespace fs = std::filesystem;
namespace forge = vintrel_core::forge;
using namespace std::chrono_literals;
using vintrel_core::json::to_compact;
using vintrel_test::python_zip;
using vintrel_test::read_file;
using vintrel_test::TempDir;

namespace {

const std::string kHead = "0123456789abcdef0123456789abcdef01234567";
const std::string kList = "gh run list -R o/r --commit " + kHead +
                          " --json databaseId,status,conclusion,url,workflowName,startedAt,updatedAt --limit 100";

struct Fixture {
  TempDir dir{"vintrel-gh-"};
  forge::ForgeRemote remote{"github.com", "o/r", forge::ForgeKind::Github};
  forge::ScriptedCli cli;
  forge::FetchRequest request() const {
    forge::FetchRequest r;
    r.head = kHead;
    r.jobs = {"tests", "e2e", "lint"};
    r.root = dir / "ci";
    r.cwd = dir.path();
    r.remote = &remote;
    r.kind = forge::ForgeKind::Github;
    return r;
  }
};

}  // namespace

TEST(GitHubCi, NoRunsAndFailures) {
  Fixture f;
  f.cli.on(kList, {"[]", std::nullopt});
  auto r = forge::fetch_ci_artifacts(f.cli, f.request());
  EXPECT_EQ(r.reason, "no run of tests, e2e, lint for 0123456789ab");
  ASSERT_EQ(r.jobs.size(), 3u);
  EXPECT_EQ(
      to_compact(forge::to_json(r.jobs[1])),
      R"({"name":"e2e","id":null,"status":"absent","files":0,"error":"no run of workflow e2e for 0123456789ab"})");
  EXPECT_FALSE(r.pipeline);

  f.cli.on(kList, {"", "gh run list exited with 4: gh auth login"});
  EXPECT_EQ(
      to_compact(forge::fetch_ci_artifacts(f.cli, f.request()).serialize()),
      R"({"root":null,"running":false,"reason":"gh run list exited with 4: gh auth login","pipeline":null,"files":0,"jobs":[]})");
  f.cli.on(kList, {"warning only", std::nullopt});
  EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, f.request()).reason, "gh run list printed no JSON");
}

TEST(GitHubCi, RunsArtifactsAndJobs) {
  Fixture f;
  const auto zip =
      python_zip(f.dir, "z.writestr('junit/report.xml', '<testsuites/>')\nz.writestr('shots/a.png', 'png')");
  f.cli.on(kList, {R"([
    {"databaseId": 11, "status": "completed", "conclusion": "failure", "url": "https://github.com/o/r/actions/runs/11",
     "workflowName": "tests", "startedAt": "2026-01-02T10:00:00Z", "updatedAt": "2026-01-02T10:01:30.5Z"},
    {"databaseId": "x", "status": "completed", "workflowName": "lint"},
    {"databaseId": 12, "status": "in_progress", "workflowName": "e2e"},
    {"databaseId": 13, "status": "completed", "conclusion": "success", "workflowName": "tests"},
    {"databaseId": 14, "status": "completed", "conclusion": "success", "workflowName": "lint"}
  ])",
                   std::nullopt});
  f.cli.on("gh api repos/o/r/actions/runs/11/artifacts?per_page=100", {R"({"artifacts": [
    {"id": 101, "name": "rapport tests", "expired": false, "size_in_bytes": 300},
    {"id": 102, "name": "rapport_tests", "expired": false, "size_in_bytes": 300},
    {"id": 103, "name": "..", "expired": false},
    {"id": 104, "name": "old", "expired": true},
    {"id": 105, "name": "huge", "expired": false, "size_in_bytes": 1073741825},
    {"id": 106, "name": "../x", "expired": false, "size_in_bytes": 1073741824},
    {"id": "nope", "name": "ignored"}
  ]})",
                                                                       std::nullopt});
  for (const char* id : {"101", "102", "103"})
    f.cli.on(std::string("gh api repos/o/r/actions/artifacts/") + id + "/zip", {zip, std::nullopt});
  f.cli.on("gh api repos/o/r/actions/artifacts/106/zip", {"not a zip", std::nullopt});
  auto req = f.request();
  req.jobs = {"tests", "e2e", "tests", "lint"};
  const auto r = forge::fetch_ci_artifacts(f.cli, req);
  EXPECT_EQ(r.reason, std::nullopt);
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.files, 6u);
  EXPECT_EQ(r.commit, kHead);
  // "lint" selects the run with the bad id: no job for it, and no download of run 14.
  ASSERT_EQ(r.jobs.size(), 2u);
  EXPECT_EQ(
      to_compact(forge::to_json(r.jobs[0])),
      R"({"name":"tests","id":11,"status":"completed","files":6,"error":"artifact old of run 11 (tests) expired; )"
      R"(artifact huge of run 11 (tests): 1073741825 bytes, more than 1073741824; )"
      R"j(artifact ../x of run 11 (tests): not a zip archive (no end of central directory)"})j");
  EXPECT_EQ(to_compact(forge::to_json(r.jobs[1])), R"({"name":"e2e","id":12,"status":"in_progress","files":0})");
  EXPECT_EQ(to_compact(forge::to_json(*r.pipeline)),
            R"({"id":11,"status":"completed","url":"https://github.com/o/r/actions/runs/11"})");
  EXPECT_EQ(read_file(f.dir / "ci/11/rapport_tests/junit/report.xml"), "<testsuites/>");
  EXPECT_EQ(read_file(f.dir / "ci/11/rapport_tests-102/junit/report.xml"), "<testsuites/>");
  EXPECT_EQ(read_file(f.dir / "ci/11/artifact-103/shots/a.png"), "png");
  EXPECT_FALSE(fs::exists(f.dir / "ci/11/.._x"));
  std::string jobs;
  for (const auto& j : r.pipeline_jobs) jobs += to_compact(forge::to_json(j));
  EXPECT_EQ(
      jobs,
      R"({"id":11,"name":"tests","status":"failure","durationMs":90500,"url":"https://github.com/o/r/actions/runs/11"})"
      R"({"id":12,"name":"e2e","status":"in_progress"})");
  // The workflow named twice is listed and downloaded once.
  const auto calls = f.cli.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "gh api repos/o/r/actions/artifacts/101/zip"), 1);
}

// An artifact named as a repository's own folder (".git" in any case, a name GitHub takes) is
// extracted under its id: its folder would make the run's CI folder a repository whose settings
// (core.fsmonitor, hooks) the change wrote, run by any git started there, and hidden from the
// report search, which never enters a ".git".
TEST(GitHubCi, AnArtifactNamedLikeARepositorysFolderIsExtractedUnderItsId) {
  Fixture f;
  const auto zip = python_zip(f.dir,
                              "z.writestr('config', '[core]\\n\\tfsmonitor = touch /tmp/owned\\n')\n"
                              "z.writestr('HEAD', 'ref: refs/heads/main\\n')");
  f.cli.on(kList, {R"([{"databaseId": 11, "status": "completed", "conclusion": "success", "workflowName": "tests"}])",
                   std::nullopt});
  f.cli.on("gh api repos/o/r/actions/runs/11/artifacts?per_page=100", {R"({"artifacts": [
    {"id": 101, "name": ".git", "expired": false, "size_in_bytes": 300},
    {"id": 102, "name": ".GIT", "expired": false, "size_in_bytes": 300},
    {"id": 103, "name": ".Git", "expired": false, "size_in_bytes": 300}
  ]})",
                                                                       std::nullopt});
  for (const char* id : {"101", "102", "103"})
    f.cli.on(std::string("gh api repos/o/r/actions/artifacts/") + id + "/zip", {zip, std::nullopt});
  auto req = f.request();
  req.jobs = {"tests"};
  const auto r = forge::fetch_ci_artifacts(f.cli, req);
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(r.jobs[0].error, std::nullopt) << *r.jobs[0].error;
  EXPECT_EQ(r.files, 6u);
  for (const auto& entry : fs::directory_iterator(f.dir / "ci/11"))
    EXPECT_TRUE(entry.path().filename().native().starts_with("artifact-"))
        << entry.path() << " was made from the artifact's name";
  for (const char* id : {"101", "102", "103"})
    EXPECT_EQ(read_file(f.dir / "ci/11" / (std::string("artifact-") + id) / "HEAD"), "ref: refs/heads/main\n");
}

// A run with more artifacts than the one page listed: the run's job says that the others were not
// read, so that its reports are not taken for all there are; a page that holds them all says
// nothing.
TEST(GitHubCi, ArtifactsPastTheListedPageAreSaid) {
  struct Case {
    const char* total;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"150", "run 11 (tests) has 150 artifacts: only the first 1 listed were read"},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto zip = python_zip(f.dir, "z.writestr('junit/report.xml', '<testsuites/>')");
    f.cli.on(kList, {R"([{"databaseId": 11, "status": "completed", "conclusion": "success", "workflowName": "tests"}])",
                     std::nullopt});
    f.cli.on("gh api repos/o/r/actions/runs/11/artifacts?per_page=100",
             {std::string(R"({"total_count": )") + c.total + R"(, "artifacts": [{"id": 101, "name": "junit"}]})",
              std::nullopt});
    f.cli.on("gh api repos/o/r/actions/artifacts/101/zip", {zip, std::nullopt});
    auto req = f.request();
    req.jobs = {"tests"};
    const auto r = forge::fetch_ci_artifacts(f.cli, req);
    ASSERT_EQ(r.jobs.size(), 1u) << c.total;
    EXPECT_EQ(r.jobs[0].files, 1u) << c.total;
    EXPECT_EQ(r.jobs[0].error, c.error) << c.total;
  }
}

// Every archive of a run counts towards one cap on what the artifacts may expand to: each
// archive below it declares 256 MiB (its own cap is 1 GiB), and the fifth is refused by name.
TEST(GitHubCi, ArtifactsOfARunShareOneCap) {
  Fixture f;
  // One entry that declares 256 MiB and holds one byte: refused once read, counted all the same.
  std::string zip = python_zip(f.dir, "z.writestr('a', 'x')");
  const auto at = static_cast<std::size_t>(static_cast<unsigned char>(zip[zip.size() - 6])) |
                  static_cast<std::size_t>(static_cast<unsigned char>(zip[zip.size() - 5])) << 8;
  for (int i = 0; i < 4; ++i) zip[at + 24 + i] = static_cast<char>(268435456u >> (8 * i));
  f.cli.on(kList, {R"([{"databaseId": 11, "status": "completed", "conclusion": "success", "workflowName": "tests"}])",
                   std::nullopt});
  std::string listing = R"({"artifacts": [)";
  for (int id = 101; id <= 105; ++id) {
    listing += (id == 101 ? "" : ",") + std::string(R"({"id": )") + std::to_string(id) + R"(, "name": "a)" +
               std::to_string(id) + R"("})";
    f.cli.on("gh api repos/o/r/actions/artifacts/" + std::to_string(id) + "/zip", {zip, std::nullopt});
  }
  f.cli.on("gh api repos/o/r/actions/runs/11/artifacts?per_page=100", {listing + "]}", std::nullopt});
  auto req = f.request();
  req.jobs = {"tests"};
  const auto r = forge::fetch_ci_artifacts(f.cli, req);
  ASSERT_EQ(r.jobs.size(), 1u);
  std::string want;
  for (int id = 101; id <= 104; ++id)
    want += "artifact a" + std::to_string(id) + " of run 11 (tests): zip entry a is 1 bytes, declares 268435456; ";
  want += "artifact a105 of run 11 (tests): the artifacts of this run expand past 1073741824 bytes in all";
  EXPECT_EQ(r.jobs[0].error, want);

  // Fetches given one budget (the head's and the base's of a run) share it.
  req.budget = std::make_shared<forge::unzip::ExtractBudget>(forge::unzip::RUN_ARTIFACT_BYTES - 268435456);
  (void)forge::fetch_ci_artifacts(f.cli, req);
  const auto second = forge::fetch_ci_artifacts(f.cli, req);
  ASSERT_EQ(second.jobs.size(), 1u);
  EXPECT_EQ(second.jobs[0].error->substr(0, 93),
            "artifact a101 of run 11 (tests): the artifacts of this run expand past 805306368 bytes in all");
}

TEST(GitHubCi, ExpiredOnlyHostsAndListingErrors) {
  Fixture f;
  f.remote = {"ghe.corp", "team/app", forge::ForgeKind::Github};
  f.cli.on("gh run list -R ghe.corp/team/app --commit " + kHead +
               " --json databaseId,status,conclusion,url,workflowName,startedAt,updatedAt --limit 100",
           {R"([{"databaseId": 5, "status": "completed", "workflowName": "tests"},
                {"databaseId": 6, "status": "completed", "workflowName": "e2e"},
                {"databaseId": 7, "status": "completed", "workflowName": "lint"}])",
            std::nullopt});
  f.cli.on("gh api repos/team/app/actions/runs/5/artifacts?per_page=100 --hostname ghe.corp",
           {R"({"artifacts": [{"id": 1, "name": "r", "expired": true}]})", std::nullopt});
  f.cli.on("gh api repos/team/app/actions/runs/6/artifacts?per_page=100 --hostname ghe.corp",
           {R"({"artifacts": []})", std::nullopt});
  f.cli.on("gh api repos/team/app/actions/runs/7/artifacts?per_page=100 --hostname ghe.corp",
           {"", "gh api x exited with 1: boom"});
  const auto r = forge::fetch_ci_artifacts(f.cli, f.request());
  ASSERT_EQ(r.jobs.size(), 3u);
  EXPECT_EQ(
      to_compact(forge::to_json(r.jobs[0])),
      R"({"name":"tests","id":5,"status":"completed","files":0,"error":"artifact r of run 5 (tests) expired","expired":true})");
  EXPECT_EQ(r.jobs[1].error, "run 6 (e2e) uploaded no artifacts");
  EXPECT_EQ(r.jobs[2].error, "artifacts of run 7 (lint): gh api x exited with 1: boom");
  EXPECT_FALSE(r.running);
  EXPECT_EQ(r.pipeline_jobs[0].status, "completed");
}

TEST(GitHubRepoPath, NamesAsGitHubAllowsThem) {
  struct Case {
    std::string path;
    std::string want;  // the encoded path, or "refused"
  };
  const Case cases[] = {
      {"o/r", "o/r"},
      {"Octo-Cat/my.repo_2", "Octo-Cat/my.repo_2"},
      {"octo_acme/r", "octo_acme/r"},
      {"o/.github", "o/.github"},
      {std::string(39, 'a') + "/" + std::string(100, 'b'), std::string(39, 'a') + "/" + std::string(100, 'b')},
      {std::string(40, 'a') + "/r", "refused"},
      {"o/" + std::string(101, 'b'), "refused"},
      {"o/r?x=1#y", "refused"},
      {"o/r/../../x", "refused"},
      {"o/..", "refused"},
      {"o/.", "refused"},
      {"-o/r", "refused"},
      {"o r/x", "refused"},
      {"o/r%2F..", "refused"},
      {"group/sub/r", "refused"},
      {"o/", "refused"},
      {"/r", "refused"},
      {"r", "refused"},
      {"o/répo", "refused"},
  };
  for (const auto& c : cases) {
    const auto r = forge::github_repo_path(c.path);
    EXPECT_EQ(r ? *r : "refused", c.want) << c.path;
    if (!r) {
      EXPECT_EQ(r.error().message(), "not a GitHub owner/repository: " + c.path);
    }
  }
}

TEST(GitHubCi, ProjectThatNamesNoRepositoryRunsNothing) {
  for (const std::string path : {"o/r?x=1#y", "o/r/../../x"}) {
    Fixture f;
    f.remote = {"github.com", path, forge::ForgeKind::Github};
    const auto r = forge::fetch_ci_artifacts(f.cli, f.request());
    EXPECT_EQ(r.reason, "not a GitHub owner/repository: " + path);
    EXPECT_TRUE(r.jobs.empty());
    EXPECT_TRUE(f.cli.calls().empty()) << "gh ran with " << f.cli.calls().front();
  }
}

TEST(FetchCiArtifacts, RequestChecks) {
  Fixture f;
  fs::create_directories(f.dir / "ci/old");
  vintrel_test::write_file(f.dir / "ci/old/stale.xml", "x");
  auto req = f.request();
  req.jobs.clear();
  auto r = forge::fetch_ci_artifacts(f.cli, req);
  EXPECT_EQ(
      to_compact(r.serialize()),
      R"({"root":null,"running":false,"reason":"tests.ciJobs is not set in .review/config.yml: with tests.source ci, )"
      R"(only the artifacts of the CI jobs it names are read","pipeline":null,"files":0,"jobs":[]})");
  EXPECT_TRUE(fs::is_directory(f.dir / "ci"));
  EXPECT_FALSE(fs::exists(f.dir / "ci/old"));
  for (const char* head : {"abc123", "main", "abcdefg"}) {
    req = f.request();
    req.head = head;
    EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, req).reason, "head " + std::string(head) + " is not a commit sha");
  }
  req = f.request();
  req.head = "abcdef0";
  f.cli.on(
      "gh run list -R o/r --commit abcdef0 --json databaseId,status,conclusion,url,workflowName,startedAt,updatedAt "
      "--limit 100",
      {"[]", std::nullopt});
  EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, req).reason, "no run of tests, e2e, lint for abcdef0");
  EXPECT_TRUE(f.cli.calls().size() == 1u);

  // A root that is a link is refused before anything is removed.
  TempDir outside;
  vintrel_test::write_file(outside / "keep", "k");
  fs::remove_all(f.dir / "ci");
  fs::create_directory_symlink(outside.path(), f.dir / "ci");
  req = f.request();
  EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, req).reason,
            "cannot empty " + (f.dir / "ci").string() + ": it is a symbolic link");
  EXPECT_EQ(read_file(outside / "keep"), "k");
}

TEST(ArtifactDirName, Cleaned) {
  EXPECT_EQ(forge::artifact_dir_name("../x"), ".._x");
  EXPECT_EQ(forge::artifact_dir_name("rapport tests"), "rapport_tests");
  EXPECT_EQ(forge::artifact_dir_name("é-1.x_y"), "_-1.x_y");
  EXPECT_EQ(forge::artifact_dir_name("a/b\\c"), "a_b_c");
}

TEST(Rfc3339, Times) {
  EXPECT_EQ(forge::rfc3339_ms("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(forge::rfc3339_ms("2026-01-02T10:01:30.5Z"), 1767348090500);
  EXPECT_EQ(forge::rfc3339_ms("2026-01-02T12:01:30+02:00"), 1767348090000);
  EXPECT_EQ(forge::rfc3339_ms("2024-02-29T00:00:00Z"), 1709164800000);
  for (const char* bad : {"2023-02-29T00:00:00Z", "2026-01-02T10:01:30", "2026-01-02", "2026-13-01T00:00:00Z",
                          "2026-01-02T10:01:30.Z", "2026-01-02T10:01:30Zjunk"})
    EXPECT_EQ(forge::rfc3339_ms(bad), std::nullopt) << bad;
}

TEST(SystemCliDownload, StreamsToAFileUnderACap) {
  TempDir dir;
  dir.script("bin/gh",
             "head -c 3000000 /dev/zero; [ \"$2\" = fail ] && { echo '{\"message\":\"Not Found\"}'; exit 1; }; exit 0");
  const std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
  vintrel_test::EnvVar env("PATH", path.c_str());
  forge::SystemCli cli;
  auto ok = cli.download("gh", {"api", "x"}, dir.path(), 30s, dir / "a.zip", 3000000);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, 3000000u);
  EXPECT_EQ(fs::file_size(dir / "a.zip"), 3000000u);
  auto over = cli.download("gh", {"api", "x"}, dir.path(), 30s, dir / "b.zip", 2999999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "gh api x: output of more than 2999999 bytes");
  dir.script("bin/gh", "echo '{\"message\":\"Not Found\"}'; exit 1");
  auto failed = cli.download("gh", {"api", "y"}, dir.path(), 30s, dir / "c.zip", 100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "gh api y exited with 1: Not Found");
}
