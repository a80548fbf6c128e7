/*
 * Accepts facts that a provider has already built and turns them into drafts. The text passes
 * through three gates in order: its outer form, the schema, and the kind allowed for the
 * collector. The first failure rejects the whole report, so a caller gets all of its facts or an
 * error.
 */
#include "facts/readers/vintrel_facts.hpp"

#include "core/records.hpp"
#include "core/version.hpp"
#include "facts/schema.hpp"

namespace vintrel_facts::readers::vintrel_facts {

namespace error = vintrel_core::error;
namespace records = vintrel_core::records;
using vintrel_core::model::to_string;

error::ErrorResult<std::vector<FactDraft>> parse_vintrel_facts(std::string_view text, FactKind expected) {
  VINTREL_TRY(Value doc, fact_build::json_of(text));
  Value list;
  if (doc.is_array()) {
    list = std::move(doc);
  } else if (auto it = doc.is_object() ? doc.find("facts") : doc.end();
             doc.is_object() && it != doc.end() && it->is_array()) {
    list = std::move(*it);
  } else {
    return error::Error::tool(R"(expected a JSON array of facts or { "facts": [...] })");
  }

  // The schema checks a whole facts document: the facts under a placeholder run record.
  Value checked = Value::object();
  checked["run"] = Value::object();
  checked["run"]["base"] = "base";
  checked["run"]["head"] = "head";
  checked["run"]["createdAt"] = "1970-01-01T00:00:00Z";
  checked["run"]["vintrelVersion"] = std::string(vintrel_core::kVersion);
  // Copied rather than moved, because the drafts are built from list after the check.
  checked["facts"] = list;
  if (auto bad = schema::check(schema::FactsSchema::Fact, checked)) return error::Error::tool(std::move(*bad));

  const std::string& want = to_string(expected);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The kind can be read as a string without a test only because the schema check came first;
    // the index in the message counts from 0.
    const std::string kind = list[i]["kind"].get<std::string>();
    if (kind == want || kind == "unavailable") continue;
    return error::Error::tool("/facts/" + std::to_string(i) + "/kind " + kind + ": a provider of " + want +
                              " may only print " + want + " or unavailable facts");
  }

  std::vector<FactDraft> out;
  out.reserve(list.size());
  records::Mode mode;
  mode.unknown_keys = records::UnknownKeys::Skip;
  for (auto& fact : list) {
    fact.erase("id");
    // An explicit null before or after is the fact's own value, not an absent one.
    const bool null_before = fact.contains("before") && fact["before"].is_null();
    const bool null_after = fact.contains("after") && fact["after"].is_null();
    // The fact is moved away here, so the two null flags have to be taken beforehand. They are
    // applied to the draft afterwards, which keeps "before is null" apart from "before was not
    // given".
    auto draft = records::read<FactDraft>(std::move(fact), mode);
    if (!draft) return error::Error::tool("does not match fact.schema.json: " + draft.error().message);
    if (null_before) draft->before = Value();
    if (null_after) draft->after = Value();
    out.push_back(std::move(draft).value());
  }
  return out;
}

}  // namespace vintrel_facts::readers::vintrel_facts
