#include "core/run.hpp"

#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "core/fsutil.hpp"
#include "core/ids.hpp"
#include "core/records.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace digest = vintrel_core::digest;
namespace fs = std::filesystem;
namespace ids = vintrel_core::ids;
namespace records = vintrel_core::records;
namespace run = vintrel_core::run;
using vintrel_core::json::Value;
using vintrel_test::keys_of;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

TEST(Ids, Parse) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"X-1", 1},
      {"X-007", 7},
      {"X-0", 0},
      {"X-18446744073709551615", 18446744073709551615ull},
      {"X-18446744073709551616", std::nullopt},
      {"X-", std::nullopt},
      {"X-+5", std::nullopt},
      {"X- 5", std::nullopt},
      {"x-5", std::nullopt},
      {"X-5a", std::nullopt},
      {"D-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ids::ExecId::parse(c.text), c.number) << c.text;
  EXPECT_EQ(ids::DraftId::parse("D-12"), 12u);
  EXPECT_EQ(ids::QuestionId::parse("Q-3"), 3u);
  EXPECT_EQ(ids::DiscussionShortId::parse("T-9"), 9u);
  EXPECT_FALSE(ids::QuestionId::parse("T-9").has_value());
  EXPECT_EQ((ids::ExecId{7}.text()), "X-7");
  EXPECT_EQ((ids::DraftId{12}.text()), "D-12");
}

TEST(RunPaths, FirstClaimsInAnEmptyFolder) {
  TempDir dir;
  const run::RunPaths paths(dir / "run");
  auto x = paths.claim_execution();
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(*x, "X-1");
  EXPECT_TRUE(fs::is_regular_file(dir / "run/executions/X-1.json"));
  auto d = paths.claim_draft_id();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "D-1");
  EXPECT_TRUE(fs::is_regular_file(dir / "run/ids/D-1"));
}

TEST(RunPaths, ExecutionClaimTakesOneAboveTheHighestFile) {
  TempDir dir;
  for (const char* name : {"X-3.json", "X-10.json", "notes.json", "X-4.log", "X-99.json.tmp"}) {
    write_file(dir / "executions" / name, "");
  }
  const run::RunPaths paths(dir.path());
  auto x = paths.claim_execution();
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(*x, "X-11");
  EXPECT_EQ(paths.execution("X-11"), dir / "executions/X-11.json");
  EXPECT_EQ(paths.execution("../x"), dir / "executions/x.json");
}

TEST(RunPaths, DraftClaimTakesOneAboveJournalAndMarkers) {
  TempDir dir;
  write_file(dir / "drafts.jsonl",
             "{\"id\":\"D-5\"}\nnot json\n{\"id\":\"D-2\"}\n{\"id\":7}\n{\"id\":\"D-x\"}\n");
  write_file(dir / "ids/D-7", "");
  write_file(dir / "ids/D-9.tmp", "");
  const run::RunPaths paths(dir.path());
  auto d = paths.claim_draft_id();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "D-8");
  d = paths.claim_draft_id();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "D-9");
}

TEST(RunPaths, DraftClaimFailsOnUnreadableJournal) {
  TempDir dir;
  fs::create_directories(dir / "drafts.jsonl");  // a folder cannot be read as a journal
  const run::RunPaths paths(dir.path());
  auto d = paths.claim_draft_id();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind(), vintrel_core::error::Error::Kind::Io);
}

TEST(RunPaths, ClaimsFromSeveralProcessesNeverCollide) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  constexpr int kProcs = 5;
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t c = ::fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
      for (int i = 0; i < kEach; ++i) {
        auto x = paths.claim_execution();
        auto d = paths.claim_draft_id();
        if (!x.ok() || !d.ok()) ::_exit(1);
        // Each child records what it was handed; a shared id would show twice.
        if (!vintrel_core::fsutil::append_jsonl(dir / "handed.jsonl",
                                                Value{{"x", *x}, {"d", *d}})
                 .ok()) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    children.push_back(c);
  }
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto lines = vintrel_core::fsutil::read_jsonl(dir / "handed.jsonl");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), static_cast<std::size_t>(kProcs * kEach));
  std::set<std::string> xs, ds;
  for (const auto& l : *lines) {
    EXPECT_TRUE(xs.insert(l.value["x"].get<std::string>()).second);
    EXPECT_TRUE(ds.insert(l.value["d"].get<std::string>()).second);
  }
  EXPECT_TRUE(xs.count("X-" + std::to_string(kProcs * kEach)));
  EXPECT_TRUE(ds.count("D-" + std::to_string(kProcs * kEach)));
}

TEST(RunPaths, EnsureCreatesSectionsAndExecutions) {
  TempDir dir;
  const run::RunPaths paths(dir / "a/b/run");
  ASSERT_TRUE(paths.ensure().ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/run/sections"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/run/executions"));
  ASSERT_TRUE(paths.ensure().ok());
}

