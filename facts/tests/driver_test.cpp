#include "facts/collect/driver.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "core/file.hpp"
#include "core/journal.hpp"
#include "core/records.hpp"
#include "core/run.hpp"
#include "core/tests/support/no_mapped_mounts.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/common.hpp"
#include "facts/facts_file.hpp"
#include "core/version.hpp"

namespace {

using namespace vintrel_facts;
using namespace vintrel_facts::collect;
using namespace vintrel_facts::context;
using vintrel_core::json::Value;
using vintrel_core::model::FactKind;
namespace fs = std::filesystem;

TEST(Driver, WithoutARunFolderNothingIsWritten) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  const auto base = repo.commit("a");
  repo.write("a.txt", "b\n");
  const auto head = repo.commit("b");
  CollectOptions options;
  options.only = std::vector<std::string>{"zone", "metric"};
  const auto before = std::distance(fs::directory_iterator(repo.root()), fs::directory_iterator());
  auto out = collect_facts(vintrel_core::git::Git(repo.root()), {base, head, base}, options);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_FALSE(out.value().facts_path);
  EXPECT_FALSE(out.value().ci);
  EXPECT_EQ(out.value().file.facts.size(), 2u);
  EXPECT_EQ(out.value().collectors.size(), 2u);
  EXPECT_EQ(out.value().file.run.vintrel_version, VINTREL_VERSION_TEXT);
  EXPECT_EQ(std::distance(fs::directory_iterator(repo.root()), fs::directory_iterator()), before);
}

TEST(Driver, AContextThatFailsLeavesFactsStartLast) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  const auto base = repo.commit("a");
  vintrel_test::TempDir run;
  CollectOptions options;
  options.run_dir = run.path() / "r";
  const std::string bogus = "0000000000000000000000000000000000000001";
  auto out = collect_facts(vintrel_core::git::Git(repo.root()), {base, bogus, base}, options);
  ASSERT_FALSE(out.ok());
  auto lines = vintrel_core::journal::read_jsonl(run.path() / "r" / "events.jsonl");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines.value().size(), 1u);
  EXPECT_EQ(lines.value()[0].value["kind"], "facts.start");
  EXPECT_FALSE(fs::exists(run.path() / "r" / "facts.json"));
}

