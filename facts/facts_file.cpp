#include "facts/facts_file.hpp"

#include "core/file.hpp"
#include "core/records.hpp"
#include "core/schema.hpp"
#include "facts/ahead.hpp"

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

namespace {

constexpr std::string_view kLabel = "facts.json (about to be written)";

// Facts per piece of work handed to a thread of its own; fewer stay on the calling thread.
constexpr std::size_t kChunk = 512;
// Threads at most, the calling one included.
constexpr std::size_t kThreads = 4;

// The schema of one item of the list of facts; none when it does not compile.
const std::optional<vintrel_core::schema::Validator>& fact_validator() {
  namespace core_schema = vintrel_core::schema;
  static const std::optional<core_schema::Validator> fact_schema = [] {
    auto v = core_schema::embedded_store().registry().compile(
        std::string(core_schema::kSchemaBase) + "fact.schema.json#/$defs/fact");
    return v.ok() ? std::optional<core_schema::Validator>(std::move(*v)) : std::nullopt;
  }();
  return fact_schema;
}

const MadeFacts kNoneMade;

bool made_valid(const MadeFacts& made, std::size_t i) { return i < made.size() && made[i] && made[i]->valid; }

}  // namespace

std::vector<vintrel_core::schema::SchemaError> violations(const FactsFile& file) { return violations(file, kNoneMade); }

std::vector<vintrel_core::schema::SchemaError> violations(const FactsFile& file, const MadeFacts& made) {
  namespace core_schema = vintrel_core::schema;
  // The document's own keywords and the run, on the document without its facts; then each
  // fact against the schema of the list's items.
  const auto& fact_schema = fact_validator();
  if (!fact_schema) return core_schema::validate("fact", records::write(file));
  json::Value outline = json::Value::object();
  outline["run"] = records::write(file.run);
  outline["facts"] = json::Value::array();
  std::vector<core_schema::Violation> found = core_schema::violations("fact", outline);

  const std::size_t n = file.facts.size();
  std::vector<std::vector<core_schema::Violation>> per_piece(kThreads);
  vintrel_facts::in_pieces(n, kChunk, kThreads, [&](std::size_t piece, std::size_t begin, std::size_t end) {
    auto& out = per_piece[piece];
    for (std::size_t i = begin; i < end; ++i) {
      if (made_valid(made, i) || fact_schema->is_valid(file.facts[i])) continue;
      for (auto& v : fact_schema->violations(file.facts[i])) {
        v.instance_location = "/facts/" + std::to_string(i) + v.instance_location;
        out.push_back(std::move(v));
      }
    }
  });
  for (auto& piece : per_piece)
    for (auto& v : piece) found.push_back(std::move(v));
  return core_schema::schema_errors(std::move(found));
}

std::string facts_text(const FactsFile& file) { return facts_text(file, kNoneMade); }

FactsText facts_pieces(const FactsFile& file, const MadeFacts& made) {
  FactsText pieces;
  pieces.reserve(kThreads + 2);
  std::string head = "{\n  \"run\": ";
  json::write_pretty_at(head, records::write(file.run), 1);
  head += ",\n  \"facts\": ";
  const std::size_t n = file.facts.size();
  if (n == 0) {
    head += "[]\n}\n";
    pieces.push_back(std::move(head));
    return pieces;
  }
  pieces.push_back(std::move(head));
  std::vector<std::string> texts(kThreads);
  vintrel_facts::in_pieces(n, kChunk, kThreads, [&](std::size_t piece, std::size_t begin, std::size_t end) {
    std::string& text = texts[piece];
    // Room for the texts made ahead, so that the piece is not moved while it grows.
    std::size_t room = 0;
    for (std::size_t i = begin; i < end && i < made.size(); ++i)
      if (made[i]) room += made[i]->text.size() + 8;
    text.reserve(room);
    for (std::size_t i = begin; i < end; ++i) {
      text += i == 0 ? "[\n    " : ",\n    ";
      const MadeFact* m = i < made.size() && made[i] ? &*made[i] : nullptr;
      const auto id = file.facts[i].find("id");
      if (m && m->id_end != 0 && id != file.facts[i].end() && id->is_string()) {
        text.append(m->text, 0, m->id_begin);
        text += id->get_ref<const std::string&>();
        text.append(m->text, m->id_end);
      } else {
        json::write_pretty_at(text, file.facts[i], 2);
      }
    }
  });
  for (auto& t : texts)
    if (!t.empty()) pieces.push_back(std::move(t));
  pieces.emplace_back("\n  ]\n}\n");
  return pieces;
}

