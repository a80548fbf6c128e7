/*
 * Pins down the validation and command building behind opening a merge request or a finished run
 * in the desktop app. References and run folders go through checkers that return either a
 * normalised value or an error, and the tables compare the exact text of both, so a reworded
 * message fails here. The links and argument lists are compared as plain values without starting
 * anything. The run folder cases work on a real temporary tree, because links and missing files
 * decide their outcome.
 */
#include "cli/open.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"

namespace fs = std::filesystem;
namespace open = vintrel_cli::open;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {
// Folds value and error into one string with a prefix, so that one comparison tells a wrong
// outcome as well as a wrong text.
std::string check(std::string_view ref) {
  auto r = open::check_mr_ref(ref);
  return r.ok() ? "ok " + *r : "err " + r.error().one_line();
}
}  // namespace

TEST(CheckMrRef, Accepted) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Numbers lose their leading zeros, and scheme and host are lower-cased while the path keeps its
  // case. What follows the number is dropped: /pull/0012/files?x=1#top comes out as /pull/12.
  const Case cases[] = {
      {"!12", "!12"},
      {"#007", "#7"},
      {"!0185", "!185"},
      {"  !5 \n", "!5"},
      {"https://gitlab.example.com/group/sub/proj/-/merge_requests/42",
       "https://gitlab.example.com/group/sub/proj/-/merge_requests/42"},
      {"HTTPS://GitHub.COM/Owner/Repo/pull/0012/files?x=1#top", "https://github.com/Owner/Repo/pull/12"},
      {"http://git.local:8443/a/b/-/merge_requests/3", "http://git.local:8443/a/b/-/merge_requests/3"},
      {"https://h.io/a/b/-/merge_requests/9#note_1", "https://h.io/a/b/-/merge_requests/9"},
      {"https://h.io/a.b/c_d~e/pull/1", "https://h.io/a.b/c_d~e/pull/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.in), "ok " + c.out) << c.in;
}

TEST(CheckMrRef, Refused) {
  // 150 + 1 + 149 characters make 300, under the length limit, so it is the space that refuses it.
  const std::string long_spaced = std::string(150, 'a') + " " + std::string(149, 'b');
  // The mark and 2048 digits make 2049 characters, one past the limit.
  const std::string too_long = "!" + std::string(2048, '1');
  // 6 + 494 makes 500 characters. The message quotes the first 120 and then an ellipsis.
  const std::string long_ftp = "ftp://" + std::string(494, 'x');
  struct Case {
    std::string in;
    std::string error;
  };
  // The no-break space literal is split before "b" because a hex escape takes every hex digit
  // after it, and "\xA0b" would be one escape.
  const Case cases[] = {
      {"", "empty merge request reference"},
      {" \t ", "empty merge request reference"},
      {too_long, "merge request reference longer than 2048 characters"},
      {long_spaced, "merge request reference with spaces or control characters"},
      {"!1\x7f", "merge request reference with spaces or control characters"},
      {"https://h.io/a\xC2\xA0"
       "b/pull/1",
       "merge request reference with spaces or control characters"},
      {"!0", "not a merge request number: !0"},
      {"!", "not a merge request number: !"},
      {"!1234567890123", "not a merge request number: !1234567890123"},
      {"#12a", "not a merge request number: #12a"},
      {"185", "not an http(s) merge request URL nor !n / #n: 185"},
      {"ftp://h.io/a/b/pull/1", "not an http(s) merge request URL nor !n / #n: ftp://h.io/a/b/pull/1"},
      {long_ftp, "not an http(s) merge request URL nor !n / #n: " + long_ftp.substr(0, 120) + "\xE2\x80\xA6"},
      {"https://h.io", "no path in https://h.io"},
      {"https://h.io?x=/a", "no path in https://h.io?x=/a"},
      {"https://h.io:123456/a/b/pull/1", "not a forge host: h.io:123456"},
      {"https://h.io:/a/b/pull/1", "not a forge host: h.io:"},
      {"https://-h.io/a/b/pull/1", "not a forge host: -h.io"},
      {"https://h..io/a/b/pull/1", "not a forge host: h..io"},
      {"https://h_io/a/b/pull/1", "not a forge host: h_io"},
      {"https://h.io/a/b/issues/1", "not a GitLab merge request or GitHub pull request URL: https://h.io/a/b/issues/1"},
      {"https://github.com/repo/pull/1", "not a project path: repo"},
      {"https://h.io/a/../pull/1", "not a project path: a/.."},
      {"https://h.io/a/b/pull/0", "not a merge request number in https://h.io/a/b/pull/0"},
      {"https://h.io/a/b/pull/x1", "not a merge request number in https://h.io/a/b/pull/x1"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.in), "err " + c.error) << c.in;
}

TEST(CheckRunDir, Cases) {
  TempDir dir;
  const fs::path runs = dir / "data/runs";
  // The dots in "a..b" are part of a name, so a check that looked for ".." anywhere in the path
  // would wrongly refuse this folder.
  const fs::path good = runs / "repo/range-a..b/abc";
  write_file(good / "run.json", "{}");
  fs::create_directories(runs / "norun");
  // Here run.json is itself a folder, which must count as missing.
  fs::create_directories(runs / "dirrun/run.json");
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(good, dir / "link-to-run");
  // canonical throws on a path that does not exist, so the tree is made first. The temporary
  // folder may itself lie behind a link, hence the resolved root in the expected messages.
  const std::string croot = fs::canonical(runs).string();

  auto ok = open::check_run_dir(good, runs);
  ASSERT_TRUE(ok.ok()) << ok.error().one_line();
  EXPECT_EQ(*ok, fs::canonical(good));
  // The link lies outside the runs folder but leads into it: the resolved target decides, and is
  // what comes back.
  auto via_link = open::check_run_dir(dir / "link-to-run", runs);
  ASSERT_TRUE(via_link.ok());
  EXPECT_EQ(*via_link, fs::canonical(good));

  struct Case {
    fs::path folder;
    fs::path runs;
    std::string error;
  };
  // A path that does not exist is quoted as given, the others in resolved form. The runs folder
  // itself is refused as outside, since a run has to lie below it.
  const Case cases[] = {
      {good, dir / "nope", "no runs folder at " + (dir / "nope").string()},
      {dir / "missing", runs, "no such folder: " + (dir / "missing").string()},
      {runs, runs, "not a run folder of vintrel (outside " + croot + "): " + croot},
      {dir / "elsewhere", runs,
       "not a run folder of vintrel (outside " + croot + "): " + fs::canonical(dir / "elsewhere").string()},
      {runs / "norun", runs, "no run in " + croot + "/norun (run.json missing)"},
      {runs / "dirrun", runs, "no run in " + croot + "/dirrun (run.json missing)"},
  };
  for (const auto& c : cases) {
    auto r = open::check_run_dir(c.folder, c.runs);
    ASSERT_FALSE(r.ok()) << c.folder;
    EXPECT_EQ(r.error().one_line(), c.error);
  }
}

TEST(OpenLink, PercentEncodesEveryOtherByte) {
  EXPECT_EQ(open::link("https://h.io/a_b/-/merge_requests/1"),
            "vintrel-app://open?mr=https%3A%2F%2Fh.io%2Fa_b%2F-%2Fmerge_requests%2F1");
  // Left as it is, "#" would start the URL's fragment and the mr parameter would arrive empty.
  EXPECT_EQ(open::link("#12"), "vintrel-app://open?mr=%2312");
  EXPECT_EQ(open::link("!12"), "vintrel-app://open?mr=%2112");
  EXPECT_EQ(open::link("aZ9-._~"), "vintrel-app://open?mr=aZ9-._~");
  // Encoding goes byte by byte, so one two-byte letter gives two escapes.
  EXPECT_EQ(open::link("\xC3\xA9"), "vintrel-app://open?mr=%C3%A9");
}

TEST(OpenCommands, Arguments) {
  EXPECT_EQ(open::app_args("/r/un"), (std::vector<std::string>{"--open-run", "/r/un"}));
  const auto run = open::run_command("vintrel", "/r/un");
  EXPECT_EQ(run.program, "open");
  // On macOS, -n starts a new instance and what follows --args goes to the application, so --args
  // has to come before --open-run.
  EXPECT_EQ(run.args, (std::vector<std::string>{"-n", "-a", "vintrel", "--args", "--open-run", "/r/un"}));
  const auto change = open::change_command("My App", "vintrel-app://open?mr=%2312");
  EXPECT_EQ(change.args, (std::vector<std::string>{"-a", "My App", "vintrel-app://open?mr=%2312"}));
}

TEST(CheckMrRef, LengthCountsCharacters) {
  // 1,500 two-byte letters are 3,000 bytes but fewer than 2,048 characters: the length check
  // passes and the reference is refused for what it is.
  std::string letters;
  // With the mark that is 1,501 characters. Unlike the ftp case above, this message quotes the
  // reference whole.
  for (int i = 0; i < 1500; ++i) letters += "\xC3\xA9";
  EXPECT_EQ(check("!" + letters), "err not a merge request number: !" + letters);
  EXPECT_EQ(check("!" + std::string(2048, '1')), "err merge request reference longer than 2048 characters");
}

#if !defined(__APPLE__)
// Left out on Apple systems, where the `open` program exists and would really be started.
TEST(OpenLaunch, NoLauncherIsAClearError) {
  auto r = open::launch(open::run_command("vintrel", "/r"), "/");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().one_line().find("no application launcher"), std::string::npos);
}
#endif