// A run whose commands the sandbox confines as root without capabilities (started by root on a
// kernel that cannot map the sandbox user's mounts) says so: an event of the run and a warning
// for the caller. In a run of this program of its own, whose sandbox check is its own.
TEST(Driver, ASandboxThatFellBackToRootIsSaid) {
  if (std::getenv(vintrel_test::kWithoutMappedMounts)) {
    ASSERT_TRUE(vintrel_test::refuse_mapped_mounts());
    ASSERT_TRUE(vintrel_core::exec::sandbox_available()) << *vintrel_core::exec::sandbox_unavailable_reason();
    const auto weak = vintrel_core::exec::sandbox_weakness();
    ASSERT_TRUE(weak) << "the sandbox did not fall back";
    vintrel_test::TempRepo repo;
    repo.write("a.txt", "a\n");
    const auto base = repo.commit("a");
    repo.write("a.txt", "b\n");
    const auto head = repo.commit("b");
    vintrel_test::TempDir run;
    CollectOptions options;
    options.only = std::vector<std::string>{"zone"};
    options.run_dir = run.path() / "r";
    auto out = collect_facts(vintrel_core::git::Git(repo.root()), {base, head, base}, options);
    ASSERT_TRUE(out.ok()) << out.error().text();
    const auto& warnings = out.value().warnings;
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "the sandbox is weaker than it should be here: " + *weak),
              warnings.end())
        << "no warning for the caller";
    auto lines = vintrel_core::journal::read_jsonl(run.path() / "r" / "events.jsonl");
    ASSERT_TRUE(lines.ok());
    std::vector<std::string> kinds;
    for (const auto& l : lines.value()) {
      kinds.push_back(l.value.value("kind", std::string()));
      if (kinds.back() == "sandbox.weakened") {
        EXPECT_EQ(l.value.value("reason", std::string()), *weak);
      }
    }
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], "sandbox.weakened") << "the run's events do not say it before its end";
    EXPECT_EQ(kinds.back(), "facts.done");
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << *vintrel_core::exec::sandbox_unavailable_reason();
  if (auto weak = vintrel_core::exec::sandbox_weakness()) GTEST_SKIP() << "this machine's sandbox falls back already";
  const auto r = vintrel_test::run_without_mapped_mounts("Driver.ASandboxThatFellBackToRootIsSaid");
  if (r.stdout.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << r.stdout;
  EXPECT_TRUE(r.success()) << r.stdout << r.stderr;
  EXPECT_NE(r.stdout.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout;
}

TEST(Driver, AFactThatBreaksTheSchemaCostsOnlyItsPlace) {
  auto good =
      collectors::builtin_fact(FactKind::Zone, "a.ts", std::nullopt, Value::object(), std::nullopt, "a.ts", "zone");
  auto bad = good;
  bad.source.line = 0;  // lines count from 1
  std::vector<vintrel_core::model::FactDraft> facts = {good, bad, good};
  std::vector<CollectorStatus> statuses = {{"zone", {}, "ok", 3, {}}};
  RunRecord run{"b", "h", {}, {}, {}, {}, "2024-01-02T03:04:05.000Z", VINTREL_VERSION_TEXT};
  EXPECT_TRUE(mend_invalid_facts(facts, {"zone", "zone", "zone"}, statuses, run));
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0], good);
  EXPECT_EQ(facts[2], good);
  EXPECT_EQ(facts[1].kind, FactKind::Unavailable);
  EXPECT_EQ(facts[1].subject, "zone");
  const auto reason = collectors::reason_of(facts[1]);
  EXPECT_EQ(reason.rfind("fact does not match fact.schema.json: /facts/1/source/line ", 0), 0u) << reason;
  EXPECT_EQ(statuses[0].reasons, std::vector<std::string>{reason});
  // The mended list is valid: nothing more to mend.
  EXPECT_FALSE(mend_invalid_facts(facts, {"zone", "zone", "zone"}, statuses, run));

  vintrel_test::TempDir dir;
  FactsFile file = make_facts_file(run, facts);
  EXPECT_EQ(file.facts[1]["id"], "F-unavailable-1");
  EXPECT_EQ(file.facts[2]["id"], "F-zone-2");
  auto saved = vintrel_facts::facts_file::save_facts(vintrel_core::run::RunPaths(dir.path()), file);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  file.facts[0]["source"]["line"] = 0;
  auto refused = vintrel_facts::facts_file::save_facts(vintrel_core::run::RunPaths(dir.path()), file);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text().find("facts.json (about to be written)"), std::string::npos);
}

TEST(Driver, FactsMadeAheadGiveTheDocumentMadeAtOnce) {
  using vintrel_core::model::FactDraft;
  std::vector<FactDraft> drafts;
  for (int i = 0; i < 12; ++i) {
    const FactKind kind = i % 3 == 0 ? FactKind::Zone : i % 3 == 1 ? FactKind::Marker : FactKind::DiffComposition;
    Value data = Value{{"n", i}, {"text", "caf\u00e9 \"q\"\n\t<" + std::to_string(i) + ">"}, {"list", Value::array()}};
    const std::string path = "src/f" + std::to_string(i) + " \"x\".ts";
    drafts.push_back(collectors::builtin_fact(kind, path, std::nullopt, std::move(data), std::nullopt, path, "zone"));
  }
  drafts[4].source.line = 0;  // breaks the schema
  drafts.push_back(
      collectors::unavailable_fact("zone", FactKind::Zone, "no zones", ".", collectors::AbsenceStatus::Unavailable));
  RunRecord run{"b", "h", {}, {}, {}, {}, "2024-01-02T03:04:05.000Z", VINTREL_VERSION_TEXT};

  const FactsFile whole = make_facts_file(run, drafts);
  // Some made ahead, some not; the list of those made ends before the facts do.
  facts_file::MadeFacts made(drafts.size() - 2);
  for (std::size_t i = 0; i < made.size(); ++i)
    if (i % 4 != 3) made[i] = facts_file::make_ahead(drafts[i]);
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (!made[i]) continue;
    EXPECT_NE(made[i]->id_end, 0u) << i;  // its text is taken as it was made
    EXPECT_EQ(made[i]->valid, i != 4) << i;
  }
  const FactsFile ahead = make_facts_file(run, drafts, made);
  ASSERT_EQ(ahead.facts, whole.facts);
  EXPECT_EQ(ahead.facts[5]["id"], "F-diff-composition-2");
  const auto text = facts_file::checked_text(ahead, made);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), facts_file::checked_text(whole).value());
  const auto errors = facts_file::violations(ahead, made);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors, facts_file::violations(whole));
}

