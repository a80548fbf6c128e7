// Storage technologies found in source texts: the import forms of each language, comments that
// hide a use, the line of the first use, and the files that are not scanned.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/pattern.hpp"
#include "facts/data_models.hpp"

namespace {

namespace dm = vintrel_facts::data_models;

std::vector<std::pair<std::string, std::uint32_t>> found(std::string_view path, std::string_view text) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  for (const auto& u : dm::data_uses(path, text)) out.emplace_back(u.tech, u.line);
  return out;
}

using Found = std::vector<std::pair<std::string, std::uint32_t>>;

TEST(DataUses, ImportFormsOfEachLanguage) {
  struct Case {
    const char* path;
    const char* text;
    Found want;
  };
  const Case cases[] = {
      {"src/db.ts", "import { Pool } from \"pg\";\n", {{"PostgreSQL", 1}}},
      {"src/db.ts", "const x = 1;\nconst c = require('pg/lib/client');\n", {{"PostgreSQL", 2}}},
      {"src/db.ts", "import pgx from 'pgx';\n", {}},
      {"src/cache.mjs", "import Redis from 'ioredis'\n", {{"Redis", 1}}},
      {"app/models.py", "from sqlalchemy.orm import Session\n", {{"SQLAlchemy", 1}}},
      {"app/models.py", "import redis\n", {{"Redis", 1}}},
      {"app/t.py", "x = boto3.resource('dynamodb')\n", {{"DynamoDB", 1}}},
      {"App.java", "import org.postgresql.Driver;\n", {{"PostgreSQL", 1}}},
      {"Db.cs", "using Microsoft.EntityFrameworkCore;\nusing Npgsql;\n", {{"EF Core", 1}, {"PostgreSQL", 2}}},
      {"main.go",
       "import (\n\t\"database/sql\"\n\t_ \"github.com/lib/pq\"\n)\n",
       {{"SQL (database/sql)", 2}, {"PostgreSQL", 3}}},
      {"src/lib.rs", "let c = redis::Client::open(url);\n", {{"Redis", 1}}},
      {"src/lib.rs", "let c = my::redis::x;\n", {}},
      {"app/Db.php", "<?php\nuse Illuminate\\Database\\Eloquent\\Model;\n", {{"Eloquent", 2}}},
      {"app/db.rb", "require 'pg'\n", {{"PostgreSQL", 1}}},
      {"App.swift", "import CoreData\n", {{"Core Data", 1}}},
      {"lib/db.dart", "import 'package:sqflite/sqflite.dart';\n", {{"SQLite", 1}}},
      {"lib/repo.ex", "  use Ecto.Schema\n", {{"Ecto", 1}}},
      {"main.tf", "resource \"aws_dynamodb_table\" \"t\" {\n}\n", {{"DynamoDB", 1}}},
      {"main.tf", "# resource \"aws_dynamodb_table\" \"t\" {\n", {}},
      {"template.yaml", "Type: AWS::DynamoDB::Table\n", {{"DynamoDB", 1}}},
      {"worker.ts", "export default { fetch(req: Request, env: { DB: D1Database }) {} }\n", {{"Cloudflare D1", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.path, c.text), c.want) << c.path << ": " << c.text;
}

// A text is tried by its set of patterns only when it holds one of the set's literals: the
// uses that only a code pattern finds, without the import words of their language, far into the
// text, are found still.
TEST(DataUses, UsesWithoutImportWordsAreFoundAnywhereInTheText) {
  const std::string filler = "const total = count + 1; // some words\n";
  std::string before;
  for (int i = 0; i < 5; ++i) before += filler;
  struct Case {
    const char* path;
    const char* text;
    const char* tech;
  };
  const Case cases[] = {
      {"src/db.ts", "const d = new DynamoDB.DocumentClient();\n", "DynamoDB"},
      {"src/db.ts", "const r = indexedDB.open('x');\n", "IndexedDB"},
      {"app/db.py", "db = firestore.client()\n", "Firestore"},
      {"app/db.py", "ref = firebase_admin.db.reference()\n", "Firebase Realtime Database"},
      {"Db.java", "Connection c = DriverManager.getConnection(url);\n", "JDBC"},
      {"Db.swift", "let c = NSPersistentContainer(name: \"M\")\n", "Core Data"},
      {"app/u.rb", "class U < ApplicationRecord\n", "ActiveRecord"},
      {"app/u.rb", "DB = Sequel.connect(url)\n", "Sequel"},
      {"app/Db.php", "$db = new PDO('pgsql:host=x');\n", "PostgreSQL"},
      {"resolvers/get.vtl", "{ \"operation\": \"GetItem\" }\n", "DynamoDB"},
  };
  for (const auto& c : cases) {
    const std::string text = before + c.text;
    const auto uses = found(c.path, text);
    EXPECT_TRUE(
        std::any_of(uses.begin(), uses.end(), [&](const auto& u) { return u.first == c.tech && u.second == 6; }))
        << c.path << ": " << c.text;
  }
  // The import words are looked for first.
  EXPECT_EQ(dm::detail::set_literals(dm::Lang::Js).front(), "from");
}

TEST(DataUses, CommentsHideUses) {
  EXPECT_EQ(found("a.py", "\"\"\"\nfrom sqlalchemy.orm import Session\n\"\"\"\n"), Found{});
  EXPECT_EQ(found("a.py", "# from sqlalchemy.orm import Session\n"), Found{});
  EXPECT_EQ(found("a.py", "'''doc'''\nfrom sqlalchemy import x\n"), (Found{{"SQLAlchemy", 2}}));
  EXPECT_EQ(found("a.ts", "/*\nimport pg from 'pg'\n*/\n"), Found{});
  EXPECT_EQ(found("a.ts", "x = 1 /* start\nimport pg from 'pg'\n"), (Found{{"PostgreSQL", 2}}));
  EXPECT_EQ(found("a.ts", "// import pg from 'pg'\n"), Found{});
  // A commented use does not hide a later one.
  EXPECT_EQ(found("a.ts", "// import pg from 'pg'\nimport pg from 'pg'\n"), (Found{{"PostgreSQL", 2}}));
  EXPECT_EQ(found("a.php", "<?php\n#[Attr] new PDO('mysql:x');\n# new PDO('sqlite:x')\n"),
            (Found{{"MySQL", 2}, {"PDO", 2}}));
}

TEST(DataUses, FirstLineAndOrder) {
  // Two patterns of one technology: the earlier line wins; equal lines keep the table order.
  const std::string js =
      "import { DynamoDBClient } from '@aws-sdk/client-dynamodb';\nimport pg from 'pg';\n"
      "import Redis from 'redis';\n";
  EXPECT_EQ(found("x.js", js), (Found{{"DynamoDB", 1}, {"PostgreSQL", 2}, {"Redis", 3}}));
  EXPECT_EQ(found("x.js", "import a from 'mongodb'; import b from 'pg';\n"),
            (Found{{"MongoDB", 1}, {"PostgreSQL", 1}}));
  const auto uses = dm::data_uses("x.ts", "import Redis from 'redis'\n");
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].family, dm::Family::Cache);
  EXPECT_EQ(dm::family_name(uses[0].family), "cache");
}

