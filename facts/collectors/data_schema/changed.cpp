#include "facts/collectors/data_schema/changed.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::collectors::data_schema::changed {

namespace dm = vintrel_facts::data_models;
namespace error = vintrel_core::error;
using vintrel_core::model::Change;

namespace {

constexpr std::size_t kMaxSchemaBytes = 2'097'152;
// From this many base texts on, their contents are found by the ids the build has of them:
// git reads a blob by id several times faster than by "revision:path".
constexpr std::size_t kByIdFrom = 100;

bool has_parser(std::string_view path) {
  const auto kind = schema_kind(path);
  return kind && kind->parser;
}

bool code_or_config(const Classify& classify, const std::string& path, const std::optional<std::string>* text) {
  static const std::optional<std::string> kNoText;
  const std::string cat = classify(path, text ? *text : kNoText);  // the text is not copied
  return cat == "code" || cat == "config";
}

std::shared_ptr<const Texts> not_owned(const Texts& texts) {
  return std::shared_ptr<const Texts>(std::shared_ptr<const Texts>(), &texts);
}

// The texts of the blobs `ids`, in order: the first share read by the run's batch reader, the
// others each by a reader of its own at the same time (so that git inflates them in parallel);
// none when a read fails.
std::optional<std::vector<std::optional<std::string>>> blobs(const context::Context& ctx,
                                                             const std::vector<std::string>& ids) {
  const std::size_t shares = std::min(
      vintrel_core::tuning::kSchemaBlobReaders,
      (ids.size() + vintrel_core::tuning::kSchemaBlobsPerReader - 1) / vintrel_core::tuning::kSchemaBlobsPerReader);
  const std::size_t per = (ids.size() + shares - 1) / shares;
  std::vector<std::vector<std::string>> asked(shares);
  for (std::size_t i = 0; i < ids.size(); ++i) asked[i / per].push_back(ids[i]);
  using Read = error::ErrorResult<std::vector<std::optional<std::string>>>;
  std::vector<std::optional<Read>> read(shares);
  std::vector<vintrel_core::parallel::Thread> threads;
  threads.reserve(shares);
  for (std::size_t k = 1; k < shares; ++k) {
    auto job = [&, k] { read[k].emplace(vintrel_core::git::Git(ctx.git.folder()).blobs(asked[k])); };
    try {
      threads.emplace_back(job);
    } catch (const std::system_error&) {
      job();
    }
  }
  read[0].emplace(ctx.git.blobs(asked[0]));
  for (auto& t : threads) t.join();
  std::vector<std::optional<std::string>> out;
  out.reserve(ids.size());
  for (auto& r : read) {
    if (!r || !r->ok()) return std::nullopt;
    for (auto& t : r->value()) out.push_back(std::move(t));
  }
  return out;
}

// The base texts of `paths` through their ids at base; the paths the build has no id of are
// left to `rest`.
Texts base_by_id(const context::Context& ctx, const std::vector<std::string>& paths, std::vector<std::string>& rest) {
  Texts out;
  // The ids the build read beside the head texts; without them every path is read by name.
  const auto& known = ctx.base_blobs();
  if (!known) {
    rest = paths;
    return out;
  }
  const auto& ids = *known;
  std::vector<std::string> asked, found;
  for (const auto& p : paths) {
    if (auto it = ids.find(p); it != ids.end()) {
      asked.push_back(p);
      found.push_back(it->second);
    } else {
      rest.push_back(p);
    }
  }
  if (found.empty()) return out;
  auto texts = blobs(ctx, found);
  if (!texts) {
    rest = paths;
    return Texts();
  }
  for (std::size_t i = 0; i < asked.size(); ++i) out[asked[i]] = std::move((*texts)[i]);
  return out;
}

}  // namespace

const std::string& base_path(const FileChange& c) { return c.old_path ? *c.old_path : c.path; }

vintrel_core::glob::Matcher configured_files(const context::Context& ctx) {
  const auto& cfg = ctx.trusted;
  if (!cfg || !cfg->collectors) return {};
  auto it = cfg->collectors->find("data-schema");
  if (it == cfg->collectors->end() || !it->second.files) return {};
  return vintrel_core::glob::Matcher::lenient(*it->second.files);
}

Reach reach(const FileChange& c, const vintrel_core::glob::Matcher& configured, const Classify& classify) {
  Reach r;
  r.data_file = is_data_file(c.path) || (c.old_path && is_data_file(*c.old_path));
  r.configured = configured.matches(c.path) || (c.old_path && configured.matches(*c.old_path));
  if (c.binary) return r;  // a binary file has no text
  const std::string& bp = base_path(c);
  // A text can only make a file generated: what is neither code nor configuration by its path
  // alone stays so whatever its text.
  const bool base_code = code_or_config(classify, bp, nullptr);
  const bool head_code = bp == c.path ? base_code : code_or_config(classify, c.path, nullptr);
  // Whether each side's path is the repository's own code, asked once for a file kept at its path.
  std::optional<bool> base_own, head_own;
  const auto own = [&](bool head) {
    auto& known = head && bp != c.path ? head_own : base_own;
    if (!known) known = dm::is_own(head ? c.path : bp);
    return *known;
  };
  r.schema = base_code && head_code && has_parser(bp) && has_parser(c.path) && own(false) && own(true);
  r.uses = (c.status != Change::Added && base_code && dm::scanned_language(bp) && own(false)) ||
           (c.status != Change::Removed && head_code && dm::scanned_language(c.path) && own(true));
  return r;
}

const std::optional<std::string>* lookup(const Texts& texts, const std::string& path) {
  auto it = texts.find(path);
  return it == texts.end() || !it->second ? nullptr : &it->second;
}