std::string facts_text(const FactsFile& file, const MadeFacts& made) {
  const FactsText pieces = facts_pieces(file, made);
  std::size_t size = 0;
  for (const auto& p : pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto& p : pieces) out += p;
  return out;
}

namespace {

error::ErrorResult<SavedFacts> write_facts(const RunPaths& paths, const FactsFile& file) {
  VINTREL_TRY(std::string text, checked_text(file));
  return save_valid_text(paths, text);
}

// `write_facts`, durable on return.
error::ErrorResult<fs::path> write_facts_now(const RunPaths& paths, const FactsFile& file) {
  VINTREL_TRY(SavedFacts saved, write_facts(paths, file));
  saved.flush.wait();
  return std::move(saved.path);
}

}  // namespace

error::ErrorResult<fs::path> save_facts(const RunPaths& paths, const FactsFile& file,
                                        const DocumentCheck& check) {
  if (check) {
    if (auto r = check(records::write(file), kLabel); !r) return std::move(r).error();
  }
  return write_facts_now(paths, file);
}

error::ErrorResult<fs::path> save_facts(const RunPaths& paths, const FactsFile& file) {
  if (const auto errors = violations(file); !errors.empty())
    return vintrel_core::schema::mismatch("fact", errors, kLabel);
  return write_facts_now(paths, file);
}

error::ErrorResult<std::string> checked_text(const FactsFile& file) { return checked_text(file, kNoneMade); }

error::ErrorResult<std::string> checked_text(const FactsFile& file, const MadeFacts& made) {
  try {
    return facts_text(file, made);
  } catch (const std::exception& e) {
    return error::Error(error::JsonError{e.what(), 0, 0, std::nullopt});
  }
}

error::ErrorResult<FactsText> checked_pieces(const FactsFile& file, const MadeFacts& made) {
  try {
    return facts_pieces(file, made);
  } catch (const std::exception& e) {
    return error::Error(error::JsonError{e.what(), 0, 0, std::nullopt});
  }
}

std::optional<MadeFact> make_ahead(const vintrel_core::model::FactDraft& draft) {
  namespace model = vintrel_core::model;
  const std::string stand_in = model::fact_id(draft.kind, 1);
  try {
    MadeFact out;
    auto record = model::FactRecord::from(draft, stand_in);
    out.record = records::take(record);
    const auto& fact_schema = fact_validator();
    out.valid = fact_schema && fact_schema->is_valid(out.record);
    out.text.reserve(1024);
    json::write_pretty_at(out.text, out.record, 2);
    // The id is the record's first member, and the text's first string value.
    const std::string first = "{\n      \"id\": \"" + stand_in + "\"";
    if (out.text.compare(0, first.size(), first) == 0) {
      out.id_end = first.size() - 1;
      out.id_begin = out.id_end - stand_in.size();
    } else {
      out.text.clear();
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;  // made with the file, where the error is told
  }
}

error::ErrorResult<SavedFacts> save_valid_text(const RunPaths& paths, std::string_view text) {
  if (auto r = paths.ensure(); !r) return std::move(r).error();
  SavedFacts out{paths.facts(), {}};
  VINTREL_TRY(out.flush, vintrel_core::file::write_atomic_then_flush(out.path, text));
  return out;
}

error::ErrorResult<SavedFacts> save_valid_text(const RunPaths& paths, const FactsText& text) {
  if (auto r = paths.ensure(); !r) return std::move(r).error();
  SavedFacts out{paths.facts(), {}};
  VINTREL_TRY(out.flush, vintrel_core::file::write_atomic_then_flush(out.path, std::span<const std::string>(text)));
  return out;
}

}  // namespace vintrel_facts::facts_file
