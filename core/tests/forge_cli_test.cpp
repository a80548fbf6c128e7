#include "core/forge/cli.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace forge = vintrel_core::forge;
using namespace std::chrono_literals;
using vintrel_test::EnvVar;
using vintrel_test::read_file;
using vintrel_test::TempDir;

namespace {

// A fake `gh` first on PATH whose body is `body`; the result of one run of it.
struct FakeTool {
  TempDir dir{"vintrel-forge-cli-"};
  std::string run(const std::string& body, const std::vector<std::string>& args = {"pr", "list"},
                  std::chrono::seconds timeout = 120s) {
    dir.script("bin/gh", body);
    const std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
    EnvVar env("PATH", path.c_str());
    auto r = forge::SystemCli().run("gh", args, dir.path(), timeout);
    return r ? "ok " + r->bytes : "err " + r.error();
  }
};

}  // namespace

TEST(SystemCli, FailureTexts) {
  const std::string long_line(400, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"success gives raw stdout", "printf '[1]\\n\\377'", "ok [1]\n\377"},
      {"same sentence once", "echo 'HTTP 404: Not Found' >&2; echo '{\"message\":\"Not Found\"}'; exit 1",
       "err gh pr list exited with 1: HTTP 404: Not Found"},
      {"no messages", "echo 'plain text'; exit 1", "err gh pr list exited with 1"},
      {"signal", "kill -9 $$", "err gh pr list exited with ?"},
      {"first three stderr lines", "printf 'one\\n\\n  two  \\nthree\\nfour\\nfive\\n' >&2; exit 2",
       "err gh pr list exited with 2: one | two | three"},
      {"json members in order",
       "echo '{\"errors\":[{\"message\":\"bad field\"},\"raw\",{\"code\":1}],\"error\":\" boom "
       "\",\"message\":{\"a\":1}}'; exit 1",
       "err gh pr list exited with 1: {\"a\":1} | boom | bad field | raw | {\"code\":1}"},
      {"array of strings gives nothing", "echo '[\"message\"]'; exit 1", "err gh pr list exited with 1"},
      {"json message kept before a later one",
       "echo '{\"message\":\"Not Found here\",\"error\":\"Not Found\"}'; exit 3",
       "err gh pr list exited with 3: Not Found here"},
      {"clipped", "echo " + long_line + " >&2; exit 1", "err gh pr list exited with 1: " + std::string(300, 'x') + "…"},
  };
  FakeTool tool;
  for (const auto& c : cases) EXPECT_EQ(tool.run(c.body), c.want) << c.name;
}

TEST(SystemCli, ArgumentsAndEnvironmentPassedUnchanged) {
  FakeTool tool;
  EnvVar token("VINTREL_TEST_FORGE_TOKEN", "t0k");
  const auto log = (tool.dir / "log").string();
  const auto out =
      tool.run("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + log +
                   "'; echo \"$NO_COLOR$GLAB_NO_PROMPT$GH_PROMPT_DISABLED $VINTREL_TEST_FORGE_TOKEN\"; pwd",
               {"api", "projects/a%2Fb", "$(touch pwned)", "x y"});
  EXPECT_EQ(out, "ok 111 t0k\n" + tool.dir.path().string() + "\n");
  EXPECT_EQ(read_file(log), "api\nprojects/a%2Fb\n$(touch pwned)\nx y\n");
  EXPECT_FALSE(std::filesystem::exists(tool.dir / "pwned"));
}

TEST(SystemCli, StartFailureAndTimeOut) {
  TempDir dir;
  dir.script("gh", "echo found");
  {
    // A relative PATH entry is never searched.
    EnvVar p("PATH", ".");
    auto r = forge::SystemCli().run("gh", {"pr", "list"}, dir.path(), 5s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("gh pr list: ")) << r.error();
  }
  FakeTool tool;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(tool.run("sleep 30 & sleep 30; exit 0", {"run", "list"}, 1s), "err gh run list: timed out after 1000 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
}

TEST(ParseJsonOutput, FirstValue) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"  \n{\"a\":1}\n{\"b\":2}\nnote", "{\"a\":1}"},
      {"[1,2] trailing", "[1,2]"},
      {"\"x\xff\"", "\"x\xef\xbf\xbd\""},
      {"", "err glab api x printed no JSON"},
      {"  \n\t", "err glab api x printed no JSON"},
      {"{\"a\":", "err glab api x printed no JSON"},
      {"nope", "err glab api x printed no JSON"},
  };
  for (const auto& c : cases) {
    auto r = forge::parse_json_output(c.in, "glab api x");
    EXPECT_EQ(r ? vintrel_core::json::to_compact(*r) : "err " + r.error(), c.want) << c.in;
  }
}

TEST(CommandLabel, ProgramAndTwoArguments) {
  EXPECT_EQ(forge::command_label("glab", {"api", "projects/1/jobs", "--paginate"}), "glab api projects/1/jobs");
  EXPECT_EQ(forge::command_label("gh", {"pr"}), "gh pr");
  EXPECT_EQ(forge::command_label("gh", {}), "gh");
}

