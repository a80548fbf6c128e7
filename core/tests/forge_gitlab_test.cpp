/*
 * Runs the CI artifact fetch and the lookup of an earlier pipeline against scripted `glab`
 * replies, so no test here needs a GitLab server. A test registers a reply under the exact command
 * line, calls the fetch, then checks the reason, the jobs as compact JSON and the files unpacked
 * in a temporary directory. Since the full command text is the key, a change to the fetch's query
 * order, page size or host flag means changing the strings here too. Registering a command again
 * replaces its reply, which some tests use to take one fixture through several answers.
 */
#include "core/forge/gitlab.hpp"

#include <gtest/gtest.h>

#include "core/forge/scripted_cli.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/zip_fixture.hpp"

namespace forge = vintrel_core::forge;
using vintrel_core::json::to_compact;
using vintrel_test::python_zip;
using vintrel_test::read_file;
using vintrel_test::TempDir;

namespace {

// Messages show only the first twelve digits of a commit, so the expected texts below say
// 89abcdef0123.
const std::string kHead = "89abcdef0123456789abcdef0123456789abcdef";
// The project path is a single URL segment in the API, so its slashes become %2F. This prefix and
// the host suffix must agree with the fixture's remote, or the scripted commands do not match.
const std::string kP = "glab api projects/grp%2Fsub%2Fapp";
const std::string kH = " --hostname git.corp";

// Each test, or each case of a table, builds its own fixture, so replies and files do not carry
// over. A request points at the remote held here and must not outlive the fixture.
struct Fixture {
  TempDir dir{"vintrel-gl-"};
  forge::ForgeRemote remote{"git.corp", "grp/sub/app", forge::ForgeKind::Gitlab};
  forge::ScriptedCli cli;
  // Passing std::nullopt asks by commit alone, without a merge request. Results come back in the
  // order of the three job names, not in pipeline order.
  forge::FetchRequest request(std::optional<std::uint64_t> mr = 185) const {
    forge::FetchRequest r;
    r.mr = mr;
    r.head = kHead;
    r.jobs = {"unit", "e2e", "deploy"};
    r.root = dir / "ci";
    r.cwd = dir.path();
    r.remote = &remote;
    r.kind = forge::ForgeKind::Gitlab;
    return r;
  }
  // Scripts a successful reply in the reviewed project. Replies of another project, or ones with
  // an error text as second member, go through cli.on directly.
  void on(const std::string& path, std::string out) { cli.on(kP + path + kH, {std::move(out), std::nullopt}); }
};

}  // namespace

