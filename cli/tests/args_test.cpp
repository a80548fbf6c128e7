// The parsed records: defaults, lists, enumerations and the relations the parser accepts.
#include "cli/args.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vintrel_cli;
using std::filesystem::path;

// The command of a command line that must parse.
CliCommand parsed(const std::vector<std::string>& words) {
  // parse_cli gives back either a Cli or a parser::Exit, and an Exit stands for help text as well
  // as for errors. Both are recorded as a failure here, since the callers need a command to look
  // into.
  auto r = parse_cli(words);
  if (auto* e = std::get_if<parser::Exit>(&r)) {
    // ADD_FAILURE records the failure and lets the function go on. The ASSERT macros return
    // without a value, so they cannot serve in a helper that returns one; a default Facts stands
    // in for the missing command instead.
    ADD_FAILURE() << "refused: " << e->text;
    return Facts{};
  }
  auto cli = std::get<Cli>(r);
  // A command line may parse and still name no command, as the empty one does. The optional has to
  // be tested before it is dereferenced at the end.
  if (!cli.command) {
    ADD_FAILURE() << "no command";
    return Facts{};
  }
  return *cli.command;
}

// Narrows the command from parsed() to the record type T, which the caller must name because no
// parameter lets it be deduced. The record is returned by copy, since v points into the local c.
// On a mismatch the test has failed already and goes on with a default T, so the expectations
// after it may add failures of their own.
template <class T>
T as(const std::vector<std::string>& words) {
  CliCommand c = parsed(words);
  if (auto* v = std::get_if<T>(&c)) return *v;
  ADD_FAILURE() << "another command";
  return T{};
}

// Takes two steps: as() picks the group out of the command, then the group, itself a variant, is
// searched for T. Both types are given explicitly, the record first and its group second. If the
// first step fails, the second looks into a default Group, so one wrong command line can report
// more than one failure.
template <class T, class Group>
T nested(const std::vector<std::string>& words) {
  Group g = as<Group>(words);
  if (auto* v = std::get_if<T>(&g)) return *v;
  ADD_FAILURE() << "another subcommand";
  return T{};
}

// The parser's text for a command line that must be refused with status 2.
std::string refused(const std::vector<std::string>& words) {
  // The status and the stream are checked here, so a call whose result is dropped is still a full
  // test that the words are refused.
  auto r = parse_cli(words);
  auto* e = std::get_if<parser::Exit>(&r);
  if (e == nullptr) {
    ADD_FAILURE() << "accepted";
    // The empty text holds none of the fragments that callers search for, so their own checks fail
    // too after "accepted".
    return "";
  }
  // EXPECT lets the function carry on after a wrong status or stream, so the caller still gets the
  // text to examine.
  EXPECT_EQ(e->status, 2);
  EXPECT_EQ(e->stream, parser::Exit::Stream::Err);
  return e->text;
}

// An empty command line is a successful parse whose command is unset, not an error. parsed() would
// record that as a failure, so the variant is examined directly; the ASSERT comes first because
// std::get throws when the other alternative is held.
TEST(ParseCli, NoWordsNamesNoCommand) {
  auto r = parse_cli({});
  ASSERT_TRUE(std::holds_alternative<Cli>(r));
  EXPECT_FALSE(std::get<Cli>(r).command.has_value());
}

// With the bare command, repo has a value of its own, ".", while the other single values stay
// unset.
TEST(ParseCli, FactsDefaults) {
  auto f = as<Facts>({"facts"});
  EXPECT_EQ(f.repo, path("."));
  // An optional in a condition tells whether a value is present, not what it is: an option given
  // with empty text would count as set here.
  EXPECT_FALSE(f.base || f.head || f.run_dir || f.local_config || f.pr || f.tests_source);
  EXPECT_TRUE(f.only.empty());
  EXPECT_FALSE(f.run_tests || f.sequential || f.json);
}

