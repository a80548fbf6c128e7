/*
 * Checks the shell quoting helper directly and the open command through run_vintrel, comparing
 * exit status, stdout and stderr. With --dry-run the command prints the line that would launch the
 * app, so the expectations pin its exact text. Each OpenCommand test first sets VINTREL_APP,
 * because that value decides the app name in the printed line. Accepted targets give status 0;
 * refused ones give status 2, an empty stdout and a message on stderr.
 */
#include <gtest/gtest.h>

#include "cli/shell_quote.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

using vintrel_cli::testing::run_vintrel;
using vintrel_test::EnvVar;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

TEST(ShellQuote, Words) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Words made only of the characters in the second row stay bare. An empty word becomes '' so
  // that it still counts as an argument, and a single quote closes the quoting, adds an escaped
  // quote and reopens it: it's gives 'it'\''s'.
  const Case cases[] = {
      {"open", "open"},
      {"-_./:=%@+,aZ9", "-_./:=%@+,aZ9"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"x?y", "'x?y'"},
      {"~", "'~'"},
      {"é", "'é'"},
  };
  for (const auto& c : cases) EXPECT_EQ(vintrel_cli::shell_quote(c.in), c.out) << c.in;
}

TEST(OpenCommand, ChangeOnADetectedForge) {
  // A name of blanks only falls back to the default, vintrel.
  EnvVar app("VINTREL_APP", "  ");
  TempRepo repo;
  repo.git({"remote", "add", "origin", "git@gitlab.example.com:g/sub/p.git"});
  // The SSH remote becomes an https URL without .git, keeping the nested group g/sub, and is then
  // percent-encoded as one query value (%3A is a colon, %2F a slash).
  const std::string lab =
      "open -a vintrel "
      "'vintrel-app://open?mr=https%3A%2F%2Fgitlab.example.com%2Fg%2Fsub%2Fp%2F-%2Fmerge_requests%2F185'\n";
  for (const char* target : {"185", "!185", " #185 "}) {
    const auto r = run_vintrel({"open", "--dry-run", "--repo", repo.root().string(), target});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, lab) << target;
    EXPECT_EQ(r.err, "") << target;
  }
  repo.git({"remote", "set-url", "origin", "https://github.com/o/r.git"});
  // The space forces quotes around the name. The remote, not the sigil, picks the URL form: !185
  // on GitHub still gives pull/185.
  EnvVar named("VINTREL_APP", "My App");
  const auto r = run_vintrel({"open", "--dry-run", "--repo", repo.root().string(), "!185"});
  EXPECT_EQ(r.out, "open -a 'My App' 'vintrel-app://open?mr=https%3A%2F%2Fgithub.com%2Fo%2Fr%2Fpull%2F185'\n");
}

