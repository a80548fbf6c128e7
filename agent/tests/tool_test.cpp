// The published input schema of every tool that takes arguments, on all six servers: compared
// with a golden file (structure only: keyword and definition order carry no meaning, property
// order does), and checked against the draft 2020-12 meta-schema by python3-jsonschema.
#include "agent/mcp/tool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "agent/mcp/compose.hpp"
#include "agent/mcp/discovery.hpp"
#include "agent/mcp/setup.hpp"
#include "agent/mcp/store/args.hpp"
#include "agent/mcp/verify.hpp"
#include "core/exec.hpp"
#include "core/tests/support/golden.hpp"
#include "core/tests/support/json_values.hpp"
#include "view/answer/schema.hpp"

namespace vintrel_agent::mcp {
namespace {

using vintrel_core::json::Value;
using vintrel_test::keys_of;
using vintrel_test::parse_json;

// `golden` is a bare name such as "DiffArgs", without folder or extension. It is also the schema's
// key in the document sent to the meta-schema check, where two equal names would overwrite each
// other; hence "compose.ProposeArgs" and "setup.ProposeArgs" for two types called ProposeArgs.
// `tools` only labels failures.
struct Published {
  std::string golden;  // file under agent/tests/data/input_schemas/
  std::string tools;   // the servers' tools that publish it
  Value schema;
};

// The one list that the three tests loop over, built anew on each call. An argument type is
// covered only once it has a row here, and the row needs a golden file of the same name.
std::vector<Published> all_schemas() {
  namespace s = store;
  // Each result is dereferenced unchecked, so a row is only for a type that does publish a schema.
  return {
      {"ContractArgs", "review contract", *input_schema_of<s::ContractArgs>()},
      {"FactsArgs", "review/check/discovery facts", *input_schema_of<s::FactsArgs>()},
      {"ViewGetArgs", "review/discovery view_get", *input_schema_of<s::ViewGetArgs>()},
      {"DiffArgs", "review/discovery diff", *input_schema_of<s::DiffArgs>()},
      {"FileArgs", "review/discovery file", *input_schema_of<s::FileArgs>()},
      {"ReviewGetArgs", "review review_get", *input_schema_of<s::ReviewGetArgs>()},
      {"PutSectionArgs", "review put_section", *input_schema_of<s::PutSectionArgs>()},
      {"AnswerArgs", "review answer", *input_schema_of<s::AnswerArgs>()},
      {"ProgressArgs", "progress", *input_schema_of<s::ProgressArgs>()},
      {"FinishArgs", "review finish", *input_schema_of<s::FinishArgs>()},
      {"ScenarioArgs", "review scenario", *input_schema_of<s::ScenarioArgs>()},
      {"RetainArgs", "retain", *input_schema_of<s::RetainArgs>()},
      {"DropArgs", "drop", *input_schema_of<s::DropArgs>()},
      {"DraftReplyArgs", "draft_reply", *input_schema_of<s::DraftReplyArgs>()},
      {"DraftCommentArgs", "draft_comment", *input_schema_of<s::DraftCommentArgs>()},
      {"EditDraftArgs", "edit_draft", *input_schema_of<s::EditDraftArgs>()},
      {"RemoveDraftArgs", "remove_draft", *input_schema_of<s::RemoveDraftArgs>()},
      {"ConversationsArgs", "compose conversations", *input_schema_of<compose::ConversationsArgs>()},
      {"compose.ProposeArgs", "compose propose_retours", *input_schema_of<compose::ProposeArgs>()},
      {"AskArgs", "setup ask", *input_schema_of<setup::AskArgs>()},
      {"setup.ProposeArgs", "setup propose", *input_schema_of<setup::ProposeArgs>()},
      {"MrCheckArgs", "check mr_check", *input_schema_of<verify::MrCheckArgs>()},
      {"PutDiscoveryArgs", "discovery put_discovery", *input_schema_of<discovery::PutDiscoveryArgs>()},
      {"DiscoveryFinishArgs", "discovery/tour finish", *input_schema_of<discovery::DiscoveryFinishArgs>()},
      {"PutTourArgs", "tour put_tour", *input_schema_of<discovery::PutTourArgs>()},
      {"TourFileArgs", "tour file", *input_schema_of<discovery::TourFileArgs>()},
  };
}

std::string golden_path(const std::string& name) {
  return std::string(VINTREL_SOURCE_DIR) + "/agent/tests/data/input_schemas/" + name + ".json";
}

// The answer model's definitions are its own: they must be there whole, and the golden files
// stand for them by the single entry "AnswerBlock": "answer model".
Value without_answer_model(Value schema, const std::string& name) {
  // The loop below walks this separate copy, so erasing from `schema` does not disturb the
  // iteration.
  const Value model = vintrel_view::answer::schema::block_document()["$defs"];
  // The order of the two tests matters: `[]` on a non-const object inserts a missing key, so
  // asking for "$defs" first keeps a schema without definitions from gaining a null one. A schema
  // that doesn't use the answer model comes back unchanged.
  if (!schema.contains("$defs") || !schema["$defs"].contains("AnswerBlock")) return schema;
  for (const auto& [k, def] : model.items()) {
    // ASSERT can't be used in a function that returns a value, so a missing definition is reported
    // here and the same test is repeated below to skip its comparison.
    EXPECT_TRUE(schema["$defs"].contains(k)) << name << ": " << k;
    if (schema["$defs"].contains(k)) {
      // Converting to nlohmann::json sorts object keys, so definitions that differ only in key
      // order are equal; the order of array elements still counts.
      EXPECT_EQ(nlohmann::json(schema["$defs"][k]), nlohmann::json(def)) << name << ": " << k;
      schema["$defs"].erase(k);
    }
  }
  // With a string in place of the definition, a change to the answer model leaves the golden files
  // alone, while they still show which schemas use it.
  schema["$defs"]["AnswerBlock"] = "answer model";
  return schema;
}

TEST(InputSchemas, MatchTheGoldenFiles) {
  const bool update = vintrel_test::updating_golden();
  for (const auto& p : all_schemas()) {
    // This runs in update mode too, so an incomplete answer model fails the test even while the
    // files are being rewritten.
    const Value ours = without_answer_model(p.schema, p.golden);
    if (update) {
      vintrel_test::rewrite_golden(golden_path(p.golden), ours.dump(2) + "\n");
      continue;
    }
    std::ifstream in(golden_path(p.golden));
    // A missing golden file ends the whole test, while a mismatch further down lets the remaining
    // schemas be compared.
    ASSERT_TRUE(in) << golden_path(p.golden);
    std::stringstream text;
    text << in.rdbuf();
    const Value golden = parse_json(text.str());
    // Structure, with object members compared as sets; then the orders that matter.
    EXPECT_EQ(nlohmann::json(ours), nlohmann::json(golden)) << p.tools << "\n" << ours.dump(2);
    // The comparison above ignores order, so the names of the root's properties are compared again
    // as sequences. The empty default lets a schema without "properties" through to the
    // comparison.
    EXPECT_EQ(keys_of(ours.value("properties", Value::object())), keys_of(golden.value("properties", Value::object())))
        << p.tools;
  }
  // Reports an update run as skipped, since it compared nothing with the golden files.
  if (update) GTEST_SKIP() << "rewrote the golden input schemas";
}

TEST(InputSchemas, CommonLayout) {
  for (const auto& p : all_schemas()) {
    const Value& s = p.schema;
    SCOPED_TRACE(p.tools);
    EXPECT_EQ(s["type"], "object");
    EXPECT_EQ(s["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_TRUE(s.contains("properties"));
    EXPECT_FALSE(s.contains("title"));
    EXPECT_FALSE(s.contains("description"));
    // "required" may be absent, but an empty list is refused.
    if (s.contains("required")) {
      EXPECT_FALSE(s["required"].empty());
    }
    // Every reference, anywhere, resolves to a definition at the root.
    std::function<void(const Value&, int)> walk = [&](const Value& v, int depth) {
      // An ASSERT inside the lambda leaves only that call of it; the callers go on with their
      // siblings. References are looked up, not followed, so a definition that refers to itself
      // does not deepen the walk.
      ASSERT_LT(depth, 40);
      if (v.is_object()) {
        if (v.contains("$ref")) {
          const std::string ref = v["$ref"];
          // `rfind(prefix, 0) == 0` is a starts-with test. The prefix is 8 characters long, so
          // "#/$defs/AnswerBlock" leaves "AnswerBlock" for the lookup; asserting first keeps
          // `substr(8)` from throwing on a shorter reference.
          ASSERT_EQ(ref.rfind("#/$defs/", 0), 0u) << ref;
          EXPECT_TRUE(s["$defs"].contains(ref.substr(8))) << ref;
        }
        for (const auto& [k, x] : v.items()) walk(x, depth + 1);
      } else if (v.is_array()) {
        for (const auto& x : v) walk(x, depth + 1);
      }
    };
    walk(s, 0);
  }
}

// Reads an object of schemas by name from stdin and prints a JSON array with "name: first line of
// the error" for each one refused. Errors are caught per schema, so one bad schema doesn't hide
// the next. The imports stand outside the `try`: without jsonschema the script exits with a
// non-zero code instead of printing a list.
constexpr const char* kMetaCheck = R"(
import json, sys
from jsonschema import Draft202012Validator
bad = []
for name, schema in json.load(sys.stdin).items():
    try:
        Draft202012Validator.check_schema(schema)
    except Exception as e:
        bad.append(name + ": " + str(e).splitlines()[0])
print(json.dumps(bad))
)";

TEST(InputSchemas, ValidAgainstTheMetaSchema) {
  Value input = Value::object();
  for (const auto& p : all_schemas()) input[p.golden] = p.schema;
  // A schema the peer must refuse, so that a silent peer cannot pass the test.
  input["misspelt type"] = parse_json(R"({"type":"object","properties":{"x":{"type":"strin"}}})");
  vintrel_core::exec::ExecOptions o;
  // With `-c`, python3 searches its working directory for modules first, so this folder has a say
  // in what the script's imports find.
  o.cwd = std::filesystem::temp_directory_path();
  o.stdin = vintrel_core::json::to_compact(input);
  const auto ran = vintrel_core::exec::run("python3", {"-c", kMetaCheck}, o);
  // `code` is tested for a value before it is read, so a run without an exit code fails here too.
  ASSERT_TRUE(ran.code && *ran.code == 0)
      << "python3 with jsonschema (Debian python3-jsonschema) is needed: " << ran.stderr;
  const Value bad = parse_json(ran.stdout);
  // Exactly one refusal is expected, the planted one: zero would mean that the checker lets errors
  // through, two that a published schema is invalid. The prefix below then makes sure that the one
  // is the planted schema.
  ASSERT_EQ(bad.size(), 1u) << ran.stdout;
  EXPECT_EQ(bad[0].get<std::string>().rfind("misspelt type: ", 0), 0u) << ran.stdout;
}

}  // namespace
}  // namespace vintrel_agent::mcp
