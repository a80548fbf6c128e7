// The embedded profile schema checked by a second, independent validator (python3-jsonschema's
// Draft202012Validator, with the configuration schema it refers to): both must agree on which
// profiles are valid and on the instance locations that fail. Every built-in pack is valid.
#include <gtest/gtest.h>

#include <set>

#include "core/assets.hpp"
#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/schema.hpp"
#include "core/yaml.hpp"

namespace vintrel_core {
namespace {

using json::Value;

// Reads one JSON object from stdin and prints one array per entry of "docs", in the same order:
// the distinct failing locations as JSON pointers, empty for a valid document. "~" is escaped
// before "/", so the key "a/b" gives "a~1b"; the other order would give "a~01b". A malformed
// schema makes check_schema raise, so python3 exits with a nonzero status. The raw string ends at
// the first closing parenthesis followed by a double quote, so the script must not contain that
// pair.
constexpr const char* kPeer = R"(
import json, sys
from jsonschema import Draft202012Validator
from referencing import Registry, Resource
data = json.load(sys.stdin)
registry = Registry().with_resources(
    [(s["$id"], Resource.from_contents(s)) for s in data["others"]])
Draft202012Validator.check_schema(data["schema"])
v = Draft202012Validator(data["schema"], registry=registry)
def pointer(path):
    return "".join("/" + str(p).replace("~", "~0").replace("/", "~1") for p in path)
print(json.dumps([sorted({pointer(e.absolute_path) for e in v.iter_errors(d)}) for d in data["docs"]]))
)";

Value embedded_json(const char* path) { return json::parse(*resources::find(path)).value(); }

Value yaml_doc(std::string_view text) { return yaml::to_json(text).value(); }

TEST(ProfileSchemaPeer, AgreesWithPythonJsonschema) {
  std::vector<Value> docs;
  // The suffix is 12 characters long; the size test comes first because a shorter path would wrap
  // the subtraction and make substr throw.
  for (const auto& [path, text] : assets::profile_pack_files())
    if (path.size() > 12 && path.substr(path.size() - 12) == "/profile.yml") docs.push_back(yaml_doc(text));
  // Documents below this index are the packs; those added later must each fail, which the last
  // check of the loop relies on.
  const std::size_t valid = docs.size();
  ASSERT_EQ(valid, 17u);
  const std::string head = "name: x\nversion: '1'\ndescription: d\ndetect: ['a']\n";
  for (const std::string tail : {
           "root: /abs\nminMarkers: 0\n",
           "tests: []\npacks: [Bad]\n",
           "tests: [{when: [''], colour: 1}]\nnotApplicable: [parity]\n",
           "providers: {route: {}, infra: {command: [x]}}\n",
           "providers: {infra: {format: nope, timeout: 0}}\nvisual: {threshold: 2}\n",
           "testSyntax: {framework: x, testMarkers: [], blockComment: [a]}\n",
           "classify: {tests: [''], other: []}\nmanualChecks: ['']\n",
       })
    docs.push_back(yaml_doc(head + tail));
  // Kept out of the loop since it sets keys the shared head already holds.
  docs.push_back(yaml_doc("name: UPPER\ndescription: " + std::string(121, 'd') + "\ndetect: []\n"));

  Value input = Value::object();
  input["schema"] = embedded_json("schemas/profile.schema.json");
  input["others"] = Value::array({embedded_json("schemas/config.schema.json")});
  input["docs"] = Value::array();
  for (const auto& d : docs) input["docs"].push_back(d);
  exec::ExecOptions o;
  o.cwd = std::filesystem::temp_directory_path();
  o.stdin = json::to_compact(input);
  const auto ran = exec::run("python3", {"-c", kPeer}, o);
  ASSERT_TRUE(ran.code && *ran.code == 0)
      << "python3 with jsonschema (Debian python3-jsonschema) is needed: " << ran.stderr;
  const Value theirs = json::parse(ran.stdout).value();
  // Results are paired with documents by index alone, so the counts must match first.
  ASSERT_EQ(theirs.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // A set, as in the peer: several violations at one location count once.
    std::set<std::string> ours;
    for (const auto& v : schema::violations("profile", docs[i])) {
      // For example "/tests/0/colour" becomes "/tests/0", and a top-level "/colour" becomes "",
      // the document itself.
      std::string at = v.instance_location;
      // The peer reports a false subschema at the object that holds the member.
      if (v.keyword == "falseSchema") at = at.substr(0, at.rfind('/'));
      ours.insert(at);
    }
    std::set<std::string> peer;
    for (const auto& p : theirs[i]) peer.insert(p.get<std::string>());
    EXPECT_EQ(ours, peer) << "document " << i << ": " << json::to_compact(docs[i]);
    EXPECT_EQ(ours.empty(), i < valid) << "document " << i;
  }
}

}  // namespace
}  // namespace vintrel_core