// A long list, most facts made ahead and some not, written in pieces that point into the texts
// made ahead: the file is the text of the whole document, also once the pieces were moved, and
// the records made by giving up the drafts are those made from them.
TEST(Driver, PiecesOfALongListMadeAheadAreTheWholeText) {
  using vintrel_core::model::FactDraft;
  std::vector<FactDraft> drafts;
  for (int i = 0; i < 1300; ++i) {
    const FactKind kind = i % 2 ? FactKind::Zone : FactKind::DiffComposition;
    const std::string path = "src/m" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".ts";
    drafts.push_back(collectors::builtin_fact(kind, path, std::nullopt, Value{{"n", i}, {"text", "a\u00e9\"\n"}},
                                              std::nullopt, path, "zone"));
  }
  RunRecord run{"b", "h", {}, {}, {}, {}, "2024-01-02T03:04:05.000Z", VINTREL_VERSION_TEXT};
  const FactsFile whole = make_facts_file(run, drafts);
  facts_file::MadeFacts made(drafts.size());
  for (std::size_t i = 0; i < made.size(); ++i)
    if (i % 200 != 7 && i % 200 != 8) made[i] = facts_file::make_ahead(drafts[i]);
  const std::string expected = facts_file::checked_text(whole).value();

  auto taken = drafts;
  const FactsFile file = take_facts_file(run, taken);
  EXPECT_TRUE(taken.empty());
  ASSERT_EQ(file.facts, whole.facts) << "the records made by giving up the drafts differ";

  auto pieces = facts_file::checked_pieces(file, made);
  ASSERT_TRUE(pieces.ok()) << pieces.error().text();
  EXPECT_GT(pieces.value().pieces().size(), 4 * (made.size() - 14)) << "the texts made ahead were copied";
  EXPECT_EQ(pieces.value().joined(), expected);
  const facts_file::FactsText moved = std::move(pieces).value();
  EXPECT_EQ(moved.joined(), expected) << "moved pieces lost their texts";

  // Every fact made ahead: the text is made from their texts and ids alone, before any record.
  facts_file::MadeFacts all(drafts.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = facts_file::make_ahead(drafts[i]);
  const auto ids = vintrel_core::model::fact_ids(drafts);
  const auto alone = facts_file::made_pieces(run, ids, all);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->joined(), expected);
  EXPECT_FALSE(facts_file::made_pieces(run, ids, made).has_value()) << "a fact without its text was left out";
  EXPECT_EQ(facts_file::made_pieces(run, {}, {})->joined(), facts_file::checked_text(make_facts_file(run, {})).value());

  vintrel_test::TempDir dir;
  const vintrel_core::run::RunPaths paths(dir.path() / "run");
  auto saved = facts_file::save_valid_text(paths, moved);
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  saved.value().flush.wait();
  const auto written = vintrel_core::file::read_text(saved.value().path);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value(), expected);
}

