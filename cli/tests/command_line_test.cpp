// End-to-end: the built executable, argument vectors against standard output, standard error and
// exit status.
#include <gtest/gtest.h>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace {

using vintrel_cli::testing::run_vintrel;

// What one stream must show: the exact text, or fragments it must and must not contain.
struct Expect {
  // Unset means that the text is not compared as a whole; set to an empty string, it demands that
  // the stream be empty.
  std::optional<std::string> exact;
  std::vector<std::string> contains;
  std::vector<std::string> absent;
};

// Builds the strict form: the whole stream must equal s, and there are no fragments to look for.
Expect exactly(std::string s) { return {std::move(s), {}, {}}; }
Expect empty() { return exactly(""); }
// Builds the loose form, by fragments. With exact unset, the rest of the wording may change
// without breaking the case.
Expect with(std::vector<std::string> contains, std::vector<std::string> absent = {}) {
  return {std::nullopt, std::move(contains), std::move(absent)};
}

// Filled by position in the tables below: words, status, standard output, standard error. The last
// two have the same type, so swapping them compiles and merely tests the wrong stream.
struct Case {
  std::vector<std::string> args;
  int status;
  Expect out;
  Expect err;
};

// The brackets make empty words and spaces visible in a failure: the words open, 185, --repo and
// an empty one become "vintrel [open] [185] [--repo] []".
std::string joined(const std::vector<std::string>& args) {
  std::string s = "vintrel";
  for (const auto& a : args) s += " [" + a + "]";
  return s;
}

// Applies whichever demands are present. Fragments are plain substrings, found anywhere and in any
// order, and a failure prints the stream it searched.
void check_stream(const char* name, const std::string& actual, const Expect& e, const std::string& label) {
  if (e.exact) {
    EXPECT_EQ(actual, *e.exact) << label << " " << name;
  }
  for (const auto& f : e.contains) {
    EXPECT_NE(actual.find(f), std::string::npos) << label << " " << name << " lacks: " << f << "\n" << actual;
  }
  for (const auto& f : e.absent) {
    EXPECT_EQ(actual.find(f), std::string::npos) << label << " " << name << " has: " << f << "\n" << actual;
  }
}

// Runs the executable once for each case and compares the status and both streams. The checks do
// not stop at a failure, so one run reports each broken case in the table.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = run_vintrel(c.args);
    std::string label = joined(c.args);
    EXPECT_EQ(r.status, c.status) << label << "\nstdout: " << r.out << "\nstderr: " << r.err;
    check_stream("stdout", r.out, c.out, label);
    check_stream("stderr", r.err, c.err, label);
  }
}

// The literals are joined by the compiler, which requires the macro to be a string literal itself.
const std::string kVersion = "vintrel " VINTREL_VERSION_TEXT "\n";

TEST(CommandLine, VersionAndRootHelp) {
  // Fragments that the root help must show, shared by the three ways of asking for it so that they
  // cannot drift apart unnoticed.
  const std::vector<std::string> listing = {
      "Review cockpit for merge requests written by coding agents",
      "Usage: vintrel",
      "facts",
      "Serve the vintrel MCP tools on stdin/stdout (started by the coding agent)",
      "Validate or assemble view.json documents",
      "Print the view contract guide or its JSON Schema (for project review skills)",
      "help",
      "-V, --version",
  };
  // Without words the parser leaves the command unset, and the executable answers with its version
  // and status 0. In the refused cases standard output has to stay empty, so a script reading it
  // never takes an error for a result.
  check({
      {{}, 0, exactly(kVersion), empty()},
      {{"--version"}, 0, exactly(kVersion), empty()},
      {{"-V"}, 0, exactly(kVersion), empty()},
      {{"help"}, 0, with(listing), empty()},
      {{"-h"}, 0, with(listing), empty()},
      {{"--help"}, 0, with(listing), empty()},
      // The version flag belongs to the root only.
      {{"facts", "--version"}, 2, empty(), with({"'--version'", "Usage: vintrel facts"})},
      {{"view", "-V"}, 2, empty(), with({"'-V'"})},
      // A value given to the help or version flag is refused as such, not as an unknown name.
      {{"--version=1"}, 2, empty(), with({"'1'", "'--version'"}, {"similar"})},
      {{"--help=1"}, 2, empty(), with({"'1'", "'--help'"}, {"similar"})},
      {{"facts", "--help=x"}, 2, empty(), with({"'x'", "'--help'", "Usage: vintrel facts"}, {"similar"})},
  });
}

