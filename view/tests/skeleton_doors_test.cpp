#include <gtest/gtest.h>

#include "view/skeleton/doors.hpp"
#include "view/skeleton/doors/candidates.hpp"
#include "view/skeleton/doors/units.hpp"
#include "view/tests/doors_support.hpp"

namespace doors = vintrel_view::skeleton::doors;
using namespace vintrel_test;
using doors::Door;

namespace {

struct TextCase {
  std::string in;
  std::string out;
};

TEST(DoorTexts, Slug) {
  std::vector<TextCase> cases = {
      {"Über Straße!", "ber-stra-e"},
      {"***", "x"},
      {"", "x"},
      {"GET /users/{id}", "get-users-id"},
      {"--a--b--", "a-b"},
      {std::string(60, 'a'), std::string(44, 'a')},
      // the cut comes before the trailing dashes go
      {std::string(43, 'a') + " b", std::string(43, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(doors::slug(c.in), c.out) << c.in;
}

TEST(DoorTexts, UniqueIdCountsUpFromTwo) {
  doors::IdSet used;
  EXPECT_EQ(doors::unique_id(used, "d-calc-in-", "Migrations run"), "d-calc-in-migrations-run");
  EXPECT_EQ(doors::unique_id(used, "d-calc-in-", "migrations-run"), "d-calc-in-migrations-run-2");
  EXPECT_EQ(doors::unique_id(used, "d-calc-in-", "migrations run"), "d-calc-in-migrations-run-3");
  EXPECT_EQ(doors::unique_id(used, "s-calc-", "migrations run"), "s-calc-migrations-run");
}

TEST(DoorTexts, Join3AndDedup) {
  EXPECT_EQ(doors::join3(std::vector<std::string>{}), "");
  EXPECT_EQ(doors::join3(std::vector<std::string>{"a", "b", "c"}), "a, b, c");
  EXPECT_EQ(doors::join3(std::vector<std::string>{"a", "b", "c", "d"}), "a, b, c…");
  std::vector<std::string_view> views = {"x", "y", "x", "z", "y"};
  EXPECT_EQ(doors::join3(doors::dedup_keep_first(views)), "x, y, z");
}

TEST(DoorTexts, ShortAndUnitNames) {
  std::vector<TextCase> short_names = {{"User.name", "User"}, {"a/b/c.ts", "c.ts"}, {"Post", "Post"}, {"", ""}};
  for (const auto& c : short_names) EXPECT_EQ(doors::short_name(c.in), c.out) << c.in;
  std::vector<TextCase> unit_names = {
      {"src/pages/users/index.tsx", "users/index"},
      {"index.ts", "index"},
      {"src/app/main.rs", "app/main"},
      {"lib/parser.rs", "parser"},
      {"./index.ts", "index"},
      {"src/routes/+page.svelte", "routes/+page"},
      // a dot-file is named by its whole name, never by an empty stem
      {".eslintrc.js", ".eslintrc.js"},
      {"config/.env", ".env"},
  };
  for (const auto& c : unit_names) EXPECT_EQ(doors::unit_name(c.in), c.out) << c.in;
}

TEST(DoorTexts, ChangePhrase) {
  EXPECT_EQ(doors::change_phrase("added", "route"), "route ajoutée par la MR");
  EXPECT_EQ(doors::change_phrase("removed", "route"), "route retirée par la MR");
  EXPECT_EQ(doors::change_phrase("moved", "route"), "route modifiée par la MR");
  EXPECT_EQ(doors::change_phrase(std::nullopt, "route"), "route modifiée par la MR");
}

TEST(DoorProv, NamesAtMostTwentyOneFacts) {
  auto ids = [](int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("F-x-" + std::to_string(i));
    return out;
  };
  EXPECT_EQ(vintrel_core::json::to_compact(doors::prov_of("git diff", {})), R"({"k":"calc","by":"git diff"})");
  EXPECT_EQ(vintrel_core::json::to_compact(doors::prov_of("t", {"F-1", "F-1"})),
            R"({"k":"calc","by":"t","ref":"F-1"})");
  Value p = doors::prov_of("t", ids(25));
  EXPECT_EQ(p["ref"], "F-x-1");
  ASSERT_EQ(p["refs"].size(), 20u);
  EXPECT_EQ(p["refs"].back(), "F-x-21");
}

Door cand(std::string key, std::string_view side, std::uint32_t weight, std::vector<std::string> refs = {}) {
  Door d;
  d.key = std::move(key);
  d.label = "label " + d.key;
  d.side = side;
  d.weight = weight;
  d.refs = std::move(refs);
  return d;
}

TEST(DoorAssembly, PushOrMergeKeepsFirstTextsAndLargestWeight) {
  std::vector<Door> list;
  Door a = cand("http-response", "out", 40, {"F-a"});
  a.hint = "first";
  doors::push_or_merge(list, a);
  Door b = cand("http-response", "out", 90, {"F-b", "F-a"});
  b.label = "other";
  b.path = "api.yaml";
  doors::push_or_merge(list, b);
  doors::push_or_merge(list, cand("http-response", "in", 10));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].weight, 90u);
  EXPECT_EQ(list[0].label, "label http-response");
  EXPECT_EQ(list[0].hint, "first");
  EXPECT_EQ(list[0].path, "api.yaml");
  EXPECT_EQ(list[0].refs, (std::vector<std::string>{"F-a", "F-b", "F-a"}));
  EXPECT_EQ(vintrel_core::json::to_compact(doors::prov_of("", list[0].refs)["refs"]), R"(["F-b"])");
}

// The cut keeps 8 per side: the heaviest, and among equal weights the first gathered.
TEST(DoorAssembly, CutAtEightPerSide) {
  struct Case {
    std::vector<std::uint32_t> in_weights;
    std::size_t outs;
    std::vector<std::string> kept_in;
    std::size_t kept_out;
  };
  std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, 8, {"i7", "i6", "i5", "i4", "i3", "i2", "i1", "i0"}, 8},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, {"i8", "i7", "i6", "i5", "i4", "i3", "i2", "i1"}, 8},
      {{5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 0, {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7"}, 0},
      {{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}, 1, {"i11", "i10", "i9", "i8", "i7", "i6", "i5", "i4"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<Door> list;
    // out candidates first: the order puts every "in" before every "out" anyway
    for (std::size_t i = 0; i < c.outs; ++i) list.push_back(cand("o" + std::to_string(i), "out", 1));
    for (std::size_t i = 0; i < c.in_weights.size(); ++i) {
      list.push_back(cand("i" + std::to_string(i), "in", c.in_weights[i]));
    }
    std::vector<Door> kept = doors::order_and_cut(list);
    std::vector<std::string> ins;
    std::size_t outs = 0;
    for (const Door& d : kept) {
      if (d.side == "in") {
        EXPECT_EQ(outs, 0u) << "an in door after an out door";
        ins.push_back(d.key);
      } else {
        ++outs;
      }
    }
    EXPECT_EQ(ins, c.kept_in);
    EXPECT_EQ(outs, c.kept_out);
  }
}

// --- file predicates and units ---

TEST(UnitTexts, TestStemAndStemKey) {
  std::vector<TextCase> stems = {
      {"src/user_service_test.go", "user_service"},
      {"tests/test_user.py", "user"},
      {"UserServiceTests.cs", "UserService"},
      {"Tests.cs", "Tests"},
      {"api.spec.ts", "api"},
      {"test_.py", ""},
      {".eslintrc.js", ".eslintrc.js"},
      {"user-spec.js", "user"},
      {"Spec.rb", "Spec"},
      {"Test.java", "Test"},  // fewer than 5 characters: no marker removed
  };
  for (const auto& c : stems) EXPECT_EQ(vintrel_view::skeleton::test_stem(c.in), c.out) << c.in;
  std::vector<TextCase> keys = {
      {"db/migrate/20240101120000_create_orders.rb", "create_orders"},
      {"0001.sql", "0001"},
      {"README", "README"},
      {"migrations/20240101_add_users.sql", "add_users"},
      {"m/--_-", "--_-"},
      {".env", ""},
  };
  for (const auto& c : keys) EXPECT_EQ(vintrel_view::skeleton::stem_key(c.in), c.out) << c.in;
}

// The name of a migration in the unit labels, the migrations door and the change list.
TEST(UnitPredicates, MigrationsAndTheirNames) {
  struct Case {
    const char* path;
    bool migration;
    const char* name;  // of a migration
  };
  const Case cases[] = {
      {"db/migrate/20240101120000_create_orders.rb", true, "create_orders"},
      {"hc/accounts/migrations/0053_alter_profile_sms_limit.py", true, "alter_profile_sms_limit"},
      {"prisma/migrations/20240101_init/migration.sql", true, "20240101_init"},
      // Alembic: the file is named after its revision, twelve hexadecimal digits, one of which
      // may be a digit first ("9c0a…" lost only its 9 to the digit rule).
      {"backend/app/alembic/versions/9c0a54914c78_add_max_length.py", true, "add_max_length"},
      {"alembic/versions/fe56fa70289e_add_created_at.py", true, "add_created_at"},
      {"migrations/versions/2024_01_15_1030-ab12cd34ef56_add_users.py", true, "add_users"},
      // A revision without a name is its own name, whole.
      {"migrations/versions/e2412789c190.py", true, "e2412789c190"},
      {"migrations/versions/640888ce445d_.py", true, "640888ce445d"},
      {"alembic/versions/9c0a54914c78.py", true, "9c0a54914c78"},
      {"app/alembic/env.py", false, ""},
      // Drizzle's bookkeeping beside its migrations: no migration to run.
      {"lib/db/migrations/meta/_journal.json", false, ""},
      {"lib/db/migrations/meta/0000_snapshot.json", false, ""},
      {"lib/db/migrations/0000_soft_the_anarchist.sql", true, "soft_the_anarchist"},
      {"src/versions/fe56fa70289e_x.py", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vintrel_view::skeleton::is_migration_path(c.path), c.migration)
        << c.path << ": its path was not known as a migration's";
    if (c.migration) {
      EXPECT_EQ(vintrel_view::skeleton::migration_name(c.path), c.name) << c.path;
    }
  }
}

TEST(UnitPredicates, TasksCommandsAndSchedules) {
  struct Case {
    std::string path;
    bool task;
    bool command;
  };
  std::vector<Case> cases = {
      {"app/jobs/cleanup.rb", true, false},
      {"src/EmailWorker.ts", true, false},
      {"src/Worker.ts", false, false},
      {"src/send_job.py", true, false},
      {"Jobs/Cleanup.cs", true, false},  // folder names compare in lower case
      {"scripts/seed.sh", false, true},
      {"bin/run", false, true},
      {"app/management/commands/import.py", false, true},
      {"src/cli.ts", false, true},
      {"cli.", false, true},
      {"pkg/__main__.py", false, true},
      {"src/cliente.ts", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doors::is_task_path(c.path), c.task) << c.path;
    EXPECT_EQ(doors::is_command_path(c.path), c.command) << c.path;
  }
  std::vector<std::pair<std::string, bool>> lines = {{"  - schedule:", true},
                                                     {"schedule: '0 * * * *'", true},
                                                     {"  schedule: \"*/5 * * * *\"", true},
                                                     {"scheduler: x", false},
                                                     {"schedules:", false},
                                                     {"kind: CronJob", true},
                                                     {"- - cron: daily", true},
                                                     {"kind: Job", false}};
  for (const auto& [line, yes] : lines) EXPECT_EQ(doors::is_schedule_line(line), yes) << line;
  EXPECT_TRUE(doors::is_scheduled_yaml(with_lines("deploy/cron.YAML", {" spec:", "+    - schedule:"})));
  EXPECT_FALSE(doors::is_scheduled_yaml(with_lines("deploy/cron.json", {"+ - schedule:"})));
  // A Kubernetes CronJob's schedule holds its value on the same line.
  EXPECT_TRUE(doors::is_scheduled_yaml(with_lines("k8s/backup.yaml", {" spec:", "+  schedule: \"*/5 * * * *\""})));
}

TEST(UnitPredicates, TestFilesAndCategories) {
  Change c({changed("a")}, R"([
    {"id":"F-d-1","kind":"diff-composition","subject":"lib/gen.ts","data":{"category":"generated"}},
    {"id":"F-d-2","kind":"diff-composition","subject":"checks/a.ts","data":{"category":"tests"}},
    {"id":"F-d-3","kind":"diff-composition","subject":"lib/gen.ts","data":{"category":"code"}}
  ])");
  auto in = c.inputs();
  struct Case {
    std::string path;
    bool test;
  };
  std::vector<Case> cases = {
      {"checks/a.ts", true},         {"src/user.test.ts", true},
      {"src/user_test.go", true},    {"src/__tests__/helpers.ts", true},
      {"spec/models/user.rb", true}, {".eslintrc.js", false},
      {"src/user.ts", false},        {"src/contest.ts", false},
      {"src/testing/x.ts", false},
  };
  for (const auto& t : cases) EXPECT_EQ(vintrel_view::skeleton::is_test_file(in, t.path), t.test) << t.path;
  // the first diff-composition fact of a path decides, even against a later one
  EXPECT_EQ(vintrel_view::skeleton::file_category(in, "lib/gen.ts"), "generated");
  EXPECT_EQ(vintrel_view::skeleton::file_category(in, "lib/other.ts"), "code");
}

std::vector<std::string> unit_keys(const std::vector<doors::Unit>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) out.push_back(u.key + " " + u.label);
  return out;
}

TEST(Units, TestPairingAndFolderRegrouping) {
  {
    Change c({changed("src/user.ts", DiffStatus::Added, 10), changed("src/user.test.ts", DiffStatus::Modified, 5)},
             "[]");
    auto units = doors::units(c.inputs());
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].key, "src/user");
    EXPECT_EQ(units[0].files, (std::vector<std::string>{"src/user.ts", "src/user.test.ts"}));
    EXPECT_EQ(units[0].weight, 15u);
    EXPECT_EQ(units[0].change, "added");  // tests do not decide the change
  }
  {
    // the test stem names two groups: the test joins neither
    Change c({changed("src/a/user.ts"), changed("src/b/user.ts"), changed("tests/user.test.ts")}, "[]");
    auto units = doors::units(c.inputs());
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].files.size() + units[1].files.size(), 2u);
  }
  {
    // twelve files in three folders make three folder units
    std::vector<FileDiff> files;
    for (int i = 0; i < 4; ++i) {
      files.push_back(changed("src/a/f" + std::to_string(i) + ".ts", DiffStatus::Modified, 1));
      files.push_back(changed("src/b/g" + std::to_string(i) + ".ts", DiffStatus::Added, 2));
      files.push_back(changed("h" + std::to_string(i) + ".ts", DiffStatus::Modified, 3));
    }
    Change c(std::move(files), "[]");
    auto units = doors::units(c.inputs());
    EXPECT_EQ(unit_keys(units), (std::vector<std::string>{". racine du dépôt", "src/b src/b", "src/a src/a"}));
    EXPECT_EQ(units[1].change, "added");
    EXPECT_EQ(units[1].files.size(), 4u);
  }
  {
    // eleven groups in one folder become one unit
    std::vector<FileDiff> files;
    for (int i = 0; i < 11; ++i) files.push_back(changed("lib/m" + std::to_string(i) + ".rs"));
    Change c(std::move(files), "[]");
    EXPECT_EQ(unit_keys(doors::units(c.inputs())), (std::vector<std::string>{"lib lib"}));
  }
  {
    // ten groups stay file units
    std::vector<FileDiff> files;
    for (int i = 0; i < 10; ++i) files.push_back(changed("lib/m" + std::to_string(i) + ".rs"));
    Change c(std::move(files), "[]");
    EXPECT_EQ(doors::units(c.inputs()).size(), 10u);
  }
}