// Texts made ahead and moved into a spool are written back under their ids: the file is the
// text of the whole document whatever part of them the spool holds, and the texts taken back are
// those made.
TEST(Driver, TextsInASpoolAreWrittenBackUnderTheirIds) {
  using vintrel_core::model::FactDraft;
  std::vector<FactDraft> drafts;
  for (int i = 0; i < 9000; ++i) {  // the file is written in rounds of a few thousand facts
    const FactKind kind = i % 3 == 0 ? FactKind::Zone : i % 3 == 1 ? FactKind::Marker : FactKind::DiffComposition;
    const std::string path = "src/m" + std::to_string(i / 50) + "/f" + std::to_string(i) + " \"x\".ts";
    drafts.push_back(collectors::builtin_fact(kind, path, std::nullopt,
                                              Value{{"n", i}, {"text", std::string(i % 300, 'a') + "\u00e9\"\n"}},
                                              std::nullopt, path, "zone"));
  }
  RunRecord run{"b", "h", {}, {}, {}, {}, "2024-01-02T03:04:05.000Z", VINTREL_VERSION_TEXT};
  const std::string expected = facts_file::checked_text(make_facts_file(run, drafts)).value();

  struct Case {
    const char* what;
    bool (*offered)(std::size_t);  // whether fact i is put in the spool
    std::size_t in_memory;         // the bytes put that stay in memory
  };
  const std::vector<Case> cases = {
      {"all in the spool", [](std::size_t) { return true; }, 0},
      {"none in the spool", [](std::size_t) { return false; }, 0},
      {"every other one in the spool", [](std::size_t i) { return i % 2 == 0; }, 0},
      {"the first 100,000 bytes in memory, the others in the spool", [](std::size_t) { return true; }, 100000},
      {"all in memory, below the spool's start", [](std::size_t) { return true; }, std::size_t{1} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vintrel_test::TempDir dir;
    const vintrel_core::run::RunPaths paths(dir.path() / "run");
    ASSERT_TRUE(paths.ensure().ok());
    auto spool = facts_file::TextSpool::later(paths.dir(), c.in_memory);
    facts_file::MadeFacts made(drafts.size());
    std::uint64_t offered = 0, put = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
      made[i] = facts_file::make_ahead(drafts[i]);
      ASSERT_TRUE(made[i] && made[i]->id_end != 0) << i;
      if (!c.offered(i)) continue;
      const std::size_t size = made[i]->text.size();
      const bool kept = offered < c.in_memory;
      offered += size;
      ASSERT_EQ(spool->put(*made[i]), !kept) << "fact " << i << " after " << offered - size << " bytes";
      if (kept) {
        EXPECT_EQ(made[i]->spooled, 0u) << i;
        continue;
      }
      EXPECT_TRUE(made[i]->text.empty()) << "fact " << i << " kept its text in memory";
      EXPECT_EQ(made[i]->spooled, size) << i;
      put += size;
    }
    EXPECT_EQ(spool->size(), put);
    auto saved = facts_file::save_made(paths, run, drafts, made, spool.get());
    ASSERT_TRUE(saved.has_value()) << "facts made ahead were not written from their texts";
    ASSERT_TRUE(saved->ok()) << saved->error().text();
    saved->value().flush.wait();
    EXPECT_EQ(vintrel_test::read_file(paths.facts()), expected);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(paths.dir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"executions", "facts.json", "sections"}))
        << "the run folder holds more than facts.json and its folders";

    // Taken back, the texts are those made, and the pieces of the file point into them again.
    ASSERT_TRUE(spool->take_back(made).ok());
    for (std::size_t i = 0; i < made.size(); ++i) {
      ASSERT_EQ(made[i]->spooled, 0u) << i;
      ASSERT_EQ(made[i]->text, facts_file::make_ahead(drafts[i])->text) << "fact " << i << " came back changed";
    }
    const auto ids = vintrel_core::model::fact_ids(drafts);
    EXPECT_EQ(facts_file::made_pieces(run, ids, made)->joined(), expected);
  }

  // Written with no fact, the file is the document without facts.
  vintrel_test::TempDir dir;
  const vintrel_core::run::RunPaths paths(dir.path() / "run");
  auto none = facts_file::save_made(paths, run, {}, {}, nullptr);
  ASSERT_TRUE(none && none->ok());
  none->value().flush.wait();
  EXPECT_EQ(vintrel_test::read_file(paths.facts()), facts_file::checked_text(make_facts_file(run, {})).value());
}