// Fragments say nothing about order, so this test walks through the help text itself.
TEST(CommandLine, SubcommandListingKeepsItsOrder) {
  auto r = run_vintrel({"help"});
  std::size_t last = 0;
  for (const char* name : {"  facts", "  mcp", "  view", "  discovery", "  contract", "  rules", "  open", "  help"}) {
    // The search starts where the previous name was found, so a name listed too early is not found
    // and the test stops. The two leading spaces aim at the indented row rather than at the same
    // word inside a sentence.
    auto at = r.out.find(name, last);
    ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
    last = at;
  }
}

// A close name brings a suggestion, "fcts" giving 'facts', and a distant one must bring none,
// which the absent fragment "similar" proves. Names are looked up among those of the command at
// hand, and the usage line names that command too. For "--rpo=." the message quotes the name
// without its value.
TEST(CommandLine, UnknownNamesAreUsageErrorsWithSuggestions) {
  check({
      {{"fcts"}, 2, empty(), with({"unrecognized subcommand 'fcts'", "'facts'", "Usage: vintrel"})},
      {{"frobnicate"}, 2, empty(), with({"'frobnicate'", "Usage: vintrel"}, {"similar"})},
      {{"facts", "--rpo", "."}, 2, empty(), with({"'--rpo'", "'--repo'", "Usage: vintrel facts"})},
      {{"facts", "--jsn"}, 2, empty(), with({"'--jsn'", "'--json'"})},
      {{"facts", "--rpo=."}, 2, empty(), with({"'--rpo'", "'--repo'"})},
      {{"facts", "--zzzzzz"}, 2, empty(), with({"'--zzzzzz'"}, {"similar"})},
      {{"view", "valdate"}, 2, empty(), with({"'valdate'", "'validate'", "Usage: vintrel view"})},
      {{"rules", "verfy"}, 2, empty(), with({"'verfy'", "'verify'"})},
      {{"mcp", "--alow-adhoc"}, 2, empty(), with({"'--allow-adhoc'"})},
      {{"-x"}, 2, empty(), with({"'-x'"})},
      // Ill-formed bytes are shown replaced, never echoed raw.
      {{"facts", "--\xff"}, 2, empty(), with({"'--\xEF\xBF\xBD'"}, {"\xff"})},
      {{"help", "nope"}, 2, empty(), with({"'nope'"})},
      // After "--" no word names a subcommand.
      {{"--", "facts"}, 2, empty(), with({"unexpected argument 'facts'", "Usage: vintrel"})},
      {{"view", "--", "validate", "f"}, 2, empty(), with({"unexpected argument 'validate'", "Usage: vintrel view"})},
      {{"help", "view", "nope"}, 2, empty(), with({"'nope'", "Usage: vintrel view"})},
  });
}

