// Whether the collection would give a fact, found with as little reading as the facts allow:
// a configured file, or a data file that cannot read as a schema file, settles it by its paths;
// then a storage use in a head text (the context holds them) while the base texts are read on a
// thread of their own; then a use that only base shows; last the schema files, which need both
// sides and the models that moved between them.
#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "core/parallel.hpp"
#include "core/tuning.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/data_schema/changed.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"

namespace vintrel_facts::collectors::data_schema {

namespace error = vintrel_core::error;
using changed::ChangeTexts;
using changes::FileChange;
using schema::SchemaFile;
using vintrel_core::model::Change;

namespace {

using TextsRead = error::ErrorResult<std::shared_ptr<const changed::Texts>>;

// The base texts of `paths`, read on a thread of its own from construction (or on `get` when no
// thread can start).
class BaseAhead {
 public:
  BaseAhead(const context::Context& ctx, std::vector<std::string> paths) : ctx_(ctx), paths_(std::move(paths)) {
    try {
      thread_ =
          vintrel_core::parallel::Thread([this] { read_.emplace(ChangeTexts::read_base(ctx_, paths_, nullptr)); });
    } catch (const std::system_error&) {
      // Read on `get`.
    }
  }
  ~BaseAhead() {
    if (thread_.joinable()) thread_.join();
  }
  BaseAhead(const BaseAhead&) = delete;
  BaseAhead& operator=(const BaseAhead&) = delete;

  TextsRead get() {
    if (thread_.joinable()) thread_.join();
    if (!read_) read_.emplace(ChangeTexts::read_base(ctx_, paths_, nullptr));
    return std::move(*read_);
  }

 private:
  const context::Context& ctx_;
  std::vector<std::string> paths_;
  std::optional<TextsRead> read_;
  vintrel_core::parallel::Thread thread_;
};

using Reached = std::vector<std::pair<const FileChange*, changed::Reach>>;

// Whether `holds` holds for one of the files, the scan of texts split over a few threads.
template <class Holds>
bool any_file(const Reached& files, Holds holds) {
  return vintrel_core::parallel::any_in_pieces(files.size(), 64, vintrel_core::tuning::kSchemaScanThreads,
                                               [&](std::size_t i) { return holds(*files[i].first, files[i].second); });
}

}  // namespace

error::ErrorResult<bool> detect_facts(const context::Context& ctx, const std::vector<FileChange>& input,
                                      const std::atomic<bool>* settled) {
  const auto is_settled = [settled] { return settled && settled->load(); };
  changed::keep(ctx, nullptr);
  const auto configured = changed::configured_files(ctx);
  std::vector<const FileChange*> files;
  for (const auto& f : input) files.push_back(&f);
  std::stable_sort(files.begin(), files.end(),
                   [](const FileChange* a, const FileChange* b) { return a->path < b->path; });

  // The paths: what yields whatever its texts, and which files have texts worth reading, taken
  // in path order. They are worked out here: the other collectors keep the other threads busy,
  // and a few microseconds a file cost less than a hand-over between threads.
  const Classify classify = classifier_of(ctx);
  std::vector<changed::Reach> reaches(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) reaches[i] = changed::reach(*files[i], configured, classify);
  Reached read;
  std::vector<std::string> base_paths, head_paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileChange* c = files[i];
    const changed::Reach& r = reaches[i];
    if (r.configured || (r.data_file && !r.schema)) return true;
    if (!r.schema && !r.uses) continue;
    read.emplace_back(c, r);
    if (c->status != Change::Added) base_paths.push_back(changed::base_path(*c));
    if (c->status != Change::Removed) head_paths.push_back(c->path);
  }
  if (is_settled()) return true;
  if (read.empty()) return false;

  BaseAhead ahead(ctx, std::move(base_paths));
  auto head = ChangeTexts::read_head(ctx, head_paths);
  bool found = false;
  if (head) {
    // A use at head is a place of its technology.
    found = any_file(read, [&](const FileChange& c, const changed::Reach& r) {
      const auto* text = r.uses ? changed::lookup(*head.value(), c.path) : nullptr;
      return text && !uses::side_uses(classify, ctx, true, c.path, *text).empty();
    });
  }
  auto base = ahead.get();
  if (!base) return std::move(base).error();
  if (!head) return std::move(head).error();
  changed::keep(ctx, base.value());
  if (found || is_settled()) return true;

  const ChangeTexts texts(base.value(), head.value());
  // Without a use at head, every use at base is one the change removes.
  if (any_file(read, [&](const FileChange& c, const changed::Reach& r) {
        if (!r.uses) return false;
        const changed::SideTexts t = texts.of(c);
        return t.base && (t.head || c.status == Change::Removed) &&
               !uses::side_uses(classify, ctx, false, changed::base_path(c), *t.base).empty();
      }))
    return true;
  if (is_settled()) return true;

  // The schema files, read on a few threads as above and kept in path order.
  std::vector<std::optional<SchemaFile>> read_files(read.size());
  (void)vintrel_core::parallel::any_in_pieces(
      read.size(), 64, vintrel_core::tuning::kSchemaScanThreads, [&](std::size_t i) {
        const auto& [c, r] = read[i];
        if (r.schema) read_files[i] = changed::schema_file(classify, texts.of(*c), *c, r.data_file);
        return false;
      });
  std::vector<SchemaFile> schema_files;
  for (auto& f : read_files)
    if (f) schema_files.push_back(std::move(*f));
  schema::carry_moved_models(schema_files);
  std::map<std::string_view, const SchemaFile*> by_path;
  for (const auto& f : schema_files) by_path.try_emplace(f.path, &f);
  schema::Schema index;
  index.add_files(schema_files);
  for (const auto& [c, r] : read) {
    if (!r.schema) continue;
    auto it = by_path.find(c->path);
    const SchemaFile* sf = it == by_path.end() ? nullptr : it->second;
    if (r.data_file && (!sf || sf->iac)) return true;
    if (sf && index.file_data(c->path, nullptr)) return true;
  }
  changed::keep(ctx, nullptr);  // no collection follows
  return false;
}

}  // namespace vintrel_facts::collectors::data_schema