// Mixes the two ways to give a value, "--repo=r" as one word and "--base main" as two, to show
// that both fill the same kind of field.
TEST(ParseCli, FactsValues) {
  auto f = as<Facts>({"facts", "--repo=r", "--base", "main", "--head=h", "--run-dir", "out", "--local-config", "lc",
                      "--pr", "!511x", "--run-tests", "--tests-source", "ci", "--sequential", "--json"});
  EXPECT_EQ(f.repo, path("r"));
  EXPECT_EQ(f.base, "main");
  EXPECT_EQ(f.head, "h");
  EXPECT_EQ(f.run_dir, path("out"));
  EXPECT_EQ(f.local_config, path("lc"));
  EXPECT_EQ(f.pr, "!511x");  // the form of the number is checked by the command
  EXPECT_TRUE(f.run_tests && f.sequential && f.json);
  EXPECT_EQ(f.tests_source, "ci");
}

// Each value is split at its commas and its items are appended to those already read, so order is
// kept and nothing is sorted: "z" followed by "y,x" gives z, y, x. An empty item is kept as well:
// "a,,b" gives three items, the middle one empty.
TEST(ParseCli, OnlyIsRepeatedAndSplitAtCommas) {
  EXPECT_EQ(as<Facts>({"facts", "--only", "a,b", "--only", "c"}).only, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(as<Facts>({"facts", "--only=z", "--only", "y,x"}).only, (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_EQ(as<Facts>({"facts", "--only", "a,,b"}).only, (std::vector<std::string>{"a", "", "b"}));
}

// Space around the value is dropped before it is compared, and the field holds the trimmed form: "
// ci" with a tab after it is stored as "ci".
TEST(ParseCli, EnumerationValuesAreTrimmedAndExact) {
  EXPECT_EQ(as<Facts>({"facts", "--tests-source", "local"}).tests_source, "local");
  EXPECT_EQ(as<Facts>({"facts", "--tests-source", " ci\t"}).tests_source, "ci");
  // The bytes are the UTF-8 forms of U+00A0 and U+3000, so trimming has to know Unicode spaces and
  // not just the ASCII ones.
  EXPECT_EQ(as<Facts>({"facts", "--tests-source", "\xC2\xA0local\xE3\x80\x80"}).tests_source, "local");
  // Each of these breaks a different rule: letter case counts, unlisted and empty values are
  // refused, a space inside is not trimmed away, and a comma does not make a list as it does for
  // --only.
  for (const char* bad : {"CI", "Local", "remote", "", "c i", "local,ci"}) {
    std::string text = refused({"facts", "--tests-source", bad});
    // Whatever the bad value was, the message has to list the accepted ones.
    EXPECT_NE(text.find("local, ci"), std::string::npos) << bad << "\n" << text;
  }
}

// An empty text differs from an absent one: the optional is set and holds "". An optional without
// a value would not compare equal to "", so these lines also prove that the field was filled.
TEST(ParseCli, EmptyTextsAreKeptEmptyPathsRefused) {
  EXPECT_EQ(as<Facts>({"facts", "--base="}).base, "");
  EXPECT_EQ(as<Facts>({"facts", "--base", ""}).base, "");
  EXPECT_EQ(as<OpenArgs>({"open", ""}).target, "");
  // The other arguments that a command requires are given too, as --base and --head are for mcp,
  // so that the empty path is the one thing left to refuse. Both options and positional arguments
  // are covered.
  for (auto words : std::vector<std::vector<std::string>>{{"facts", "--repo="},
                                                          {"facts", "--run-dir", ""},
                                                          {"mcp", "--run=", "--base", "B", "--head", "H"},
                                                          {"open", "185", "--repo="},
                                                          {"view", "validate", ""},
                                                          {"discovery", "validate", "--view", "v", ""}}) {
    EXPECT_NE(refused(words).find("empty"), std::string::npos);
  }
}

// A POSIX file name is a run of bytes in no set encoding, so a path must come through unchanged
// even when it is not valid UTF-8. Texts are held to UTF-8.
TEST(ParseCli, PathsKeepTheirBytesTextsMustBeUtf8) {
  EXPECT_EQ(as<Facts>({"facts", "--repo", "caf\xe9"}).repo.native(), "caf\xe9");
  EXPECT_EQ(as<Facts>({"facts", "--base", "caf\xc3\xa9"}).base, "caf\xc3\xa9");
  // The very bytes that --repo accepts above are refused here, because --base is read as a text.
  // In UTF-8 the byte E9 opens a three-byte sequence, and nothing follows it.
  refused({"facts", "--base", "caf\xe9"});
  refused({"facts", "--only", "a,\xed\xa0\x80"});  // an encoded surrogate
  refused({"open", "\xc0\xaf"});                   // an overlong form
  refused({"rules", "draft", "--run-dir", "R", "--candidate", "\xff"});
}

// A word that begins with a dash is not taken as the value of the option before it, so "--base -x"
// is refused, whereas the equals form binds the two. A lone "-" does count as a value. Only the
// first equals sign separates name from value: "--base=a=b" gives "a=b". After "--", a word with a
// dash is a plain argument.
TEST(ParseCli, ValuesStartingWithADashNeedTheEqualsForm) {
  refused({"facts", "--base", "-x"});
  EXPECT_EQ(as<Facts>({"facts", "--base=-x"}).base, "-x");
  EXPECT_EQ(as<Facts>({"facts", "--base", "-"}).base, "-");
  EXPECT_EQ(as<Facts>({"facts", "--base=a=b"}).base, "a=b");
  EXPECT_EQ(as<OpenArgs>({"open", "--", "-185"}).target, "-185");
}

// Covers the ways in which mcp may be started: a run with both folders, a run without --head when
// --tour is given, and --setup with --repo. as() returns a new record for each call, so assigning
// it to m leaves nothing over from the line before.
TEST(ParseCli, McpAcceptedCombinations) {
  auto m = as<Mcp>({"mcp", "--run", "R", "--base", "B", "--head", "H"});
  EXPECT_EQ(m.run, path("R"));
  EXPECT_EQ(m.base, path("B"));
  EXPECT_EQ(m.head, path("H"));
  EXPECT_FALSE(m.setup || m.repo || m.config);
  EXPECT_FALSE(m.discovery || m.tour || m.verify || m.compose || m.allow_adhoc);

  // --head is absent and the line is still accepted, because --tour lifts that requirement.
  m = as<Mcp>({"mcp", "--run", "R", "--base", "B", "--tour"});
  EXPECT_TRUE(m.tour);
  EXPECT_FALSE(m.head);

  m = as<Mcp>({"mcp", "--setup", "S", "--repo", "P"});
  EXPECT_EQ(m.setup, path("S"));
  EXPECT_EQ(m.repo, path("P"));
  EXPECT_FALSE(m.run || m.base || m.head);

  // --tour does not rule out --head, and the mode flags do not rule out one another.
  m = as<Mcp>({"mcp", "--run", "R", "--base", "B", "--head", "H", "--discovery", "--compose", "--verify", "--tour",
               "--config", "C", "--allow-adhoc"});
  EXPECT_TRUE(m.discovery && m.compose && m.verify && m.tour && m.allow_adhoc);
  EXPECT_EQ(m.config, path("C"));
}

TEST(ParseCli, ContractAndOpen) {
  auto c = as<ContractArgs>({"contract"});
  EXPECT_FALSE(c.section);
  EXPECT_FALSE(c.schema);
  c = as<ContractArgs>({"contract", "--schema"});
  EXPECT_TRUE(c.schema);
  EXPECT_EQ(as<ContractArgs>({"contract", "--section", "doors"}).section, "doors");

  auto o = as<OpenArgs>({"open", "185"});
  EXPECT_EQ(o.target, "185");
  EXPECT_EQ(o.repo, path("."));
  EXPECT_FALSE(o.dry_run);
  // Options may stand on either side of the positional argument. The target is kept as written,
  // here a whole address, with nothing cut out of it.
  o = as<OpenArgs>({"open", "--dry-run", "https://x/y/-/merge_requests/3", "--repo", "r"});
  EXPECT_EQ(o.target, "https://x/y/-/merge_requests/3");
  EXPECT_EQ(o.repo, path("r"));
  EXPECT_TRUE(o.dry_run);
}

TEST(ParseCli, ViewSubcommands) {
  auto v = nested<view::Validate, ViewCommand>({"view", "validate", "doc.json"});
  EXPECT_EQ(v.file, path("doc.json"));
  EXPECT_FALSE(v.strict || v.json || v.facts);
  v = nested<view::Validate, ViewCommand>({"view", "validate", "--strict", "--facts=f.json", "doc.json", "--json"});
  EXPECT_TRUE(v.strict && v.json);
  EXPECT_EQ(v.facts, path("f.json"));

  auto s = nested<view::Skeleton, ViewCommand>({"view", "skeleton", "--base", "B", "--run-dir", "R"});
  EXPECT_EQ(s.repo, path("."));
  EXPECT_EQ(s.base, "B");
  // Left out of the command line, so this is the default; --base has none and must be given.
  EXPECT_EQ(s.head, "HEAD");
  EXPECT_EQ(s.run_dir, path("R"));

  // The path begins with a space and has another inside. Both are kept, since trimming belongs to
  // the enumeration values; a trimmed path would name another file.
  auto d = nested<view::FileDiff, ViewCommand>({"view", "file-diff", "--run-dir", "R", " src/a b.rs"});
  EXPECT_EQ(d.path, " src/a b.rs");
  EXPECT_EQ(d.repo, path("."));
  EXPECT_EQ(d.run_dir, path("R"));

  auto b = nested<view::Build, ViewCommand>({"view", "build", "--run-dir=R", "--json"});
  EXPECT_EQ(b.run_dir, path("R"));
  EXPECT_TRUE(b.json);
}

TEST(ParseCli, DiscoverySubcommands) {
  auto b = nested<discovery::Build, DiscoveryCommand>({"discovery", "build", "--view", "v.json"});
  EXPECT_EQ(b.view, path("v.json"));
  EXPECT_EQ(b.effort, "essentiel");
  EXPECT_FALSE(b.tour || b.now);
  EXPECT_TRUE(b.focus.empty());
  EXPECT_FALSE(b.knows_project || b.knows_context || b.detailed);

  // --focus follows the rule of --only: "data,tests" and then "api" make one list of three.
  b = nested<discovery::Build, DiscoveryCommand>(
      {"discovery", "build", "--view", "v", "--focus", "data,tests", "--focus", "api", "--effort", "Nope", "--now",
       "2024-01-01T00:00:00Z", "--tour", "t.json", "--knows-project", "--knows-context", "--detailed"});
  EXPECT_EQ(b.focus, (std::vector<std::string>{"data", "tests", "api"}));
  EXPECT_EQ(b.effort, "Nope");  // checked by the command, not the parser
  EXPECT_EQ(b.now, "2024-01-01T00:00:00Z");
  EXPECT_EQ(b.tour, path("t.json"));
  EXPECT_TRUE(b.knows_project && b.knows_context && b.detailed);

  // The positional file comes before the option here, and each still reaches its own field.
  auto v = nested<discovery::Validate, DiscoveryCommand>({"discovery", "validate", "d.json", "--view", "v.json"});
  EXPECT_EQ(v.view, path("v.json"));
  EXPECT_EQ(v.file, path("d.json"));
}

TEST(ParseCli, RulesSubcommands) {
  auto v = nested<rules::Verify, RulesCommand>({"rules", "verify"});
  EXPECT_EQ(v.repo, path("."));
  EXPECT_TRUE(v.cards.empty());
  EXPECT_FALSE(v.baseline || v.no_scan || v.json);

  // The cards are gathered from both sides of --json, in the order given.
  v = nested<rules::Verify, RulesCommand>({"rules", "verify", "a.md", "--json", "b.md"});
  EXPECT_EQ(v.cards, (std::vector<path>{"a.md", "b.md"}));
  EXPECT_TRUE(v.json);
  // The extra parentheses are needed: the preprocessor does not treat angle brackets as grouping,
  // so the comma between the template arguments would otherwise split the macro's argument in two.
  // The two flags are tried on separate lines because they exclude each other.
  EXPECT_TRUE((nested<rules::Verify, RulesCommand>({"rules", "verify", "--baseline"}).baseline));
  EXPECT_TRUE((nested<rules::Verify, RulesCommand>({"rules", "verify", "--no-scan"}).no_scan));

  auto d = nested<rules::Draft, RulesCommand>({"rules", "draft", "--run-dir", "R", "--candidate", " C-1 "});
  EXPECT_EQ(d.run_dir, path("R"));
  // The spaces survive, so whoever looks the candidate up receives exactly what was typed.
  EXPECT_EQ(d.candidate, " C-1 ");
  EXPECT_FALSE(d.json);
}

// Help and version travel as a parser::Exit just as errors do; status 0 and the Out stream are
// what set them apart. The help word works at the root and inside a group, and may name the
// command to explain.
TEST(ParseCli, HelpAndVersionGoToStandardOutput) {
  for (auto words : std::vector<std::vector<std::string>>{{"--help"},
                                                          {"-h"},
                                                          {"-V"},
                                                          {"help"},
                                                          {"help", "help"},
                                                          {"open", "-h"},
                                                          {"open", "--help"},
                                                          {"facts", "--only", "a", "--help"},
                                                          {"view", "help"},
                                                          {"rules", "help", "verify"}}) {
    auto r = parse_cli(words);
    auto* e = std::get_if<parser::Exit>(&r);
    // The lines below dereference e, so the test has to stop here when the words were accepted.
    ASSERT_NE(e, nullptr) << words[0];
    EXPECT_EQ(e->status, 0);
    EXPECT_EQ(e->stream, parser::Exit::Stream::Out);
    EXPECT_EQ(e->text.back(), '\n');
  }
}

TEST(ParseCli, ErrorBeforeHelpWins) {
  // Words are read in order: an unknown option seen first is reported.
  EXPECT_NE(refused({"facts", "--bogus", "--help"}).find("'--bogus'"), std::string::npos);
}

// Hands read_cli matches built by hand, so that its own checks are exercised without parse()
// refusing the words first. Each list holds the levels from the root down, with their contents
// left empty.
TEST(ReadCli, ReadingErrorsAreUsageErrors) {
  using parser::Level;
  // Returns "accepted" rather than failing at once; the search for a fragment then fails in the
  // caller, which prints that word.
  auto text_of = [](parser::Matches m) {
    auto r = read_cli(m);
    auto* e = std::get_if<parser::Exit>(&r);
    if (e == nullptr) return std::string("accepted");
    EXPECT_EQ(e->status, 2);
    return e->text;
  };
  Level root{"vintrel", {}, {}};
  std::string t = text_of({{root, Level{"open", {}, {}}}});
  EXPECT_NE(t.find("the following required argument was not provided: target"), std::string::npos) << t;
  EXPECT_NE(t.find("Usage: vintrel open"), std::string::npos) << t;

  t = text_of({{root, Level{"view", {}, {}}}});
  EXPECT_NE(t.find("a subcommand is required but one was not provided"), std::string::npos) << t;

  // An unknown name must be refused below a group as well as directly below the root, which the
  // next case tries.
  t = text_of({{root, Level{"rules", {}, {}}, Level{"nope", {}, {}}}});
  EXPECT_NE(t.find("the subcommand 'nope' wasn't recognized"), std::string::npos) << t;

  t = text_of({{root, Level{"nope", {}, {}}}});
  EXPECT_NE(t.find("the subcommand 'nope' wasn't recognized"), std::string::npos) << t;
}

// Every argument of a command that reads a record goes to a field: an argument the tree
// declares without one would be accepted and then lost.
TEST(CommandTree, EveryLeafReadsARecordAndEveryArgumentAField) {
  // A stack of commands still to visit, each with its full name for the messages. The pointers
  // refer to commands inside the tree itself, not to copies.
  std::vector<std::pair<std::string, const parser::Command*>> todo = {{"vintrel", &command_tree()}};
  while (!todo.empty()) {
    // Copies the entry before pop_back destroys it; a reference into the vector would dangle from
    // the next line on.
    auto [path, c] = todo.back();
    todo.pop_back();
    if (c->subcommands.empty()) {
      EXPECT_NE(c->reader, nullptr) << path;
      for (const auto& a : c->args) EXPECT_NE(a.binding, nullptr) << path << " " << a.display();
    } else {
      // A group must have no reader, because the record comes from the subcommand below it.
      EXPECT_EQ(c->reader, nullptr) << path;
      for (const auto& s : c->subcommands) todo.emplace_back(path + " " + s.name, &s);
    }
  }
}

// A command line is read by the tree of its first word alone as the whole tree reads it: the
// same help, the same errors, the same command.
TEST(CommandTree, TheTreeOfTheFirstWordReadsAsTheWholeTree) {
  const std::vector<std::vector<std::string>> lines = {{"facts"},
                                                       {"facts", "--help"},
                                                       {"facts", "-h"},
                                                       {"facts", "--bogus"},
                                                       {"facts", "--base"},
                                                       {"facts", "--tests-source", "nope"},
                                                       {"facts", "--repo", ".", "--base", "main", "--json"},
                                                       {"mcp", "--help"},
                                                       {"mcp"},
                                                       {"view"},
                                                       {"view", "--help"},
                                                       {"view", "skeleton", "--help"},
                                                       {"view", "nope"},
                                                       {"discovery", "--help"},
                                                       {"contract", "--help"},
                                                       {"rules"},
                                                       {"rules", "verify", "--help"},
                                                       {"rules", "nope"},
                                                       {"open"},
                                                       {"open", "185", "--dry-run"},
                                                       {"open", "--help"},
                                                       {"help", "facts"},
                                                       {"factz"},
                                                       {"--help"},
                                                       {}};
  for (const auto& words : lines) {
    std::string shown;
    for (const auto& w : words) shown += w + " ";
    // Adds the words to the message of a failure inside this iteration, which would otherwise not
    // tell which line it came from.
    SCOPED_TRACE(shown);
    // The long way round: parse with the whole tree, then read the matches. The lambda is called
    // at once so that whole can be const although it is filled from two branches.
    const auto whole = [&]() -> std::variant<Cli, parser::Exit> {
      auto outcome = parser::parse(command_tree(), words);
      if (auto* exit = std::get_if<parser::Exit>(&outcome)) return *exit;
      return read_cli(std::get<parser::Matches>(outcome));
    }();
    const auto first = parse_cli(words);
    // Both results must hold the same alternative before std::get is used on whole, which throws
    // otherwise.
    ASSERT_EQ(first.index(), whole.index());
    if (const auto* e = std::get_if<parser::Exit>(&first)) {
      const auto& w = std::get<parser::Exit>(whole);
      EXPECT_EQ(e->text, w.text);
      EXPECT_EQ(e->status, w.status);
      EXPECT_EQ(e->stream, w.stream);
    } else {
      const auto& a = std::get<Cli>(first).command;
      const auto& b = std::get<Cli>(whole).command;
      ASSERT_EQ(a.has_value(), b.has_value());
      if (a) {
        // Compares which command was chosen, not the values in its fields.
        EXPECT_EQ(a->index(), b->index());
      }
    }
  }
}

// The accepted names are one slip away: a letter short in "fact" and "discvery", two letters
// swapped in "rlues". A name unlike the others, or an empty one, yields no suggestion at all.
TEST(Closest, SuggestsOnlyCloseNames) {
  std::vector<std::string> names = {"facts", "mcp", "view", "discovery", "contract", "rules", "open", "help"};
  EXPECT_EQ(parser::closest("fact", names), "facts");
  EXPECT_EQ(parser::closest("discvery", names), "discovery");
  EXPECT_EQ(parser::closest("rlues", names), "rules");
  EXPECT_EQ(parser::closest("zzz", names), std::nullopt);
  EXPECT_EQ(parser::closest("", names), std::nullopt);
}

}  // namespace