SideTexts ChangeTexts::of(const FileChange& c) const { return {lookup(*base_, base_path(c)), lookup(*head_, c.path)}; }

error::ErrorResult<std::shared_ptr<const Texts>> ChangeTexts::read_base(const context::Context& ctx,
                                                                        const std::vector<std::string>& paths,
                                                                        std::shared_ptr<const Texts> known) {
  std::vector<std::string> missing;
  for (const auto& p : paths)
    if (!known || !known->contains(p)) missing.push_back(p);
  if (known && missing.empty()) return known;
  Texts out;
  std::vector<std::string> rest;
  // The context's base texts, read beside the build, when it has them all.
  if (const auto& held = ctx.base_contents(); held.ok() && !missing.empty()) {
    const bool all =
        std::all_of(missing.begin(), missing.end(), [&](const std::string& p) { return held.value().contains(p); });
    // With nothing read before, they are used where they are rather than copied.
    if (all && !known) return not_owned(held.value());
    if (all) {
      for (const auto& p : missing) out[p] = held.value().at(p);
      missing.clear();
    }
  }
  if (missing.size() >= kByIdFrom) out.merge(base_by_id(ctx, missing, rest));
  else rest = std::move(missing);
  if (!rest.empty()) {
    auto texts = ctx.files_at(ctx.base, rest);
    if (!texts) return error::Error::tool(texts.error());
    for (auto& [p, t] : texts.value()) out[p] = std::move(t);
  }
  if (known)
    for (const auto& [p, t] : *known) out.try_emplace(p, t);
  return std::shared_ptr<const Texts>(std::make_shared<Texts>(std::move(out)));
}

error::ErrorResult<std::shared_ptr<const Texts>> ChangeTexts::read_head(const context::Context& ctx,
                                                                        const std::vector<std::string>& paths) {
  if (const auto& held = ctx.head_contents(); held.ok()) {
    bool all = true;
    for (const auto& p : paths) all = all && held.value().contains(p);
    if (all) return not_owned(held.value());
  }
  auto texts = ctx.files_at(ctx.head, paths);
  if (!texts) return error::Error::tool(texts.error());
  return std::shared_ptr<const Texts>(std::make_shared<Texts>(std::move(texts).value()));
}

error::ErrorResult<ChangeTexts> ChangeTexts::read(const context::Context& ctx,
                                                  const std::vector<const FileChange*>& files,
                                                  const std::vector<Reach>& reach, std::shared_ptr<const Texts> known) {
  std::vector<std::string> base_paths, head_paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileChange* c = files[i];
    if (c->binary || !reach[i].texts()) continue;
    if (c->status != Change::Added) base_paths.push_back(base_path(*c));
    if (c->status != Change::Removed) head_paths.push_back(c->path);
  }
  VINTREL_TRY(auto base, read_base(ctx, base_paths, std::move(known)));
  VINTREL_TRY(auto head, read_head(ctx, head_paths));
  return ChangeTexts(std::move(base), std::move(head));
}

std::optional<schema::SchemaFile> schema_file(const Classify& classify, const SideTexts& texts, const FileChange& c,
                                              bool data_file) {
  if (c.binary) return std::nullopt;
  if (!texts.base && c.status != Change::Added) return std::nullopt;
  if (!texts.head && c.status != Change::Removed) return std::nullopt;
  const std::string& bp = base_path(c);
  const auto base_kind = schema_kind(bp);
  const auto head_kind = schema_kind(c.path);
  if (!base_kind || !base_kind->parser || !head_kind || !head_kind->parser) return std::nullopt;
  const std::string_view base_text = texts.base ? std::string_view(**texts.base) : std::string_view();
  const std::string_view head_text = texts.head ? std::string_view(**texts.head) : std::string_view();
  if (base_text.size() > kMaxSchemaBytes || head_text.size() > kMaxSchemaBytes || !dm::is_own(bp) ||
      !dm::is_own(c.path))
    return std::nullopt;
  // The readers reject a text without their format's marks at once: they run before the
  // classification, which every side needs as well.
  auto base = base_kind->parser(base_text);
  if (!base) return std::nullopt;
  auto head = head_kind->parser(head_text);
  if (!head) return std::nullopt;
  if (!data_file && base->empty() && head->empty()) return std::nullopt;
  if (!code_or_config(classify, bp, texts.base) || !code_or_config(classify, c.path, texts.head)) return std::nullopt;
  return schema::SchemaFile{c.path, std::move(*head), std::move(*base), head_kind->format, head_kind->iac};
}

bool reads_as_schema(std::string_view path, std::string_view text) {
  const auto kind = schema_kind(path);
  if (!kind || !kind->parser) return false;
  const auto models = kind->parser(text);
  return models && !models->empty();
}

std::function<bool(std::string_view path)> read_by_path(const context::Context& ctx) {
  auto configured = std::make_shared<const vintrel_core::glob::Matcher>(configured_files(ctx));
  return [configured](std::string_view path) { return is_data_file(path) || configured->matches(path); };
}

namespace {

using KeptTexts = KeptForRun<std::shared_ptr<const Texts>, struct KeptTextsTag>;

}  // namespace

void keep(const context::Context& ctx, std::shared_ptr<const Texts> base) {
  // A view of the context's own texts is not kept: it would outlive them, and the collection
  // finds them there again.
  if (base && base.use_count() == 0) base = nullptr;
  KeptTexts::keep(ctx, std::move(base));
}

std::shared_ptr<const Texts> take(const context::Context& ctx) {
  auto kept = KeptTexts::take(ctx);
  return kept ? std::move(*kept) : nullptr;
}

}  // namespace vintrel_facts::collectors::data_schema::changed