TEST(Events, FlatObjectWithTimeAndKindFirst) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  Value data = Value::object();
  data["ts"] = "mine";
  data["x"] = 1;
  data["at"] = "also mine";
  data["kind"] = "other";
  ASSERT_TRUE(paths.append_event("facts.start", data).ok());
  ASSERT_TRUE(paths.append_event("facts.done", Value::object()).ok());
  auto lines = vintrel_core::fsutil::read_jsonl(dir / "events.jsonl");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  const Value& e = (*lines)[0].value;
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "kind", "x"}));
  EXPECT_EQ(e["kind"], "facts.start");
  EXPECT_NE(e["ts"], "mine");
  EXPECT_EQ((*lines)[1].value.size(), 2u);
}

TEST(NowIso, Form) {
  const std::string t = run::now_iso();
  ASSERT_EQ(t.size(), 24u) << t;
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[i]))) << t;
    else EXPECT_EQ(t[i], shape[i]) << t;
  }
}

TEST(Sanitize, Cases) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"feature/login page", "feature-login-page"},
      {"../x", "x"},
      {"...", "_"},
      {"a-/b", "a-b"},
      {"a--b", "a--b"},
      {"--a--", "a"},
      {"", "_"},
      {"\xC3\xA9", "_"},
      {"caf\xC3\xA9 au lait", "caf-au-lait"},
      {"range-abc..def", "range-abc..def"},
      {std::string(150, 'a'), std::string(100, 'a')},
      {"\xFF\xFE" "x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(run::sanitize(c.in), c.out) << c.in;
}

TEST(RepoKey, NameAndDigest) {
  TempDir dir;
  const fs::path root = dir / "My Repo";
  fs::create_directories(root);
  const std::string canonical = fs::canonical(root).string();
  EXPECT_EQ(run::repo_key(root), "local-My-Repo-" + digest::sha256_hex(canonical).substr(0, 12));
  // Through a symbolic link the key is that of the real folder.
  fs::create_symlink(root, dir / "alias");
  EXPECT_EQ(run::repo_key(dir / "alias"), run::repo_key(root));
  // A root that does not exist is hashed as given.
  const fs::path missing = dir / "gone";
  EXPECT_EQ(run::repo_key(missing), "local-gone-" + digest::sha256_hex(missing.string()).substr(0, 12));
  const std::string slashed = missing.string() + "/";
  EXPECT_EQ(run::repo_key(slashed), "local-gone-" + digest::sha256_hex(slashed).substr(0, 12));
  EXPECT_EQ(run::repo_key(std::string("acme/app"), root),
            "acme-app-" + digest::sha256_hex(canonical).substr(0, 8));
}

namespace {

run::FactsFile sample_facts() {
  run::FactsFile f;
  f.run.base = "aaa";
  f.run.head = "bbb";
  f.run.created_at = "2025-03-04T05:06:07.089Z";
  f.run.vintrel_version = "0.2.3-alpha";
  Value fact = Value::object();
  fact["id"] = "F-zone-1";
  fact["kind"] = "zone";
  fact["subject"] = "src";
  fact["before"] = nullptr;
  fact["source"] = Value{{"path", "src/a.ts"}, {"line", 3}};
  fact["tool"] = "vintrel/zone@0.2.3-alpha";
  f.facts.push_back(fact);
  return f;
}

}  // namespace

TEST(RunRecord, KeysAndOmissions) {
  run::RunRecord r = sample_facts().run;
  EXPECT_EQ(keys_of(records::write(r)),
            (std::vector<std::string>{"base", "head", "pr", "createdAt", "vintrelVersion"}));
  EXPECT_TRUE(records::write(r)["pr"].is_null());
  r.pr = 12;
  r.forge = run::ForgeLink{"gitlab", "!12", std::nullopt};
  r.profiles = std::vector<std::string>{"node", "python@api"};
  r.manual_checks = std::vector<std::string>{};
  const Value v = records::write(r);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"base", "head", "pr", "forge", "profiles",
                                                  "manualChecks", "createdAt", "vintrelVersion"}));
  EXPECT_EQ(v["pr"], 12);
  EXPECT_EQ(vintrel_core::json::to_compact(v["forge"]), "{\"name\":\"gitlab\",\"label\":\"!12\",\"url\":null}");
}