// Files in distinct folders: ten units kept at most, heaviest first, equal weights by key.
TEST(Units, CutAtTenUnits) {
  struct Case {
    std::size_t files;
    std::size_t kept;
  };
  for (auto c : std::vector<Case>{{9, 9}, {10, 10}, {11, 10}, {15, 10}}) {
    std::vector<FileDiff> files;
    for (std::size_t i = 0; i < c.files; ++i) {
      files.push_back(changed("d" + std::to_string(i) + "/f.ts", DiffStatus::Modified, i < 3 ? 1 : 5));
    }
    Change ch(std::move(files), "[]");
    auto units = doors::units(ch.inputs());
    ASSERT_EQ(units.size(), c.kept) << c.files;
    // weights 5 first, by key; the three of weight 1 come last
    EXPECT_EQ(units.front().weight, 5u);
    for (std::size_t i = 1; i < units.size(); ++i) {
      EXPECT_TRUE(units[i - 1].weight > units[i].weight ||
                  (units[i - 1].weight == units[i].weight && units[i - 1].key < units[i].key));
    }
  }
}

TEST(Units, LabelsAndKinds) {
  Change c(
      {changed("migrations/20240101_add_users.sql", DiffStatus::Added, 9),
       changed("app/api/users/route.ts", DiffStatus::Modified, 8),
       changed("app/(tabs)/_layout.tsx", DiffStatus::Modified, 7), changed("api/openapi.yaml", DiffStatus::Modified, 6),
       changed("src/jobs/cleanup.ts", DiffStatus::Deleted, 0, 5), changed(".eslintrc.js", DiffStatus::Modified, 4),
       changed("docs/guide.md", DiffStatus::Modified, 4)},
      R"j([
    {"id":"F-s-1","kind":"data-schema","subject":"migrations/20240101_add_users.sql","change":"added"},
    {"id":"F-r-1","kind":"route","subject":"/api/users","data":{"type":"api","files":["app/api/users/route.ts"]}},
    {"id":"F-r-2","kind":"route","subject":"/(tabs)","data":{"type":"layout","baseFiles":["app/(tabs)/_layout.tsx"]}},
    {"id":"F-a-1","kind":"api-contract","subject":"GET /x","source":{"path":"api/openapi.yaml"}},
    {"id":"F-d-1","kind":"diff-composition","subject":"docs/guide.md","data":{"category":"docs"}},
    {"id":"F-d-2","kind":"diff-composition","subject":".eslintrc.js","data":{"category":"code"}}
  ])j");
  auto units = doors::units(c.inputs());
  std::vector<std::string> got;
  for (const auto& u : units) got.push_back(u.label + " | " + std::string(u.kind) + " | " + std::string(u.change));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Migration add_users | job | added",
                     "Route API /api/users | endpoint | modified",
                     "Mise en page /(tabs) | module | modified",
                     "Schéma openapi.yaml | endpoint | modified",
                     "cleanup | job | removed",
                     ".eslintrc.js | module | modified",
                 }));
}

