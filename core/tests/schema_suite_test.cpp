// Runs the draft 2020-12 files of the public JSON Schema test suite through the validator.
#include "core/schema.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace vintrel_core;
using json::Value;
namespace fs = std::filesystem;

namespace {

const fs::path kSuite = fs::path(VINTREL_SOURCE_DIR) / "core/tests/data/json-schema-test-suite";

// A missing or unreadable file leaves the text empty, which fails to parse just as malformed JSON
// does. The failure is recorded against the path and a default Value is returned, so execution
// goes on and callers check the shape themselves, as the File test does with is_array.
Value read_json(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  auto r = json::parse(s.str(), {json::DuplicateKeys::LastWins, 1000});
  EXPECT_TRUE(r.ok()) << p;
  return r.ok() ? *r : Value();
}

// The suite's remote documents, at the address the tests expect them under.
const schema::Registry& remotes() {
  // Built on the first call and kept for the whole run, since each compilation is handed its
  // address. Initialising a function-local static also runs once if several threads arrive
  // together.
  static const schema::Registry r = [] {
    schema::Registry reg;
    const fs::path root = kSuite / "remotes";
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file() || e.path().extension() != ".json") continue;
      // The path below the root becomes the tail of the address: root/a/b.json is registered as
      // a/b.json under the host. generic_string keeps forward slashes on platforms whose native
      // separator differs, without which references would miss.
      reg.add("http://localhost:1234/" + fs::relative(e.path(), root).generic_string(), read_json(e.path()));
    }
    return reg;
  }();
  return r;
}

// The files run, relative to tests/draft2020-12.
const char* const kFiles[] = {
    "additionalProperties.json",
    "allOf.json",
    "anchor.json",
    "anyOf.json",
    "boolean_schema.json",
    "const.json",
    "contains.json",
    "dependentRequired.json",
    "dependentSchemas.json",
    "enum.json",
    "exclusiveMaximum.json",
    "exclusiveMinimum.json",
    "format.json",
    "if-then-else.json",
    "infinite-loop-detection.json",
    "items.json",
    "maxContains.json",
    "maxItems.json",
    "maxLength.json",
    "maxProperties.json",
    "maximum.json",
    "minContains.json",
    "minItems.json",
    "minLength.json",
    "minProperties.json",
    "minimum.json",
    "multipleOf.json",
    "not.json",
    "oneOf.json",
    "pattern.json",
    "patternProperties.json",
    "prefixItems.json",
    "properties.json",
    "propertyNames.json",
    "ref.json",
    "refRemote.json",
    "required.json",
    "type.json",
    "unevaluatedItems.json",
    "unevaluatedProperties.json",
    "uniqueItems.json",
    "default.json",
    "optional/bignum.json",
    "optional/non-bmp-regex.json",
    "optional/format/date-time.json",
    "optional/format/date.json",
    "optional/format/time.json",
    "optional/format/duration.json",
    "optional/format/email.json",
    "optional/format/hostname.json",
    "optional/format/ipv4.json",
    "optional/format/ipv6.json",
    "optional/format/uri.json",
    "optional/format/uri-reference.json",
    "optional/format/uri-template.json",
    "optional/format/uuid.json",
    "optional/format/json-pointer.json",
    "optional/format/relative-json-pointer.json",
    "optional/format/regex.json",
    "optional/format/unknown.json",
    "content.json",
    "optional/anchor.json",
    "optional/id.json",
    "optional/refOfUnknownKeyword.json",
    "optional/unknownKeyword.json",
    "optional/no-schema.json",
    "optional/float-overflow.json",
    "dynamicRef.json",
    "optional/dynamicRef.json",
};
// Not run: vocabulary.json, optional/format-assertion.json and
// optional/cross-draft.json (custom meta-schemas and vocabularies; only draft 2020-12 is
// supported), defs.json (validates against the meta-schema, which is not available offline),
// optional/dependencies-compatibility.json (the pre-2019 `dependencies` keyword),
// optional/ecmascript-regex.json and optional/format/ecmascript-regex.json (patterns are RE2
// syntax, not ECMA 262), the idn-email, idn-hostname, iri and iri-reference formats (not
// checked).

// Cases skipped, "file|group" or "file|group|test", with the reason.
const std::map<std::string, std::string> kSkipped = {
    {"ref.json|remote ref, containing refs itself", "needs the draft 2020-12 meta-schema"},
    {"optional/format/hostname.json|validation of A-label (punycode) host names",
     "IDNA 2008 rules for A-labels are not checked"},
};

// Looks for the exact test first, then for its whole group, and returns an empty string when the
// case is to run. The group key alone is also tested by the File test, before it looks at the
// compile result.
std::string skip_reason(const std::string& file, const std::string& group, const std::string& test) {
  if (auto it = kSkipped.find(file + "|" + group + "|" + test); it != kSkipped.end()) return it->second;
  if (auto it = kSkipped.find(file + "|" + group); it != kSkipped.end()) return it->second;
  return "";
}

}  // namespace

class SchemaSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(SchemaSuite, File) {
  const std::string file = GetParam();
  const Value groups = read_json(kSuite / "tests" / "draft2020-12" / file);
  ASSERT_TRUE(groups.is_array()) << file;
  schema::CompileOptions opts;
  opts.format = file.starts_with("optional/format/") ? schema::FormatMode::Assert : schema::FormatMode::Annotate;
  int run = 0;
  for (const auto& g : groups) {
    const std::string group = g["description"].get<std::string>();
    auto v = schema::compile(g["schema"], opts, &remotes());
    bool group_skipped = kSkipped.count(file + "|" + group) > 0;
    // Tested before the compile result is asserted: a skipped group may hold a schema that cannot
    // be compiled here, and the ASSERT below would end the whole file at that group.
    if (group_skipped) continue;
    ASSERT_TRUE(v.ok()) << file << " | " << group << ": " << v.error().one_line();
    for (const auto& t : g["tests"]) {
      const std::string test = t["description"].get<std::string>();
      if (!skip_reason(file, group, test).empty()) continue;
      const bool expected = t["valid"].get<bool>();
      const auto violations = v->violations(t["data"]);
      // Validity is asked for in two ways, by is_valid and by collecting violations, and both must
      // agree with the suite, so that neither entry point can drift from the other.
      EXPECT_EQ(v->is_valid(t["data"]), expected) << file << " | " << group << " | " << test;
      EXPECT_EQ(violations.empty(), expected)
          << file << " | " << group << " | " << test << ": " << (violations.empty() ? "" : violations[0].message);
      ++run;
    }
  }
  // Counts the tests that were evaluated, so a file that is empty or skipped from end to end fails
  // instead of passing with nothing checked.
  EXPECT_GT(run, 0);
}

INSTANTIATE_TEST_SUITE_P(Draft2020, SchemaSuite,
                         ::testing::ValuesIn(std::vector<std::string>(std::begin(kFiles), std::end(kFiles))),
                         [](const auto& info) {
                           std::string n = info.param;
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique. optional/anchor.json becomes
                           // optional_anchor_json, still distinct from anchor_json because the
                           // folder is kept. The cast avoids passing a negative char to isalnum,
                           // which is undefined.
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });
