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
  FactsText out;
  out.owned_.resize(kThreads + 1);
  auto& head = out.owned_[kThreads].emplace_back("{\n  \"run\": ");
  json::write_pretty_at(head, records::write(file.run), 1);
  head += ",\n  \"facts\": ";
  const std::size_t n = file.facts.size();
  if (n == 0) {
    head += "[]\n}\n";
    out.pieces_.push_back(head);
    return out;
  }
  static constexpr std::string_view kFirst = "[\n    ";
  static constexpr std::string_view kNext = ",\n    ";
  std::vector<std::vector<std::string_view>> views(kThreads);
  vintrel_facts::in_pieces(n, kChunk, kThreads, [&](std::size_t piece, std::size_t begin, std::size_t end) {
    auto& own = out.owned_[piece];
    auto& list = views[piece];
    list.reserve(4 * (end - begin));
    // The facts written here rather than made ahead, each run of them in one text.
    std::string* written = nullptr;
    for (std::size_t i = begin; i < end; ++i) {
      const std::string_view separator = i == 0 ? kFirst : kNext;
      const MadeFact* m = i < made.size() && made[i] ? &*made[i] : nullptr;
      const auto id = file.facts[i].find("id");
      if (m && m->id_end != 0 && id != file.facts[i].end() && id->is_string()) {
        const std::string_view text = m->text;
        list.push_back(separator);
        list.push_back(text.substr(0, m->id_begin));
        list.push_back(id->get_ref<const std::string&>());
        list.push_back(text.substr(m->id_end));
        written = nullptr;
      } else {
        if (!written) {
          written = &own.emplace_back();
          list.emplace_back();  // its view, set once it is whole
        }
        *written += separator;
        json::write_pretty_at(*written, file.facts[i], 2);
        list.back() = *written;
      }
    }
  });
  std::size_t count = 2;
  for (const auto& list : views) count += list.size();
  out.pieces_.reserve(count);
  out.pieces_.push_back(head);
  for (const auto& list : views) out.pieces_.insert(out.pieces_.end(), list.begin(), list.end());
  out.pieces_.push_back("\n  ]\n}\n");
  return out;
}

std::string FactsText::joined() const {
  std::size_t size = 0;
  for (const auto p : pieces_) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto p : pieces_) out += p;
  return out;
}

std::string facts_text(const FactsFile& file, const MadeFacts& made) { return facts_pieces(file, made).joined(); }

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
    auto made = model::FactRecord::from(draft, stand_in);
    const json::Value record = records::take(made);
    const auto& fact_schema = fact_validator();
    out.valid = fact_schema && fact_schema->is_valid(record);
    out.text.reserve(1024);
    json::write_pretty_at(out.text, record, 2);
    out.text.shrink_to_fit();  // held until the file is written, beside thousands of others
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
  VINTREL_TRY(out.flush, vintrel_core::file::write_atomic_then_flush(out.path, text.pieces()));
  return out;
}

}  // namespace vintrel_facts::facts_file