TEST(OpenCommand, BareNumberWithoutForge) {
  EnvVar app("VINTREL_APP", nullptr);
  TempDir dir;
  // Without a URL to build, the target itself is sent, with # encoded as %23. The note goes to
  // stderr, so stdout holds nothing but the command.
  auto r = run_vintrel({"open", "--dry-run", "#12"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "open -a vintrel 'vintrel-app://open?mr=%2312'\n");
  EXPECT_EQ(r.err,
            "note: . has no GitLab or GitHub remote: the app finds the change only when one repository is added\n");
  // A bare number is sent as a merge request, 12 becoming !12 with ! encoded as %21.
  r = run_vintrel({"open", "--dry-run", "12"}, dir.path().string());
  EXPECT_EQ(r.out, "open -a vintrel 'vintrel-app://open?mr=%2112'\n");
}

// A number no forge gives a change is refused with or without a forge remote.
TEST(OpenCommand, InvalidNumbersRefusedWhateverTheForge) {
  EnvVar app("VINTREL_APP", nullptr);
  TempDir outside;
  TempRepo lab;
  lab.git({"remote", "add", "origin", "git@gitlab.example.com:g/p.git"});
  TempRepo hub;
  hub.git({"remote", "add", "origin", "https://github.com/o/r.git"});
  struct Case {
    const char* target;
    const char* label;  // as the refusal outside a repository names it
  };
  // Labels are normalised: a bare 0 gains the !, and !000 shrinks to !0. The long numbers have 13
  // digits, one more than the largest accepted.
  const Case cases[] = {{"!0", "!0"},
                        {"#0", "#0"},
                        {"0", "!0"},
                        {"!000", "!0"},
                        {"1234567890123", "!1234567890123"},
                        {"#1234567890123", "#1234567890123"}};
  for (const auto& c : cases) {
    auto r = run_vintrel({"open", "--dry-run", c.target}, outside.path().string());
    EXPECT_EQ(r.status, 2) << c.target << " outside a repository: " << r.out;
    EXPECT_EQ(r.out, "") << c.target;
    EXPECT_EQ(r.err, std::string("vintrel open: not a merge request number: ") + c.label + "\n") << c.target;
    for (const auto* repo : {&lab, &hub}) {
      r = run_vintrel({"open", "--dry-run", "--repo", repo->root().string(), c.target});
      EXPECT_EQ(r.status, 2) << c.target << " in " << repo->root() << ": " << r.out;
      EXPECT_EQ(r.out, "") << c.target;
      // Inside a repository only the prefix is pinned, so the rest of the wording may differ from
      // the label form above.
      EXPECT_TRUE(r.err.starts_with("vintrel open: ")) << c.target << ": " << r.err;
    }
  }
  // The largest number a forge gives is still opened.
  const auto r = run_vintrel({"open", "--dry-run", "!999999999999"}, outside.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "open -a vintrel 'vintrel-app://open?mr=%21999999999999'\n");
}

TEST(OpenCommand, RunFoldersAndRefusals) {
  EnvVar app("VINTREL_APP", nullptr);
  TempDir data;
  EnvVar dd("VINTREL_DATA_DIR", data.path().c_str());
  vintrel_test::write_file(data / "runs/r1/run.json", "{}");
  // Must follow write_file, since canonical throws on a path that doesn't exist. The command
  // prints the resolved path, which differs from the given one when the temporary folder lies
  // behind a symlink.
  const auto canonical = std::filesystem::canonical(data / "runs/r1").string();
  auto r = run_vintrel({"open", "--dry-run", (data / "runs/r1").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // A run folder is passed as an argument after --args instead of a URL, and -n asks for a new
  // instance of the app.
  EXPECT_EQ(r.out, "open -n -a vintrel --args --open-run " + vintrel_cli::shell_quote(canonical) + "\n");

  struct Case {
    std::string target;
    std::string err;
  };
  // Targets shaped like URLs get the URL message, even with an unsupported scheme; a path where
  // nothing exists gets the general one.
  const Case cases[] = {
      {"ftp://h/x", "vintrel open: not a GitLab merge request or GitHub pull request URL: ftp://h/x\n"},
      {"https://h/a/issues/1",
       "vintrel open: not a GitLab merge request or GitHub pull request URL: https://h/a/issues/1\n"},
      {(data / "nothing").string(),
       "vintrel open: not a merge request (URL, !185, #12) nor a run folder: " + (data / "nothing").string() + "\n"},
  };
  for (const auto& c : cases) {
    r = run_vintrel({"open", "--dry-run", c.target});
    EXPECT_EQ(r.status, 2) << c.target;
    EXPECT_EQ(r.out, "") << c.target;
    EXPECT_EQ(r.err, c.err) << c.target;
  }
  // A folder outside the runs folder is refused by the run-folder check.
  r = run_vintrel({"open", "--dry-run", data.path().string()});
  // The data folder exists but is the parent of runs, so it gets a different refusal from the
  // missing path above.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a run folder of vintrel (outside "), std::string::npos) << r.err;
}
