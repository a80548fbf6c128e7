// The embedded view schema checked by a second, independent validator (python3-jsonschema's
// Draft202012Validator): the schema must be a valid 2020-12 schema, and both validators must
// agree on which documents are valid and on the instance locations that fail.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/exec.hpp"
#include "core/tests/support/json_values.hpp"
#include "view/schema.hpp"

namespace vintrel_view {
namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;

constexpr const char* kPeer = R"(
import json, sys
from jsonschema import Draft202012Validator
data = json.load(sys.stdin)
Draft202012Validator.check_schema(data["schema"])
v = Draft202012Validator(data["schema"])
def pointer(path):
    return "".join("/" + str(p).replace("~", "~0").replace("/", "~1") for p in path)
print(json.dumps([sorted({pointer(e.absolute_path) for e in v.iter_errors(d)}) for d in data["docs"]]))
)";

Value fixture(const std::string& name) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return parse_json(s.str());
}

// A copy of `base` with each (pointer, JSON text) applied; a null text removes the member.
Value edited(const Value& base, std::initializer_list<std::pair<const char*, const char*>> edits) {
  Value doc = base;
  for (const auto& [ptr, text] : edits) {
    const Value::json_pointer p(ptr);
    if (text) doc[p] = parse_json(text);
    else doc[p.parent_pointer()].erase(p.back());
  }
  return doc;
}

TEST(ViewSchemaPeer, AgreesWithPythonJsonschema) {
  const Value minimal = fixture("validate/minimal_view.json");
  const Value rich = fixture("validate/rich_view.json");
  // The valid documents first: two written by hand, then skeletons the builder wrote.
  const std::size_t valid = 4;
  const std::vector<Value> docs = {
      minimal,
      rich,
      fixture("skeleton/renames_binaries/skeleton.json"),
      fixture("skeleton/coverage_tests/skeleton.json"),
      parse_json("[]"),
      parse_json("{}"),
      edited(minimal, {{"/views", nullptr}, {"/extra", "1"}, {"/title", "\"\""}}),
      edited(rich, {{"/behaviors/0/inside", R"(["b-2","b-2"])"},
                    {"/behaviors/1/verdict", "\"maybe\""},
                    {"/behaviors/1/base/effects", R"([{"to":"out-bank"}])"}}),
      edited(rich, {{"/executions/0/side", "\"base\""},
                    {"/executions/1/base", R"({"exitCode":0,"stdout":"","durationMs":-1})"}}),
      edited(
          rich,
          {{"/views/2/title", nullptr}, {"/views/1/blocks/1/ref", nullptr}, {"/views/0/blocks/0/kind", "\"chart\""}}),
      edited(
          rich,
          {{"/threads/0/sources/1", "{}"}, {"/threads/0/sources/0", "7"}, {"/threads/0/doc/format", "\"answer/1\""}}),
      edited(rich,
             {{"/notes/0/figure", R"({"kind":"values"})"}, {"/notes/1/id", "\"N-2\""}, {"/notes/2/key", "\"K-XYZ\""}}),
      edited(rich, {{"/criteria/0/source", R"({"kind":"ticket"})"},
                    {"/criteria/2/source/url", "\"http://x\""},
                    {"/entityDiffs/0/groups/0/items/0/before", "3"}}),
      edited(rich, {{"/screens/0/diffRatio", "1.5"},
                    {"/screens/0/head/sketch/els/0/role", "\"blob\""},
                    {"/files/0/hunks/0/lines/0/o", "1.5"},
                    {"/brief/risks", R"(["R-1","R-1"])"}}),
      edited(rich, {{"/domains/data", nullptr}, {"/run/forge", R"({"url":"u"})"}, {"/metrics/1/base", "\"n/a\""}}),
  };
  Value input = Value::object();
  input["schema"] = schema::view_schema();
  input["docs"] = Value::array();
  for (const auto& d : docs) input["docs"].push_back(d);

  vintrel_core::exec::ExecOptions o;
  o.cwd = std::filesystem::temp_directory_path();
  o.stdin = vintrel_core::json::to_compact(input);
  const auto ran = vintrel_core::exec::run("python3", {"-c", kPeer}, o);
  ASSERT_TRUE(ran.code && *ran.code == 0)
      << "python3 with jsonschema (Debian python3-jsonschema) is needed: " << ran.stderr;
  const Value theirs = parse_json(ran.stdout);
  ASSERT_EQ(theirs.size(), docs.size());

  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The peer reports a false subschema at the object that holds the member, not at the
    // member itself; compare in its terms, then compare the units both sets invalidate.
    std::set<std::string> ours, our_units;
    for (const auto& v : schema::view_validator().violations(docs[i])) {
      std::string at = v.instance_location;
      if (v.keyword == "falseSchema") at = at.substr(0, at.rfind('/'));
      ours.insert(at);
      our_units.insert(schema::unit_of(v.instance_location));
    }
    std::set<std::string> peer, peer_units;
    for (const auto& p : theirs[i]) {
      peer.insert(p.get<std::string>());
      peer_units.insert(schema::unit_of(p.get<std::string>()));
    }
    EXPECT_EQ(ours, peer) << "document " << i;
    EXPECT_EQ(our_units, peer_units) << "document " << i;
    EXPECT_EQ(ours.empty(), i < valid) << "document " << i;
  }
}

}  // namespace
}  // namespace vintrel_view