// Options with one value and flags refuse a second use, even when one use has the equals form and
// the other has not. The messages name an argument as the help does, as in '--repo <REPO>' for an
// option, <FILE> for a required positional and [CARDS]... for a repeatable one.
TEST(CommandLine, RepeatsValuesAndPaths) {
  check({
      {{"facts", "--json", "--json"}, 2, empty(), with({"'--json'", "multiple times"})},
      // The repeatable lists pass; the error is about the repeated flag after them.
      {{"facts", "--only", "a,b", "--only", "c", "--json", "--json"},
       2,
       empty(),
       with({"'--json' cannot be used multiple times"}, {"--only"})},
      {{"discovery", "build", "--view", "v", "--focus", "data,tests", "--focus=api", "--detailed", "--detailed"},
       2,
       empty(),
       with({"'--detailed' cannot be used multiple times"}, {"--focus"})},
      {{"facts", "--repo", "a", "--repo", "b"}, 2, empty(), with({"'--repo <REPO>'", "multiple times"})},
      {{"facts", "--repo=a", "--repo", "b"}, 2, empty(), with({"multiple times"})},
      {{"discovery", "build", "--view", "v", "--effort", "a", "--effort", "b"}, 2, empty(), with({"multiple times"})},
      {{"rules", "verify", "--no-scan", "--no-scan"}, 2, empty(), with({"'--no-scan'", "multiple times"})},
      {{"facts", "--json=yes"}, 2, empty(), with({"'yes'", "'--json'"})},
      {{"facts", "--base"}, 2, empty(), with({"a value is required for '--base <BASE>'"})},
      {{"facts", "--base", "--json"}, 2, empty(), with({"'--base <BASE>'"})},
      {{"open", "185", "--repo="}, 2, empty(), with({"'--repo <REPO>'", "empty", "Usage: vintrel open"})},
      {{"open", "185", "--repo", ""}, 2, empty(), with({"'--repo <REPO>'", "empty"})},
      {{"view", "validate", ""}, 2, empty(), with({"<FILE>", "empty"})},
      {{"rules", "verify", "a", ""}, 2, empty(), with({"[CARDS]...", "empty"})},
      {{"facts", "--base", "\xff"}, 2, empty(), with({"'--base <BASE>'", "UTF-8"})},
      {{"view", "validate", "a", "b"}, 2, empty(), with({"unexpected argument 'b'"})},
  });
}

// A value with ill-formed bytes gets the same list of accepted values as any other wrong one, and
// the raw byte must not reach the terminal. In the literal the hexadecimal escape ends before the
// letter i, which is no hexadecimal digit; a letter from a to f there would become part of the
// escape.
TEST(CommandLine, TestsSourceAcceptsOnlyItsTwoValues) {
  check({
      {{"facts", "--tests-source", "remote"},
       2,
       empty(),
       with({"'remote'", "'--tests-source <TESTS_SOURCE>'", "local, ci", "Usage: vintrel facts"})},
      {{"facts", "--tests-source", "CI"}, 2, empty(), with({"'CI'", "local, ci"})},
      {{"facts", "--tests-source="}, 2, empty(), with({"local, ci"})},
      {{"facts", "--tests-source", "c\xffi"},
       2,
       empty(),
       with({"'--tests-source <TESTS_SOURCE>'", "local, ci"}, {"\xff"})},
  });
}

