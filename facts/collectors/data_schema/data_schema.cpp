#include "facts/collectors/data_schema/data_schema.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "facts/ahead.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/data_schema/changed.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/sql.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::collectors::data_schema {

namespace dm = vintrel_facts::data_models;
namespace error = vintrel_core::error;
using changed::base_path;
using changed::SideTexts;
using changes::FileChange;
using schema::SchemaFile;
using Value = vintrel_core::json::Value;

namespace {

constexpr std::size_t kMaxRelated = 400;
constexpr std::size_t kRelatedBatch = 50;
constexpr std::size_t kMaxRelatedBytes = 8'388'608;

bool code_or_config(const Classify& classify, const std::string& path, const std::optional<std::string>& text) {
  const std::string cat = classify(path, text);
  return cat == "code" || cat == "config";
}

struct Related {
  std::vector<SchemaFile> files;
  std::uint64_t unread = 0;
};

// The unchanged schema files near the changed ones; `index` holds the changed files alone.
error::ErrorResult<Related> related_schema_files(const context::Context& ctx, const Classify& classify,
                                                 const schema::Schema& index,
                                                 const std::vector<const FileChange*>& files) {
  std::set<std::pair<std::string, std::string>> dirs;  // (format, directory)
  for (const auto& n : index.nodes())
    if (n.diff.change != Change::Unchanged && !n.iac)
      dirs.emplace(std::string(n.format), std::string(schema::dir_of(n.path)));
  if (dirs.empty()) return Related{};
  std::set<std::string_view> changed_paths;
  for (const FileChange* f : files) changed_paths.insert(f->path);
  struct Candidate {
    std::string path;
    std::uint32_t score;
  };
  std::vector<Candidate> cands;
  for (const auto& p : ctx.head_files()) {
    if (changed_paths.contains(p)) continue;
    const auto kind = schema_kind(p);
    if (!kind) continue;
    std::optional<std::uint32_t> score;
    for (const auto& [format, dir] : dirs)
      if (format == kind->format) score = std::max(score.value_or(0), schema::shared_dirs(schema::dir_of(p), dir));
    if (score) cands.push_back({p, *score});
  }
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.path < b.path;
  });
  Related out;
  std::size_t bytes = 0, fetched = 0;
  const std::size_t limit = std::min(cands.size(), kMaxRelated);
  for (std::size_t start = 0; start < limit && bytes < kMaxRelatedBytes; start += kRelatedBatch) {
    std::vector<std::string> batch;
    for (std::size_t i = start; i < limit && i < start + kRelatedBatch; ++i) batch.push_back(cands[i].path);
    fetched += batch.size();
    auto texts = ctx.files_at(ctx.head, batch);
    if (!texts) return error::Error::tool(texts.error());
    for (const auto& path : batch) {
      auto it = texts->find(path);
      if (it == texts->end() || !it->second) continue;
      const auto kind = schema_kind(path);
      if (!kind) continue;
      bytes += it->second->size();
      if (!kind->parser || !code_or_config(classify, path, it->second) ||
          !dm::is_source(path, *it->second, dm::Marker::Ignored))
        continue;
      if (auto models = kind->parser(*it->second))
        out.files.push_back(SchemaFile{path, std::move(*models), std::nullopt, kind->format, kind->iac});
    }
  }
  out.unread = cands.size() - fetched;
  return out;
}

struct Operations {
  std::string_view format;
  std::vector<Value> steps;
};

// What the migration readers made of a changed file: its operations, whether a reader read a
// side of it at all, and whether it read its head.
struct Reading {
  std::optional<Operations> ops;
  bool read = false;
  bool head_read = false;
};

// The operations of a changed migration; the SQL it holds or runs is read in the SQL form `sql`.
Reading read_operations(const SideTexts& texts, const FileChange& c, lex::Syntax sql) {
  if (c.binary || (!texts.base && c.status != Change::Added) || (!texts.head && c.status != Change::Removed) ||
      c.path.size() < 3)
    return {};
  const std::string& p = c.path;
  bool migration = false;
  if (p.ends_with(".cs")) migration = !(p.size() > 11 && p.ends_with(".Designer.cs"));
  else if (p.ends_with(".php") || p.ends_with(".py")) migration = true;
  else if (p.ends_with(".sql")) migration = !is_down_migration(p);
  if (!migration || !dm::is_own(p) || c.status == Change::Removed) return {};
  const std::string_view base_text = texts.base ? std::string_view(**texts.base) : std::string_view();
  const std::string_view head_text = texts.head ? std::string_view(**texts.head) : std::string_view();
  const auto base = migrations::read_migration(base_path(c), base_text, sql);
  const auto head = migrations::read_migration(p, head_text, sql);
  if (!base && !head) return {};
  static const std::vector<Value> kNone;
  auto steps = migrations::diff_steps(base ? base->steps : kNone, head ? head->steps : kNone);
  if (steps.empty()) return {std::nullopt, true, head.has_value()};
  return {Operations{head ? head->format : base->format, std::move(steps)}, true, head.has_value()};
}

