#include "facts/collect/driver.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <mutex>
#include <set>

#include "core/exec.hpp"
#include "core/naming.hpp"
#include "core/parallel.hpp"
#include "core/records.hpp"
#include "core/redact.hpp"
#include "core/run.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "facts/ahead.hpp"
#include "facts/collect/runner.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/facts_file.hpp"
#include "facts/test_report/ci.hpp"

namespace vintrel_facts::collect {

using namespace vintrel_facts::context;

namespace fs = std::filesystem;
using vintrel_core::error::Error;
using vintrel_core::forge::ForgeKind;
using vintrel_core::json::Value;

std::string forge_label(ForgeKind kind, std::uint64_t number) {
  return std::string(vintrel_core::forge::word(kind)) + " " + vintrel_core::forge::label(kind, number);
}

namespace {

std::optional<ForgeLink> forge_link(const Context& ctx, std::uint64_t number) {
  // The kind base configures, as every use of the forge takes it: never the change's.
  const auto made =
      vintrel_core::forge::forge_link(number, ctx.trusted ? ctx.trusted->forge : std::nullopt, detect_forge(ctx.git));
  if (!made) return std::nullopt;
  ForgeLink link;
  link.name = std::string(vintrel_core::forge::name_of(made->name));
  link.label = made->label;
  link.url = made->url;
  if (link.url) link.url = vintrel_core::redact::text(*link.url, ctx.secrets());
  return link;
}

// The draft with every spelling of the run's secrets, and every secret a text shows by its shape,
// replaced: a report read from the tree or from CI artifacts may quote a token (a test's failure
// message). Only a text that
// held one is written: the drafts that hold only their kind are made on several threads at once.
void hide_secrets(FactDraft& f, const vintrel_core::redact::Secrets& secrets) {
  for (std::string* text : {&f.subject, &f.source.path, &f.tool})
    if (auto shown = vintrel_core::redact::text(*text, secrets); shown != *text) *text = std::move(shown);
  for (auto* v : {&f.before, &f.after, &f.data})
    if (*v) vintrel_core::redact::json(**v, secrets);
}

// Fetches the CI reports when the run reads tests from CI and nothing asked for them yet, then
// writes "tests-ci.json" from them and the run's facts.
void write_ci_tests(const Context& ctx, const std::vector<Value>& facts, const std::filesystem::path& run_dir) {
  // The tests report of the CI side starts from the head's artifacts: asking for them here
  // fetches them once when no collector did, so "ci.json" and the summary are there.
  (void)ctx.ci_reports();
  vintrel_facts::test_report::ci::write(ctx, facts, run_dir);
}

// The index of the fact a violation path "/facts/{i}/…" points into.
std::optional<std::size_t> fact_index(std::string_view path) {
  constexpr std::string_view prefix = "/facts/";
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  path.remove_prefix(prefix.size());
  std::size_t i = 0;
  const auto [p, ec] = std::from_chars(path.data(), path.data() + path.size(), i);
  if (ec != std::errc() || p == path.data()) return std::nullopt;
  if (p != path.data() + path.size() && *p != '/') return std::nullopt;
  return i;
}

}  // namespace

FactsFile make_facts_file(const RunRecord& run, const std::vector<FactDraft>& facts) {
  FactsFile file{run, {}};
  auto ids = vintrel_core::model::fact_ids(facts);
  file.facts.resize(facts.size());
  // Long lists are made on a few threads.
  in_pieces(facts.size(), 512, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      file.facts[i] = vintrel_core::records::write(vintrel_core::model::FactRecord::from(facts[i], std::move(ids[i])));
  });
  return file;
}

FactsFile make_facts_file(const RunRecord& run, const std::vector<FactDraft>& facts, facts_file::MadeFacts&) {
  // What was made ahead is the facts' texts; their records are made again from the drafts.
  return make_facts_file(run, facts);
}

FactsFile take_facts_file(const RunRecord& run, std::vector<FactDraft>& facts) {
  FactsFile file{run, {}};
  auto ids = vintrel_core::model::fact_ids(facts);
  file.facts.resize(facts.size());
  in_pieces(facts.size(), 512, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      auto record = vintrel_core::model::FactRecord::from(std::move(facts[i]), std::move(ids[i]));
      file.facts[i] = vintrel_core::records::take(record);
    }
  });
  std::vector<FactDraft>().swap(facts);
  return file;
}

