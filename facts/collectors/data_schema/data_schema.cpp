#include "facts/collectors/data_schema/data_schema.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/data_models.hpp"
#include "facts/collect/context.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors::data_schema {

namespace dm = vintrel_core::data_models;
namespace error = vintrel_core::error;
using changes::FileChange;
using schema::SchemaFile;
using Texts = std::map<std::string, std::optional<std::string>>;
using Value = vintrel_core::json::Value;

namespace {

constexpr std::size_t kMaxSchemaBytes = 2'097'152;
constexpr std::size_t kMaxRelated = 400;
constexpr std::size_t kRelatedBatch = 50;
constexpr std::size_t kMaxRelatedBytes = 8'388'608;

vintrel_core::glob::Matcher configured_files(const collect::Context& ctx) {
  const auto& cfg = ctx.trusted;
  if (!cfg || !cfg->collectors) return {};
  auto it = cfg->collectors->find("data-schema");
  if (it == cfg->collectors->end() || !it->second.files) return {};
  return vintrel_core::glob::Matcher::lenient(*it->second.files);
}

const std::string& base_path(const FileChange& c) { return c.old_path ? *c.old_path : c.path; }

const std::optional<std::string>* lookup(const Texts& texts, const std::string& path) {
  auto it = texts.find(path);
  return it == texts.end() || !it->second ? nullptr : &it->second;
}

struct SideTexts {
  const std::optional<std::string>* base = nullptr;
  const std::optional<std::string>* head = nullptr;
};

SideTexts side_texts(const Texts& base, const Texts& head, const FileChange& c) {
  return {lookup(base, base_path(c)), lookup(head, c.path)};
}

bool code_or_config(const Classify& classify, const std::string& path,
                    const std::optional<std::string>& text) {
  const std::string cat = classify(path, text);
  return cat == "code" || cat == "config";
}

// The models of one side, or none when the side is not read.
std::optional<std::vector<models::Model>> read_side(const Classify& classify, const std::string& path,
                                                    const std::optional<std::string>* text) {
  const auto kind = schema_kind(path);
  if (!kind || !kind->parser) return std::nullopt;
  static const std::optional<std::string> kEmpty = std::string();
  const std::optional<std::string>& t = text ? *text : kEmpty;
  if (t->size() > kMaxSchemaBytes || !dm::is_own(path) || !code_or_config(classify, path, text ? *text : std::nullopt))
    return std::nullopt;
  return kind->parser(*t);
}

std::optional<SchemaFile> schema_file(const Classify& classify, const SideTexts& texts, const FileChange& c) {
  if (c.binary) return std::nullopt;
  if (!texts.base && c.status != Change::Added) return std::nullopt;
  if (!texts.head && c.status != Change::Removed) return std::nullopt;
  auto base = read_side(classify, base_path(c), texts.base);
  if (!base) return std::nullopt;
  auto head = read_side(classify, c.path, texts.head);
  if (!head) return std::nullopt;
  const auto kind = schema_kind(c.path);
  return SchemaFile{c.path, std::move(*head), std::move(*base), kind->format, kind->iac};
}

struct Related {
  std::vector<SchemaFile> files;
  std::uint64_t unread = 0;
};

error::ErrorResult<Related> related_schema_files(const collect::Context& ctx, const Classify& classify,
                                                 const std::vector<SchemaFile>& changed,
                                                 const std::vector<FileChange>& files) {
  schema::Schema alone;
  alone.add_files(changed);
  std::set<std::pair<std::string, std::string>> dirs;  // (format, directory)
  for (const auto& n : alone.nodes())
    if (n.diff.change != Change::Unchanged && !n.iac)
      dirs.emplace(std::string(n.format), std::string(schema::dir_of(n.path)));
  if (dirs.empty()) return Related{};
  std::set<std::string_view> changed_paths;
  for (const auto& f : files) changed_paths.insert(f.path);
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
      if (!kind->parser || !code_or_config(classify, path, it->second) || !dm::is_source(path, *it->second))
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

std::optional<Operations> read_operations(const SideTexts& texts, const FileChange& c) {
  if (c.binary || (!texts.base && c.status != Change::Added) || (!texts.head && c.status != Change::Removed) ||
      c.path.size() < 3)
    return std::nullopt;
  const std::string& p = c.path;
  bool migration = false;
  if (p.ends_with(".cs")) migration = !(p.size() > 11 && p.ends_with(".Designer.cs"));
  else if (p.ends_with(".php") || p.ends_with(".py")) migration = true;
  else if (p.ends_with(".sql")) migration = !is_down_migration(p);
  if (!migration || !dm::is_own(p) || c.status == Change::Removed) return std::nullopt;
  const std::string_view base_text = texts.base ? std::string_view(**texts.base) : std::string_view();
  const std::string_view head_text = texts.head ? std::string_view(**texts.head) : std::string_view();
  const auto base = migrations::read_migration(base_path(c), base_text);
  const auto head = migrations::read_migration(p, head_text);
  if (!base && !head) return std::nullopt;
  static const std::vector<Value> kNone;
  auto steps = migrations::diff_steps(base ? base->steps : kNone, head ? head->steps : kNone);
  if (steps.empty()) return std::nullopt;
  return Operations{head ? head->format : base->format, std::move(steps)};
}

bool dangerous_steps(const std::vector<Value>& steps) {
  for (const auto& s : steps) {
    const std::string op = s.value("op", std::string());
    if (op == "AlterColumn" || op == "Sql" || (op.size() > 3 && op.starts_with("Drop"))) return true;
    if (op == "ChangeTable") {
      auto before = s.find("columnsBefore");
      auto cols = s.find("columns");
      if (before == s.end() || !before->is_array() || before->empty()) continue;
      for (const auto& b : *before) {
        const bool kept = cols != s.end() && cols->is_array() &&
                          std::find(cols->begin(), cols->end(), b) != cols->end();
        if (!kept) return true;
      }
    }
  }
  return false;
}

}  // namespace

error::ErrorResult<std::vector<FactDraft>> collect_facts(const collect::Context& ctx,
                                                         const std::vector<FileChange>& input) {
  const auto& globs = data_file_globs();
  const auto configured = configured_files(ctx);
  const Classify classify = classifier_of(ctx);
  std::vector<const FileChange*> files;
  for (const auto& f : input) files.push_back(&f);
  std::stable_sort(files.begin(), files.end(),
                   [](const FileChange* a, const FileChange* b) { return a->path < b->path; });
  std::vector<std::string> base_paths, head_paths;
  for (const FileChange* c : files) {
    if (c->binary) continue;
    if (c->status != Change::Added) base_paths.push_back(base_path(*c));
    if (c->status != Change::Removed) head_paths.push_back(c->path);
  }
  auto base_texts = ctx.files_at(ctx.base, base_paths);
  if (!base_texts) return error::Error::tool(base_texts.error());
  auto head_texts = ctx.files_at(ctx.head, head_paths);
  if (!head_texts) return error::Error::tool(head_texts.error());

  std::vector<SchemaFile> changed;
  for (const FileChange* c : files)
    if (auto f = schema_file(classify, side_texts(*base_texts, *head_texts, *c), *c)) changed.push_back(std::move(*f));
  schema::carry_moved_models(changed);
  std::vector<FileChange> sorted;
  for (const FileChange* c : files) sorted.push_back(*c);
  auto related = related_schema_files(ctx, classify, changed, sorted);
  if (!related) return std::move(related).error();

  schema::Schema index;
  index.add_files(changed);
  index.add_files(related->files);
  const auto neighbours = index.neighbours();

  uses::Uses found;
  for (const FileChange* c : files) {
    const SideTexts t = side_texts(*base_texts, *head_texts, *c);
    static const std::optional<std::string> kNone;
    found.scan(classify, *c, t.base ? *t.base : kNone, t.head ? *t.head : kNone);
  }

  std::vector<FactDraft> out;
  for (const FileChange* c : files) {
    const SchemaFile* sf = nullptr;
    for (const auto& f : changed)
      if (f.path == c->path) {
        sf = &f;
        break;
      }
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
    const bool data_file = globs.matches(c->path) || (c->old_path && globs.matches(*c->old_path));
    bool yields;
    if (data_file) yields = !(sf && !schema_data && !sf->iac);
    else yields = schema_data.has_value();
    if (!yields) yields = configured.matches(c->path) || (c->old_path && configured.matches(*c->old_path));
    if (!yields) continue;

    const SideTexts t = side_texts(*base_texts, *head_texts, *c);
    const auto ops = read_operations(t, *c);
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
    if (schema_data) {
      for (auto& [k, v] : schema_data->data.items()) data[k] = v;
      dangerous = schema_data->risk;
      tech = schema_tech_of;
    } else if (ops) {
      tech = migration_tech(c->path, found, changed);
    }
    if (tech) {
      data["tech"] = tech->first;
      data["family"] = std::string(dm::family_name(tech->second));
    }
    out.push_back(builtin_fact(FactKind::DataSchema, c->path, c->status, std::move(data),
                               dangerous ? SeverityHint::Dangerous : SeverityHint::Info, c->path,
                               "data-schema"));
  }
  for (auto& f : found.facts()) out.push_back(std::move(f));
  return out;
}

namespace {

class DataSchema final : public collect::Collector {
 public:
  std::string_view name() const override { return "data-schema"; }
  FactKind kind() const override { return FactKind::DataSchema; }
  std::string_view undetected_reason() const override {
    return "no data file recognised in this repository (schema, migration), nor storage "
           "technology in the changed code";
  }

  error::ErrorResult<bool> detect(const collect::Context& ctx) const override {
    const auto& globs = data_file_globs();
    const auto configured = configured_files(ctx);
    for (const auto& p : ctx.head_files())
      if (globs.matches(p) || configured.matches(p)) return true;
    auto facts = collect_facts(ctx, ctx.changes);
    if (!facts) return std::move(facts).error();
    return !facts->empty();
  }

  error::ErrorResult<collect::Collected> collect(const collect::Context& ctx,
                                                 const std::vector<FileChange>& files) const override {
    auto facts = collect_facts(ctx, files);
    if (!facts) return std::move(facts).error();
    return collect::Collected{std::move(*facts), std::nullopt};
  }
};

}  // namespace

}  // namespace vintrel_facts::collectors::data_schema

namespace vintrel_facts::collectors {

CollectorPtr make_data_schema() { return std::make_unique<data_schema::DataSchema>(); }

}  // namespace vintrel_facts::collectors