TEST(CommandLine, McpRelations) {
  // Two kinds of refusal are told apart below: arguments that exclude each other, and arguments
  // that are lacking.
  const std::string conflict = "cannot be used with";
  const std::string missing = "the following required arguments were not provided";
  // --setup and --repo need each other and exclude the options of a run. The conflict cases give
  // both of them, so that nothing is lacking and the added option alone is at fault. With --run,
  // --base and --head complete, --repo is reported as a conflict and not as a missing --setup.  An
  // absent fragment such as "\n  --run <RUN>" starts with a line break and an indent to match a
  // row of the missing list, since the usage line shows the same option.
  check({
      {{"mcp"}, 2, empty(), with({missing, "--run <RUN>", "--base <BASE>", "--head <HEAD>", "Usage: vintrel mcp"})},
      {{"mcp", "--run", "R", "--base", "B"}, 2, empty(), with({missing, "--head <HEAD>"}, {"\n  --run <RUN>"})},
      {{"mcp", "--setup", "S"}, 2, empty(), with({missing, "--repo <REPO>"})},
      {{"mcp", "--repo", "P"}, 2, empty(), with({missing, "--setup <SETUP>"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--run", "R"}, 2, empty(), with({conflict, "--run <RUN>"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--base", "B"}, 2, empty(), with({conflict, "--base <BASE>"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--head", "H"}, 2, empty(), with({conflict, "--head <HEAD>"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--config", "C"}, 2, empty(), with({conflict, "--config <CONFIG>"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--allow-adhoc"}, 2, empty(), with({conflict, "--allow-adhoc"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--tour"}, 2, empty(), with({conflict, "--tour"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--discovery"}, 2, empty(), with({conflict, "--discovery"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--verify"}, 2, empty(), with({conflict, "--verify"})},
      {{"mcp", "--setup", "S", "--repo", "P", "--compose"}, 2, empty(), with({conflict, "--compose"})},
      {{"mcp", "--run", "R", "--base", "B", "--head", "H", "--repo", "P"},
       2,
       empty(),
       with({conflict, "--repo <REPO>"})},
      {{"mcp", "--tour"}, 2, empty(), with({missing, "--run <RUN>", "--base <BASE>"}, {"\n  --head <HEAD>"})},
  });
}

// The server's help gives the forms it is started in, and says its --base and --head are folders.
TEST(CommandLine, McpHelpGivesItsRealUsage) {
  // The three usage forms are matched as one fragment, line breaks and alignment included, so
  // their order counts. The general form with nothing but [OPTIONS] must be gone, as it would hide
  // that a run needs its folders. An error shows the first form as well.
  check({
      {{"mcp", "--help"},
       0,
       with({"Usage: vintrel mcp --run <RUN> --base <BASE> --head <HEAD> [OPTIONS]\n"
             "       vintrel mcp --run <RUN> --base <BASE> --tour\n"
             "       vintrel mcp --setup <SETUP> --repo <REPO>\n",
             "--base and --head are folders, not refs", "run.json"},
            {"Usage: vintrel mcp [OPTIONS]"}),
       empty()},
      {{"mcp"}, 2, empty(), with({"Usage: vintrel mcp --run <RUN> --base <BASE> --head <HEAD> [OPTIONS]"})},
  });
}

// A group needs a subcommand, so naming it alone is an error: the help appears, but on standard
// error with status 2. Asking with -h gives help on standard output with status 0. An option the
// group does not know is reported as such instead.
TEST(CommandLine, GroupsWithoutSubcommandPrintTheirHelp) {
  check({
      {{"view"},
       2,
       empty(),
       with({"Validate or assemble view.json documents", "Usage: vintrel view", "validate", "skeleton", "file-diff",
             "build", "help"})},
      {{"discovery"}, 2, empty(), with({"Usage: vintrel discovery", "build", "validate"})},
      {{"rules"}, 2, empty(), with({"Usage: vintrel rules", "verify", "draft"})},
      {{"view", "-h"}, 0, with({"Usage: vintrel view", "file-diff"}), empty()},
      {{"view", "--json"}, 2, empty(), with({"'--json'"})},
  });
}

TEST(CommandLine, GroupOptions) {
  const std::string missing = "the following required arguments were not provided";
  // The absent fragments with a line break and two spaces check that an argument already given is
  // not listed as missing, though the usage line may still show it. --baseline and --no-scan are
  // tried in both orders, since the conflict must not depend on which is read first.
  check({
      {{"view", "validate"}, 2, empty(), with({missing, "<FILE>", "Usage: vintrel view validate"})},
      {{"view", "validate", "--facts"}, 2, empty(), with({"'--facts <FACTS>'"})},
      {{"view", "validate", "f", "--strict", "--strict"}, 2, empty(), with({"multiple times"})},
      {{"view", "skeleton", "--run-dir", "R"},
       2,
       empty(),
       with({missing, "--base <BASE>"}, {"\n  --run-dir <RUN_DIR>"})},
      {{"view", "skeleton", "--base", "B"}, 2, empty(), with({missing, "--run-dir <RUN_DIR>"})},
      {{"view", "file-diff", "--run-dir", "R"}, 2, empty(), with({missing, "<PATH>"})},
      {{"view", "file-diff", "a.txt"}, 2, empty(), with({missing, "--run-dir <RUN_DIR>"})},
      {{"view", "build"}, 2, empty(), with({missing, "--run-dir <RUN_DIR>"})},
      {{"view", "build", "--run-dir="}, 2, empty(), with({"empty"})},
      {{"discovery", "build"}, 2, empty(), with({missing, "--view <VIEW>"})},
      {{"discovery", "build", "--view", "v", "--tour="}, 2, empty(), with({"'--tour <TOUR>'", "empty"})},
      {{"discovery", "validate", "f.json"}, 2, empty(), with({missing, "--view <VIEW>"}, {"\n  <FILE>"})},
      {{"discovery", "validate", "--view", "v.json"}, 2, empty(), with({missing, "<FILE>"})},
      {{"rules", "verify", "--baseline", "--no-scan"},
       2,
       empty(),
       with({"cannot be used with", "--baseline", "--no-scan"})},
      {{"rules", "verify", "--no-scan", "--baseline"}, 2, empty(), with({"cannot be used with"})},
      {{"rules", "draft"}, 2, empty(), with({missing, "--run-dir <RUN_DIR>"})},
      {{"rules", "draft", "--run-dir", "R", "extra"}, 2, empty(), with({"'extra'"})},
      {{"open"}, 2, empty(), with({missing, "<TARGET>", "Usage: vintrel open"})},
      {{"contract", "--section"}, 2, empty(), with({"'--section <SECTION>'"})},
  });
}

TEST(CommandLine, ShortAndLongHelpOfSubcommands) {
  // This line also opens the long text below, so finding it does not prove that the help is the
  // short one. The absent fragment "Base defaults to", taken from the second paragraph, does.
  const std::string facts_one_line =
      "Run the collectors on base..head and write facts.json (and progress to events.jsonl)";
  // Spans the blank line between the paragraphs, so the summary must end with its period here and
  // be followed directly by the details.
  const std::string facts_long =
      "Run the collectors on base..head and write facts.json (and progress to events.jsonl).\n\nBase defaults to "
      "`baseBranch` of .review/config.yml at head";
  const std::string verify_long = "Prove that the rule cards still work.\n\nCards: the given files";
  // -h gives the summary and --help the full text; "help facts" and "facts --help" must both show
  // the full one. The help word is tried before a group's name and after it.
  check({
      {{"facts", "-h"},
       0,
       with({facts_one_line, "Usage: vintrel facts", "--tests-source <TESTS_SOURCE>", "[possible values: local, ci]",
             "--only <ONLY>", "[default: .]"},
            {"Base defaults to"}),
       empty()},
      {{"facts", "--help"}, 0, with({facts_long, "exit 2)."}), empty()},
      {{"help", "facts"}, 0, with({facts_long}), empty()},
      {{"open", "-h"}, 0, with({"Arguments:", "<TARGET>", "--dry-run"}, {"Starts the app"}), empty()},
      {{"open", "--help"}, 0, with({"Starts the app when it is not running, brings it forward otherwise."}), empty()},
      // Help comes before the checks of required arguments.
      {{"mcp", "--help"}, 0, with({"--setup <SETUP>", "--allow-adhoc", "--config <CONFIG>"}), empty()},
      {{"view", "skeleton", "--help"}, 0, with({"--base <BASE>", "[default: HEAD]", "--run-dir <RUN_DIR>"}), empty()},
      {{"view", "help", "validate"}, 0, with({"<FILE>", "The document to check", "--strict"}), empty()},
      {{"help", "view", "file-diff"}, 0, with({"<PATH>", "Path of the file, as in the view's files[]"}), empty()},
      {{"discovery", "build", "-h"}, 0, with({"[default: essentiel]", "--knows-project", "« Le projet »"}), empty()},
      {{"rules", "verify", "-h"},
       0,
       with({"Prove that the rule cards still work", "[CARDS]..."}, {"Cards: the given"}),
       empty()},
      {{"rules", "verify", "--help"}, 0, with({verify_long}), empty()},
      {{"rules", "help", "draft"}, 0, with({"<run-dir>/learn/<id>.md", "« Écarter »"}), empty()},
  });
}

// A relative folder or card given in a current folder that was removed since is named with its
// failure: the current folder was asked for apart, and its loss ended the command as a bare
// "No such file or directory" naming nothing.
TEST(CommandLine, ARelativePathInAVanishedCurrentFolderIsNamed) {
  // A real repository with one commit serves as the folder that exists. Its absolute path does not
  // depend on the current folder, so in each case the relative path is the one that fails.
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("a");
  vintrel_test::TempDir temp;
  const std::string run = (temp.path() / "run").string();
  const std::string root = repo.root().string();
  // Hides the Case of the outer scope within this test; here standard error is compared as a whole
  // and standard output is not looked at.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // In the first case the base is relative, in the second the base is good and the head is ".", so
  // the message must name the folder that really failed. The third does the same for a card and
  // has a status of its own.
  const std::vector<Case> cases = {
      {{"mcp", "--run", run, "--base", "b", "--head", root},
       1,
       "Error: base worktree: b\n\nCaused by:\n    No such file or directory\n"},
      {{"mcp", "--run", run, "--base", root, "--head", "."},
       1,
       "Error: head worktree: .\n\nCaused by:\n    No such file or directory\n"},
      {{"rules", "verify", "--repo", root, "card.md"},
       2,
       "vintrel rules verify: no card at card.md: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const std::string gone = (temp.path() / "gone").string();
    // With -c, the shell takes the first word after the script as $0, here the folder to make and
    // remove, and the rest as "$@", the executable and its arguments. The shell enters the folder,
    // deletes it and then becomes the executable through exec, which inherits the vanished current
    // folder and whose status is the one returned. The && chain stops before exec if a step fails.
    // As the folder is gone again, the next case can create it anew.
    std::vector<std::string> words = {"-c", "mkdir \"$0\" && cd \"$0\" && rmdir \"$0\" && exec \"$@\"", gone,
                                      VINTREL_BINARY};
    words.insert(words.end(), c.args.begin(), c.args.end());
    vintrel_core::exec::ExecOptions o;
    // The shell itself starts in a folder that exists; only the script moves it into the one that
    // disappears.
    o.cwd = temp.path();
    const auto ran = vintrel_core::exec::spawn_wait("/bin/sh", words, o);
    EXPECT_EQ(ran.code, c.status) << joined(c.args) << ": " << ran.stderr;
    std::string err;
    // The review server's log lines stand before the failure.
    for (std::size_t at = 0; at < ran.stderr.size();) {
      // A last line without a line break makes find return npos, which is cut down to the size of
      // the text. For "ab\ncd" the first end is 2 and the line is "ab\n"; the next starts at 3,
      // its end is 5, and at becomes 6, which ends the loop.
      const std::size_t end = std::min(ran.stderr.find('\n', at), ran.stderr.size());
      const std::string line = ran.stderr.substr(at, end + 1 - at);
      // The level is matched in two forms: between spaces, and followed directly by the escape
      // character that begins a terminal colour code. Lines of other kinds are kept, so an
      // unexpected message still breaks the comparison below.
      if (line.find(" INFO ") == std::string::npos && line.find("INFO\x1b") == std::string::npos) err += line;
      at = end + 1;
    }
    // An exact comparison, because the point is that the message names the path and gives the
    // cause, with nothing else around it.
    EXPECT_EQ(err, c.err) << joined(c.args);
  }
}

}  // namespace