// What cannot be written from texts made ahead is not written, and a text the spool cannot give
// back fails the write: an earlier facts.json stays whole and no temporary is left.
TEST(Driver, FactsThatCannotBeWrittenFromTheirTextsLeaveTheEarlierFile) {
  using vintrel_core::model::FactDraft;
  std::vector<FactDraft> drafts;
  for (int i = 0; i < 40; ++i)
    drafts.push_back(collectors::builtin_fact(FactKind::Zone, "f" + std::to_string(i) + ".ts", std::nullopt,
                                              Value{{"n", i}}, std::nullopt, "f.ts", "zone"));
  RunRecord run{"b", "h", {}, {}, {}, {}, "2024-01-02T03:04:05.000Z", VINTREL_VERSION_TEXT};
  vintrel_test::TempDir dir;
  const vintrel_core::run::RunPaths paths(dir.path() / "run");
  ASSERT_TRUE(paths.ensure().ok());
  vintrel_test::write_file(paths.facts(), "earlier facts\n");
  auto spool = facts_file::TextSpool::open(paths.dir());
  ASSERT_TRUE(spool.ok()) << spool.error().text;
  const auto made_all = [&] {
    facts_file::MadeFacts made(drafts.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      made[i] = facts_file::make_ahead(drafts[i]);
      spool.value()->put(*made[i]);
    }
    return made;
  };

  struct Case {
    const char* what;
    void (*spoil)(facts_file::MadeFacts&);
    bool written;  // whether a write is tried (and fails)
  };
  const std::vector<Case> cases = {
      {"a fact not made ahead", [](facts_file::MadeFacts& m) { m[17].reset(); }, false},
      {"a list of texts shorter than the facts", [](facts_file::MadeFacts& m) { m.pop_back(); }, false},
      {"a fact made without a text", [](facts_file::MadeFacts& m) { m[3]->id_end = 0; }, false},
      {"a text past the spool's end", [](facts_file::MadeFacts& m) { m[30]->spooled_at += 1u << 20; }, true},
  };
  for (const auto& c : cases) {
    auto made = made_all();
    c.spoil(made);
    const auto saved = facts_file::save_made(paths, run, drafts, made, spool.value().get());
    if (!c.written) {
      EXPECT_FALSE(saved.has_value()) << c.what << " was written from the texts made ahead";
    } else {
      ASSERT_TRUE(saved.has_value()) << c.what;
      EXPECT_FALSE(saved->ok()) << c.what << " was reported as written";
      if (!saved->ok()) {
        EXPECT_EQ(saved->error().kind(), vintrel_core::error::Error::Kind::Io) << c.what;
      }
    }
    EXPECT_EQ(vintrel_test::read_file(paths.facts()), "earlier facts\n") << c.what << " spoiled the earlier file";
    for (const auto& e : fs::directory_iterator(paths.dir()))
      EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << c.what << " left " << e.path();
  }
  // Texts in a spool that is not given cannot be written.
  const auto made = made_all();
  EXPECT_FALSE(facts_file::save_made(paths, run, drafts, made, nullptr).has_value());
}

// A change of twenty edited files with markers and one renamed file: its base and head.
std::pair<std::string, std::string> markers_and_a_rename(vintrel_test::TempRepo& repo) {
  for (int i = 0; i < 40; ++i)
    repo.write("src/f" + std::to_string(i) + ".ts", "export const v = " + std::to_string(i) + ";\n");
  repo.write("old/name.ts", "a\nb\nc\nd\ne\nf\n");
  const auto base = repo.commit("base");
  for (int i = 0; i < 40; i += 2)
    repo.write("src/f" + std::to_string(i) + ".ts", "// TODO(me) " + std::to_string(i) + "\nexport const v = 1;\n");
  repo.remove("old/name.ts");
  repo.write("new/name.ts", "a\nb\nc\nd\ne\nF\n");
  return {base, repo.commit("head")};
}

TEST(Driver, FactsMadeWhileCollectorsRunAreThoseMadeAfterThem) {
  vintrel_test::TempRepo repo;
  const auto [base, head] = markers_and_a_rename(repo);

  std::vector<std::string> texts;
  for (const bool parallel : {true, false}) {
    vintrel_test::TempDir run;
    CollectOptions options;
    options.parallel = parallel;
    options.run_dir = run.path() / "r";
    auto out = collect_facts(vintrel_core::git::Git(repo.root()), {base, head, base}, options);
    ASSERT_TRUE(out.ok()) << out.error().text();
    out.value().durable.wait();
    EXPECT_GT(out.value().file.facts.size(), 60u);
    std::string text = vintrel_test::read_file(run.path() / "r" / "facts.json");
    const auto at = text.find("\"createdAt\"");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) - at);
    texts.push_back(std::move(text));
  }
  EXPECT_EQ(texts[0], texts[1]);
}