FactsFile take_facts_file(const RunRecord& run, std::vector<FactDraft>& facts, bool (*keep)(FactKind)) {
  FactsFile file{run, {}};
  auto ids = vintrel_core::model::fact_ids(facts);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (!keep(facts[i].kind)) continue;
    auto record = vintrel_core::model::FactRecord::from(std::move(facts[i]), std::move(ids[i]));
    file.facts.push_back(vintrel_core::records::take(record));
  }
  std::vector<FactDraft>().swap(facts);
  return file;
}

FactsFile take_facts_file(const RunRecord& run, std::vector<FactDraft>& whole, const std::vector<FactPlace>& placed,
                          bool (*keep)(FactKind)) {
  FactsFile file{run, {}};
  std::array<std::uint32_t, static_cast<std::size_t>(FactKind::Unavailable) + 1> counters{};
  auto next_whole = whole.begin();
  for (const auto& p : placed) {
    const auto number = ++counters.at(static_cast<std::size_t>(p.kind));
    FactDraft* draft = p.whole ? &*next_whole++ : nullptr;
    if (!keep(p.kind)) continue;
    FactDraft taken;
    if (draft) {
      taken = std::move(*draft);
    } else {
      taken.kind = p.kind;
    }
    auto record = vintrel_core::model::FactRecord::from(std::move(taken), vintrel_core::model::fact_id(p.kind, number));
    file.facts.push_back(vintrel_core::records::take(record));
  }
  std::vector<FactDraft>().swap(whole);
  return file;
}

bool read_after_run(FactKind kind) {
  return kind == FactKind::Unavailable || kind == FactKind::TestResult || kind == FactKind::TestChange;
}

