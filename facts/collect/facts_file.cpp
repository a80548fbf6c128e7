/*
 * Turns a run record and its facts into one JSON document and saves it in the run folder. Saving
 * builds the document once, so the value checked against the schema is the very one written.
 */
#include "facts/collect/facts_file.hpp"

#include "core/fsutil.hpp"
#include "core/records.hpp"
#include "core/schema.hpp"

namespace vintrel_facts::collect {

using vintrel_core::json::Value;

Value to_json(const RunRecord& run) {
  Value v = Value::object();
  v["base"] = run.base;
  v["head"] = run.head;
  v["pr"] = run.pr ? Value(*run.pr) : Value(nullptr);
  if (run.forge) {
    Value f = Value::object();
    // Any kind but Gitlab is written as "github", so a further kind needs its own case here.
    f["name"] = run.forge->name == vintrel_core::forge::ForgeKind::Gitlab ? "gitlab" : "github";
    f["label"] = run.forge->label;
    // Within a forge, a missing address stays as null, while a missing forge drops the whole key.
    f["url"] = run.forge->url ? Value(*run.forge->url) : Value(nullptr);
    v["forge"] = std::move(f);
  }
  if (run.profiles) v["profiles"] = *run.profiles;
  if (run.manual_checks) v["manualChecks"] = *run.manual_checks;
  v["createdAt"] = run.created_at;
  v["vintrelVersion"] = run.vintrel_version;
  return v;
}

Value to_json(const FactsFile& file) {
  Value v = Value::object();
  v["run"] = to_json(file.run);
  // Starts as an array so that a run without facts still gives "facts": [].
  Value facts = Value::array();
  for (const auto& f : file.facts) facts.push_back(vintrel_core::records::write(f));
  v["facts"] = std::move(facts);
  return v;
}

vintrel_core::error::Result<std::filesystem::path, vintrel_core::error::Error> save_facts(
    const vintrel_core::run::RunPaths& paths, const FactsFile& file) {
  const Value doc = to_json(file);
  // Checked before the folder is prepared, so a refused document leaves an earlier "facts.json" as
  // it was.
  VINTREL_CHECK(vintrel_core::schema::assert_valid("fact", doc, "facts.json (about to be written)"));
  VINTREL_CHECK(paths.ensure());
  VINTREL_CHECK(vintrel_core::fsutil::write_json_pretty(paths.facts(), doc));
  return paths.facts();
}

}  // namespace vintrel_facts::collect
