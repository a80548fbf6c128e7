/*
 * Tests the comparison of keys between files meant to hold the same ones: translations of one set
 * of texts, and enumerations declared in several languages. The first tests call the parts
 * directly, from locale names and key readers to plural forms and enum members. The collector
 * tests commit a base and a head to a temporary repository, build a range context over the two,
 * and check the groups and facts that come out. Comparing both revisions separates a gap the
 * change opened from one that was there before; in these tests the first is Dangerous and the
 * second Info.
 */
#include "facts/collectors/parity.hpp"

#include <gtest/gtest.h>

#include "core/pattern.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/parity_enum.hpp"
#include "facts/collectors/parity_keys.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

namespace parity = vintrel_facts::collectors::parity;
namespace model = vintrel_core::model;
using parity::Keys;
using parity::ParityExtract;
using vintrel_core::json::Value;
using vintrel_test::code_fixture;

TEST(ParityLocales, LanguagePartsAndTemplates) {
  // Besides a plain language, a region in capitals, a three-digit region and a four-letter script
  // are accepted, after a hyphen or an underscore. Codes that also read as words or file
  // extensions, such as "id", "no" and "ts", count as languages.
  for (const char* yes : {"fr", "pt-BR", "pt_BR", "zh-Hant", "es-419", "id", "it", "no", "ts", "bh", "sr_Latn"})
    EXPECT_TRUE(parity::is_locale(yes)) << yes;
  // Two lower-case letters are not enough: js and xx are refused. Others fail by their shape:
  // wrong case (FR, fr-fr), wrong length (f, fra), a separator with nothing after it (en-) or none
  // at all (frCA), a third part (de-DE-x), or a letter among the digits of a region (es-4a9).
  for (const char* no :
       {"js", "xx", "FR", "fr-fr", "f", "fra", "en-", "", "frCA", "fr-CAx", "de-DE-x", "fr/CA", "\xC3\xA9s", "es-4a9"})
    EXPECT_FALSE(parity::is_locale(no)) << no;
  // A locale is replaced as a whole folder name or as a piece of the file name between dots, and
  // more than once if it occurs more than once. Files whose paths give the same template form one
  // group, and the template becomes the group's name. "docs/fr" comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"src/locales/fr/common.json", "src/locales/{locale}/common.json"},
      {"translations/messages.de-DE.yaml", "translations/messages.{locale}.yaml"},
      {"i18n/en.json", "i18n/{locale}.json"},
      {"docs/fr", "docs/fr"},
      {"app/i18n/en_US/strings.json", "app/i18n/{locale}/strings.json"},
      {"lib/de/locales/fr/x.json", "lib/{locale}/locales/{locale}/x.json"},
      {"Resources/translations/validators.fr.xlf", "Resources/translations/validators.{locale}.xlf"},
      {"a/fr.fr.json", "a/{locale}.{locale}.json"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(parity::locale_template(path), want) << path;
}

Keys keys_of(std::string_view text, ParityExtract e, const char* pattern = nullptr) {
  // Owns the compiled pattern while extract_keys() works with the bare pointer. The pattern has to
  // compile, since the result is dereferenced at once.
  std::shared_ptr<const re2::RE2> re;
  if (pattern) re = *vintrel_core::pattern::compile_re2(pattern);
  auto got = parity::extract_keys(text, "t/x.yml", e, re.get());
  // A failure is folded into the key set, so that one comparison can check either keys or an error
  // message.
  if (!got) return {"<error> " + got.error()};
  return *got;
}

TEST(ParityKeys, ReadersByKind) {
  EXPECT_EQ(keys_of("{}", ParityExtract::JsonKeys), Keys{});
  EXPECT_EQ(keys_of("null", ParityExtract::JsonKeys), Keys{});
  EXPECT_EQ(keys_of("[]", ParityExtract::JsonKeys), Keys{"<error> not a key-value document"});
  // Nested names are joined by dots. An empty object still counts as a key (a.c), and a list is a
  // leaf: d is reported, while the e inside it is not.
  EXPECT_EQ(keys_of(R"({"a":{"b":1,"c":{}},"d":[1,{"e":2}]})", ParityExtract::JsonKeys), (Keys{"a.b", "a.c", "d"}));
  // Two byte order marks in a row are skipped before the JSON is read.
  EXPECT_EQ(keys_of("\xEF\xBB\xBF\xEF\xBB\xBF{\"k\":1}", ParityExtract::JsonKeys), Keys{"k"});
  const Keys broken = keys_of("{\"k\":", ParityExtract::JsonKeys);
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_TRUE(broken.begin()->starts_with("<error> not JSON: ")) << *broken.begin();
  EXPECT_EQ(keys_of("# only a comment\n  \n", ParityExtract::YamlKeys), Keys{});
  // The reader keeps the language at the top of a YAML file as part of the key.
  EXPECT_EQ(keys_of("fr:\n  a: x\n  b:\n    c: y\n", ParityExtract::YamlKeys), (Keys{"fr.a", "fr.b.c"}));
  EXPECT_EQ(keys_of("- a\n", ParityExtract::YamlKeys), Keys{"<error> not a key-value document"});
  const Keys bad_yaml = keys_of("a: [\n", ParityExtract::YamlKeys);
  EXPECT_TRUE(bad_yaml.begin()->starts_with("<error> t/x.yml: invalid YAML: ")) << *bad_yaml.begin();
  // With a group in the pattern the key is what the group caught, and the repeated 'a' counts
  // once. The next pattern has no group, so there the whole match is the key.
  EXPECT_EQ(keys_of("t('a') t('b') t('a')", ParityExtract::Regex, R"(t\('(\w+)'\))"), (Keys{"a", "b"}));
  EXPECT_EQ(keys_of("KEY_A KEY_B", ParityExtract::Regex, R"(KEY_\w)"), (Keys{"KEY_A", "KEY_B"}));
  // Without a pattern the regex kind reads translation units. A resname wins over the id, giving b
  // and not a; a unit with neither gives nothing; and a longer tag name such as trans-unitx does
  // not match.
  EXPECT_EQ(keys_of(R"(<trans-unit id="a" resname="b"><unit id="x"></unit><trans-unit>)"
                    R"(</trans-unit><trans-unitx id="no">)",
                    ParityExtract::Regex),
            (Keys{"b", "x"}));
}

TEST(ParityKeys, PluralCounterparts) {
  // A key counts as covered if another plural form of the same stem, or the bare stem, is in the
  // set: "items" covers items_few, and rows_other covers "rows". A key does not cover itself, so
  // "items" alone has no counterpart.
  const Keys own = {"items", "place_ordinal_other", "rows_other"};
  EXPECT_TRUE(parity::has_plural_counterpart("items_few", own));
  EXPECT_TRUE(parity::has_plural_counterpart("items_other", own));
  EXPECT_TRUE(parity::has_plural_counterpart("place_ordinal_two", own));
  EXPECT_TRUE(parity::has_plural_counterpart("rows", own));
  EXPECT_FALSE(parity::has_plural_counterpart("items", own));
  EXPECT_FALSE(parity::has_plural_counterpart("_one", own));
  EXPECT_FALSE(parity::has_plural_counterpart("cells_one", own));
  // Nested forms, as Rails locales write them: English needs one and other, Russian adds few and
  // many, Japanese has other alone or a single text.
  const Keys english = {"comments.count.one", "comments.count.other", "title"};
  const Keys japanese = {"comments.count.other", "posts", "title"};
  EXPECT_TRUE(parity::has_plural_counterpart("comments.count.few", english));
  EXPECT_TRUE(parity::has_plural_counterpart("comments.count.one", japanese));
  EXPECT_TRUE(parity::has_plural_counterpart("posts.one", japanese));
  EXPECT_TRUE(parity::has_plural_counterpart("comments.count", japanese));
  // The stem is "comments", and the set has neither that text nor a form directly below it;
  // comments.count.other lies one level too deep.
  EXPECT_FALSE(parity::has_plural_counterpart("comments.one", japanese));
  EXPECT_FALSE(parity::has_plural_counterpart("title.text", english));
  // An empty stem is refused even when the set contains the empty key.
  EXPECT_FALSE(parity::has_plural_counterpart(".one", Keys{""}));
  // The "_ordinal" part is removed along with the form, so place_ordinal_two leads to "place".
  // There is no stem when nothing stands before the separator, or when the ending merely resembles
  // a form, as in "a.ones".
  const std::pair<const char*, std::optional<std::string>> stems[] = {
      {"items_few", "items"}, {"place_ordinal_two", "place"}, {"a.comments.many", "a.comments"},
      {"a_b.one", "a_b"},     {"items", std::nullopt},        {"_one", std::nullopt},
      {".one", std::nullopt}, {"a.ones", std::nullopt}};
  for (const auto& [key, stem] : stems) EXPECT_EQ(parity::plural_stem(key), stem) << key;
}

std::vector<std::string> names_of(const parity::MemberList& list) {
  std::vector<std::string> out;
  // Tells a text without the wanted enumeration apart from an enumeration without members, which
  // would give an empty list.
  if (!list) return {"<none>"};
  for (const auto& m : *list) out.push_back(m.value ? m.name + "=" + *m.value : m.name);
  return out;
}

TEST(ParityEnums, MembersAcrossLanguages) {
  // The stem is how files in different languages find each other: folder, extension, separators
  // and letter case are dropped, and so is a ".model" or ".enum" before the extension. Declaration
  // files (.d.ts) and languages that are not read give none.
  EXPECT_EQ(parity::enum_stem("src/Domain/OrderStatus.cs"), "orderstatus");
  EXPECT_EQ(parity::enum_stem("web/order-status.ts"), "orderstatus");
  EXPECT_EQ(parity::enum_stem("web/order_status.model.ts"), "orderstatus");
  EXPECT_EQ(parity::enum_stem("web/types.d.ts"), std::nullopt);
  EXPECT_EQ(parity::enum_stem("web/OrderStatus.js"), std::nullopt);
  EXPECT_EQ(parity::enum_stem("Makefile"), std::nullopt);

  // The commented-out enum of the same name must not be found, nor the other enum before the right
  // one. The comma inside the attribute's text must not split a member, and the base type after
  // the colon is no part of the list.
  EXPECT_EQ(names_of(parity::enum_members(
                "// enum OrderStatus { Fake }\nnamespace A {\n  /* Old, */\n  public enum Other { X }\n"
                "  public enum OrderStatus : int\n  {\n    [Description(\"a, b\")]\n    Low = 1,\n"
                "    Mid, // comment\n    High\n  }\n}\n",
                "orderstatus")),
            (std::vector<std::string>{"Low=1", "Mid", "High"}));
  // Constructor arguments are not taken as values, so RED stands without one, and the semicolon
  // ends the members before the function begins.
  EXPECT_EQ(names_of(parity::enum_members("enum class Color(val rgb: Int) {\n  RED(0xFF0000), GREEN(0x00FF00);\n"
                                          "  fun hex() = rgb.toString(16)\n}\n",
                                          "color")),
            (std::vector<std::string>{"RED", "GREEN"}));
  // Values in single quotes come back in double quotes, so the same text written in either style
  // compares as equal. The attribute between two cases is skipped.
  EXPECT_EQ(names_of(parity::enum_members("enum Suit: string {\n    case Hearts = 'H';\n    case Spades, Clubs\n"
                                          "    #[Deprecated]\n    case Old = 'O';\n}\n",
                                          "suit")),
            (std::vector<std::string>{"Hearts=\"H\"", "Spades", "Old=\"O\""}));
  EXPECT_EQ(names_of(parity::enum_members("enum Other { A }", "suit")), (std::vector<std::string>{"<none>"}));
  // A value holding "//" loses the rest of its line with the comment.
  EXPECT_EQ(names_of(parity::enum_members("enum Links { Home = \"https://x\",\n Away }", "links")),
            (std::vector<std::string>{"Home", "Away"}));
}

// Names compare by their letters and digits, lower-cased: ASCII ones and others alike.
TEST(ParityEnums, NamesAndStemsOfFiles) {
  // Lower-casing reaches beyond ASCII: a capital E with an acute accent and a capital sigma are
  // folded too, while the sharp s stays as it is. The sharp s literal is split in two because the
  // "e" after it would otherwise be read as another digit of the hex escape.
  const std::pair<std::string, std::string> names[] = {{"Order_Status-2", "orderstatus2"},
                                                       {"ORDER", "order"},
                                                       {"_-.", ""},
                                                       {"\xC3\x89tatCommande", "\xC3\xA9tatcommande"},
                                                       {"Stra\xC3\x9F"
                                                        "e",
                                                        "stra\xC3\x9F"
                                                        "e"},
                                                       {"\xCE\xA3igma_1", "\xCF\x83igma1"}};
  for (const auto& [name, want] : names)
    EXPECT_EQ(vintrel_facts::collectors::parity::normalize_name(name), want) << name;
  EXPECT_EQ(vintrel_facts::collectors::parity::enum_stem("src/Order-Status.enum.ts"), "orderstatus");
  EXPECT_EQ(vintrel_facts::collectors::parity::enum_stem("src/types.d.ts"), std::nullopt);
  EXPECT_EQ(vintrel_facts::collectors::parity::enum_stem("src/OrderStatus.py"), std::nullopt);
}

TEST(ParityEnums, KeysCompareValuesOnlyWhenEveryListHasThem) {
  using parity::EnumMember;
  using L = std::vector<EnumMember>;
  // The first list has no values, so the members are compared by name alone and ACTIVE matches
  // Active.
  auto keys = parity::member_keys({L{{"Active", {}}, {"Inactive", {}}}, L{{"ACTIVE", "\"a\""}, {"INACTIVE", "\"i\""}}});
  EXPECT_EQ(*keys[0], (Keys{"Active", "Inactive"}));
  EXPECT_EQ(*keys[1], (Keys{"Active", "Inactive"}));  // display names from the first list
  // Both lists that exist hold some value, so values count and the gaps are filled by counting on.
  // The first runs 1, 2, 3; in the second Mid is 5, so High becomes 6 and no longer equals the
  // first list's High. The absent third list stays absent and does not turn values off.
  keys = parity::member_keys(
      {L{{"Low", "1"}, {"Mid", {}}, {"High", {}}}, L{{"Low", "1"}, {"Mid", "5"}, {"High", {}}}, std::nullopt});
  EXPECT_EQ(*keys[0], (Keys{"High = 3", "Low = 1", "Mid = 2"}));
  EXPECT_EQ(*keys[1], (Keys{"High = 6", "Low = 1", "Mid = 5"}));
  EXPECT_FALSE(keys[2].has_value());
  keys = parity::member_keys({L{{"A", "\"x\""}, {"B", {}}}, L{{"A", "\"x\""}, {"B", "2"}}});
  EXPECT_EQ(*keys[0], (Keys{"A = \"x\"", "B"}));  // after a text value the counter stops
}

// The pointer leads into the given facts, so they have to outlive it. Facts of another kind are
// passed over even if the subject matches, and null means that there is no such parity fact.
const Value* fact_of(const std::vector<model::FactDraft>& facts, std::string_view subject) {
  for (const auto& f : facts)
    if (f.kind == model::FactKind::Parity && f.subject == subject) return &*f.data;
  return nullptr;
}

std::string with_unit(std::string xlf, const std::string& id) {
  // Inserts the unit before the last closing body tag, which must stand in the file with exactly
  // this indentation. Otherwise rfind() finds nothing and replace() throws.
  xlf.replace(xlf.rfind("        </body>"), 0,
              "            <trans-unit id=\"" + id +
                  "\">\n                <source>New.</source>\n"
                  "                <target>New.</target>\n            </trans-unit>\n");
  return xlf;
}

// Genuine Symfony translations and zod-i18n-map locales in one repository.
TEST(ParityCollector, GenuineTranslationsTouchedByTheChange) {
  vintrel_test::TempRepo repo;
  for (const char* lang : {"en", "fr", "de"}) {
    repo.write(std::string("Resources/translations/validators.") + lang + ".xlf",
               code_fixture(std::string("symfony-validator/validators.") + lang + ".xlf"));
    repo.write(std::string("web/locales/") + lang + "/zod.json",
               code_fixture(std::string("zod-i18n-map/locales/") + lang + "/zod.json"));
  }
  repo.write("config/en.json", "{\"a\":1}");
  repo.write("config/fr.json", "{}");
  const std::string base = repo.commit("base");
  const auto* collector = vintrel_facts::collectors::find("parity");
  {
    // Base serves as both ends here, so nothing changed. Detection and grouping still answer,
    // since they go by the files in the tree.
    auto ctx = vintrel_test::range_context(repo.root(), base, base);
    EXPECT_TRUE(*collector->detect(*ctx));
    const auto groups = parity::find_groups(*ctx);
    ASSERT_EQ(groups.size(), 2u);  // config/ is no translation folder
    EXPECT_EQ(groups[0].name, "Resources/translations/validators.{locale}.xlf");
    EXPECT_EQ(groups[1].name, "web/locales/{locale}/zod.json");
  }
  // German is left without the new unit 120, which is the one gap this change opens.
  for (const char* lang : {"en", "fr"})
    repo.write(std::string("Resources/translations/validators.") + lang + ".xlf",
               with_unit(code_fixture(std::string("symfony-validator/validators.") + lang + ".xlf"), "120"));
  // Cut off after the colon, so the French file no longer parses at head, although it did at base.
  repo.write("web/locales/fr/zod.json", "{\"errors\": ");
  const std::string head = repo.commit("a new validator message, a broken locale");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "parity");
  // One fact for the validators, one for the unreadable locale, and one for the zod group.
  ASSERT_EQ(got.facts.size(), 3u);

  const Value* xlf = fact_of(got.facts, "Resources/translations/validators.{locale}.xlf");
  ASSERT_NE(xlf, nullptr);
  EXPECT_EQ((*xlf)["extract"], "regex");
  EXPECT_EQ((*xlf)["auto"], true);
  // The German file names five units by their resname where the others use the id: genuine
  // gaps that were there at base already.
  EXPECT_EQ((*xlf)["keys"], 122);
  EXPECT_EQ((*xlf)["complete"], false);
  EXPECT_EQ((*xlf)["newlyMissing"], 1);
  const Value& files = (*xlf)["files"];
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0]["path"], "Resources/translations/validators.de.xlf");
  // The keys are in text order, not number order, which puts "120" before "37".
  EXPECT_EQ(files[0]["missing"], Value::array({"120", "37", "51", "59", "81", "83"}));
  EXPECT_EQ(files[0]["newlyMissing"], Value::array({"120"}));
  EXPECT_EQ(files[0]["existedAtBase"], true);
  EXPECT_EQ(files[1]["missingCount"], 5);
  EXPECT_EQ(files[1]["newlyMissing"], Value::array());
  EXPECT_EQ((*xlf)["changedFiles"],
            Value::array({"Resources/translations/validators.en.xlf", "Resources/translations/validators.fr.xlf"}));
  EXPECT_EQ(got.facts[0].severity_hint, model::SeverityHint::Dangerous);
  EXPECT_EQ(got.facts[0].change, model::Change::Modified);
  // The fact points at a changed file, the English one, although the gap is in the German one,
  // which the change did not touch.
  EXPECT_EQ(got.facts[0].source.path, "Resources/translations/validators.en.xlf");
  EXPECT_EQ(got.facts[0].tool, "vintrel/parity@" VINTREL_VERSION_TEXT);

  // The broken locale gives its unavailable fact before the group's fact.
  EXPECT_EQ(got.facts[1].kind, model::FactKind::Unavailable);
  EXPECT_EQ(got.facts[1].source.path, "web/locales/fr/zod.json");
  const std::string reason = (*got.facts[1].data)["reason"];
  EXPECT_TRUE(reason.starts_with("cannot read web/locales/fr/zod.json as json-keys: not JSON: ")) << reason;
  const Value* zod = fact_of(got.facts, "web/locales/{locale}/zod.json");
  ASSERT_NE(zod, nullptr);
  // A file that cannot be read is left out of the comparison; it does not count as one that lacks
  // the group's keys. The two that remain agree, so the group is complete and the hint stays Info.
  EXPECT_EQ((*zod)["files"].size(), 2u);
  EXPECT_EQ((*zod)["complete"], true);
  EXPECT_EQ(got.facts[2].severity_hint, model::SeverityHint::Info);
}