TEST(DataUses, FilesThatAreNotScanned) {
  EXPECT_EQ(found("DB.TS", "import pg from 'pg'\n"), Found{});
  EXPECT_EQ(found("Makefile", "import pg from 'pg'\n"), Found{});
  EXPECT_EQ(found("a.json", "import pg from 'pg'\n"), Found{});
  EXPECT_EQ(found("node_modules/x/a.ts", "import pg from 'pg'\n"), Found{});
  EXPECT_EQ(found("src/UserServiceTests.cs", "using Npgsql;\n"), Found{});
  // 2,000 bytes in four lines: minified; 1,000 bytes in one line: a source.
  const std::string line(499, ' ');
  const std::string minified = "import pg from 'pg'" + line.substr(19) + "\n" + line + "\n" + line + "\n" + line + "\n";
  ASSERT_EQ(minified.size(), 2000u);
  EXPECT_FALSE(dm::is_source("a.ts", minified));
  EXPECT_EQ(found("a.ts", minified), Found{});
  EXPECT_TRUE(dm::is_source("a.ts", std::string(1000, 'x')));
  EXPECT_FALSE(dm::is_source("a.ts", std::string(524'289, '\n')));
  // Generated and test files are not sources.
  EXPECT_FALSE(dm::is_source("src/db.ts", "// @generated by a tool\nimport pg from 'pg'\n"));
  EXPECT_EQ(found("src/db.ts", "// @generated by a tool\nimport pg from 'pg'\n"), Found{});
  EXPECT_EQ(found("src/db.test.ts", "import pg from 'pg'\n"), Found{});
  EXPECT_FALSE(dm::is_own("src/__mocks__/db.ts"));
  EXPECT_FALSE(dm::is_own("Foo.stories.tsx"));
  EXPECT_TRUE(dm::is_own("src/db.ts"));
}

TEST(DataUses, SpacesReadAsWhiteSpaceOutsideBrackets) {
  EXPECT_EQ(vintrel_core::pattern::with_space_class(R"(a\sb[\s]\S\\s)", "<S>", "<N>"), R"(a<S>b[\s]<N>\\s)");
  // A no-break space and a vertical tab separate an import's words as a space does.
  EXPECT_EQ(found("a.js", "import r from\u00a0'redis'\n"), (Found{{"Redis", 1}}));
  EXPECT_EQ(found("a.js", "const r = require(\v'redis')\n"), (Found{{"Redis", 1}}));
}

TEST(DataUses, TheTableHoldsEveryTechnologyOnce) {
  const auto& table = dm::technologies();
  EXPECT_EQ(table.front().name, "DynamoDB");
  EXPECT_EQ(table.back().name, "Qdrant");
  std::set<std::string_view> names;
  for (const auto& t : table) {
    EXPECT_TRUE(names.insert(t.name).second) << t.name;
    EXPECT_LE(t.name.size(), 26u) << t.name;
    EXPECT_FALSE(t.patterns.empty()) << t.name;
  }
  EXPECT_EQ(dm::detail::pattern_errors(), std::vector<std::string>{});
  // A text of every language is scanned.
  for (const char* path : {"a.ts", "a.py", "A.java", "A.cs", "a.go", "a.rs", "a.php", "a.rb", "a.swift", "a.dart",
                           "a.ex", "a.tf", "a.yml", "a.vtl"})
    EXPECT_TRUE(dm::data_uses(path, "nothing here\n").empty()) << path;
}

}  // namespace
