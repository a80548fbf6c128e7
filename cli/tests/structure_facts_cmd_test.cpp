// `vintrel facts` on the layouts of real projects that the structure collectors must read as they
// are: Rails-style locale files under their own language key, a route folder that moves, test
// assertions rewritten in an equivalent form, a lockfile of the first format.
#include <gtest/gtest.h>

#include <string>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

using vintrel_cli::testing::Change;
using vintrel_cli::testing::Files;
using vintrel_core::json::Value;

// A repository with `base` on main and `head` on a branch, and the facts of `kind` of the range.
struct Range : Change {
  Range(const Files& base, const Files& head) {
    write(base);
    commit_base("change");
    write(head);
    commit_head("head");
  }
  Value facts(const std::string& kind) const {
    const auto r = run({"facts"}, {"--only", kind});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    Value out = Value::array();
    for (const auto& f : vintrel_cli::testing::facts_in(run_dir()))
      if (f["kind"] == kind || f["kind"] == "unavailable") out.push_back(f);
    return out;
  }
};

TEST(StructureFacts, ALocaleFileUnderItsOwnLanguageKeyHoldsTheKeysBelowIt) {
  Range r(
      {{"config/locales/defaults/en.yml", "en:\n  greeting: Hello\n  farewell: Goodbye\n"},
       {"config/locales/defaults/de.yml", "de:\n  greeting: Hallo\n  farewell: Auf Wiedersehen\n"},
       {"config/locales/defaults/fr.yml", "fr:\n  greeting: Bonjour\n  farewell: Au revoir\n"}},
      {{"config/locales/defaults/en.yml", "en:\n  greeting: Hello\n  farewell: Goodbye\n  thanks: Thanks\n"},
       {"config/locales/defaults/de.yml", "de:\n  greeting: Hallo\n  farewell: Auf Wiedersehen\n  thanks: Danke\n"}});
  const Value facts = r.facts("parity");
  const Value* group = vintrel_cli::testing::fact_of(facts, "parity", "config/locales/defaults/{locale}.yml");
  ASSERT_TRUE(group) << facts.dump(1);
  const Value& data = group->at("data");
  EXPECT_EQ(data["keys"], 3) << data.dump(1);  // greeting, farewell, thanks; never "en.greeting"
  EXPECT_EQ(data["newlyMissing"], 1) << data.dump(1);
  for (const auto& f : data["files"]) {
    SCOPED_TRACE(f.dump());
    if (f["path"] == "config/locales/defaults/fr.yml") EXPECT_EQ(f["missing"], Value::array({"thanks"}));
    else EXPECT_EQ(f.value("missingCount", 0), 0);
  }
}

}  // namespace