TEST(ParityCollector, ConfiguredGroupsPatternsRemovalsAndEnumerations) {
  vintrel_test::TempRepo repo;
  // The pattern of the "bad" group opens a bracket and a parenthesis and closes neither, so it
  // cannot compile.
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                   "\nparity:\n"
                                   "  - name: ui\n    files: ['ui/*.json']\n    extract: json-keys\n"
                                   "  - name: bad\n    files: ['bad/*.txt']\n    extract: regex\n    pattern: '(['\n");
  repo.write("ui/en.json", R"({"items_one":"a","items_other":"b","old":"c"})");
  repo.write("ui/fr.json", R"({"items":"a","old":"c"})");
  repo.write("ui/de.json", R"({"items":"a","old":"c"})");
  repo.write("keys/a.txt", "x");
  repo.write("keys/b.txt", "y");
  repo.write("bad/a.txt", "x");
  repo.write("bad/b.txt", "y");
  repo.write("src/Domain/OrderStatus.cs", "public enum OrderStatus { Draft, Paid }\n");
  repo.write("web/order-status.ts", "export enum OrderStatus { Draft = 'DRAFT', Paid = 'PAID' }\n");
  const std::string base = repo.commit("base");
  repo.write("ui/en.json", R"({"items_one":"a","items_other":"b","old":"c","fresh":"d"})");
  repo.remove("ui/de.json");
  repo.write("keys/a.txt", "x2");
  repo.write("bad/a.txt", "x2");
  repo.write("src/Domain/OrderStatus.cs", "public enum OrderStatus { Draft, Paid, Refunded }\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  ASSERT_TRUE(ctx->trusted.has_value()) << ctx->config_error.value_or("");
  // The configuration schema asks for a pattern with "regex"; a record may still lack one.
  ctx->trusted->parity->insert(ctx->trusted->parity->begin() + 1,
                               model::ParityConfig{"keys", {"keys/*.txt"}, ParityExtract::Regex, {}});
  const auto got = vintrel_test::collect_range(*ctx, "parity");
  // The facts follow the order of the entries: ui, the keys group inserted after it, and bad. The
  // enumeration group, found without configuration, comes last.
  ASSERT_EQ(got.facts.size(), 4u);

  const Value& ui = *got.facts[0].data;
  EXPECT_EQ(got.facts[0].subject, "ui");
  EXPECT_EQ(ui["auto"], false);
  // Plural forms stand in for each other; the removed file is listed as such.
  EXPECT_EQ(ui["files"][1]["missing"], Value::array({"fresh"}));
  // English has no "items", but its items_one and items_other cover it, and the French "items"
  // covers those two in turn. What remains missing in French is "fresh".
  EXPECT_EQ(ui["files"][0]["missingCount"], 0);
  EXPECT_EQ(ui["removedFiles"], Value::array({"ui/de.json"}));
  // A deleted file counts among the changed ones too.
  EXPECT_EQ(ui["changedFiles"], Value::array({"ui/de.json", "ui/en.json"}));

  EXPECT_EQ((*got.facts[1].data)["reason"], "parity group keys: extract regex needs a pattern");
  const std::string bad = (*got.facts[2].data)["reason"];
  EXPECT_TRUE(bad.starts_with("parity group bad: invalid pattern: ")) << bad;
  // The trouble lies in the group's entry and not in one of its files, so the fact is placed at
  // the repository itself.
  EXPECT_EQ(got.facts[2].source.path, ".");

  EXPECT_EQ(got.facts[3].subject, "enum OrderStatus");
  const Value& e = *got.facts[3].data;
  EXPECT_EQ(e["extract"], "enum-members");
  EXPECT_EQ(e["files"][1]["path"], "web/order-status.ts");
  // The C# enumeration has no values, so names decide: Draft and Paid match in spite of the texts
  // on the TypeScript side, and Refunded is the one new gap.
  EXPECT_EQ(e["files"][1]["newlyMissing"], Value::array({"Refunded"}));
}