// A secret of the run (a remote's password) that a fact's text quotes is hidden in the file and
// in the records kept, whether the fact was made while the collectors ran or with the file.
TEST(Driver, NoSecretLeavesInTheFileOrTheRecords) {
  vintrel_test::TempRepo repo;
  repo.git({"remote", "add", "origin", "https://oauth2:glpat-RemotePass99@gitlab.example/g/p.git"});
  repo.write("a.txt", "a\n");
  const auto base = repo.commit("a");
  repo.write("docs/glpat-RemotePass99.md", "# notes\n");
  repo.write("a.txt", "b\n");
  const auto head = repo.commit("b");
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "collectors side by side" : "collectors one after the other");
    vintrel_test::TempDir run;
    CollectOptions options;
    options.parallel = parallel;
    options.run_dir = run.path() / "r";
    auto out = collect_facts(vintrel_core::git::Git(repo.root()), {base, head, base}, options);
    ASSERT_TRUE(out.ok()) << out.error().text();
    out.value().durable.wait();
    const std::string text = vintrel_test::read_file(run.path() / "r" / "facts.json");
    EXPECT_EQ(text.find("glpat-RemotePass99"), std::string::npos) << "facts.json shows the remote's password";
    EXPECT_NE(text.find("docs/***.md"), std::string::npos) << "no fact names the changed file";
    for (const auto& f : out.value().file.facts)
      EXPECT_EQ(f.dump().find("glpat-RemotePass99"), std::string::npos) << "a record kept shows it: " << f.dump();
  }
}

// A run writes its facts from the texts it spooled, all or past the first ones: the file is the
// text of the records it keeps, the same as with every text in memory, and nothing of the spool
// stays in the run folder.
TEST(Driver, ARunWritesItsSpooledTextsAndLeavesNothingElse) {
  vintrel_test::TempRepo repo;
  const auto [base, head] = markers_and_a_rename(repo);
  std::vector<std::string> texts;
  for (const std::size_t in_memory : {std::size_t{0}, std::size_t{4000}, std::size_t{1} << 30}) {
    SCOPED_TRACE("texts in memory: " + std::to_string(in_memory));
    vintrel_test::TempDir run;
    CollectOptions options;
    options.parallel = true;
    options.run_dir = run.path() / "r";
    options.texts_in_memory = in_memory;
    auto out = collect_facts(vintrel_core::git::Git(repo.root()), {base, head, base}, options);
    ASSERT_TRUE(out.ok()) << out.error().text();
    out.value().durable.wait();
    ASSERT_GT(out.value().file.facts.size(), 60u);
    std::string text = vintrel_test::read_file(run.path() / "r" / "facts.json");
    EXPECT_EQ(text, facts_file::checked_text(out.value().file).value())
        << "the file written from the spooled texts is not the text of the facts' records";
    for (const auto& e : fs::directory_iterator(run.path() / "r"))
      EXPECT_NE(e.path().filename().string().rfind(".tmp", 0), 0u) << "left " << e.path();
    const auto at = text.find("\"createdAt\"");
    ASSERT_NE(at, std::string::npos);
    text.erase(at, text.find('\n', at) - at);
    texts.push_back(std::move(text));
  }
  EXPECT_EQ(texts[0], texts[2]) << "the texts written back from the spool differ from those held in memory";
  EXPECT_EQ(texts[1], texts[2]) << "the texts written partly from the spool differ from those held in memory";
}

// A run that keeps only the records its summary reads writes the same file, counts every fact,
// and keeps the unavailable ones under the ids they have in the file.
TEST(Driver, ARunKeepingFewRecordsWritesTheSameFile) {
  vintrel_test::TempRepo repo;
  const auto [base, head] = markers_and_a_rename(repo);

  const auto facts_text = [](const fs::path& run) {
    std::string text = vintrel_test::read_file(run / "facts.json");
    const auto at = text.find("\"createdAt\"");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
    return text;
  };
  for (const bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "collectors side by side" : "collectors one after the other");
    vintrel_test::TempDir run;
    CollectOptions options;
    options.parallel = parallel;
    options.run_dir = run.path() / "all";
    auto all = collect_facts(vintrel_core::git::Git(repo.root()), {base, head, base}, options);
    ASSERT_TRUE(all.ok()) << all.error().text();
    all.value().durable.wait();
    options.run_dir = run.path() / "few";
    options.keep_records = false;
    auto few = collect_facts(vintrel_core::git::Git(repo.root()), {base, head, base}, options);
    ASSERT_TRUE(few.ok()) << few.error().text();
    few.value().durable.wait();

    EXPECT_EQ(facts_text(run.path() / "few"), facts_text(run.path() / "all"))
        << "keeping fewer records changed facts.json";
    const auto& every = all.value().file.facts;
    EXPECT_EQ(few.value().total, every.size());
    EXPECT_EQ(all.value().total, every.size());
    Value counts = Value::object();
    std::vector<Value> read;
    for (const auto& f : every) {
      const std::string kind = f["kind"];
      counts[kind] = counts.value(kind, std::uint64_t{0}) + 1;
      if (kind == "unavailable" || kind == "test-result" || kind == "test-change") read.push_back(f);
    }
    EXPECT_EQ(few.value().counts, counts);
    EXPECT_EQ(all.value().counts, counts);
    ASSERT_FALSE(read.empty()) << "the fixture gives no unavailable fact to keep";
    EXPECT_EQ(few.value().file.facts, read) << "the records kept are not those of the kinds read after the run";
    EXPECT_LT(read.size(), every.size());
  }
}