std::optional<std::vector<std::string>> run_profiles(const Context& ctx) {
  // The profiles that judge the change: those base configures, else those detected at base.
  std::vector<std::string> out;
  if (ctx.trusted && ctx.trusted->profiles && !ctx.trusted->profiles->empty()) {
    for (const auto& p : *ctx.trusted->profiles) {
      const auto& root = p.root();
      out.push_back(root && !root->empty() ? p.name() + "@" + *root : p.name());
    }
  } else if (builtin_profiles_exist() && ctx.base_detections()) {
    for (const auto& d : active_profiles(*ctx.base_detections())) {
      for (const auto& root : d.active_roots) {
        out.push_back(root.empty() ? d.name : d.name + "@" + root);
      }
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string>> manual_checks(const Context& ctx) {
  // Those of what judges the change, like its profiles: a change does not write the reviewer's
  // checks.
  const auto& list = ctx.judged().manual_checks;
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *list) {
    const auto t = vintrel_core::text::trim(item);
    if (!t.empty()) out.emplace_back(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool mend_invalid_facts(std::vector<FactDraft>& facts, const std::vector<std::string>& origins,
                        std::vector<CollectorStatus>& statuses, const RunRecord& run) {
  return mend_invalid_facts(facts, origins, statuses, run, {});
}

bool mend_invalid_facts(std::vector<FactDraft>& facts, const std::vector<std::string>& origins,
                        std::vector<CollectorStatus>& statuses, const RunRecord& run,
                        const facts_file::MadeFacts& made) {
  std::map<std::size_t, std::vector<std::string>> bad;
  for (const auto& v : vintrel_facts::facts_file::violations(make_facts_file(run, facts), made)) {
    if (const auto i = fact_index(v.path); i && *i < facts.size()) {
      bad[*i].push_back(v.path + " " + v.message);
    }
  }
  for (const auto& [i, texts] : bad) {
    const std::string& origin = i < origins.size() ? origins[i] : std::string();
    const auto* c = collectors::find(origin);
    const FactKind kind = c ? c->kind() : facts[i].kind;
    std::string reason = "fact does not match fact.schema.json: ";
    for (std::size_t k = 0; k < texts.size() && k < 5; ++k) {
      if (k) reason += "; ";
      reason += texts[k];
    }
    facts[i] = fact_build::unavailable_fact(origin, kind, reason, ".", AbsenceStatus::Unavailable);
    for (auto& s : statuses) {
      if (s.name == origin && !s.provider) {
        s.reasons.push_back(reason);
        break;
      }
    }
  }
  return !bad.empty();
}

std::unique_ptr<Ahead<bool>> compile_ahead(const std::optional<std::vector<std::string>>& only) {
  static std::mutex mutex;
  static std::set<std::optional<std::vector<std::string>>> begun;
  {
    const std::lock_guard lock(mutex);
    if (!begun.insert(only).second) return nullptr;
  }
  return std::make_unique<Ahead<bool>>([only] {
    // Checking any file compiles the schema, then the collectors are readied, one after the
    // other on this thread: together they take less than git takes to answer.
    (void)vintrel_facts::facts_file::violations(FactsFile{});
    prepare_collectors(collectors::registry(), only);
    return true;
  });
}

void prepare_collectors(const std::vector<const Collector*>& all, const std::optional<std::vector<std::string>>& only) {
  for (const auto* c : all)
    if (!only || std::find(only->begin(), only->end(), c->name()) != only->end()) c->prepare();
}

namespace {

using MakeFact = std::function<std::optional<facts_file::MadeFact>(FactDraft&)>;

// The spool of the run folder where the texts of the facts made ahead wait for the write, past
// the first ones (a small change makes no file), and in memory when the system makes no such
// file; none without a run folder.
std::unique_ptr<facts_file::TextSpool> texts_spool(const Context& ctx, const CollectOptions& options) {
  if (!options.run_dir) return nullptr;
  const std::size_t in_memory = options.texts_in_memory.value_or(
      vintrel_core::tuning::large(ctx.changes.size()) ? std::size_t{1} << 20 : std::size_t{8} << 20);
  return facts_file::TextSpool::later(*options.run_dir, in_memory);
}

// How the collectors' facts are made: each once, ahead (while the last collectors run) or with
// the file, with its secrets hidden then, in the draft itself: what is kept of it (records,
// summaries, the CI tests report) holds none either.
ProviderHooks facts_hooks(Context& ctx, const CollectOptions& options, facts_file::TextSpool* spool) {
  ProviderHooks hooks;
  const auto& secrets = ctx.secrets();
  hooks.make_ahead = [spool, &secrets](FactDraft& draft) {
    hide_secrets(draft, secrets);
    auto made = facts_file::make_ahead_lent(draft);
    if (made && made->id_end != 0 && spool) spool->put(*made);
    return made;
  };
  // Without the records kept, a draft made ahead stays only for what reads it later: the
  // visual collector's providers (the module graph), the consumers (the api contracts) and
  // the summary.
  if (!options.keep_records)
    hooks.drop_made = [](const FactDraft& draft) {
      return draft.kind != FactKind::ModuleGraph && draft.kind != FactKind::ApiContract && !read_after_run(draft.kind);
    };
  // The facts that keep only their kind stay as that kind: a large change gives tens of thousands.
  hooks.kinds_apart = !options.keep_records;
  // The texts of the changed files go once the last collector that reads them has ended.
  hooks.texts_read = [&ctx] { ctx.release_texts(); };
  return hooks;
}

RunRecord run_record(const Context& ctx, const vintrel_core::git::GitRange& range, const CollectOptions& options) {
  RunRecord run;
  run.base = range.base;
  run.head = range.head;
  run.pr = options.pr;
  if (options.pr) run.forge = forge_link(ctx, *options.pr);
  run.profiles = run_profiles(ctx);
  run.manual_checks = manual_checks(ctx);
  run.created_at = vintrel_core::naming::now_iso();
  run.vintrel_version = std::string(vintrel_core::kVersion);
  return run;
}

// Makes the facts the collectors did not make ahead, on a few threads.
void make_the_rest(RunOutput& ran, const MakeFact& make) {
  ran.made.resize(ran.size());
  // The place of each fact not made ahead, and its draft.
  std::array<FactDraft, static_cast<std::size_t>(FactKind::Unavailable) + 1> shells;
  for (std::size_t k = 0; k < shells.size(); ++k) shells[k].kind = static_cast<FactKind>(k);
  std::vector<std::pair<std::size_t, FactDraft*>> todo;
  if (ran.placed.empty()) {
    for (std::size_t i = 0; i < ran.facts.size(); ++i)
      if (!ran.made[i]) todo.emplace_back(i, &ran.facts[i]);
  } else {
    std::size_t w = 0;
    for (std::size_t i = 0; i < ran.placed.size(); ++i) {
      const auto& p = ran.placed[i];
      FactDraft* draft = p.whole ? &ran.facts[w++] : &shells[static_cast<std::size_t>(p.kind)];
      if (!ran.made[i]) todo.emplace_back(i, draft);
    }
  }
  in_pieces(todo.size(), 128, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ran.made[todo[i].first] = make(*todo[i].second);
  });
}

// When every fact and the document are valid: the facts written from the texts made ahead
// before any record is made, then each draft gives way to its record. False (nothing written)
// otherwise.
vintrel_core::error::ErrorResult<bool> write_made(FactsOutcome& out, RunOutput& ran, const RunRecord& run,
                                                  std::unique_ptr<facts_file::TextSpool>& spool,
                                                  const CollectOptions& options) {
  const bool all_made =
      std::all_of(ran.made.begin(), ran.made.end(), [](const auto& m) { return m && m->valid && m->id_end != 0; });
  if (!all_made || !vintrel_facts::facts_file::violations(FactsFile{run, {}}).empty()) return false;
  const std::optional<fs::path>& run_dir = options.run_dir;
  std::optional<vintrel_core::error::ErrorResult<facts_file::SavedFacts>> saved;
  const auto kinds = ran.kinds();
  if (run_dir)
    saved = facts_file::save_made_of_kinds(vintrel_core::run::RunPaths(*run_dir), run, kinds, ran.made, spool.get());
  if (!saved && run_dir) return false;
  if (saved) {
    VINTREL_TRY(auto written, std::move(*saved));
    out.facts_path = std::move(written.path);
    out.durable = std::move(written.flush);
  }
  spool.reset();
  facts_file::MadeFacts().swap(ran.made);
  out.total = kinds.size();
  out.counts = kind_counts(kinds);
  out.file = options.keep_records ? take_facts_file(run, ran.facts)
             : ran.placed.empty() ? take_facts_file(run, ran.facts, read_after_run)
                                  : take_facts_file(run, ran.facts, ran.placed, read_after_run);
  out.collectors = std::move(ran.statuses);
  return true;
}

// Otherwise: the records made of every fact, checked against the schema, a fact it does not take
// mended into an unavailable one (its place only, not the run), then written when there is a
// run folder.
vintrel_core::error::ErrorResult<void> write_checked(FactsOutcome& out, RunOutput& ran, const RunRecord& run,
                                                     std::unique_ptr<facts_file::TextSpool>& spool,
                                                     const std::optional<fs::path>& run_dir) {
  ran.expand();
  // The texts come back from the spool to be checked and written beside the records.
  if (spool) {
    if (auto back = spool->take_back(ran.made); !back) return Error(back.error());
    spool.reset();
  }
  out.file = make_facts_file(run, ran.facts);
  // The text is made while the document is checked, and written only if it is valid.
  std::optional<Ahead<vintrel_core::error::ErrorResult<facts_file::FactsText>>> text;
  if (run_dir)
    text.emplace(
        [&file = out.file, &made = ran.made] { return vintrel_facts::facts_file::checked_pieces(file, made); });
  const bool valid = vintrel_facts::facts_file::violations(out.file, ran.made).empty();
  if (!valid) {
    text.reset();
    // What was made ahead of a fact the schema does not take goes (the fact is mended, or
    // written from its record); the valid ones stand for their facts, drafts given up or not.
    for (auto& m : ran.made)
      if (m && !m->valid) m.reset();
    mend_invalid_facts(ran.facts, ran.origins, ran.statuses, run, ran.made);
    out.file = make_facts_file(run, ran.facts);
  }
  out.collectors = std::move(ran.statuses);
  out.total = ran.facts.size();
  out.counts = kind_counts(ran.facts);

  if (!valid) {
    if (const auto errors = vintrel_facts::facts_file::violations(out.file, ran.made); !errors.empty())
      return vintrel_core::schema::mismatch("fact", errors, run_dir ? "facts.json (about to be written)" : "facts");
  }
  if (!run_dir) return {};
  const vintrel_core::run::RunPaths paths(*run_dir);
  // The folder is flushed while the run ends (the outcome waits for it at its end).
  VINTREL_TRY(const facts_file::FactsText written,
              valid ? std::move(text->get()) : vintrel_facts::facts_file::checked_pieces(out.file, ran.made));
  VINTREL_TRY(auto saved, vintrel_facts::facts_file::save_valid_text(paths, written));
  out.facts_path = std::move(saved.path);
  out.durable = std::move(saved.flush);
  return {};
}

// Without the records kept, only those of the facts read after the run stay in the outcome.
void keep_read_after_run(FactsFile& file) {
  std::erase_if(file.facts, [](const Value& f) {
    const std::string kind = f.value("kind", std::string());
    for (const FactKind k : {FactKind::Unavailable, FactKind::TestResult, FactKind::TestChange})
      if (read_after_run(k) && kind == vintrel_core::model::to_string(k)) return false;
    return true;
  });
}

// The end of the run: the CI tests report, its last events, and what the run went on without.
void finish_run(FactsOutcome& out, Context& ctx, const std::optional<fs::path>& run_dir) {
  Value done = Value::object();
  if (run_dir) write_ci_tests(ctx, out.file.facts, *run_dir);

  // A sandbox that confined the run's commands with less than it should is said, in the
  // events and to the caller.
  const auto weakness = vintrel_core::exec::sandbox_weakness();
  if (weakness) {
    Value weak = Value::object();
    weak["reason"] = *weakness;
    append_event(run_dir, "sandbox.weakened", weak);
  }
  done["facts"] = out.total;
  done["counts"] = out.counts;
  append_event(run_dir, "facts.done", done);

  if (ctx.ci_fetched()) out.ci = ctx.ci_reports();
  if (ctx.config_error) out.warnings.push_back("the configuration at base is not used: " + *ctx.config_error);
  if (ctx.zones_error) out.warnings.push_back("the zones at base are not used: " + *ctx.zones_error);
  if (ctx.head_config_error) out.warnings.push_back("the configuration at head is not used: " + *ctx.head_config_error);
  if (weakness) out.warnings.push_back("the sandbox is weaker than it should be here: " + *weakness);
}

}  // namespace

vintrel_core::error::ErrorResult<FactsOutcome> collect_facts(const vintrel_core::git::Git& git,
                                                             const vintrel_core::git::GitRange& range,
                                                             const CollectOptions& options) {
  const std::optional<fs::path>& run_dir = options.run_dir;
  if (run_dir) VINTREL_CHECK(vintrel_core::run::RunPaths(*run_dir).ensure());

  Value start = Value::object();
  start["base"] = range.base;
  start["head"] = range.head;
  append_event(run_dir, "facts.start", start);

  // Unless the caller has begun it already, the schema of the facts is compiled and the
  // collectors are readied while git works.
  const auto compiled = compile_ahead(options.only);

  VINTREL_TRY(auto ctx, build_context(git, range, options));
  auto spool = texts_spool(*ctx, options);
  const ProviderHooks hooks = facts_hooks(*ctx, options, spool.get());
  auto ran = run_collectors(collectors::registry(), *ctx, options.only, options.parallel, run_dir, hooks);
  // The collectors asked git all the run asks of the commits: the batch process ends while the
  // facts are written (a later question would go to git on its own).
  ctx->git.close_reader();
  // The texts of the changed files were for the collectors only (the count of the files tells
  // whether their room goes back to the system), and so was the list of the files: it goes
  // beside the rest of the run.
  ctx->release_texts();
  vintrel_core::parallel::release_aside(std::move(ctx->changes));

  const RunRecord run = run_record(*ctx, range, options);
  FactsOutcome out;
  make_the_rest(ran, hooks.make_ahead);
  VINTREL_TRY(const bool written, write_made(out, ran, run, spool, options));
  if (!written) VINTREL_CHECK(write_checked(out, ran, run, spool, run_dir));
  if (!options.keep_records) keep_read_after_run(out.file);
  finish_run(out, *ctx, run_dir);
  // Nothing of the run needs its scratch folder any more; the context itself may be freed on a
  // thread that ends with the process.
  ctx->remove_scratch();
  struct Spent {
    std::unique_ptr<Context> ctx;
    RunOutput ran;
  };
  out.spent = std::make_shared<const Spent>(Spent{std::move(ctx), std::move(ran)});
  return out;
}

}  // namespace vintrel_facts::collect