TEST(ParityCollector, ListsAreCutAndLoneEnumerationsGiveNoFact) {
  vintrel_test::TempRepo repo;
  std::string many = "{";
  // Makes k1000 to k1249. With four digits throughout, text order and number order agree.
  for (int i = 0; i < 250; ++i) many += (i ? "," : "") + std::string("\"k") + std::to_string(1000 + i) + "\":1";
  many += "}";
  repo.write("i18n/en.json", many);
  repo.write("i18n/fr.json", "{}");
  repo.write("src/Level.cs", "enum Level { Low, High }\n");
  repo.write("web/level.ts", "enum Level { Low, High }\n");
  const std::string base = repo.commit("base");
  repo.write("i18n/fr.json", "{\"k1000\":1}");
  repo.write("src/Level.cs", "enum Level { Low, High, Top }\n");
  // At head this is a constant object and no longer an enum, which leaves members in one language
  // alone. There is nothing to compare Top with, so the enumeration gives no fact.
  repo.write("web/level.ts", "export const Level = { Low: 0 } as const;\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "parity");
  ASSERT_EQ(got.facts.size(), 1u);
  const Value& fr = (*got.facts[0].data)["files"][1];
  // French gained k1000, so 249 of the 250 are missing. The count stays exact while the list
  // beside it is cut at 200.
  EXPECT_EQ(fr["missingCount"], 249);
  EXPECT_EQ(fr["missing"].size(), 200u);
  EXPECT_EQ(fr["newlyMissing"].size(), 0u);  // missing at base already
  EXPECT_EQ(got.facts[0].severity_hint, model::SeverityHint::Info);
}

TEST(ParityCollector, EnumerationGroupsComeInStemOrderWithTheirFilesInTreeOrder) {
  vintrel_test::TempRepo repo;
  // File names of one length in every language (their extensions were once read from a copy
  // that was gone when they were compared), stems out of byte order, and one stem in one
  // language only.
  for (const std::string name : {"Zeta", "Alpha", "Mid"}) {
    repo.write("src/" + name + ".cs", "enum " + name + " { A }\n");
    repo.write("web/" + name + ".ts", "enum " + name + " { A }\n");
    repo.write("app/" + name + ".kt", "enum class " + name + " { A }\n");
  }
  // Two files with the same stem but both in C# must not form a group; it takes two languages.
  repo.write("src/Lone.cs", "enum Lone { A }\n");
  repo.write("lib/Lone.cs", "enum Lone { A }\n");
  const std::string base = repo.commit("base");
  for (const std::string name : {"Zeta", "Alpha", "Mid", "Lone"})
    repo.write("src/" + name + ".cs", "enum " + name + " { A, B }\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto groups = parity::find_groups(*ctx);
  std::vector<std::string> names;
  // Writes a group as one line, its name and then its files, so that the order of the groups and
  // the order inside them are checked in one comparison.
  for (const auto& g : groups) {
    std::string line = g.name + ":";
    for (const auto& f : g.files) line += " " + f;
    names.push_back(line);
  }
  // The names were written as Zeta, Alpha, Mid and come back sorted; within a group the files
  // follow their paths, app before src before web.
  EXPECT_EQ(names, (std::vector<std::string>{"enum Alpha: app/Alpha.kt src/Alpha.cs web/Alpha.ts",
                                             "enum Mid: app/Mid.kt src/Mid.cs web/Mid.ts",
                                             "enum Zeta: app/Zeta.kt src/Zeta.cs web/Zeta.ts"}));
}

// A change that deletes one of two languages keeps its group compared: the deleted file is told
// (the group was formed over head's files alone, so the collector was not applicable and the
// deletion, beside a text the other language lacks, went unsaid). One that deletes both has none.
TEST(ParityCollector, AGroupTheChangeLeavesOneLanguageOfTellsTheDeletion) {
  // The same history is played twice. Found automatically, the group is named by its path
  // template; with an entry in the configuration it has the entry's name.
  const struct Case {
    const char* name;
    const char* config;  // the parity entries of base's configuration, if any
    const char* group;
  } cases[] = {{"automatic", nullptr, "locales/{locale}/app.json"},
               {"configured", "  - name: app\n    files: ['locales/*/app.json']\n    extract: json-keys\n", "app"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vintrel_test::TempRepo repo;
    if (c.config)
      repo.write(".review/config.yml",
                 "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nparity:\n" + std::string(c.config));
    repo.write("locales/en/app.json", R"({"hi":"Hello"})");
    repo.write("locales/fr/app.json", R"({"hi":"Bonjour"})");
    // A second pair whose two files the change deletes. No file is left to compare at head, so it
    // must give no fact.
    repo.write("web/locales/en/x.json", R"({"a":"A"})");
    repo.write("web/locales/fr/x.json", R"({"a":"A"})");
    const std::string base = repo.commit("base");
    // English gains "pay" in the very change that deletes French, so the deletion hides a missing
    // text unless it is told.
    repo.write("locales/en/app.json", R"({"hi":"Hello","pay":"Pay"})");
    repo.remove("locales/fr/app.json");
    repo.remove("web/locales/en/x.json");
    repo.remove("web/locales/fr/x.json");
    const std::string head = repo.commit("head");
    auto ctx = vintrel_test::range_context(repo.root(), base, head);
    const auto detected = vintrel_facts::collectors::find("parity")->detect(*ctx);
    // The result is checked before it is dereferenced, so a failed detection ends the test with a
    // clear message.
    ASSERT_TRUE(detected.ok());
    EXPECT_TRUE(*detected) << "the change's deletion made parity not applicable";
    const auto got = vintrel_test::collect_range(*ctx, "parity");
    // In the configured case this also shows that the same files are not reported a second time
    // under their path template.
    ASSERT_EQ(got.facts.size(), 1u) << "one group with a file at head";
    EXPECT_EQ(got.facts[0].subject, c.group);
    const Value& data = *got.facts[0].data;
    EXPECT_EQ(data["removedFiles"], Value::array({"locales/fr/app.json"}));
    EXPECT_EQ(data["changedFiles"], Value::array({"locales/en/app.json", "locales/fr/app.json"}));
    // The deleted file appears under "removedFiles" and not here, where it would look like a file
    // that lacks the keys.
    ASSERT_EQ(data["files"].size(), 1u);
    EXPECT_EQ(data["files"][0]["path"], "locales/en/app.json");
  }
}

TEST(ParityCollector, AutomaticDetectionCanBeTurnedOff) {
  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                                   "\ncollectors:\n  parity:\n    options:\n"
                                   "      auto: false\n");
  repo.write("locales/en/app.json", "{}");
  repo.write("locales/fr/app.json", "{}");
  const std::string base = repo.commit("base");
  auto ctx = vintrel_test::range_context(repo.root(), base, base);
  // The two locale files would form a group by themselves. With automatic detection off and no
  // parity entry in the configuration there is none, so the collector does not apply.
  EXPECT_FALSE(*vintrel_facts::collectors::find("parity")->detect(*ctx));
  EXPECT_FALSE(parity::auto_detection(*ctx));
}

}  // namespace

// A locale kept as a link to another ("en.json is just a link to en-US") holds that one's keys,
// at head and at base, as the application reads it; a link out of the tree has no text.
TEST(ParityCollector, LinkedLocalesReadAsTheFileTheyName) {
  vintrel_test::TempRepo repo;
  repo.write("src/locales/en-US.json", R"({"app":{"title":"Rainway","quit":"Quit"}})");
  repo.write("src/locales/fr-FR.json", R"({"app":{"title":"Rainway","quit":"Quitter"}})");
  repo.write("outside.json", R"({"app":{"title":"x"}})");
  std::filesystem::create_symlink("en-US.json", repo.root() / "src/locales/en.json");
  // A link is resolved from its own folder: from src/locales two steps up reach the repository's
  // root and the third leaves it. The outside.json written above is therefore not the file it
  // names.
  std::filesystem::create_symlink("../../../outside.json", repo.root() / "src/locales/de-DE.json");
  const std::string base = repo.commit("base");
  // The link en.json is not touched, yet it gains the same key, because its target does.
  repo.write("src/locales/en-US.json", R"({"app":{"title":"Rainway","quit":"Quit","help":"Help"}})");
  const std::string head = repo.commit("a new text in English");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "parity");
  ASSERT_EQ(got.facts.size(), 2u);
  // The link that leaves the tree reads as no text: no JSON.
  EXPECT_EQ(got.facts[0].kind, model::FactKind::Unavailable);
  EXPECT_EQ(got.facts[0].source.path, "src/locales/de-DE.json");
  const Value* g = fact_of(got.facts, "src/locales/{locale}.json");
  ASSERT_NE(g, nullptr);
  const Value& files = (*g)["files"];
  // Three files remain after the outward link is set aside: en-US, en and fr-FR. en-US comes first
  // because a hyphen sorts before a dot.
  ASSERT_EQ(files.size(), 3u) << "the linked locale is left out: " << files.dump();
  EXPECT_EQ(files[1]["path"], "src/locales/en.json");
  // The three are title, quit and the new help, all below app. Read as a link's own text it would
  // hold a file name and no JSON.
  EXPECT_EQ(files[1]["keys"], 3) << "the link is read as its own text, not the file it names";
  EXPECT_EQ(files[1]["missingCount"], 0);
  EXPECT_EQ(files[1]["existedAtBase"], true);
  EXPECT_EQ(files[2]["path"], "src/locales/fr-FR.json");
  EXPECT_EQ(files[2]["newlyMissing"], Value::array({"app.help"}));
  // French alone lacks the new text; the linked English file would make it 2 if it were read as it
  // stood at base.
  EXPECT_EQ((*g)["newlyMissing"], 1);
}