// A fact made ahead that gave up its draft is taken as it was made, not mended: only the fact
// that breaks the schema is.
TEST(Driver, FactsThatGaveUpTheirDraftsAreNotMended) {
  auto good =
      collectors::builtin_fact(FactKind::Zone, "a.ts", std::nullopt, Value::object(), std::nullopt, "a.ts", "zone");
  auto bad = good;
  bad.source.line = 0;
  vintrel_core::model::FactDraft kind_only;
  kind_only.kind = FactKind::Zone;
  std::vector<vintrel_core::model::FactDraft> facts = {kind_only, bad, good};
  facts_file::MadeFacts made = {facts_file::make_ahead(good), facts_file::make_ahead(bad), std::nullopt};
  ASSERT_TRUE(made[0] && made[0]->valid);
  made[1].reset();
  std::vector<CollectorStatus> statuses = {{"zone", {}, "ok", 3, {}}};
  RunRecord run{"b", "h", {}, {}, {}, {}, "2024-01-02T03:04:05.000Z", VINTREL_VERSION_TEXT};
  EXPECT_TRUE(mend_invalid_facts(facts, {"zone", "zone", "zone"}, statuses, run, made));
  EXPECT_EQ(facts[0], kind_only) << "a fact made ahead was mended";
  EXPECT_EQ(facts[1].kind, FactKind::Unavailable);
  EXPECT_EQ(facts[2], good);
  const FactsFile file = make_facts_file(run, facts);
  EXPECT_TRUE(facts_file::violations(file, made).empty());
  // Written, the fact made ahead is the good one under its own id.
  const auto text = facts_file::checked_text(file, made);
  ASSERT_TRUE(text.ok());
  std::vector<vintrel_core::model::FactDraft> expected = {good, facts[1], good};
  EXPECT_EQ(text.value(), facts_file::checked_text(make_facts_file(run, expected)).value());
}

// The records kept of a list whose facts of only their kind are kept as their kind are those
// kept of the whole list, numbered as in it: the kinds not kept still count.
TEST(Driver, RecordsTakenFromPlacesAreThoseOfTheWholeList) {
  using vintrel_core::model::FactDraft;
  const auto whole_fact = [](FactKind kind, std::string path) {
    return collectors::builtin_fact(kind, path, std::nullopt, Value::object(), std::nullopt, path, "zone");
  };
  const auto shell = [](FactKind kind) {
    FactDraft d;
    d.kind = kind;
    return d;
  };
  struct Case {
    const char* what;
    std::vector<FactDraft> facts;
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"only kinds", {shell(FactKind::Zone), shell(FactKind::Unavailable), shell(FactKind::Zone)}},
      {"kinds before and after whole ones",
       {shell(FactKind::Unavailable), whole_fact(FactKind::Zone, "a.ts"), shell(FactKind::Zone),
        whole_fact(FactKind::Unavailable, "b.ts"), shell(FactKind::TestChange),
        whole_fact(FactKind::TestChange, "c.ts"), whole_fact(FactKind::Unavailable, "d.ts")}},
      {"whole ones only", {whole_fact(FactKind::TestResult, "a.ts"), whole_fact(FactKind::Zone, "b.ts")}},
  };
  RunRecord run{"b", "h", {}, {}, {}, {}, "2024-01-02T03:04:05.000Z", VINTREL_VERSION_TEXT};
  for (const auto& c : cases) {
    auto all = c.facts;
    const FactsFile expected = take_facts_file(run, all, read_after_run);
    std::vector<FactDraft> whole;
    std::vector<FactPlace> placed;
    for (const auto& f : c.facts) {
      const bool keep = f != shell(f.kind);
      placed.push_back({f.kind, keep});
      if (keep) whole.push_back(f);
    }
    const FactsFile file = take_facts_file(run, whole, placed, read_after_run);
    EXPECT_TRUE(whole.empty()) << c.what << ": the drafts were not taken";
    EXPECT_EQ(file.facts, expected.facts) << c.what;
  }
}

