// `facts --pr` looking up the consumers' open merge requests that mention the change: a fake
// `gh` or `glab` first on PATH replays each listing page; a listing the forge cut short or
// answered with no list is said so beside what was found, never taken for the whole list.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

using vintrel_cli::testing::Change;
using vintrel_core::json::Value;
using vintrel_test::EnvVar;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

namespace {

// A listing page of `count` open changes numbered from `first`; the one numbered `mention`
// refers to change 12 of the reviewed project (`ref`).
std::string page(int first, int count, int mention, const std::string& number_key, const std::string& body_key,
                 const std::string& ref) {
  // The array is built as text, with a comma before every change but the first, so a `count` of 0
  // gives "[]". A `mention` outside the page's range matches no number, and then every body is
  // just "x".
  std::string out = "[";
  for (int n = first; n < first + count; ++n)
    out += std::string(n == first ? "" : ",") + "{\"" + number_key + "\":" + std::to_string(n) + ",\"title\":\"t" +
           std::to_string(n) + "\",\"" + body_key + "\":\"" + (n == mention ? "needs " + ref : std::string("x")) +
           "\"}";
  return out + "]";
}

// The answer file of a fake forge tool for the arguments `args` (joined with blanks).
std::string answer_name(const std::string& args) {
  // One underscore stands for each character that is not a letter or digit, so "pr list -R"
  // becomes "pr_list__R". The fake tool's script derives the same name with `tr`; if the two rules
  // drift apart, each call ends as "unexpected".
  std::string out;
  for (char c : args) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// One listing scenario. `labels` are compared in order, and `gitlab` picks the tool, the host and
// so the remotes of both repositories.
struct Case {
  std::string name;
  bool gitlab;
  std::vector<std::pair<std::string, std::string>> answers;  // the tool's arguments, what it prints
  std::vector<std::string> labels;
  std::string unavailable;  // empty: none
};

}  // namespace

TEST(FactsConsumerMergeRequests, AListingCutShortIsNeverTheWholeList) {
  // The whole command line has to match, since the fake tool finds its answer by all its
  // arguments. A changed flag or a new order of flags in the command makes the fake exit with 1.
  const std::string gh = "pr list -R acme/web --state open --limit 100 --json number,title,body,url";
  const auto lab = [](int n) {
    return "api projects/grp%2Fweb/merge_requests?state=opened&per_page=100&page=" + std::to_string(n) +
           " --hostname gitlab.example.com";
  };
  const auto hub_page = [](int count) { return page(1, count, 4, "number", "body", "acme/api#12"); };
  // Page n starts at (n - 1) * 100 + 1, so the numbers run on across pages: page 2 holds 101 to
  // 200 and page 5 holds 401 to 500.
  const auto lab_page = [](int n, int count, int mention) {
    return page((n - 1) * 100 + 1, count, mention, "iid", "description", "grp/api!12");
  };
  const std::string cut_hub = "only the first 100 open pull requests of acme/web were looked at: more may be open";
  const std::string cut_lab = "only the first 500 open merge requests of grp/web were looked at: more may be open";
  // The two gh cases sit on either side of the limit: 99 entries prove the list ended, while 100
  // may hide more. For glab a full page followed by an empty one also proves the end, but a page
  // that is no list drops even the mention found on page 1, hence the empty labels.
  std::vector<Case> cases = {
      {"gh listed 99: the whole list", false, {{gh, hub_page(99)}}, {"PR #4"}, ""},
      {"gh listed its limit of 100", false, {{gh, hub_page(100)}}, {"PR #4"}, cut_hub},
      {"gh answered no list",
       false,
       {{gh, R"({"message":"API rate limit exceeded"})"}},
       {},
       "gh pr list printed no list of pull requests"},
      {"glab: a full page then an empty one", true, {{lab(1), lab_page(1, 100, 7)}, {lab(2), "[]"}}, {"MR !7"}, ""},
      {"glab: a full page then no list",
       true,
       {{lab(1), lab_page(1, 100, 7)}, {lab(2), R"({"message":"429 Too Many Requests"})"}},
       {},
       "glab api projects/grp%2Fweb/merge_requests?state=opened&per_page=100&page=2 printed no list of merge "
       "requests"},
      {"glab: five full pages", true, {}, {"MR !7", "MR !450"}, cut_lab},
  };
  // Fills the last case, so the five-page entry has to stay at the end of `cases`. Pages 2 to 5
  // are all given 450 as the mention, but only page 5 (401 to 500) holds that number, so a match
  // there shows that the last page was read too.
  for (int n = 1; n <= 5; ++n) cases.back().answers.push_back({lab(n), lab_page(n, 100, n == 1 ? 7 : 450)});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string host = c.gitlab ? "gitlab.example.com/grp" : "github.com/acme";
    TempRepo web;
    // The consumer calls getPay, the operation that the reviewed change removes at head.
    web.write("src/client.ts", "api.getPay();\n");
    web.commit("client");
    web.git({"remote", "add", "origin", "https://" + host + "/web.git"});

    Change fx;
    fx.repo.git({"remote", "add", "origin", "https://" + host + "/api.git"});
    // The configuration goes into the base commit and names the consumer by its local path. The
    // project name asked of the forge, such as acme/web, matches the origin remote set on that
    // repository above.
    fx.repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                        "\"\nconsumers:\n  - name: web\n    repo: " +
                                            web.root().string() + "\n");
    fx.repo.write("openapi.yaml",
                  "openapi: 3.0.0\ninfo: {title: x, version: \"1\"}\npaths:\n  /pay:\n    get:\n"
                  "      operationId: getPay\n      responses:\n        \"200\": {description: ok}\n");
    fx.commit_base();
    fx.repo.remove("openapi.yaml");
    fx.commit_head();