TEST(GitLabCi, MergeRequestPipelineJobsAndArtifacts) {
  Fixture f;
  // A null head pipeline sends the fetch to the merge request's own list. There 6 is passed over,
  // although it succeeded, because its commit is not the head; 7 is taken while still running.
  f.on("/merge_requests/185", R"({"diff_refs": {"head_sha": ")" + kHead + R"("}, "head_pipeline": null})");
  f.on("/merge_requests/185/pipelines?per_page=100&page=1",
       R"([{"id": 6, "sha": "other", "status": "success"}, {"id": 7, "sha": ")" + kHead +
           R"(", "status": "running", "web_url": "https://git.corp/p/7"}])");
  // The name unit selects both 71 and 72 but not unit-extra. Job 71 lists an archive and is
  // downloaded; 72 lists none and its expiry has passed, so it is reported as expired and no
  // download is scripted for it.
  f.on("/pipelines/7/jobs?per_page=100&page=1", R"([
    {"id": 71, "name": "unit 1/2", "status": "success", "stage": "test", "duration": 1.5,
     "artifacts": [{"file_type": "junit"}, {"file_type": "archive", "size": 1073741824}]},
    {"id": 72, "name": "unit 2/2", "status": "failed", "artifacts": [], "artifacts_expire_at": "2020-01-01T00:00:00Z"},
    {"id": 73, "name": "unit-extra", "status": "success"},
    {"id": 74, "name": "e2e: [chrome]", "status": "pending", "allow_failure": true}
  ])");
  // Jobs of a downstream pipeline count too, which is how deploy is found. The second bridge has
  // no downstream pipeline and is skipped.
  f.on("/pipelines/7/bridges?per_page=100&page=1",
       R"([{"downstream_pipeline": {"id": 8, "status": "success"}}, {"name": "none"}])");
  f.on("/pipelines/8/jobs?per_page=100&page=1",
       R"([{"id": 81, "name": "deploy", "status": "manual", "artifacts": [{"file_type": "archive"}]}])");
  f.on("/pipelines/8/bridges?per_page=100&page=1", "[]");
  const auto zip = python_zip(f.dir, "z.writestr('junit.xml', '<testsuites/>')");
  f.on("/jobs/71/artifacts", zip);
  // A body that is no zip must spoil only its own job: deploy gets an error, while the overall
  // reason stays empty and the file of job 71 is kept.
  f.on("/jobs/81/artifacts", "garbage");
  const auto r = forge::fetch_ci_artifacts(f.cli, f.request());
  EXPECT_EQ(r.reason, std::nullopt);
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.files, 1u);
  std::string jobs;
  for (const auto& j : r.jobs) jobs += to_compact(forge::to_json(j)) + "\n";
  // The pending e2e job has neither files nor an error. The j in the raw string delimiter is
  // needed where an error text ends in a parenthesis followed by a quote, which would close a
  // plain raw string early.
  EXPECT_EQ(
      jobs,
      R"({"name":"unit 1/2","id":71,"status":"success","files":1})"
      "\n"
      R"j({"name":"unit 2/2","id":72,"status":"failed","files":0,"error":"job unit 2/2 (72) kept no artifacts archive (none declared, or expired, expiry 2020-01-01T00:00:00Z)","expired":true})j"
      "\n"
      R"({"name":"e2e: [chrome]","id":74,"status":"pending","files":0})"
      "\n"
      R"j({"name":"deploy","id":81,"status":"manual","files":0,"error":"artifacts of job deploy (81): not a zip archive (no end of central directory)"})j"
      "\n");
  // Files land under the request's root in a directory named by job id, so two jobs that both hold
  // a junit.xml do not overwrite each other.
  EXPECT_EQ(read_file(f.dir / "ci/71/junit.xml"), "<testsuites/>");
  EXPECT_EQ(to_compact(forge::to_json(*r.pipeline)), R"({"id":7,"status":"running","url":"https://git.corp/p/7"})");
  // Four jobs of pipeline 7 plus one of its child 8. Unlike r.jobs, this list also holds jobs
  // nobody asked for, such as unit-extra.
  ASSERT_EQ(r.pipeline_jobs.size(), 5u);
  // GitLab reports seconds, so a duration of 1.5 becomes 1500 milliseconds.
  EXPECT_EQ(to_compact(forge::to_json(r.pipeline_jobs[0])),
            R"({"id":71,"name":"unit 1/2","stage":"test","status":"success","durationMs":1500})");
  EXPECT_EQ(to_compact(forge::to_json(r.pipeline_jobs[3])),
            R"({"id":74,"name":"e2e: [chrome]","status":"pending","allowFailure":true})");
}

