#include "core/forge/change.hpp"

#include <gtest/gtest.h>

#include "core/git.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace forge = vintrel_core::forge;
using forge::ChangeNumber;
using forge::ChangeUrl;
using forge::ForgeKind;
using vintrel_test::TempRepo;

TEST(ForgeKind, PathsAndLabels) {
  EXPECT_EQ(forge::change_path(ForgeKind::Gitlab, 185), "/-/merge_requests/185");
  EXPECT_EQ(forge::change_path(ForgeKind::Github, 12), "/pull/12");
  EXPECT_EQ(forge::label(ForgeKind::Gitlab, 185), "!185");
  EXPECT_EQ(forge::label(ForgeKind::Github, 18446744073709551615ull), "#18446744073709551615");
}

TEST(ChangeSpec, Parses) {
  struct Case {
    const char* in;
    std::optional<forge::ChangeSpec> out;
  };
  const Case cases[] = {
      {"!185", ChangeNumber{185}},
      {"  #!#12 \n", ChangeNumber{12}},
      {"\u00a0!7\u2003", ChangeNumber{7}},
      {"00042", ChangeNumber{42}},
      {"18446744073709551615", ChangeNumber{18446744073709551615ull}},
      {"18446744073709551616", std::nullopt},
      {"!", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {"https://gitlab.example.com/g/sub/proj/-/merge_requests/42/diffs?tab=1#note_3",
       ChangeUrl{"gitlab.example.com", "g/sub/proj", ForgeKind::Gitlab, 42}},
      {"http://git.local:8443/a/b/-/merge_requests/3", ChangeUrl{"git.local:8443", "a/b", ForgeKind::Gitlab, 3}},
      {"HTTPS://gitlab.example.com/g/p/-/merge_requests/42", std::nullopt},
      {"https://github.com/o/r/pull/12/files", ChangeUrl{"github.com", "o/r", ForgeKind::Github, 12}},
      {"https://github.com/o/r/pull/+12", ChangeUrl{"github.com", "o/r", ForgeKind::Github, 12}},
      {"https://github.com/o/r/pull/", std::nullopt},
      {"https://github.com/o/r/pull/x1", std::nullopt},
      {"https://github.com/o/r/issues/1", std::nullopt},
      // Both markers: read as GitLab, with no fall-back when its number is bad.
      {"https://h/a/-/merge_requests/x/pull/3", std::nullopt},
      {"https://h/a/pull/2/-/merge_requests/5", ChangeUrl{"h", "a/pull/2", ForgeKind::Gitlab, 5}},
      {"https://hostonly", std::nullopt},
      {"ftp://h/a/pull/1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(forge::parse_change(c.in), c.out) << c.in;
}

TEST(ParseRemote, HostAndProject) {
  using P = std::pair<std::string, std::string>;
  struct Case {
    const char* in;
    std::optional<P> out;
  };
  const Case cases[] = {
      {"git@gitlab.example.com:group/sub/proj.git", P{"gitlab.example.com", "group/sub/proj"}},
      {"ssh://git@gitlab.example.com:2222/group/sub/proj.git/", P{"gitlab.example.com", "group/sub/proj"}},
      {" https://user:pw@github.com/o/r.git.git\n", P{"github.com", "o/r"}},
      // An "@" in the path is not user information.
      {"ssh://git@h/a/b@c/d", P{"h", "a/b@c/d"}},
      {"https://h/a@b", P{"h", "a@b"}},
      // A bracketed host keeps its colons; a password in the short form is not the host.
      {"ssh://git@[2001:db8::1]:2222/o/r.git", P{"[2001:db8::1]", "o/r"}},
      {"git@[::1]:o/r.git", P{"[::1]", "o/r"}},
      {"me:pw@gitlab.com:g/p.git", P{"gitlab.com", "g/p"}},
      // The query is not part of the project.
      {"https://gitlab.com/g/p.git?ref=x", P{"gitlab.com", "g/p"}},
      {"file:///srv/repo.git", std::nullopt},
      {"/srv/repo.git", std::nullopt},
      {"./x/y:z", std::nullopt},
      {"https://h", std::nullopt},
      {"host:", std::nullopt},
      {"git@host:/.git", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(forge::parse_remote(c.in), c.out) << c.in;
}

TEST(Detect, OriginFirstAndMarkers) {
  TempRepo repo;
  vintrel_core::git::Git git(repo.root());
  EXPECT_EQ(forge::detect(git), std::nullopt);
  repo.git({"remote", "add", "aaa", "git@github.com:o/other.git"});
  repo.git({"remote", "add", "origin", "/local/path"});
  // origin is asked first; its URL does not parse, and the other remote is not tried.
  EXPECT_EQ(forge::detect(git), std::nullopt);
  repo.git({"remote", "set-url", "origin", "https://git.corp.example/team/app.git"});
  EXPECT_EQ(forge::detect(git), (forge::ForgeRemote{"git.corp.example", "team/app", ForgeKind::Gitlab}));
  repo.write(".github/workflows/x.yml", "on: push\n");
  EXPECT_EQ(forge::detect(git)->kind, ForgeKind::Github);
  repo.write(".gitlab-ci.yml", "x: 1\n");
  EXPECT_EQ(forge::detect(git)->kind, ForgeKind::Gitlab);
  repo.git({"remote", "set-url", "origin", "git@github.example:team/app"});
  EXPECT_EQ(forge::detect(git)->kind, ForgeKind::Github);
}

TEST(ForgeLink, LabelAndUrl) {
  const forge::ForgeRemote lab{"gitlab.example.com", "g/p", ForgeKind::Gitlab};
  auto link = forge::forge_link(185, std::nullopt, lab);
  ASSERT_TRUE(link);
  EXPECT_EQ(vintrel_core::json::to_compact(forge::to_json(*link)),
            R"({"name":"gitlab","label":"MR !185","url":"https://gitlab.example.com/g/p/-/merge_requests/185"})");
  // A configured kind that contradicts the remote: a label, no URL.
  link = forge::forge_link(4, ForgeKind::Github, lab);
  EXPECT_EQ(vintrel_core::json::to_compact(forge::to_json(*link)), R"({"name":"github","label":"PR #4","url":null})");
  EXPECT_EQ(forge::forge_link(4, std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(forge::forge_link(4, ForgeKind::Gitlab, std::nullopt)->label, "MR !4");
}
