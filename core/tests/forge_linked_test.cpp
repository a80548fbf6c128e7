/*
 * Checks how open changes of a consumer project are found that mention a given change of another
 * project. The first test covers the text match on its own; the second feeds scripted `glab` and
 * `gh` listings to linked_changes and checks the labels, the errors and the number of commands
 * run.
 */
#include "core/forge/linked.hpp"

#include <gtest/gtest.h>

#include "core/forge/scripted_cli.hpp"

namespace forge = vintrel_core::forge;
using forge::ForgeKind;

TEST(MentionsChange, UrlsAndShortReferences) {
  const std::string url = "https://gitlab.example.com/grp/api/-/merge_requests/12";
  struct Case {
    std::string text;
    bool want;
  };
  // A match needs a boundary on both sides: a further digit turns 12 into 123, and a letter, dash,
  // underscore or slash in front makes it another project. After a refused hit the search goes on,
  // so a text with 123 first and 12 later still matches. On GitLab the # form is no merge request
  // reference.
  const Case cases[] = {
      {"see " + url, true},
      {"see " + url + "#note_1", true},
      {url + "/diffs please", true},
      {"see " + url + "3 only", false},
      {"see " + url + "3 and " + url + " too", true},
      {"grp/api!12", true},
      {"needs grp/api!12 first", true},
      {"(grp/api!12)", true},
      {"xgrp/api!12", false},
      {"other/grp/api!12", false},
      {"a-grp/api!12", false},
      {"_grp/api!12", false},
      {"grp/api!123", false},
      {"grp/api#12", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(forge::mentions_change(c.text, ForgeKind::Gitlab, 12, url, "grp/api"), c.want) << c.text;
  // With no project path the short form cannot be tied to a project, so it does not match.
  EXPECT_FALSE(forge::mentions_change("grp/api!12", ForgeKind::Gitlab, 12, url, ""));
}

TEST(LinkedChanges, GitLabPagesAndGitHubHosts) {
  forge::ScriptedCli cli;
  const forge::ForgeRemote lab{"gitlab.example.com", "grp/api", ForgeKind::Gitlab};
  // Exactly 100 entries fill the page, which makes the code ask for a second one. They have no
  // description, so none is a match.
  std::string page1 = "[";
  for (int i = 0; i < 100; ++i) page1 += std::string(i ? "," : "") + R"({"iid": )" + std::to_string(i) + "}";
  page1 += "]";
  const std::string base = "glab api projects/grp%2Fweb/merge_requests?state=opened&per_page=100&page=";
  const std::string host = " --hostname gitlab.example.com";
  cli.on(base + "1" + host, {page1, std::nullopt});
  // The negative iid is shown as 0, an absent title as empty text and an absent address as
  // std::nullopt. Two entries are less than a full page, so the calls stop at two.
  cli.on(base + "2" + host,
         {R"([{"iid": 7, "title": "Use it", "description": "after grp/api!12", "web_url": "https://w/7"},
                                 {"iid": -1, "description": "grp/api!12"}])",
          std::nullopt});
  auto r = forge::linked_changes(cli, ".", lab, 12, "grp/web", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->changes,
            (std::vector<forge::LinkedChange>{{"MR !7", "Use it", "https://w/7"}, {"MR !0", "", std::nullopt}}));
  EXPECT_FALSE(r->cut);
  EXPECT_EQ(cli.calls().size(), 2u);

  // A failure on the second page fails the whole call instead of returning a partial list.
  cli.on(base + "2" + host, {"", "glab api x exited with 1"});
  r = forge::linked_changes(cli, ".", lab, 12, "grp/web", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "glab api x exited with 1");

  const forge::ForgeRemote hub{"ghe.corp", "o/api", ForgeKind::Github};
  // GitHub is read with one command. Number 4 mentions 120, not 12, and is left out.
  cli.on(
      "gh pr list -R ghe.corp/o/web --state open --limit 100 --json number,title,body,url",
      {R"([{"number": 3, "title": "t", "body": "needs https://ghe.corp/o/api/pull/12", "url": "u"}, {"number": 4, "body": "o/api#120"}])",
       std::nullopt});
  r = forge::linked_changes(cli, ".", hub, 12, "o/web", std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->changes, (std::vector<forge::LinkedChange>{{"PR #3", "t", "u"}}));
  EXPECT_FALSE(r->cut);
  // The repository may also be given with its host in front; it leads to the same command.
  cli.on("gh pr list -R ghe.corp/o/web --state open --limit 100 --json number,title,body,url", {"nope", std::nullopt});
  r = forge::linked_changes(cli, ".", hub, 12, "ghe.corp/o/web", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "gh pr list printed no JSON");

  // A consumer project that is no GitHub owner/repository never reaches `gh`.
  const auto calls = cli.calls().size();
  r = forge::linked_changes(cli, ".", hub, 12, "o/web/../../x", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not a GitHub owner/repository: o/web/../../x");
  EXPECT_EQ(cli.calls().size(), calls);
}