// A trigger of another project's pipeline (a multi-project pipeline): GitLab finds a pipeline only
// in its own project, so its jobs are listed, and their artifacts fetched, there; asked in the
// reviewed project, the child is "404 Not found" and the whole reading failed. A child pipeline of
// the same project is still asked in the reviewed project.
TEST(GitLabCi, ADownstreamPipelineOfAnotherProjectIsReadInItsProject) {
  Fixture f;
  f.on("/merge_requests/185",
       R"({"diff_refs": {"head_sha": ")" + kHead + R"("}, "head_pipeline": {"id": 7, "status": "success"}})");
  f.on("/pipelines/7/jobs?per_page=100&page=1", R"([{"id": 71, "name": "unit", "status": "success",
    "pipeline": {"id": 7, "project_id": 12}, "artifacts": [{"file_type": "archive", "size": 300}]}])");
  // The project ids decide where each child is read: 8 belongs to project 12 like its bridge, so
  // the reviewed project's path is used, while 900 belongs to project 55 and is asked for there.
  f.on("/pipelines/7/bridges?per_page=100&page=1", R"([
    {"id": 75, "name": "child", "pipeline": {"id": 7, "project_id": 12},
     "downstream_pipeline": {"id": 8, "project_id": 12, "status": "success"}},
    {"id": 76, "name": "trigger-e2e", "pipeline": {"id": 7, "project_id": 12},
     "downstream_pipeline": {"id": 900, "project_id": 55, "status": "success"}}
  ])");
  // This job has no expiry date, so its expected error, unlike that of an expired job, names none
  // and carries no expired flag.
  f.on("/pipelines/8/jobs?per_page=100&page=1", R"([{"id": 81, "name": "deploy", "status": "skipped"}])");
  f.on("/pipelines/8/bridges?per_page=100&page=1", "[]");
  // What GitLab answers for another project's pipeline asked in this one.
  f.cli.on(
      kP + "/pipelines/900/jobs?per_page=100&page=1" + kH,
      {"", "glab api projects/grp%2Fsub%2Fapp/pipelines/900/jobs?per_page=100&page=1 exited with 1: 404 Not found"});
  const std::string other = "glab api projects/55";
  f.cli.on(other + "/pipelines/900/jobs?per_page=100&page=1" + kH, {R"([{"id": 901, "name": "e2e", "status": "failed",
    "pipeline": {"id": 900, "project_id": 55}, "artifacts": [{"file_type": "archive", "size": 300}]}])",
                                                                    std::nullopt});
  f.cli.on(other + "/pipelines/900/bridges?per_page=100&page=1" + kH, {"[]", std::nullopt});
  const auto zip = python_zip(f.dir, "z.writestr('junit.xml', '<testsuites/>')");
  f.on("/jobs/71/artifacts", zip);
  f.cli.on(other + "/jobs/901/artifacts" + kH, {zip, std::nullopt});
  const auto r = forge::fetch_ci_artifacts(f.cli, f.request());
  // The streamed text is evaluated only when the assertion fails, and then the reason is set, so
  // the dereference does not touch an empty optional.
  ASSERT_EQ(r.reason, std::nullopt) << *r.reason;
  std::string jobs;
  for (const auto& j : r.jobs) jobs += to_compact(forge::to_json(j)) + "\n";
  // Here e2e precedes deploy although pipeline 8 is the first child listed, which shows that the
  // requested order wins.
  EXPECT_EQ(
      jobs,
      R"({"name":"unit","id":71,"status":"success","files":1})"
      "\n"
      R"({"name":"e2e","id":901,"status":"failed","files":1})"
      "\n"
      R"j({"name":"deploy","id":81,"status":"skipped","files":0,"error":"job deploy (81) kept no artifacts archive (none declared, or expired)"})j"
      "\n");
  EXPECT_EQ(read_file(f.dir / "ci/901/junit.xml"), "<testsuites/>");
  EXPECT_EQ(r.pipeline_jobs.size(), 3u);
  EXPECT_FALSE(r.running);
}

// A merge request from a fork whose pipeline ran in the fork (GitLab's default for one): the head
// pipeline is of the fork's project, so its jobs are listed, and their artifacts fetched, there;
// asked in the reviewed project, the pipeline is "404 Not found" and the whole reading failed.
TEST(GitLabCi, APipelineOfAForkIsReadInTheFork) {
  Fixture f;
  // The pipeline's project 34 differs from the merge request's project 12, which marks it as the
  // fork's. The head commit comes from the top-level sha here, as there is no diff_refs.
  f.on("/merge_requests/185", R"({"project_id": 12, "source_project_id": 34, "sha": ")" + kHead +
                                  R"(", "head_pipeline": {"id": 7, "project_id": 34, "status": "failed"}})");
  f.cli.on(kP + "/pipelines/7/jobs?per_page=100&page=1" + kH,
           {"", "glab api projects/grp%2Fsub%2Fapp/pipelines/7/jobs?per_page=100&page=1 exited with 1: 404 Not found"});
  // A numeric project id takes the place of the encoded path; the host flag stays the same.
  const std::string fork = "glab api projects/34";
  f.cli.on(
      fork + "/pipelines/7/jobs?per_page=100&page=1" + kH,
      {R"([{"id": 71, "name": "unit", "status": "failed", "artifacts": [{"file_type": "archive"}]}])", std::nullopt});
  f.cli.on(fork + "/pipelines/7/bridges?per_page=100&page=1" + kH, {"[]", std::nullopt});
  f.cli.on(fork + "/jobs/71/artifacts" + kH,
           {python_zip(f.dir, "z.writestr('junit.xml', '<testsuites/>')"), std::nullopt});
  auto req = f.request();
  // A requested name that is not in the pipeline still yields an entry with an error, so the
  // default three names would give three jobs instead of one.
  req.jobs = {"unit"};
  const auto r = forge::fetch_ci_artifacts(f.cli, req);
  ASSERT_EQ(r.reason, std::nullopt) << *r.reason;
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(to_compact(forge::to_json(r.jobs[0])), R"({"name":"unit","id":71,"status":"failed","files":1})");
  EXPECT_EQ(read_file(f.dir / "ci/71/junit.xml"), "<testsuites/>");
}

