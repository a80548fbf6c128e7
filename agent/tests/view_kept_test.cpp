// The rebuilt view.json of a run keeps what vintrel computed and what the reviewer asked: an agent
// annotation that a later section makes wrong is taken back, and every question thread stays
// whole wherever its context points.
#include <gtest/gtest.h>

// Argument records are written as brace lists with their trailing options left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "agent/mcp/store/sections.hpp"
#include "agent/runview.hpp"
#include "agent/tests/review_run.hpp"
#include "core/journal.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent {
namespace {

using vintrel_core::json::to_compact;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::write_file;

Value last_view_log(const std::filesystem::path& run) {
  auto lines = vintrel_core::journal::read_jsonl(run / "view.log.jsonl");
  return lines && !lines.value().empty() ? lines.value().back().value : Value();
}

std::optional<std::size_t> blind_spot_of_kind(const Value& view, const char* kind) {
  if (!view.contains("blindSpots")) return std::nullopt;
  for (std::size_t i = 0; i < view["blindSpots"].size(); ++i)
    if (view["blindSpots"][i].value("kind", "") == kind) return i;
  return std::nullopt;
}

Value behavior(const char* id) {
  return parse_json(std::string(R"({"id":")") + id +
                    R"(","subject":"s-agent","input":{"label":"call"},"base":{"out":"one"},"head":{"out":"two"},)"
                    R"("verdict":"intended","prov":{"k":"ai","by":"agent"}})");
}

Value items(std::initializer_list<Value> xs) {
  Value a = Value::array();
  for (const auto& x : xs) a.push_back(x);
  return a;
}

TEST(ViewKeepsComputed, PutSectionSequenceNeverBreaksTheComputedBlindSpot) {
  testing::ReviewRun run;
  const Value skeleton = run.write_skeleton();
  auto s = run.store();
  const auto i = blind_spot_of_kind(skeleton, "facts");
  ASSERT_TRUE(i) << "the skeleton of the test run computes no facts blind spot: " << to_compact(skeleton["blindSpots"]);
  const Value computed = skeleton["blindSpots"][*i];
  const std::string spot = "/blindSpots/" + std::to_string(*i);

  auto put = [&](const char* name, Value content) {
    auto r = s->put_section({name, std::move(content)});
    EXPECT_TRUE(r) << r.error();
    if (!r) return false;
    EXPECT_TRUE(r.value().accepted) << name << ": " << to_compact(Value(r.value().errors));
    return r.value().accepted;
  };
  ASSERT_TRUE(put("subjects", items({parse_json(R"({"id":"s-agent","label":"a.txt","kind":"module"})")})));
  ASSERT_TRUE(put("behaviors", items({behavior("b1")})));
  ASSERT_TRUE(put("blindSpots", items({parse_json(R"({"kind":"facts","relates":["b1"]})")})));
  Value view = parse_json(read_file(run.run() / "view.json"));
  EXPECT_EQ(view["blindSpots"][*i]["relates"], parse_json(R"(["b1"])")) << to_compact(view["blindSpots"]);

  // b1 goes away: the blind spot's relates now names nothing, and only that annotation goes.
  ASSERT_TRUE(put("behaviors", items({behavior("b2")})));
  view = parse_json(read_file(run.run() / "view.json"));
  EXPECT_EQ(view["blindSpots"][*i], computed) << to_compact(view["blindSpots"]);
  const Value log = last_view_log(run.run());
  bool said = false;
  for (const auto& st : log["merge"]["steps"])
    said = said ||
           (st["action"] == "rejected" && st.value("from", "") == spot + "/relates" && st["section"] == "blindSpots");
  EXPECT_TRUE(said) << to_compact(log["merge"]["steps"]);
  for (const auto& r : log["replaced"])
    EXPECT_NE(r["path"].get<std::string>().rfind(spot, 0), 0u) << "repair replaced " << to_compact(r);

  // validate tells the agent to correct the field it may write, not that it may not write it.
  auto checked = s->validate();
  ASSERT_TRUE(checked) << checked.error();
  bool told = false;
  for (const auto& e : checked.value().errors) {
    if (e.value("path", "") != spot + "/relates") continue;
    told = true;
    EXPECT_EQ(e["rule"], "MERGE") << to_compact(e);
    EXPECT_EQ(e.value("hint", "").find("may not write"), std::string::npos)
        << "relates is a field agents write; the hint must ask for a correction: " << to_compact(e);
    EXPECT_NE(e.value("hint", "").find("correct this field"), std::string::npos) << to_compact(e);
  }
  EXPECT_TRUE(told) << "validate does not report the taken-back relates: " << to_compact(Value(checked.value().errors));
}

TEST(ViewKeepsComputed, EveryThreadSurvivesWhateverItsContext) {
  struct Case {
    const char* what;
    const char* context;
    bool truncate;  // the file's diff is marked as cut short
  } cases[] = {
      {"path only", R"({"path":"a.txt"})", false},
      {"line 0", R"({"path":"a.txt","line":0})", false},
      {"a line the hunks do not show", R"({"path":"a.txt","line":400})", false},
      {"a shown line", R"({"path":"a.txt","line":2})", false},
      {"a truncated file", R"({"path":"a.txt"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ReviewRun run;
    Value skeleton = run.write_skeleton();
    if (c.truncate) {
      for (auto& f : skeleton["files"])
        if (f["path"] == "a.txt") f["truncated"] = parse_json(R"({"shown":1,"total":4,"added":2,"deleted":1})");
      write_file(run.run() / "skeleton.json", vintrel_core::json::to_pretty(skeleton));
    }
    write_file(
        run.run() / "threads.jsonl",
        std::string(
            R"({"type":"question","id":"Q-1","at":"2026-01-02T03:04:05Z","text":"Pourquoi ce fichier ?","context":)") +
            c.context + "}\n" +
            R"({"type":"answer","question":"Q-1","status":"answered","text":"Parce que.","sources":[{"path":"a.txt","line":2}]})"
            "\n");
    auto rebuilt = runview::rebuild(run.run(), "test");
    ASSERT_TRUE(rebuilt) << rebuilt.error().message();
    ASSERT_TRUE(rebuilt.value());
    const Value view = parse_json(read_file(run.run() / "view.json"));
    ASSERT_EQ(view["threads"].size(), 1u) << to_compact(view["threads"]);
    const Value& t = view["threads"][0];
    EXPECT_EQ(t.value("question", ""), "Pourquoi ce fichier ?") << to_compact(t);
    EXPECT_EQ(t.value("answer", ""), "Parce que.") << to_compact(t);
    EXPECT_EQ(t["at"]["path"], "a.txt") << to_compact(t);
    for (const auto& d : rebuilt.value()->diagnostics) {
      if (d.path.rfind("/threads", 0) != 0) continue;
      EXPECT_NE(d.severity, vintrel_view::diagnostics::Severity::Error) << d.rule << " " << d.path << " " << d.message;
    }
    for (const auto& r : rebuilt.value()->outcome.replaced)
      EXPECT_NE(r.path.rfind("/threads", 0), 0u) << "repair replaced " << r.path << ": " << r.reason;
  }
}

}  // namespace
}  // namespace vintrel_agent