// A tool that echoes the tokens of its environment and the remote address it was given, on both
// streams, the way a failing login does: none of them reaches a text the caller gets.
TEST(SystemCli, TokensNeverComeBack) {
  vintrel_test::TempRepo repo;
  repo.git({"remote", "add", "origin", "https://oauth2:glpat-RemotePass99@gitlab.example/g/p.git"});
  // The push password is percent-encoded: a tool may show it as written or decoded.
  repo.git({"remote", "set-url", "--push", "origin", "https://pusher:push%2FSecret-77@gitlab.example/g/p.git"});
  TempDir dir("vintrel-forge-cli-");
  const std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
  EnvVar env("PATH", path.c_str());
  EnvVar gl("GITLAB_TOKEN", "glpat-EnvToken0123456789");
  EnvVar gh("GH_TOKEN", "gho_EnvTokenABCDEFGH");
  EnvVar ghub("GITHUB_TOKEN", "ghp_AnotherToken4567");
  const std::vector<std::string> secrets{"glpat-EnvToken0123456789", "gho_EnvTokenABCDEFGH", "ghp_AnotherToken4567",
                                         "glpat-RemotePass99",       "push%2FSecret-77",     "push/Secret-77"};
  const std::string echo =
      "say=\"authentication failed for token $GITLAB_TOKEN / $GH_TOKEN / $GITHUB_TOKEN at "
      "$(git remote get-url origin) and $(git remote get-url --push origin) "
      "or $(git remote get-url --push origin | sed 's,%2F,/,')\"\n";
  struct Case {
    const char* name;
    std::string body;
    std::string must_hold;
  };
  const Case cases[] = {
      {"standard error of a failure", echo + "echo \"$say\" >&2; exit 1",
       "exited with 1: authentication failed for token *** / *** / *** at https://oauth2:***@gitlab.example/g/p.git"},
      {"JSON error body", echo + "printf '{\"message\":\"%s\"}' \"$say\"; exit 4",
       "exited with 4: authentication failed"},
      {"standard output of a success", echo + "printf '{\"note\":\"%s\"}' \"$say\"", "ok {\"note\":\"authentication"},
      // A token far into a long line is replaced before the text is clipped, not cut in half.
      {"token at the clip", echo + "printf '%0260d %s\\n' 0 \"$say\" >&2; exit 1",
       "0 authentication failed for token ***"},
  };
  // One runner for every call: the secrets it gathers on the first call hold for the later ones.
  const forge::SystemCli cli;
  for (const auto& c : cases) {
    dir.script("bin/glab", c.body);
    auto r = cli.run("glab", {"api", "projects/g%2Fp"}, repo.root(), 30s);
    const std::string got = r ? "ok " + r->bytes : "err " + r.error();
    EXPECT_NE(got.find(c.must_hold), std::string::npos) << c.name << ": " << got;
    for (const auto& s : secrets) EXPECT_EQ(got.find(s), std::string::npos) << c.name << " shows " << s << ": " << got;
  }
  // The download of an archive fails the same way.
  dir.script("bin/glab", echo + "echo \"$say\" >&2; exit 1");
  auto d = cli.download("glab", {"api", "projects/1/jobs/2/artifacts"}, repo.root(), 30s, dir / "archive.zip", 1 << 20);
  ASSERT_FALSE(d);
  for (const auto& s : secrets) EXPECT_EQ(d.error().find(s), std::string::npos) << d.error();
  EXPECT_NE(d.error().find("token ***"), std::string::npos) << d.error();
  // Gathered once per folder: git's settings are not read again on every call.
  EXPECT_EQ(cli.secrets(repo.root()).get(), cli.secrets(repo.root()).get())
      << "the secrets of one folder are gathered again on a later call";
}

TEST(RepoSecrets, HideTheTokensAndTheRemotesCredentials) {
  vintrel_test::TempRepo repo;
  repo.git({"remote", "add", "origin", "https://oauth2:glpat-RemotePass99@gitlab.example/g/p.git"});
  repo.git({"remote", "set-url", "--push", "origin", "https://pusher:push%2FSecret-77@gitlab.example/g/p.git"});
  EnvVar gh("GH_TOKEN", "gho_EnvTokenABCDEFGH");
  const auto secrets = forge::repo_secrets(repo.root());
  for (const std::string secret :
       {"gho_EnvTokenABCDEFGH", "glpat-RemotePass99", "push%2FSecret-77", "push/Secret-77"}) {
    const auto shown = vintrel_core::redact::text("seen: " + secret + ".", secrets);
    EXPECT_EQ(shown, "seen: ***.") << secret << " is not among the repository's secrets";
  }
  // Outside a repository only the environment's tokens are known.
  TempDir outside("vintrel-forge-cli-");
  EXPECT_EQ(vintrel_core::redact::text("glpat-RemotePass99 gho_EnvTokenABCDEFGH", forge::repo_secrets(outside.path())),
            "glpat-RemotePass99 ***");
}