    TempDir tools("vintrel-forge-");
    // The answers lie at the top of the folder and the tool under bin/, so only the tool itself is
    // on PATH.
    for (const auto& [args, out] : c.answers) vintrel_test::write_file(tools / answer_name(args), out);
    const std::string tool = c.gitlab ? "glab" : "gh";
    // `printf '%s'` adds no newline, which `tr` would otherwise turn into an extra underscore at
    // the end of the file name. A call without an answer file fails and names its arguments on
    // stderr.
    tools.script("bin/" + tool, "f='" + tools.path().string() +
                                    "/'$(printf '%s' \"$*\" | tr -c 'A-Za-z0-9' _)\n"
                                    "[ -f \"$f\" ] || { echo \"unexpected $*\" >&2; exit 1; }\ncat \"$f\"");
    const std::string path = (tools / "bin").string() + ":/usr/bin:/bin";
    // PATH is replaced rather than extended: the fake comes first, and the system folders stay for
    // the commands its script uses, such as `tr` and `cat`.
    EnvVar p("PATH", path.c_str());

    const auto r = fx.run({"facts"}, {"--pr", "12", "--only", "api-contract"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto facts = vintrel_test::parse_json(vintrel_test::read_file(fx.run_dir() / "facts.json"));
    // Points into `facts`, which therefore has to outlive it. Index 0 is enough because the
    // configuration names a single consumer.
    const Value* result = nullptr;
    for (const auto& f : facts["facts"])
      if (f.contains("data") && f["data"].is_object() && f["data"].contains("consumers"))
        result = &f["data"]["consumers"][0];
    ASSERT_NE(result, nullptr) << "no consumer result: " << facts.dump();
    std::vector<std::string> labels;
    for (const auto& m : (*result)["mrs"]) labels.push_back(m["label"].get<std::string>());
    EXPECT_EQ(labels, c.labels) << "the merge requests found are not those the listing holds: " << result->dump();
    // For a whole listing the key has to be absent; an empty text under it would fail too.
    if (c.unavailable.empty())
      EXPECT_FALSE(result->contains("mrsUnavailable")) << "a whole listing said cut: " << result->dump();
    else
      EXPECT_EQ(result->value("mrsUnavailable", std::string()), c.unavailable)
          << "a listing cut short or no list at all was taken for the whole list: " << result->dump();
  }
}