// One fixture goes through the failures in the order the fetch meets them, so the replies
// registered earlier stay in force until replaced.
TEST(GitLabCi, Reasons) {
  Fixture f;
  f.on("/merge_requests/185", R"({"sha": "0123456789abcdef"})");
  EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, f.request()).reason,
            "MR !185 is at 0123456789ab, not at the reviewed head 89abcdef0123");
  f.on("/merge_requests/185", R"({"diff_refs": null})");
  EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, f.request()).reason,
            "MR !185 has no head commit, so it is not at the reviewed head 89abcdef0123");
  // Without a merge request the pipeline is looked up by commit, and an empty list is a reason of
  // its own.
  f.on("/pipelines?sha=" + kHead + "&per_page=1", "[]");
  EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, f.request(std::nullopt)).reason, "no GitLab pipeline for 89abcdef0123");
  f.on("/merge_requests/185", R"({"sha": ")" + kHead + R"(", "head_pipeline": {"status": "success"}})");
  EXPECT_EQ(forge::fetch_ci_artifacts(f.cli, f.request()).reason, "the GitLab pipeline has no id");
  f.on("/merge_requests/185", R"({"sha": ")" + kHead + R"(", "head_pipeline": {"id": 9, "status": "success"}})");
  // When the job list cannot be parsed, the pipeline already found is still returned along with
  // the reason, so r.pipeline can be read below.
  f.on("/pipelines/9/jobs?per_page=100&page=1", "oops");
  const auto r = forge::fetch_ci_artifacts(f.cli, f.request());
  EXPECT_EQ(r.reason, "glab api projects/grp%2Fsub%2Fapp/pipelines/9/jobs?per_page=100&page=1 printed no JSON");
  EXPECT_EQ(r.pipeline->id, 9u);
  // Only lint exists, so unit, e2e and deploy each get an entry with an error. A job that is not
  // there is reported on the job, not as the overall reason.
  f.on("/pipelines/9/jobs?per_page=100&page=1", R"([{"id": 1, "name": "lint", "status": "success"}])");
  f.on("/pipelines/9/bridges?per_page=100&page=1", "[]");
  const auto absent = forge::fetch_ci_artifacts(f.cli, f.request());
  ASSERT_EQ(absent.jobs.size(), 3u);
  EXPECT_EQ(absent.jobs[0].error, "job unit is not in pipeline 9");
  EXPECT_FALSE(absent.running);
}