// Why the operations of a changed migration were not read: no reader reads its framework, or
// its reader took none from a head whose text shows schema statements.
struct Unread {
  std::string_view framework;
  std::string reason;
};

// How a changed migration went unread; none for a file whose operations were read, that is no
// migration, that is blank at head or whose text did not change.
std::optional<Unread> unread_migration(const SideTexts& texts, const FileChange& c, const Reading& reading) {
  if (c.binary || c.status == Change::Removed || !texts.head || !*texts.head) return std::nullopt;
  if (!in_migrations_folder(c.path) || !dm::is_own(c.path)) return std::nullopt;
  if (c.path.ends_with(".Designer.cs")) return std::nullopt;
  const std::string& head = **texts.head;
  if (vintrel_core::text::trim(head).empty()) return std::nullopt;
  if (texts.base && *texts.base && **texts.base == head) return std::nullopt;  // moved as it was
  const auto framework = migration_framework(c.path, head);
  if (!framework) return std::nullopt;
  if (!framework->read) {
    if (reading.read) return std::nullopt;
    return Unread{framework->name,
                  "no reader reads " + std::string(framework->name) + " migrations: its operations were not read"};
  }
  // A script gives a step for every statement it holds.
  if (framework->name == "SQL" || reading.head_read || !shows_schema_statements(c.path, head)) return std::nullopt;
  return Unread{framework->name, "no operation was read from this " + std::string(framework->name) +
                                     " migration, yet its text holds schema statements"};
}

// Whether a changed file is a copy the change does not write by hand: a file under
// node_modules, or one the classifier calls generated by its path. (A text's marker does not
// count: frameworks write one into the migrations they scaffold for people to edit.)
bool generated_copy(const Classify& classify, const FileChange& c) {
  static const vintrel_core::glob::Matcher node_modules = vintrel_core::glob::Matcher::lenient({"**/node_modules/**"});
  static const std::optional<std::string> kNoText;
  const auto generated = [&](const std::string& p) {
    return node_modules.matches(p) || classify(p, kNoText) == "generated";
  };
  return generated(c.path) && generated(base_path(c));
}

bool dangerous_steps(const std::vector<Value>& steps) {
  for (const auto& s : steps) {
    const std::string op = s.value("op", std::string());
    // A rename breaks the code deployed before it, which still uses the old name.
    if (op == "AlterColumn" || op == "Sql" || op == "RenameTable" || op == "RenameColumn" ||
        (op.size() > 3 && op.starts_with("Drop")))
      return true;
    if (op == "ChangeTable") {
      auto before = s.find("columnsBefore");
      auto cols = s.find("columns");
      if (before == s.end() || !before->is_array() || before->empty()) continue;
      for (const auto& b : *before) {
        const bool kept =
            cols != s.end() && cols->is_array() && std::find(cols->begin(), cols->end(), b) != cols->end();
        if (!kept) return true;
      }
    }
  }
  return false;
}

}  // namespace

error::ErrorResult<std::vector<FactDraft>> collect_facts(const context::Context& ctx,
                                                         const std::vector<FileChange>& input) {
  return collect_facts(ctx, input, nullptr);
}

