/*
 * Checks how rule cards are parsed from Markdown, which of them are active, and which files they
 * cover. Most cases write a small repository into a temporary folder and parse one card from it,
 * then compare its error list, its accessors and the rule file it resolved to. Parsing reports
 * problems in the card instead of failing, so a broken card can still be asked for its id or kind.
 * The later cases build a configuration by hand and look at card order, packs, disabled ids, the
 * baseline and path scopes.
 */
#include "facts/rules/active.hpp"
#include "facts/rules/card.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace rules = vintrel_facts::rules;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// Front matter with nothing wrong in it, ending in its closing line so that a body can be appended
// directly. Paired with the body below it gives a card without errors, so a case that swaps one
// half sees errors from that half only.
const std::string kFront =
    "---\nid: AB-01\nkind: semantic\nseverity: low\npaths: [\"src/**\"]\ncheck: {type: semantic, angle: rules}\n---\n";
const std::string kBody = "Statement.\n\n## Never\nDo it.\n\n## OK\n```ts\nok();\n```\n\n## KO\n```ts\nko();\n```\n";

// Calls that keep the default name overwrite the same file. That is fine for cards already
// returned, but two cards that must exist side by side need different names.
rules::RuleCard card_of(const TempDir& dir, const std::string& text, const std::string& name = "AB-01.md") {
  const fs::path p = dir / (".review/rules/" + name);
  write_file(p, text);
  return rules::parse_card(dir.path(), p);
}

TEST(RuleCard, UnreadableFileListsEveryMissingPart) {
  TempDir dir;
  // The file is never written. A missing file is treated like an empty one: every part is listed
  // as missing, and the accessors answer from the default front matter.
  const auto card = rules::parse_card(dir.path(), dir / ".review/rules/none.md");
  EXPECT_EQ(card.file, ".review/rules/none.md");
  EXPECT_EQ(card.errors, (std::vector<std::string>{"missing YAML frontmatter", "missing section ## Never",
                                                   "missing section ## OK", "missing section ## KO"}));
  EXPECT_EQ(card.frontmatter, rules::default_frontmatter());
  EXPECT_FALSE(card.rule_file);
  EXPECT_EQ(card.kind(), "semantic");
}

TEST(RuleCard, SoundCardHasNoError) {
  TempDir dir;
  const auto card = card_of(dir, kFront + kBody);
  // The message is evaluated only when the check fails, that is when there is an error, so front()
  // is not called on an empty list.
  EXPECT_TRUE(card.errors.empty()) << card.errors.front();
  EXPECT_EQ(card.id(), "AB-01");
  EXPECT_EQ(card.string_list("paths"), std::vector<std::string>{"src/**"});
  EXPECT_FALSE(rules::is_deterministic_check(card));
}