// The merge request's head pipeline stays the last one GitLab made for it when the newest push
// has none yet: one that ran on another commit is not the head's (a merged-results pipeline runs
// on the merge commit of its merge ref, and is), and the head's own is looked for in the list.
TEST(GitLabCi, AHeadPipelineOfAnotherCommitIsNotTheHeads) {
  // The two JSON texts are pasted into the replies as they stand. An empty pipeline means that
  // none may be chosen, and the reason then says why.
  struct Case {
    const char* what;
    std::string head_pipeline;
    std::string listed;
    std::optional<std::uint64_t> pipeline;
    std::optional<std::string> reason;
  };
  const std::string old =
      R"({"id": 5, "sha": "0123456789abcdef0123456789abcdef01234567", "ref": "feature", "status": "success"})";
  // A head pipeline is accepted if its commit is the head, if its ref is the merge ref of this
  // merge request, or if it names no commit. Otherwise the list decides: in the first case 5 is
  // refused and 6 taken, in the second only 5 is listed and the fetch gives up.
  const std::vector<Case> cases = {
      {"older commit, the head's in the list", old,
       R"([{"id": 6, "sha": ")" + kHead + R"(", "status": "running"}, )" + old + "]", 6, std::nullopt},
      {"older commit, none of the head", old, "[" + old + "]", std::nullopt,
       "no GitLab pipeline for 89abcdef0123 in MR !185"},
      {"merged results", R"({"id": 9, "sha": "fedcba", "ref": "refs/merge-requests/185/merge", "status": "success"})",
       "[]", 9, std::nullopt},
      {"the head's", R"({"id": 9, "sha": ")" + kHead + R"(", "ref": "feature", "status": "success"})", "[]", 9,
       std::nullopt},
      {"no commit said", R"({"id": 9, "status": "success"})", "[]", 9, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.on("/merge_requests/185",
         R"({"diff_refs": {"head_sha": ")" + kHead + R"("}, "head_pipeline": )" + c.head_pipeline + "}");
    f.on("/merge_requests/185/pipelines?per_page=100&page=1", c.listed);
    // All three ids get empty job lists, so a wrongly chosen pipeline such as 5 reads without
    // trouble and shows up as a wrong id in the check below.
    for (const char* id : {"5", "6", "9"}) {
      f.on(std::string("/pipelines/") + id + "/jobs?per_page=100&page=1", "[]");
      f.on(std::string("/pipelines/") + id + "/bridges?per_page=100&page=1", "[]");
    }
    const auto r = forge::fetch_ci_artifacts(f.cli, f.request());
    EXPECT_EQ(r.reason, c.reason) << c.what;
    EXPECT_EQ(r.pipeline ? std::optional<std::uint64_t>(r.pipeline->id) : std::nullopt, c.pipeline)
        << c.what << ": the pipeline read is not the head's";
  }
}

// A name matches with a complete suffix: a slash between two numbers, or a bracketed list that is
// closed. A half-written suffix or a longer name does not match.
TEST(GitLabCi, NamesAndEncoding) {
  EXPECT_TRUE(forge::job_name_matches("unit 3/4", "unit"));
  EXPECT_TRUE(forge::job_name_matches("unit: [a, b]", "unit"));
  EXPECT_FALSE(forge::job_name_matches("unit-extra", "unit"));
  EXPECT_FALSE(forge::job_name_matches("unit 3/", "unit"));
  EXPECT_FALSE(forge::job_name_matches("unit x/4", "unit"));
  EXPECT_FALSE(forge::job_name_matches("unit: [a", "unit"));
  // The slash is encoded as well, since a project path must stay one segment of the request.
  EXPECT_EQ(forge::percent_encode("grp/sub app?x=1&y#"), "grp%2Fsub%20app%3Fx%3D1%26y%23");
}

TEST(GitLabCi, PreviousPipeline) {
  Fixture f;
  forge::CiReports current;
  // Pipeline 7 is the one being reported on, so it must not be offered as its own predecessor.
  current.pipeline = forge::CiPipeline{7, "running", std::nullopt};
  auto req = f.request();
  // GitHub, or no change number: the forge is not asked.
  req.kind = forge::ForgeKind::Github;
  EXPECT_EQ(forge::fetch_previous_ci_artifacts(f.cli, req, current), std::nullopt);
  EXPECT_EQ(forge::fetch_previous_ci_artifacts(f.cli, f.request(std::nullopt), current), std::nullopt);
  EXPECT_TRUE(f.cli.calls().empty());

  // None of the three qualifies: 7 is the current pipeline, 8 ran on the reviewed head itself, and
  // 9 has not finished.
  f.on("/merge_requests/185/pipelines?per_page=100&page=1",
       R"([{"id": 7, "sha": "aaa", "status": "success"}, {"id": 8, "sha": ")" + kHead + R"(", "status": "success"},
           {"id": 9, "sha": "bbb", "status": "running"}])");
  EXPECT_EQ(forge::fetch_previous_ci_artifacts(f.cli, f.request(), current), std::nullopt);
  // A failed pipeline counts as finished, so 10 is chosen after 9 is skipped. Its id being above 7
  // does not matter.
  f.on("/merge_requests/185/pipelines?per_page=100&page=1",
       R"([{"id": 9, "sha": "bbb", "status": "running"}, {"id": 10, "sha": "ccc", "status": "failed"}])");
  f.on("/pipelines/10/jobs?per_page=100&page=1", "[]");
  f.on("/pipelines/10/bridges?per_page=100&page=1", "[]");
  // A file left in the root from before must be gone after the fetch, or old reports would mix
  // with those of the pipeline just read.
  vintrel_test::write_file(f.dir / "ci/stale", "x");
  const auto r = forge::fetch_previous_ci_artifacts(f.cli, f.request(), current);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->commit, "ccc");
  EXPECT_EQ(r->pipeline->id, 10u);
  EXPECT_FALSE(std::filesystem::exists(f.dir / "ci/stale"));
}