// An added Alembic migration is a migration unit, named after its revision.
TEST(Units, AlembicMigrationIsAMigration) {
  Change c({changed("backend/app/alembic/versions/fe56fa70289e_add_created_at.py", DiffStatus::Added, 31)},
           R"([{"id":"F-s-1","kind":"data-schema","change":"added",
                "subject":"backend/app/alembic/versions/fe56fa70289e_add_created_at.py"}])");
  auto units = doors::units(c.inputs());
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].label + " | " + std::string(units[0].kind), "Migration add_created_at | job")
      << "the unit of an Alembic migration was labelled as a plain module";
}

// --- areas ---

std::vector<doors::Unit> units_at(const std::vector<std::pair<std::string, std::uint64_t>>& paths) {
  std::vector<doors::Unit> out;
  for (const auto& [p, w] : paths) {
    doors::Unit u;
    u.key = p;
    u.path = p;
    u.weight = w;
    out.push_back(u);
  }
  return out;
}

std::string areas_text(const std::vector<std::pair<std::string, std::vector<std::size_t>>>& areas) {
  std::string out;
  for (const auto& [label, idx] : areas) {
    if (!out.empty()) out += "; ";
    out += label + ":";
    for (std::size_t i : idx) out += " " + std::to_string(i);
  }
  return out;
}

