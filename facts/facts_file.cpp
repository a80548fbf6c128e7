#include "facts/facts_file.hpp"

#include "core/file.hpp"
#include "core/records.hpp"
#include "core/schema.hpp"

namespace vintrel_facts::facts_file {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
namespace json = vintrel_core::json;
namespace records = vintrel_core::records;
using vintrel_core::run::RunPaths;

const records::Codec& ForgeLink::describe() {
  static const records::RecordDesc r =
      records::RecordBuilder<ForgeLink>("ForgeLink")
          .required("name", &ForgeLink::name)
          .required("label", &ForgeLink::label)
          .optional("url", &ForgeLink::url)
          .written(records::Writing::NullWhenAbsent)
          .build();
  return r;
}

const records::Codec& RunRecord::describe() {
  static const records::RecordDesc r =
      records::RecordBuilder<RunRecord>("RunRecord")
          .required("base", &RunRecord::base)
          .required("head", &RunRecord::head)
          .optional("pr", &RunRecord::pr)
          .written(records::Writing::NullWhenAbsent)
          .optional("forge", &RunRecord::forge)
          .optional("profiles", &RunRecord::profiles)
          .optional("manualChecks", &RunRecord::manual_checks)
          .required("createdAt", &RunRecord::created_at)
          .required("vintrelVersion", &RunRecord::vintrel_version)
          .build();
  return r;
}

const records::Codec& FactsFile::describe() {
  static const records::RecordDesc r = records::RecordBuilder<FactsFile>("FactsFile")
                                           .required("run", &FactsFile::run)
                                           .required("facts", &FactsFile::facts)
                                           .build();
  return r;
}

error::ErrorResult<fs::path> save_facts(const RunPaths& paths, const FactsFile& file,
                                        const DocumentCheck& check) {
  const json::Value doc = records::write(file);
  if (check) {
    if (auto r = check(doc, "facts.json (about to be written)"); !r) return std::move(r).error();
  }
  if (auto r = paths.ensure(); !r) return std::move(r).error();
  const fs::path out = paths.facts();
  if (auto r = vintrel_core::file::write_json_pretty(out, doc); !r) return std::move(r).error();
  return out;
}

error::ErrorResult<fs::path> save_facts(const RunPaths& paths, const FactsFile& file) {
  return save_facts(paths, file, [](const json::Value& doc, std::string_view label) {
    return vintrel_core::schema::assert_valid("fact", doc, label);
  });
}

}  // namespace vintrel_facts::facts_file