// Rails locales read as Rails reads them: one that shares texts with an anchor and merge keys
// holds the merged keys, not keys below "<<"; one where a translator wrote a Ruby symbol
// (diaspora's he.yml: do_you: !ruby/symbol "…") is no unreadable file.
TEST(ParityCollector, RailsLocalesReadAsRubyReadsThem) {
  vintrel_test::TempRepo repo;
  // The user entry takes name and email from the person anchor through the merge key and adds a
  // password of its own, so it must match the French file, which spells them out.
  repo.write("config/locales/en.yml",
             "en:\n  activerecord:\n    attributes:\n      person: &person\n        name: Name\n        email: Email\n"
             "      user:\n        <<: *person\n        password: Password\n");
  repo.write("config/locales/fr.yml",
             "fr:\n  activerecord:\n    attributes:\n      person:\n        name: Nom\n        email: Courriel\n"
             "      user:\n        name: Nom\n        email: Courriel\n        password: Mot de passe\n");
  // The tag before the name makes it a Ruby symbol. What matters is that the file still parses and
  // gives the key; the value is not compared.
  repo.write("config/locales/he.yml",
             "he:\n  activerecord:\n    attributes:\n      person:\n        name: !ruby/symbol \"\xd7\xa9\xd7\x9d\"\n"
             "        email: x\n      user:\n        name: x\n        email: x\n        password: x\n");
  const std::string base = repo.commit("base");
  // One French text changes and no key does. The group gives a fact all the same, as one of its
  // files was touched.
  repo.write("config/locales/fr.yml",
             "fr:\n  activerecord:\n    attributes:\n      person:\n        name: Nom\n        email: Courriel\n"
             "      user:\n        name: Nom\n        email: Adresse\n        password: Mot de passe\n");
  const std::string head = repo.commit("a better French word");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  const auto got = vintrel_test::collect_range(*ctx, "parity");
  ASSERT_EQ(got.facts.size(), 1u) << "a locale Rails reads is unreadable: " << (*got.facts[0].data).dump();
  const Value& g = *got.facts[0].data;
  EXPECT_EQ(g["files"].size(), 3u);
  // The five are name and email below person, and name, email and password below user. The
  // language at the top cannot be part of what is compared: with en, fr and he kept in front,
  // three times five would make 15.
  EXPECT_EQ(g["keys"], 5) << g.dump();
  EXPECT_EQ(g["complete"], true) << "keys below the merge key are no keys of the locale: " << g["files"].dump();
}