TEST(Driver, RunRecordPieces) {
  EXPECT_EQ(forge_label(vintrel_core::forge::ForgeKind::Gitlab, 511), "MR !511");
  EXPECT_EQ(forge_label(vintrel_core::forge::ForgeKind::Github, 12), "PR #12");

  Context ctx(vintrel_core::git::Git("/nonexistent-vintrel-repo"));
  ctx.config.manual_checks = std::vector<std::string>{"ignored"};
  ctx.trusted = vintrel_core::model::Config::make_default();
  ctx.trusted->manual_checks = std::vector<std::string>{"  a ", "", "b"};
  EXPECT_EQ(manual_checks(ctx), (std::vector<std::string>{"a", "b"}));
  ctx.trusted->manual_checks = std::vector<std::string>{"", " "};
  EXPECT_EQ(manual_checks(ctx), std::nullopt);

  using vintrel_core::model::ProfileEntry;
  using vintrel_core::model::ProfileRef;
  // The profiles of the run are those base configures; the working configuration's are not.
  ctx.trusted->profiles = std::vector<ProfileRef>{
      {std::string("node")}, {ProfileEntry{"python", std::string("api")}}, {ProfileEntry{"go", std::string()}}};
  ctx.config.profiles = std::vector<ProfileRef>{{std::string("php")}};
  EXPECT_EQ(run_profiles(ctx), (std::vector<std::string>{"node", "python@api", "go"}));
  ctx.trusted->profiles = std::vector<ProfileRef>{};
  EXPECT_EQ(run_profiles(ctx), std::nullopt);

  const RunRecord run{"b", "h", 12, ForgeLink{"github", "PR #12", {}}, {}, {}, "t", "v"};
  EXPECT_EQ(vintrel_core::json::to_compact(vintrel_core::records::write(run)),
            R"({"base":"b","head":"h","pr":12,"forge":{"name":"github","label":"PR #12","url":null},)"
            R"("createdAt":"t","vintrelVersion":"v"})");
}

// A collector that counts the calls of its preparation.
struct Preparing : Collector {
  explicit Preparing(std::string n) : n(std::move(n)) {}
  std::string n;
  mutable std::atomic<int> prepared{0};
  std::string_view name() const override { return n; }
  FactKind kind() const override { return FactKind::Zone; }
  vintrel_core::error::ErrorResult<Collected> collect(const Context&, const std::vector<FileChange>&) const override {
    return Collected{};
  }
  void prepare() const override { ++prepared; }
};

TEST(Driver, PreparesEachSelectedCollectorOnce) {
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> only;
    std::map<std::string, int> want;
  };
  const std::vector<Case> cases = {
      {"every collector without a filter", std::nullopt, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}}},
      {"only those named",
       std::vector<std::string>{"b", "e", "unknown"},
       {{"a", 0}, {"b", 1}, {"c", 0}, {"d", 0}, {"e", 1}}},
      {"none with an empty filter", std::vector<std::string>{}, {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"e", 0}}},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<Preparing>> owned;
    std::vector<const Collector*> all;
    for (const char* n : {"a", "b", "c", "d", "e"})
      all.push_back(owned.emplace_back(std::make_unique<Preparing>(n)).get());
    prepare_collectors(all, c.only);
    std::map<std::string, int> got;
    for (const auto& p : owned) got[p->n] = p->prepared.load();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// The readying is begun once per process for a filter: the collection that follows its
// caller's start, with the same filter, starts no thread for it again.
TEST(Driver, TheReadyingIsBegunOncePerFilter) {
  const std::optional<std::vector<std::string>> one = std::vector<std::string>{"zone", "once-per-filter-test"};
  const std::optional<std::vector<std::string>> other = std::vector<std::string>{"once-per-filter-test"};
  auto first = compile_ahead(one);
  EXPECT_NE(first, nullptr) << "the first call began nothing";
  EXPECT_EQ(compile_ahead(one), nullptr) << "begun again for the same filter";
  EXPECT_NE(compile_ahead(other), nullptr) << "another filter was taken for the same";
  EXPECT_TRUE(first->get());
}

}  // namespace