TEST(RunRecord, TextAndReadingBack) {
  run::RunRecord full = sample_facts().run;
  full.pr = 511;
  full.forge = run::ForgeLink{"gitlab", "MR !511", "https://git.example/a/b/-/merge_requests/511"};
  full.profiles = std::vector<std::string>{"node@web"};
  full.manual_checks = std::vector<std::string>{"look"};
  const std::pair<run::RunRecord, std::string> cases[] = {
      {sample_facts().run,
       R"({"base":"aaa","head":"bbb","pr":null,"createdAt":"2025-03-04T05:06:07.089Z",)"
       R"("vintrelVersion":"0.2.3-alpha"})"},
      {full,
       R"({"base":"aaa","head":"bbb","pr":511,"forge":{"name":"gitlab","label":"MR !511",)"
       R"("url":"https://git.example/a/b/-/merge_requests/511"},"profiles":["node@web"],)"
       R"("manualChecks":["look"],"createdAt":"2025-03-04T05:06:07.089Z","vintrelVersion":"0.2.3-alpha"})"},
  };
  for (const auto& [record, text] : cases) {
    EXPECT_EQ(vintrel_core::json::to_compact(records::write(record)), text);
    std::string compact;
    records::write_json(record, compact);
    EXPECT_EQ(compact, text);
    auto back = records::read<run::RunRecord>(vintrel_test::parse_json(text));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(vintrel_core::json::to_compact(records::write(*back)), text);
  }
}

TEST(SaveFacts, WritesThePrettyDocumentAndTheFolders) {
  TempDir dir;
  const run::RunPaths paths(dir / "run");
  std::string seen_label;
  auto check = [&](const Value& doc, std::string_view label) -> vintrel_core::error::Result<void, vintrel_core::error::Error> {
    seen_label = label;
    EXPECT_TRUE(doc.contains("run"));
    return {};
  };
  auto path = run::save_facts(paths, sample_facts(), check);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir / "run/facts.json");
  EXPECT_EQ(seen_label, "facts.json (about to be written)");
  EXPECT_TRUE(fs::is_directory(dir / "run/sections"));
  EXPECT_TRUE(fs::is_directory(dir / "run/executions"));
  const std::string text = read_file(*path);
  EXPECT_EQ(text,
            "{\n"
            "  \"run\": {\n"
            "    \"base\": \"aaa\",\n"
            "    \"head\": \"bbb\",\n"
            "    \"pr\": null,\n"
            "    \"createdAt\": \"2025-03-04T05:06:07.089Z\",\n"
            "    \"vintrelVersion\": \"0.2.3-alpha\"\n"
            "  },\n"
            "  \"facts\": [\n"
            "    {\n"
            "      \"id\": \"F-zone-1\",\n"
            "      \"kind\": \"zone\",\n"
            "      \"subject\": \"src\",\n"
            "      \"before\": null,\n"
            "      \"source\": {\n"
            "        \"path\": \"src/a.ts\",\n"
            "        \"line\": 3\n"
            "      },\n"
            "      \"tool\": \"vintrel/zone@0.2.3-alpha\"\n"
            "    }\n"
            "  ]\n"
            "}\n");

  run::FactsFile empty = sample_facts();
  empty.facts.clear();
  ASSERT_TRUE(run::save_facts(paths, empty, check).ok());
  EXPECT_NE(read_file(*path).find("\"facts\": []"), std::string::npos);
}

TEST(SaveFacts, RefusedDocumentLeavesTheOldFile) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  write_file(dir / "facts.json", "old");
  auto refuse = [](const Value&, std::string_view label) -> vintrel_core::error::Result<void, vintrel_core::error::Error> {
    return vintrel_core::error::Error::usage(std::string(label) + " does not match fact.schema.json:\n  x");
  };
  auto r = run::save_facts(paths, sample_facts(), refuse);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "facts.json (about to be written) does not match fact.schema.json:\n  x");
  EXPECT_EQ(read_file(dir / "facts.json"), "old");
}

TEST(SaveFacts, AgainstTheEmbeddedFactSchema) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  ASSERT_TRUE(run::save_facts(paths, sample_facts()).ok());
  const std::string good = read_file(dir / "facts.json");

  // A source line 0 fails the schema: nothing is written.
  run::FactsFile bad = sample_facts();
  bad.facts[0]["source"]["line"] = 0;
  auto r = run::save_facts(paths, bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), vintrel_core::error::Error::Kind::Usage);
  EXPECT_EQ(r.error().text().rfind("facts.json (about to be written) does not match fact.schema.json:\n  ", 0), 0u)
      << r.error().text();
  EXPECT_EQ(read_file(dir / "facts.json"), good);
}

TEST(RunPaths, ClaimsGiveUpAtTheTopOfTheRange) {
  // The candidate saturates at the largest number, which stays taken: every attempt fails.
  TempDir dir;
  write_file(dir / "executions/X-18446744073709551615.json", "");
  write_file(dir / "ids/D-18446744073709551615", "");
  const run::RunPaths paths(dir.path());
  auto x = paths.claim_execution();
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(x.error().kind(), vintrel_core::error::Error::Kind::Tool);
  EXPECT_EQ(x.error().text(), "cannot allocate an execution id");
  auto d = paths.claim_draft_id();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text(), "cannot allocate a draft id");
}
