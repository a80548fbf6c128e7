#include "facts/facts_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <atomic>

#include "core/file.hpp"
#include "core/parallel.hpp"
#include "core/records.hpp"
#include "core/schema.hpp"
#include "core/tuning.hpp"
#include "facts/ahead.hpp"

namespace vintrel_facts::facts_file {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
namespace json = vintrel_core::json;
namespace records = vintrel_core::records;
using vintrel_core::run::RunPaths;

const records::Codec& ForgeLink::describe() {
  static const records::RecordDesc r = records::RecordBuilder<ForgeLink>("ForgeLink")
                                           .required("name", &ForgeLink::name)
                                           .required("label", &ForgeLink::label)
                                           .optional("url", &ForgeLink::url)
                                           .written(records::Writing::NullWhenAbsent)
                                           .build();
  return r;
}

const records::Codec& RunRecord::describe() {
  static const records::RecordDesc r = records::RecordBuilder<RunRecord>("RunRecord")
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
  // `head_text` spells these two member names and their order by hand, and `violations` builds an
  // outline with them, so a member added or renamed here has to change there as well.
  static const records::RecordDesc r = records::RecordBuilder<FactsFile>("FactsFile")
                                           .required("run", &FactsFile::run)
                                           .required("facts", &FactsFile::facts)
                                           .build();
  return r;
}

namespace {

// A failure of the system to write `file`, said with the file's name.
vintrel_core::error::Error named(const fs::path& file, vintrel_core::error::Error e) {
  if (const auto* io = e.io())
    return vintrel_core::error::IoError{io->code, file.filename().string() + ": " + io->text};
  return e;
}

constexpr std::string_view kLabel = "facts.json (about to be written)";

// Facts per piece of work handed to a thread of its own; fewer stay on the calling thread.
constexpr std::size_t kChunk = 512;

// The schema of one item of the list of facts; none when it does not compile.
const std::optional<vintrel_core::schema::Validator>& fact_validator() {
  namespace core_schema = vintrel_core::schema;
  // Compiled on the first call and shared from then on, also by the threads of `violations`. If
  // compiling fails, `violations` checks the whole document at once and `made_of` marks no fact
  // valid.
  static const std::optional<core_schema::Validator> fact_schema = [] {
    auto v = core_schema::embedded_store().registry().compile(std::string(core_schema::kSchemaBase) +
                                                              "fact.schema.json#/$defs/fact");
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
  std::vector<std::vector<core_schema::Violation>> per_piece(vintrel_core::tuning::kFactsFileThreads);
  vintrel_facts::in_pieces(n, kChunk, vintrel_core::tuning::kFactsFileThreads,
                           [&](std::size_t piece, std::size_t begin, std::size_t end) {
                             auto& out = per_piece[piece];
                             for (std::size_t i = begin; i < end; ++i) {
                               if (made_valid(made, i) || fact_schema->is_valid(file.facts[i])) continue;
                               for (auto& v : fact_schema->violations(file.facts[i])) {
                                 // The validator saw the fact alone, so its location starts at the
                                 // fact: "/kind" in the fourth fact becomes "/facts/3/kind".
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

namespace {

// These separators carry the indentation that goes with depths 1 and 2 of `write_pretty_at`: a
// fact's brace stands after four spaces and its members after six. `made_of` looks for those six
// spaces, so a change of layout has to be made in both places.
constexpr std::string_view kFirst = "[\n    ";
constexpr std::string_view kNext = ",\n    ";
constexpr std::string_view kEnd = "\n  ]\n}\n";

// The text of a file of `n` facts up to its first fact (the whole of it when there is none).
std::string head_text(const RunRecord& run, std::size_t n) {
  std::string head = "{\n  \"run\": ";
  json::write_pretty_at(head, records::write(run), 1);
  head += ",\n  \"facts\": ";
  if (n == 0) head += "[]\n}\n";
  return head;
}

// The pieces of a file of `n` facts: fact i is the text made ahead under the id `id_of(i)`
// when both are there, else the pretty form of `record_of(i)`; false when neither is.
template <class IdOf, class RecordOf>
bool pieces_into(FactsText::Parts& parts, const RunRecord& run, std::size_t n, const MadeFacts& made, const IdOf& id_of,
                 const RecordOf& record_of) {
  auto& owned = parts.owned;
  auto& pieces = parts.pieces;
  owned.resize(vintrel_core::tuning::kFactsFileThreads + 1);
  const auto& head = owned[vintrel_core::tuning::kFactsFileThreads].emplace_back(head_text(run, n));
  if (n == 0) {
    pieces.push_back(head);
    return true;
  }
  std::vector<std::vector<std::string_view>> views(vintrel_core::tuning::kFactsFileThreads);
  // Any thread may clear this; it is read once the pieces are done. A false result leaves
  // `parts.pieces` empty, since the views are gathered in `views` first.
  std::atomic<bool> whole{true};
  vintrel_facts::in_pieces(
      n, kChunk, vintrel_core::tuning::kFactsFileThreads, [&](std::size_t piece, std::size_t begin, std::size_t end) {
        auto& own = owned[piece];
        auto& list = views[piece];
        list.reserve(4 * (end - begin));
        // The facts written here rather than made ahead, each run of them in one text.
        std::string* written = nullptr;
        for (std::size_t i = begin; i < end; ++i) {
          const std::string_view separator = i == 0 ? kFirst : kNext;
          // A text in a spool is not here to point into.
          const MadeFact* m = i < made.size() && made[i] && made[i]->spooled == 0 ? &*made[i] : nullptr;
          const std::string* id = m && m->id_end != 0 ? id_of(i) : nullptr;
          if (id) {
            const std::string_view text = m->text;
            list.push_back(separator);
            list.push_back(text.substr(0, m->id_begin));
            list.push_back(*id);
            list.push_back(text.substr(m->id_end));
            // The next fact written here must come after these views, so it starts a new text
            // instead of growing the earlier one.
            written = nullptr;
          } else if (const json::Value* record = record_of(i)) {
            if (!written) {
              written = &own.emplace_back();
              list.emplace_back();  // its view, set once it is whole
            }
            *written += separator;
            json::write_pretty_at(*written, *record, 2);
            // Appending may move the string's buffer, so the view is set again after each fact.
            list.back() = *written;
          } else {
            whole = false;
            return;
          }
        }
      });
  if (!whole) return false;
  std::size_t count = 2;
  for (const auto& list : views) count += list.size();
  pieces.reserve(count);
  pieces.push_back(head);
  for (const auto& list : views) pieces.insert(pieces.end(), list.begin(), list.end());
  pieces.push_back(kEnd);
  return true;
}

}  // namespace

// The result points into the ids of `file` and the texts of `made`, so both must stay alive and
// unchanged until it is written or joined. `record_of` never gives null here, which is why the
// outcome of `pieces_into` needs no test.
FactsText facts_pieces(const FactsFile& file, const MadeFacts& made) {
  FactsText out;
  const auto id_of = [&](std::size_t i) -> const std::string* {
    const auto id = file.facts[i].find("id");
    return id != file.facts[i].end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
  };
  const auto record_of = [&](std::size_t i) { return &file.facts[i]; };
  pieces_into(out.parts_, file.run, file.facts.size(), made, id_of, record_of);
  return out;
}

// Works without the records: `ids[i]` goes with `made[i]`, and one fact without a usable text in
// memory makes the whole result null. A spooled text is unusable here until `take_back` has
// fetched it. The result points into `ids` and `made`.
std::optional<FactsText> made_pieces(const RunRecord& run, const std::vector<std::string>& ids, const MadeFacts& made) {
  if (made.size() < ids.size()) return std::nullopt;
  FactsText out;
  const auto id_of = [&](std::size_t i) { return &ids[i]; };
  const auto record_of = [](std::size_t) -> const json::Value* { return nullptr; };
  try {
    if (!pieces_into(out.parts_, run, ids.size(), made, id_of, record_of)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return out;
}

std::string FactsText::joined() const {
  std::size_t size = 0;
  for (const auto p : parts_.pieces) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto p : parts_.pieces) out += p;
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

// `check` takes the place of the `violations` call in the other overload and sees the document as
// one JSON value; when it is empty, no check is made. A failed check returns before the file is
// written.
error::ErrorResult<fs::path> save_facts(const RunPaths& paths, const FactsFile& file, const DocumentCheck& check) {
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

// Checked here means that rendering did not throw: an exception becomes an error value, and the
// schema is not consulted.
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

namespace {

// The "data" member of a fact's record, found once; none when it has none.
json::Value* data_of(json::Value& record) {
  if (!record.is_object()) return nullptr;
  const auto at = record.find("data");
  return at == record.end() ? nullptr : &*at;
}

// The text of `record`, the fact whose id is `stand_in`, as a file holds it.
MadeFact made_of(const json::Value& record, const std::string& stand_in) {
  MadeFact out;
  const auto& fact_schema = fact_validator();
  out.valid = fact_schema && fact_schema->is_valid(record);
  out.text.reserve(1024);
  json::write_pretty_at(out.text, record, 2);
  // Held until the file is written, beside thousands of others. A large one keeps its room: the
  // pages past its end were never touched, and a copy would hold it twice.
  if (out.text.size() < (std::size_t{1} << 20)) out.text.shrink_to_fit();
  // The id is the record's first member, and the text's first string value.
  const std::string first = "{\n      \"id\": \"" + stand_in + "\"";
  if (out.text.compare(0, first.size(), first) == 0) {
    out.id_end = first.size() - 1;
    out.id_begin = out.id_end - stand_in.size();
  } else {
    // An unexpected beginning leaves no known place for the real id, so the text is dropped and
    // the fact has to be rendered with the file; `valid` still holds.
    out.text.clear();
  }
  return out;
}

}  // namespace

std::optional<MadeFact> make_ahead(const vintrel_core::model::FactDraft& draft) {
  namespace model = vintrel_core::model;
  // The real number is known only once the facts are counted by kind, so number 1 of the kind
  // stands in.
  const std::string stand_in = model::fact_id(draft.kind, 1);
  try {
    auto made = model::FactRecord::from(draft, stand_in);
    return made_of(records::take(made), stand_in);
  } catch (const std::exception&) {
    return std::nullopt;  // made with the file, where the error is told
  }
}

std::optional<MadeFact> make_ahead_lent(vintrel_core::model::FactDraft& draft) {
  namespace model = vintrel_core::model;
  if (!draft.data) return make_ahead(draft);
  const std::string stand_in = model::fact_id(draft.kind, 1);
  // The record is made with a stand-in in the data's place, which the data then takes; it comes
  // back to the draft however the making ends.
  json::Value data = std::move(*draft.data);
  *draft.data = nullptr;
  json::Value record;
  std::optional<MadeFact> out;
  try {
    auto made = model::FactRecord::from(draft, stand_in);
    record = records::take(made);
    // Only now does the record hold the true data, so both the schema check and the text in
    // `made_of` see it.
    if (auto* in_record = data_of(record)) {
      *in_record = std::move(data);
      out = made_of(record, stand_in);
    }
  } catch (const std::exception&) {
    out.reset();  // made with the file, where the error is told
  }
  // Where the data is now depends on how far the making got. A moved-from JSON value is null, so a
  // null `data` beside a record with the member means the record has it; if `from` threw, `data`
  // was never moved and goes back directly. Data that was null from the start ends up null either
  // way.
  auto* in_record = data_of(record);
  *draft.data = in_record && data.is_null() ? std::move(*in_record) : std::move(data);
  return out;
}

error::Result<std::unique_ptr<TextSpool>, error::IoError> TextSpool::open(const fs::path& dir) {
  auto fd = vintrel_core::file::open_unnamed(dir);
  if (!fd) return std::move(fd).error();
  std::unique_ptr<TextSpool> out(new TextSpool(dir, 0));
  // Goes through the same `once_` as `opened`, so the first `put` finds this descriptor instead of
  // opening a second file.
  out->once_.call([&] { out->fd_.emplace(*fd); });
  return out;
}

std::unique_ptr<TextSpool> TextSpool::later(fs::path dir, std::size_t in_memory) {
  return std::unique_ptr<TextSpool>(new TextSpool(std::move(dir), in_memory));
}

bool TextSpool::opened() {
  once_.call([this] {
    if (auto fd = vintrel_core::file::open_unnamed(dir_)) fd_.emplace(*fd);
  });
  return fd_.has_value();
}

bool TextSpool::put(MadeFact& made) {
  if (made.spooled != 0 || made.text.empty()) return false;
  // `fetch_add` gives the sum before this text. With `in_memory_` at 100 and three texts of 60
  // bytes the sums are 0, 60 and 120: two stay in memory and the third is spooled. A false result
  // leaves `made` as it was, text included.
  if (offered_.fetch_add(made.text.size()) < in_memory_ || !opened()) return false;
  const std::lock_guard lock(mutex_);
  // Under the lock `end_` equals `written_` plus the size of `pending_`, so the offset given here
  // is the text's place in the file.
  made.spooled_at = end_.fetch_add(made.text.size());
  made.spooled = made.text.size();
  pending_ += made.text;
  // The swap gives the buffer up; `clear` would keep its capacity.
  std::string().swap(made.text);
  if (pending_.size() >= vintrel_core::tuning::kSpoolBatch) write_pending();
  return true;
}

// The caller holds `mutex_`. A batch that cannot be written is kept in memory under its file
// offset, and `written_` moves on all the same, so offsets already handed out stay right and `put`
// need not fail.
void TextSpool::write_pending() const {
  if (pending_.empty()) return;
  const std::size_t size = pending_.size();
  if (vintrel_core::file::write_all_at(fd_->get(), written_, pending_)) {
    pending_.clear();
  } else {
    kept_.emplace(written_, std::move(pending_));
    pending_ = std::string();
  }
  written_ += size;
}

error::Result<void, error::IoError> TextSpool::read(const MadeFact& made, std::string& out) const {
  if (made.spooled == 0) {
    out = made.text;
    return {};
  }
  out.resize(made.spooled);
  return read_into(made, out.data());
}

error::Result<void, error::IoError> TextSpool::read_into(const MadeFact& made, char* out) const {
  return read_range(made.spooled_at, out, made.spooled);
}

error::Result<void, error::IoError> TextSpool::read_range(std::uint64_t at, char* out, std::size_t size) const {
  if (!fd_) return error::IoError{EBADF, "no text was put in the spool"};
  std::unique_lock lock(mutex_);
  write_pending();
  // Comparing `at` with `written_ - size` avoids a sum that could overflow; the first test keeps
  // the subtraction from wrapping.
  if (size > written_ || at > written_ - size) return error::IoError{EIO, "the file ends before the bytes to read"};
  if (kept_.empty()) {
    // Bytes below `written_` are not written again, so threads can read them side by side without
    // the lock.
    lock.unlock();
    return vintrel_core::file::read_at(fd_->get(), at, out, size);
  }
  // Some batches stayed in memory: the range is read from them and from the file in turn.
  while (size > 0) {
    // With one kept batch of 50 bytes at offset 100, a read of 100 bytes from 80 takes 20 from the
    // file, 50 from the batch and the last 30 from the file again. The file is not used for a kept
    // range, as its write failed.
    auto next = kept_.upper_bound(at);
    if (next != kept_.begin()) {
      const auto& [from, bytes] = *std::prev(next);
      if (at < from + bytes.size()) {
        const std::size_t n = std::min<std::uint64_t>(size, from + bytes.size() - at);
        std::memcpy(out, bytes.data() + (at - from), n);
        out += n;
        at += n;
        size -= n;
        continue;
      }
    }
    const std::uint64_t until = next == kept_.end() ? at + size : std::min<std::uint64_t>(at + size, next->first);
    const auto n = static_cast<std::size_t>(until - at);
    if (auto r = vintrel_core::file::read_at(fd_->get(), at, out, n); !r) return r;
    out += n;
    at += n;
    size -= n;
  }
  return {};
}

// A fact changes only after its text was read, so on an error the facts before it are back in
// memory and the later ones still point into the spool. Once back, a text can be used by
// `pieces_into`.
error::Result<void, error::IoError> TextSpool::take_back(MadeFacts& made) const {
  for (auto& m : made) {
    if (!m || m->spooled == 0) continue;
    std::string text;
    if (auto r = read(*m, text); !r) return r;
    m->text = std::move(text);
    m->spooled = 0;
    m->spooled_at = 0;
  }
  return {};
}

std::optional<error::ErrorResult<SavedFacts>> save_made(const RunPaths& paths, const RunRecord& run,
                                                        const std::vector<vintrel_core::model::FactDraft>& facts,
                                                        const MadeFacts& made, const TextSpool* spool) {
  std::vector<vintrel_core::model::FactKind> kinds;
  kinds.reserve(facts.size());
  for (const auto& f : facts) kinds.push_back(f.kind);
  return save_made_of_kinds(paths, run, kinds, made, spool);
}

// Null means that the made texts do not suffice and the file has to be written another way; an
// error inside the result means that writing failed.
std::optional<error::ErrorResult<SavedFacts>> save_made_of_kinds(
    const RunPaths& paths, const RunRecord& run, const std::vector<vintrel_core::model::FactKind>& kinds,
    const MadeFacts& made, const TextSpool* spool) {
  namespace model = vintrel_core::model;
  const std::size_t n = kinds.size();
  if (made.size() < n) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& m = made[i];
    if (!m || m->id_end == 0 || (m->spooled != 0 && !spool)) return std::nullopt;
  }
  std::string head;
  try {
    head = head_text(run, n);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Comes after the tests above, so a null result has touched nothing on disk.
  if (auto r = paths.ensure(); !r) return error::ErrorResult<SavedFacts>(std::move(r).error());
  // The number of each fact's id among those of its kind.
  std::vector<std::uint32_t> numbers(n);
  std::array<std::uint32_t, static_cast<std::size_t>(model::FactKind::Unavailable) + 1> counters{};
  // Numbered before the threads start, since a number depends on the facts before it: kinds A, B,
  // A get 1, 1, 2. `at` throws for a kind beyond `Unavailable`.
  for (std::size_t i = 0; i < n; ++i) numbers[i] = ++counters.at(static_cast<std::size_t>(kinds[i]));
  // The text goes out a round at a time: a piece of about `kBlock` facts per thread, each made
  // whole (its texts read back) before the round's pieces are written in order.
  constexpr std::size_t kBlock = 1024;
  // Room for a fact's id beyond its placeholder, and the most bytes of spooled texts read at once.
  constexpr std::size_t kIdRoom = 16, kSpoolRead = std::size_t{64} << 10;
  const auto produce = [&](const vintrel_core::file::PieceWriter& put) -> error::Result<void, error::IoError> {
    if (auto r = put(head); !r) return r;
    std::vector<std::string> texts(vintrel_core::tuning::kFactsFileThreads);
    std::vector<std::optional<error::IoError>> failed(vintrel_core::tuning::kFactsFileThreads);
    for (std::size_t round = 0; round < n; round += vintrel_core::tuning::kFactsFileThreads * kBlock) {
      // With 4 threads a round is 4096 facts, so 5000 facts take rounds of 4096 and 904. `begin`
      // and `end` count from the start of the round. Rounds limit how much text is held at once.
      const std::size_t count = std::min(n - round, vintrel_core::tuning::kFactsFileThreads * kBlock);
      // A short last round may fill fewer pieces, while the loop below writes all of them: a text
      // left from the round before would be written twice. Clearing also lets the capacity be used
      // again.
      for (auto& t : texts) t.clear();
      vintrel_facts::in_pieces(
          count, kBlock, vintrel_core::tuning::kFactsFileThreads,
          [&](std::size_t piece, std::size_t begin, std::size_t end) {
            std::string& out = texts[piece];
            // The piece's text is made in place: each fact's text with a separator, and room for
            // its id.
            std::size_t need = 0;
            for (std::size_t i = round + begin; i < round + end; ++i)
              need += kNext.size() + (made[i]->spooled != 0 ? made[i]->spooled : made[i]->text.size()) + kIdRoom;
            out.reserve(need);
            // The spooled texts that follow one another in the spool are read back at once.
            std::string spooled;
            std::size_t taken = 0;  // of `spooled`
            for (std::size_t i = round + begin; i < round + end; ++i) {
              const MadeFact& m = *made[i];
              out += i == 0 ? kFirst : kNext;
              const std::size_t at = out.size();
              if (m.spooled != 0) {
                // A new read is due once the last one is used up. Texts of 50 bytes at offset 100
                // and 30 bytes at 150 come back as one read of 80. The size is tested before a
                // text is added, so a read can pass `kSpoolRead`.
                if (taken == spooled.size()) {
                  std::size_t j = i + 1;
                  std::uint64_t bytes = m.spooled;
                  for (; j < round + end && made[j]->spooled != 0 && made[j]->spooled_at == m.spooled_at + bytes &&
                         bytes < kSpoolRead;
                       ++j)
                    bytes += made[j]->spooled;
                  spooled.resize(bytes);
                  taken = 0;
                  if (auto r = spool->read_range(m.spooled_at, spooled.data(), spooled.size()); !r) {
                    failed[piece] = r.error();
                    return;
                  }
                }
                out.append(spooled, taken, m.spooled);
                taken += m.spooled;
              } else {
                out += m.text;
              }
              // `at` is taken after the separator because the offsets of a `MadeFact` count from
              // the fact's own text.
              out.replace(at + m.id_begin, m.id_end - m.id_begin, model::fact_id(kinds[i], numbers[i]));
            }
          });
      for (std::size_t piece = 0; piece < vintrel_core::tuning::kFactsFileThreads; ++piece) {
        if (failed[piece]) return *failed[piece];
        if (auto r = put(texts[piece]); !r) return r;
      }
    }
    // Without facts `head` already closes the document.
    return n == 0 ? error::Result<void, error::IoError>{} : put(kEnd);
  };
  SavedFacts saved{paths.facts(), {}};
  auto flush = vintrel_core::file::write_atomic_then_flush_from(saved.path, produce);
  if (!flush) return error::ErrorResult<SavedFacts>(named(saved.path, std::move(flush).error()));
  saved.flush = std::move(flush).value();
  return error::ErrorResult<SavedFacts>(std::move(saved));
}

// Does not check `text` against the schema: that is up to the caller, who also has to wait for
// `flush` where the file must be durable.
error::ErrorResult<SavedFacts> save_valid_text(const RunPaths& paths, std::string_view text) {
  if (auto r = paths.ensure(); !r) return std::move(r).error();
  SavedFacts out{paths.facts(), {}};
  auto flush = vintrel_core::file::write_atomic_then_flush(out.path, text);
  if (!flush) return named(out.path, std::move(flush).error());
  out.flush = std::move(flush).value();
  return out;
}

error::ErrorResult<SavedFacts> save_valid_text(const RunPaths& paths, const FactsText& text) {
  if (auto r = paths.ensure(); !r) return std::move(r).error();
  SavedFacts out{paths.facts(), {}};
  auto flush = vintrel_core::file::write_atomic_then_flush(out.path, text.pieces());
  if (!flush) return named(out.path, std::move(flush).error());
  out.flush = std::move(flush).value();
  return out;
}

}  // namespace vintrel_facts::facts_file