error::ErrorResult<std::vector<FactDraft>> collect_facts(const context::Context& ctx,
                                                         const std::vector<FileChange>& input,
                                                         std::shared_ptr<const changed::Texts> known) {
  const auto configured = changed::configured_files(ctx);
  const Classify classify = classifier_of(ctx);
  std::vector<const FileChange*> files;
  for (const auto& f : input) files.push_back(&f);
  std::stable_sort(files.begin(), files.end(),
                   [](const FileChange* a, const FileChange* b) { return a->path < b->path; });
  std::vector<changed::Reach> reach;
  for (const FileChange* c : files) reach.push_back(changed::reach(*c, configured, classify));
  VINTREL_TRY(const auto texts, changed::ChangeTexts::read(ctx, files, reach, std::move(known)));

  std::vector<SchemaFile> changed;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (reach[i].schema)
      if (auto f = changed::schema_file(classify, texts.of(*files[i]), *files[i], reach[i].data_file))
        changed.push_back(std::move(*f));
  schema::carry_moved_models(changed);
  std::map<std::string_view, const SchemaFile*> by_path;  // the first schema file of each path
  for (const auto& f : changed) by_path.try_emplace(f.path, &f);

  schema::Schema index;
  index.add_files(changed);
  auto related = related_schema_files(ctx, classify, index, files);
  if (!related) return std::move(related).error();
  index.add_files(related->files);
  const auto neighbours = index.neighbours();

  uses::Uses found;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!reach[i].uses) continue;
    const SideTexts t = texts.of(*files[i]);
    static const std::optional<std::string> kNone;
    found.scan(classify, ctx, *files[i], t.base ? *t.base : kNone, t.head ? *t.head : kNone);
  }

  std::vector<FactDraft> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileChange* c = files[i];
    auto found_sf = by_path.find(c->path);
    const SchemaFile* sf = found_sf == by_path.end() ? nullptr : found_sf->second;
    std::optional<schema::FileData> schema_data;
    std::optional<std::pair<std::string, Family>> schema_tech_of;
    auto nb = neighbours.find(c->path);
    if (auto d = index.file_data(c->path, nb == neighbours.end() ? nullptr : &nb->second)) {
      if (related->unread != 0 && sf && !sf->iac) d->data["schemasUnread"] = related->unread;
      if (sf) {
        schema_tech_of = schema_tech(*sf, changed, related->files);
        schema_data = std::move(d);
      }
    }
    bool yields;
    if (reach[i].data_file) yields = !(sf && !schema_data && !sf->iac);
    else yields = schema_data.has_value();
    if (!yields) yields = reach[i].configured;
    if (!yields) continue;

    const SideTexts t = texts.of(*c);
    if (!schema_data && !reach[i].configured && generated_copy(classify, *c)) continue;
    // The database the migration is written for: its strings and comments end where it ends them.
    const auto label = migration_tech(c->path, found, changed);
    const Reading reading = read_operations(t, *c, sql::sql_syntax(label.first));
    const auto& ops = reading.ops;
    // What a migrations folder holds beside its migrations (code, documents, binary files) is
    // none of them.
    if (!schema_data && !reach[i].configured && !reading.read) {
      auto side = [](const std::optional<std::string>* text) {
        return text && *text ? std::optional<std::string_view>(**text) : std::nullopt;
      };
      static const std::optional<std::string> kNoText;
      const bool docs = classify(c->path, kNoText) == "docs" && classify(base_path(*c), kNoText) == "docs";
      if (no_migration(c->path, c->old_path ? std::optional<std::string_view>(*c->old_path) : std::nullopt, c->binary,
                       docs, side(t.base), side(t.head)))
        continue;
    }
    Value data = Value::object();
    data["added"] = c->added;
    data["deleted"] = c->removed;
    if (c->old_path) data["from"] = *c->old_path;
    bool dangerous = c->status == Change::Removed || c->removed != 0;
    std::optional<std::pair<std::string, Family>> tech;
    if (ops) {
      dangerous = dangerous || dangerous_steps(ops->steps);
      data["format"] = std::string(ops->format);
      data["operations"] = ops->steps;
    }
    // A migration whose operations no reader read may do anything: the reviewer reads it.
    const auto unread = ops || schema_data ? std::nullopt : unread_migration(t, *c, reading);
    if (unread) {
      dangerous = true;
      data["read"] = false;
      data["framework"] = std::string(unread->framework);
      data["reason"] = unread->reason;
    }
    if (schema_data) {
      for (auto& [k, v] : schema_data->data.items()) data[k] = v;
      dangerous = schema_data->risk;
      tech = schema_tech_of;
    } else if (ops) {
      tech = label;
    }
    if (tech) {
      data["tech"] = tech->first;
      data["family"] = std::string(dm::family_name(tech->second));
    }
    out.push_back(builtin_fact(FactKind::DataSchema, c->path, c->status, std::move(data),
                               dangerous ? SeverityHint::Dangerous : SeverityHint::Info, c->path, "data-schema"));
  }
  for (auto& f : found.facts()) out.push_back(std::move(f));
  return out;
}

namespace {

class DataSchema final : public context::Collector {
 public:
  std::string_view name() const override { return "data-schema"; }
  bool reads_changed_texts() const override { return true; }
  FactKind kind() const override { return FactKind::DataSchema; }
  std::string_view undetected_reason() const override {
    return "no data file recognised in this repository (schema, migration), nor storage "
           "technology in the changed code";
  }
  void prepare() const override { compile_ahead(); }

  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    // A tree the build looked through beside the collectors settles it, or leaves the changed
    // files to.
    if (const auto in_tree = ctx.head_has_data_file()) {
      if (!*in_tree) return detect_facts(ctx, ctx.changes, nullptr);
      changed::keep(ctx, nullptr);
      return true;
    }
    const auto configured = changed::configured_files(ctx);
    // The tree is looked through (on a few threads when large) while the changed files are
    // read here, on the thread whose reading the collection takes.
    const auto& files = ctx.head_files();
    std::atomic<bool> found{false};
    Ahead<bool> in_tree([&] {
      namespace tuning = vintrel_core::tuning;
      found = vintrel_core::parallel::any_in_pieces(
          files.size(), tuning::kTreeScanPiece, tuning::tree_scan_threads(files.size()),
          [&](std::size_t i) { return is_data_file(files[i]) || configured.matches(files[i]); });
      return found.load();
    });
    // Once the tree has settled it, the reading stops at its next step.
    auto changed_files = detect_facts(ctx, ctx.changes, &found);
    if (in_tree.get()) return true;
    return changed_files;
  }

  // The base texts that the detection of this context read on this thread are not read again.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<FileChange>& files) const override {
    auto facts = collect_facts(ctx, files, changed::take(ctx));
    if (!facts) return std::move(facts).error();
    return context::Collected{std::move(*facts), std::nullopt};
  }
};

}  // namespace

}  // namespace vintrel_facts::collectors::data_schema

namespace vintrel_facts::collectors {

CollectorPtr make_data_schema() { return std::make_unique<data_schema::DataSchema>(); }

}  // namespace vintrel_facts::collectors