TEST(RuleCard, FrontMatterBoundaries) {
  struct Case {
    std::string text;
    bool found;
  };
  // The opening line must be the very first bytes and exactly three dashes; a byte order mark, a
  // blank line or a trailing space spoils it. The closing line is less strict and may end in
  // spaces or tabs, but a fourth dash or other text does not close the block.
  const std::vector<Case> cases = {
      {"---\nid: X\n---\n", true},
      {"---\r\nid: X\r\n---\r\n", true},
      {"---\nid: X\n--- \t\nrest", true},
      {"---\n\n---\n", true},          // empty YAML text
      {"---\n---\n", false},           // the closing line must follow a line end of the YAML
      {"\n---\nid: X\n---\n", false},  // a blank line first
      {"\xEF\xBB\xBF---\nid: X\n---\n", false},
      {"--- \nid: X\n---\n", false},
      {"---\nid: X\n----\n", false},
      {"---\nid: X\n---x\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules::frontmatter_text(c.text).has_value(), c.found) << c.text;
  }
  // The YAML text comes without its last line end, also when that is CRLF, and the body starts
  // right after the closing line.
  EXPECT_EQ(*rules::frontmatter_text("---\r\nid: X\r\n---\r\nbody"), "id: X");
  EXPECT_EQ(rules::body_of("---\nid: X\n---\nbody"), "body");
}

TEST(RuleCard, FrontMatterShapes) {
  TempDir dir;
  // A list is valid YAML of the wrong shape, so the error comes from checking the structure, not
  // from the YAML reader. The accessors then fall back: an empty id and the kind "semantic".
  const auto list = card_of(dir, "---\n- a\n- b\n---\n" + kBody);
  ASSERT_FALSE(list.errors.empty());
  EXPECT_EQ(list.errors.front().rfind("frontmatter / ", 0), 0u) << list.errors.front();
  EXPECT_EQ(list.id(), "");
  EXPECT_EQ(list.kind(), "semantic");

  // Missing fields read as defaults, here severity "low" and no paths, but the card still carries
  // errors: a usable accessor does not mean a sound card.
  const auto only_id = card_of(dir, "---\nid: AB-02\n---\n" + kBody);
  EXPECT_EQ(only_id.id(), "AB-02");
  EXPECT_EQ(only_id.severity(), "low");
  EXPECT_TRUE(only_id.string_list("paths").empty());
  EXPECT_FALSE(only_id.errors.empty());

  // The unclosed bracket breaks the YAML itself, and the error then names the card's file.
  const auto bad = card_of(dir, "---\nid: [\n---\n" + kBody);
  ASSERT_FALSE(bad.errors.empty());
  EXPECT_EQ(bad.errors.front().rfind("frontmatter is not valid YAML: .review/rules/AB-01.md: invalid YAML: ", 0), 0u)
      << bad.errors.front();

  // Schema conditions: an invariant must be high; only deterministic cards may block.
  const auto invariant = card_of(dir,
                                 "---\nid: AB-03\nkind: invariant\nseverity: low\nblocking: true\npaths: [a]\n"
                                 "check: {type: semantic, angle: rules}\n---\n" +
                                     kBody);
  // At least two, because the severity and the blocking flag each break a condition; the exact
  // number of messages is left open.
  EXPECT_GE(invariant.errors.size(), 2u);
}

TEST(RuleCard, ExampleSections) {
  struct Case {
    std::string body;
    std::vector<std::string> errors;
  };
  const std::string never = "## Never\nx\n";
  // The front matter is sound, so each list holds section errors only. Four backticks are not
  // closed by three, and an indented fence does not count, which gives "found 0" in both cases;
  // tildes are accepted as a fence. Headings must have exactly two hash signs and the exact letter
  // case.
  const std::vector<Case> cases = {
      {never + "## OK\n```\nx\n```\n## KO\n```ts\ny\n```\n", {"## OK code block has no language tag"}},
      {never + "## OK\n```ts\nx\n```\n```ts\nz\n```\n## KO\n```ts\ny\n```\n",
       {"## OK must contain exactly one fenced code block, found 2"}},
      {never + "## OK\n````ts\nx\n```\n## KO\n```ts\ny\n```\n",
       {"## OK must contain exactly one fenced code block, found 0"}},
      {never + "## OK\n  ```ts\nx\n  ```\n## KO\n~~~ts\ny\n~~~\n",
       {"## OK must contain exactly one fenced code block, found 0"}},
      // A "## KO" line inside the OK block still opens the KO section.
      {never + "## OK\n```ts\n## KO\n```\n",
       {"## OK must contain exactly one fenced code block, found 0",
        "## KO must contain exactly one fenced code block, found 0"}},
      // Only the first section of a name is examined.
      {never + "## OK\n```ts\nx\n```\n## OK\nnothing\n## KO\n```ts\ny\n```\n", {}},
      {"## never\n## OK\n```ts\nx\n```\n## KO\n```ts\ny\n```\n", {"missing section ## Never"}},
      {"### Never\n# OK\n", {"missing section ## Never", "missing section ## OK", "missing section ## KO"}},
      {"## Never\r\n## OK\r\n```ts\r\nx\r\n```\r\n## KO\r\n```ts\r\ny\r\n```\r\n", {}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto card = card_of(dir, kFront + c.body);
    EXPECT_EQ(card.errors, c.errors) << c.body;
  }
}

TEST(RuleCard, CheckRuleResolution) {
  TempDir dir;
  // The rule name lands inside a double-quoted YAML string, so a backslash or quote in it would be
  // read as YAML syntax.
  const auto front = [](const std::string& rule) {
    return "---\nid: AB-01\nkind: deterministic\nseverity: low\npaths: [\"src/**\"]\ncheck: {type: ast-grep, rule: \"" +
           rule + "\"}\n---\n";
  };
  write_file(dir / ".review/rules/beside.yml", "rule: {pattern: x}\n");
  write_file(dir / "rules/root.yml", "rule: {pattern: x}\n");
  write_file(dir / ".review/rules/root.yml", "");
  fs::remove(dir / ".review/rules/root.yml");

  const auto beside = card_of(dir, front("beside.yml") + kBody);
  ASSERT_TRUE(beside.rule_file);
  EXPECT_EQ(*beside.rule_file, dir / ".review/rules/beside.yml");
  EXPECT_TRUE(rules::is_deterministic_check(beside));
  EXPECT_TRUE(beside.errors.empty());

  // No such path exists below .review/rules, so this one is found from the root of the repository,
  // while beside.yml was found in the folder of the card.
  const auto root = card_of(dir, front("rules/root.yml") + kBody);
  ASSERT_TRUE(root.rule_file);
  EXPECT_EQ(*root.rule_file, dir / "rules/root.yml");

  // The kind is deterministic and the check names a tool, yet without a resolved rule file the
  // card does not count as a deterministic check.
  const auto missing = card_of(dir, front("nope.yml") + kBody);
  EXPECT_FALSE(missing.rule_file);
  EXPECT_FALSE(rules::is_deterministic_check(missing));
  EXPECT_EQ(missing.errors, std::vector<std::string>{"check.rule nope.yml not found relative to .review/rules"});

  // Joined to a folder, an empty name gives the folder itself, which exists but is no rule file.
  // The two spaces in the message surround the empty name.
  EXPECT_EQ(card_of(dir, front("") + kBody).errors,
            std::vector<std::string>{"check.rule  not found relative to .review/rules"});

  // A rule file outside the repository is never handed to a tool.
  TempDir outside;
  write_file(outside / "evil.yml", "rule: {pattern: x}\n");
  // Two ways out: an absolute path, and three steps up from .review/rules, which pass .review and
  // the repository and end in the folder that holds both temporary folders. The file exists, so
  // the refusal is about its place.
  for (const std::string& rule :
       {(outside / "evil.yml").string(), "../../../" + outside.path().filename().string() + "/evil.yml"}) {
    const auto escaped = card_of(dir, front(rule) + kBody);
    EXPECT_FALSE(escaped.rule_file) << rule;
    EXPECT_EQ(escaped.errors,
              std::vector<std::string>{"check.rule " + rule + " must be a relative path inside the repository"});
  }
  // The name is plain and relative but the link's target lies outside, so judging the text of the
  // path alone would let it through.
  fs::create_symlink(outside / "evil.yml", dir / ".review/rules/link.yml");
  const auto linked = card_of(dir, front("link.yml") + kBody);
  EXPECT_FALSE(linked.rule_file);

  // A card without `kind: deterministic` has no tool check even when its check names one.
  const auto no_kind = card_of(dir, "---\nid: AB-01\ncheck: {type: ast-grep, rule: beside.yml}\n---\n" + kBody);
  EXPECT_TRUE(no_kind.rule_file);
  EXPECT_FALSE(rules::is_deterministic_check(no_kind));
}

// No value and an empty list of packs differ: without a value the packs come from packs.lock,
// while an empty list selects none.
vintrel_core::model::Config config_with(std::optional<std::vector<std::string>> packs,
                                        std::optional<std::vector<std::string>> disabled = {}) {
  vintrel_core::model::Config c;
  c.packs = std::move(packs);
  c.disabled_rules = std::move(disabled);
  return c;
}

std::vector<std::string> files_of(const std::vector<rules::RuleCard>& cards) {
  std::vector<std::string> out;
  for (const auto& c : cards) out.push_back(c.file);
  return out;
}

TEST(ActiveCards, OrderPacksAndDisabled) {
  TempDir dir;
  // Each id is the first character of the name, so b.md has id "b". README.md is skipped but
  // readme.md is not, and the text file and the subfolder do not count, which leaves four cards.
  // A.md and a.md need a file system that tells case apart.
  for (const auto* name : {"b.md", "A.md", "a.md", "README.md", "readme.md", "notes.txt", "sub/c.md"})
    write_file(dir / (std::string(".review/rules/") + name), "---\nid: " + std::string(name).substr(0, 1) + "\n---\n");
  // The pack cards are empty files and so have no id, which the case with an empty disabled entry
  // relies on.
  write_file(dir / ".review/packs/web/W.md", "");
  write_file(dir / ".review/packs/api/P.md", "");
  // The packs are taken in the order of this file, so web comes before api. The entry ghost has no
  // folder and is passed over in silence.
  write_file(dir / ".review/packs.lock", R"({"web": "1.0", "ghost": "2.0", "api": "1.1"})");

  EXPECT_EQ(files_of(rules::active_cards(dir.path(), config_with(std::nullopt))),
            (std::vector<std::string>{".review/rules/A.md", ".review/rules/a.md", ".review/rules/b.md",
                                      ".review/rules/readme.md", ".review/packs/web/W.md", ".review/packs/api/P.md"}));
  EXPECT_EQ(rules::active_cards(dir.path(), config_with(std::vector<std::string>{})).size(), 4u);
  // A pack name that is not one plain folder name never leads outside `.review/packs`.
  write_file(dir / ".review/rules2/X.md", "");
  // The folder rules2 does exist and holds a card, so its absence from the result shows that the
  // name was refused, not that nothing was found. The valid pack after it is still read.
  EXPECT_EQ(files_of(rules::active_cards(dir.path(), config_with(std::vector<std::string>{"../rules2", "api"}))).back(),
            ".review/packs/api/P.md");
  EXPECT_EQ(rules::active_cards(dir.path(), config_with(std::vector<std::string>{"../rules2"})).size(), 4u);

  // A lock file that is an array instead of an object names no packs, which leaves the four cards
  // of .review/rules.
  write_file(dir / ".review/packs.lock", "[\"web\"]");
  EXPECT_EQ(rules::active_cards(dir.path(), config_with(std::nullopt)).size(), 4u);

  // Disabled: by id; a card without an id only by an empty entry.
  EXPECT_EQ(files_of(rules::active_cards(dir.path(), config_with(std::nullopt, std::vector<std::string>{"a", "b"}))),
            (std::vector<std::string>{".review/rules/A.md", ".review/rules/readme.md"}));
  // The empty entry removes the web card, which has no id, and none of the four others: five cards
  // become four. Packs named in the configuration need no valid lock file.
  EXPECT_EQ(rules::active_cards(dir.path(), config_with(std::vector<std::string>{"web"}, std::vector<std::string>{""}))
                .size(),
            4u);
  EXPECT_EQ(rules::active_cards(dir.path(), config_with(std::vector<std::string>{"web"})).size(), 5u);
}

TEST(ActiveCards, NoReviewFolder) {
  TempDir dir;
  EXPECT_TRUE(rules::active_cards(dir.path(), config_with(std::nullopt)).empty());
  EXPECT_TRUE(rules::load_baseline(dir.path()).empty());
}

TEST(Baseline, LoadKeepsStringFingerprints) {
  TempDir dir;
  // Only string fingerprints inside objects are kept, so 3 and 7 are passed over; the repeated "a"
  // stays twice. A file that is not JSON gives an empty baseline, not an error.
  write_file(
      dir / ".review/baseline.json",
      R"({"version": 2, "entries": [{"fingerprint": "a"}, {"fingerprint": 3}, 7, {"rule": "X", "fingerprint": "a"}]})");
  EXPECT_EQ(rules::load_baseline(dir.path()), (std::vector<std::string>{"a", "a"}));
  write_file(dir / ".review/baseline.json", "{not json");
  EXPECT_TRUE(rules::load_baseline(dir.path()).empty());
}

TEST(Scope, IncludeAndExclude) {
  TempDir dir;
  const auto card = card_of(dir, "---\npaths: [\"src/**\", \"[bad\"]\nexclude: [\"src/gen/**\"]\n---\n");
  const std::vector<std::string> files = {"src/a.ts", "src/gen/b.ts", "lib/c.ts"};
  EXPECT_EQ(rules::scoped_files(files, rules::in_scope(card)), std::vector<std::string>{"src/a.ts"});
  // When the only pattern is broken the card covers no file; it does not widen to all of them.
  const auto invalid = card_of(dir, "---\npaths: [\"[bad\"]\n---\n");
  EXPECT_TRUE(rules::scoped_files(files, rules::in_scope(invalid)).empty());
  // A file matched by both lists is out, since exclusion wins.
  const auto all_out = card_of(dir, "---\npaths: [\"**\"]\nexclude: [\"**\"]\n---\n");
  EXPECT_TRUE(rules::scoped_files(files, rules::in_scope(all_out)).empty());
}

}  // namespace