TEST(Areas, NamesMergesAndCap) {
  struct Case {
    std::vector<std::pair<std::string, std::uint64_t>> units;
    std::size_t tables;
    std::string expected;
  };
  std::vector<Case> cases = {
      {{{"src/auth/login.ts", 5}, {"src/users/list.ts", 4}}, 0, "src: 0 1"},
      {{{"src/auth/login.ts", 5}, {"lib/x.ts", 4}}, 0, "src/auth: 0; lib: 1"},
      {{{"src/main.rs", 5}, {"src/auth/login.ts", 9}}, 0, "src: 0 1"},
      {{{"app/src/main/java/com/acme/Foo.java", 1}}, 0, "app/src/main/java/com: 0"},
      {{{"packages/core/src/x.ts", 1}, {"README.ts", 3}}, 0, "Racine du dépôt: 1; packages: 0"},
      // six areas fit without tables; with tables the sixth joins "Autres fichiers"
      {{{"a/x", 6}, {"b/x", 5}, {"c/x", 4}, {"d/x", 3}, {"e/x", 2}, {"f/x", 1}},
       0,
       "a: 0; b: 1; c: 2; d: 3; e: 4; f: 5"},
      {{{"a/x", 6}, {"b/x", 5}, {"c/x", 4}, {"d/x", 3}, {"e/x", 2}, {"f/x", 1}},
       1,
       "a: 0; b: 1; c: 2; d: 3; Autres fichiers: 4 5"},
      {{{"a/x", 1}, {"b/x", 2}, {"c/x", 3}, {"d/x", 4}, {"e/x", 5}, {"f/x", 6}, {"g/x", 7}, {"h/x", 8}},
       0,
       "h: 7; g: 6; f: 5; e: 4; d: 3; Autres fichiers: 0 1 2"},
      {{{"a/x", 1}, {"b/x", 2}, {"c/x", 3}, {"d/x", 4}, {"e/x", 5}, {"f/x", 6}, {"g/x", 7}, {"h/x", 8}},
       2,
       "h: 7; g: 6; f: 5; e: 4; Autres fichiers: 0 1 2 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(areas_text(doors::areas(units_at(c.units), c.tables)), c.expected) << c.expected;
  }
}

}  // namespace
