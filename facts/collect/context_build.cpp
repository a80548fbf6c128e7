#include "facts/collect/context_build.hpp"

#include <chrono>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/profiles.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"
#include "facts/collect/git_work_parts.hpp"
#include "facts/collect/local_config.hpp"
#include "facts/collectors/registry.hpp"

namespace vintrel_facts::collect {

using namespace vintrel_facts::context;
using namespace vintrel_facts::context::detail;

using namespace detail;
using vintrel_core::json::Value;

namespace {

std::uint32_t clamp_to_u32(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(d);  // truncates toward zero
}

}  // namespace

std::uint32_t rename_threshold(const Value& options) {
  if (!options.is_object()) return kDefaultRenameThreshold;
  const auto it = options.find("threshold");
  if (it == options.end()) return kDefaultRenameThreshold;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > 4294967295u ? 4294967295u : static_cast<std::uint32_t>(u);
  }
  if (it->is_number_integer()) {
    const auto i = it->get<std::int64_t>();
    if (i <= 0) return 0;
    return i > 4294967295LL ? 4294967295u : static_cast<std::uint32_t>(i);
  }
  if (it->is_number_float()) return clamp_to_u32(it->get<double>());
  if (it->is_string()) {
    std::string_view s = it->get_ref<const std::string&>();
    // A decimal number may carry a plus sign, which the reader below does not take.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    double d = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return kDefaultRenameThreshold;
    return clamp_to_u32(d);
  }
  return kDefaultRenameThreshold;
}

// The steps of `build_context`, in the order it takes them, each on the context being built.
class ContextBuild {
 public:
  using Settings = GitWork::Parts::Settings;

  static vintrel_core::error::ErrorResult<std::unique_ptr<Context>> build(const vintrel_core::git::Git& given,
                                                                          const vintrel_core::git::GitRange& range,
                                                                          const CollectOptions& options);

  // What the context keeps of the git work: its early texts, until they go, and its secrets.
  class Kept final : public EarlyTexts {
   public:
    explicit Kept(std::shared_ptr<const GitWork> work) : work_(std::move(work)) {}
    std::optional<Texts> base_texts(const std::vector<std::string>& paths) const override {
      return work_->parts_->texts.base_texts(paths);
    }
    const UsesByPath* head_uses() const override { return work_->parts_->texts.head_uses(); }
    const UsesByPath* base_uses() const override { return work_->parts_->texts.base_uses(); }
    void release() const override { work_->parts_->texts.release(); }
    vintrel_core::redact::Secrets take_secrets() const override { return std::move(work_->parts_->secrets.get()); }

   private:
    std::shared_ptr<const GitWork> work_;
  };

  // The judging configuration and the zones at base, else the uncommitted local ones, then the
  // working configuration. Failure: a local configuration that cannot be loaded.
  static vintrel_core::error::ErrorResult<void> configurations(Context& ctx, Settings& settings, GitWork::Parts& work,
                                                               const vintrel_core::git::Git& git,
                                                               const vintrel_core::git::GitRange& range,
                                                               const CollectOptions& options) {
    // 1. The judging configuration, at base.
    // A git that could not read them tells nothing of them: the run ends with its failure
    // rather than go on as if base had none.
    using Kind = vintrel_core::error::Error::Kind;
    bool base_has_config = false;
    if (auto& t = settings.trusted; t.ok()) {
      base_has_config = t.value().has_value();
      ctx.trusted = std::move(t).value();
    } else if (t.error().kind() == Kind::Tool) {
      return t.error();
    } else {
      base_has_config = true;
      ctx.config_error = t.error().text();
    }

    // 2. The zones, at base.
    bool zones_failed = false;
    bool base_has_zones = false;
    if (auto& z = settings.zones; z.ok()) {
      ctx.zones = std::move(z.value().zones);
      base_has_zones = z.value().found;
    } else if (z.error().kind() == Kind::Tool) {
      return z.error();
    } else {
      zones_failed = true;
      ctx.zones_error = z.error().text();
    }

    // 3. The uncommitted local configuration, only when base has neither file.
    if (!ctx.config_error && !base_has_config && options.local_config && !zones_failed && !base_has_zones) {
      VINTREL_TRY(auto local, local_config::load(*options.local_config, git, range.base, range.head));
      ctx.trusted = std::move(local.config);
      ctx.zones = local.zones ? std::move(*local.zones) : ZonesFile::empty();
      ctx.config_source = "the uncommitted .review/config.yml";
    }

    working_configuration(ctx, settings, work, git, range, options);
    return vintrel_core::error::ok_unit;
  }

  // 4. The working configuration: head, else the judging one, else detected profiles, else
  // the default.
  static void working_configuration(Context& ctx, Settings& settings, GitWork::Parts& work,
                                    const vintrel_core::git::Git& git, const vintrel_core::git::GitRange& range,
                                    const CollectOptions& options) {
    auto at_head = options.head_config && options.head_config->revision == range.head ? options.head_config->read
                                                                                      : std::move(settings.at_head);
    if (!at_head.ok()) ctx.head_config_error = at_head.error().text();
    if (at_head.ok() && at_head.value().has_value()) {
      Config read = std::move(*at_head.value());
      // With a configuration at base, the providers run from it alone: head's runs are not made.
      ListedProfiles source(git, range.head, work.head_listing);
      auto applied = vintrel_core::profiles::with_profiles(
          read, source,
          ctx.trusted ? vintrel_core::profiles::ProviderRuns::Left : vintrel_core::profiles::ProviderRuns::Merged);
      ctx.config = applied.ok() ? std::move(applied).value() : std::move(read);
    } else if (ctx.trusted) {
      ctx.config = *ctx.trusted;
    } else {
      // Without built-in profiles nothing can be detected: the listing is not waited for here.
      std::optional<Config> detected;
      if (builtin_profiles_exist()) {
        // The listing is handed to the context as it is (none when it failed), not copied.
        auto& side = work.head_listing.get();
        ctx.set_head_files(side.files.ok() ? std::move(side.files).value() : std::vector<std::string>{});
        const auto& files = ctx.head_files();
        if (side.detections && side.detected) {
          detected = std::move(*side.detected);
        } else {
          detected = side.detections ? detected_config(files, *side.detections) : detected_config(files);
        }
      }
      ctx.profiles_detected = detected.has_value();
      ctx.config = detected_or_default(std::move(detected));
    }
  }

  // 5. The zone resolver (an empty one when the zones do not compile).
  static void zone_resolver(Context& ctx) {
    if (auto r = vintrel_core::config::ZoneResolver::create(ctx.zones); r.ok()) {
      ctx.zone_resolver = std::move(r).value();
    } else if (auto e = vintrel_core::config::ZoneResolver::create(ZonesFile::empty()); e.ok()) {
      ctx.zone_resolver = std::move(e).value();
    }
  }

  // 6. What judges the change comes from base, never from head: the classification and the
  // move threshold read the judging configuration, else the built-in profiles detected in the
  // files of base, so that a change cannot relax its own review.
  static void judging(Context& ctx, GitWork::Parts& work, const vintrel_core::git::Git& git,
                      const CollectOptions& options) {
    std::optional<std::optional<Config>> base_detected;  // the judging configuration, when detected
    EarlyClassifier early_classifier;                    // its classifier, when compiled already
    if (auto& side = work.base_listing.get(); side.files.ok()) {
      if (side.as_head) {
        ctx.set_base_files_as_head();
      } else {
        ctx.set_base_files(std::move(side.files).value());
      }
      if (side.detections) {
        ctx.set_base_detections(std::move(*side.detections));
        if (!ctx.trusted && side.detected) {
          base_detected = std::move(side.detected);
          early_classifier = side.classifier;
        }
      }
    }
    // The files of both sides are settled: what the collectors read of them starts now, beside
    // the rest of the build (the judging classifier among it), unless the change is collected
    // for its memory.
    if (auto& side = work.head_listing.get(); side.files.ok()) ctx.set_head_files(std::move(side.files).value());
    if (const auto& listing = work.listed.wait(); listing && !vintrel_core::tuning::large(listing->size()))
      vintrel_facts::collectors::read_ahead(ctx, options.only);
    // A trusted configuration judges as it is: no copy of it is kept beside.
    if (!ctx.trusted)
      ctx.judging = base_detected ? detected_or_default(std::move(*base_detected)) : ctx.judging_config();
    const Config& judging = ctx.judged();
    report_walk(ctx, judging, git, options);
    ctx.classifier = early_classifier
                         ? std::make_shared<const vintrel_core::classify::Classifier>(
                               early_classifier->get().with_zones(ctx.zone_resolver))
                         : std::make_shared<const vintrel_core::classify::Classifier>(judging, ctx.zone_resolver);
  }

  // The reports of a run that runs no tests are looked for in the working tree: it is listed
  // while the rest is settled.
  static void report_walk(Context& ctx, const Config& judging, const vintrel_core::git::Git& git,
                          const CollectOptions& options) {
    if (options.run_tests) return;
    if (walks_for_reports(judging)) {
      if (options.tree_walk && options.tree_walk->root() == git.folder() && options.tree_walk->lists()) {
        ctx.tree_walk_ = options.tree_walk;
      } else {
        try {
          ctx.tree_walk_ = std::make_shared<const TreeWalk>(git.folder());
        } catch (const std::system_error&) {
          // Walked where the reports are looked for.
        }
      }
    }
  }

  // Most collectors classify the changed files: what their paths say is worked out once, on a
  // few threads, from the listing while git computes the patch (the listing came before the
  // base files).
  static void classify_listed(Context& ctx, GitWork::Parts& work) {
    if (const auto& listing = work.listed.wait()) {
      std::vector<std::string> names;
      names.reserve(listing->size());
      for (const auto& f : *listing) names.push_back(vintrel_core::text::name_text(f.path));
      in_pieces(names.size(), 256, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
        ctx.classifier->classify_all(std::span<const std::string>(names).subspan(begin, end - begin));
      });
    }
  }

  // What the collectors ready for this change once its changed files are listed (patterns
  // compiled for the files they will read) runs beside the rest of the build, while git
  // computes the patch.
  static void prepare_change(Context& ctx, GitWork::Parts& work, const CollectOptions& options) {
    const auto& listing = work.listed.wait();
    if (!listing) return;
    auto works = vintrel_facts::collectors::prepare_change(ctx, *listing, options.only);
    if (works.empty()) return;
    ctx.prepared_ahead_ = std::make_unique<Ahead<bool>>([works = std::move(works)] {
      for (const auto& w : works) w();
      return true;
    });
  }

  // The files at head are settled before the collectors start, and whether one of them is a
  // test file is worked out beside them: the test collectors of most runs ask, to tell why they
  // found nothing, and wait for the answer only if it has not come yet. So is whether one is a
  // data file, which the data-schema collector's detection asks first, and whether one is a
  // schema, all the api-contract collector's detection asks (it matches every file at head),
  // with the first proto file its reason names when there is none.
  // The head files were given with base's (see `judging`).
  static void head_files(Context& ctx, GitWork::Parts& work, const CollectOptions& options) {
    const Context& read = ctx;
    ctx.head_tests_ahead_ = std::make_unique<Ahead<bool>>([&read] { return read.head_has_test_file(); });
    const auto runs = [&options](std::string_view name) {
      return !options.only || std::find(options.only->begin(), options.only->end(), name) != options.only->end();
    };
    // The detection of the built-in profiles matched every file at head against the schemas'
    // globs already: it most often tells.
    if (runs("api-contract")) {
      if (const auto& detections = work.head_listing.get().detections)
        ctx.head_schema_known_ = vintrel_facts::collectors::head_schema_detected(*detections);
      if (!ctx.head_schema_known_)
        ctx.head_schema_ahead_ = std::make_unique<Ahead<std::pair<bool, std::optional<std::string>>>>(
            [&read] { return vintrel_facts::collectors::head_schema_files(read.head_files()); });
    }
    if (!runs("data-schema")) return;
    ctx.head_data_ahead_ =
        std::make_unique<Ahead<bool>>([&read, is_data = vintrel_facts::collectors::path_reads_base(ctx)] {
          const auto& files = read.head_files();
          namespace tuning = vintrel_core::tuning;
          return vintrel_core::parallel::any_scattered(files.size(), tuning::kTreeScanPiece,
                                                       tuning::tree_scan_threads(files.size()),
                                                       [&](std::size_t i) { return is_data(files[i]); });
        });
  }

  // 7-8. The changed files, with the rename threshold of the move collector. The texts of both
  // sides come with git's patch; they stay for the first collector that asks.
  // Failure: the listing of the changed files.
  static vintrel_core::error::ErrorResult<void> changed_files(Context& ctx, GitWork::Parts& work,
                                                              const vintrel_core::git::Git& git,
                                                              const vintrel_core::git::GitRange& range) {
    const auto threshold = rename_threshold(vintrel_core::config::collector_options(ctx.judged(), "move"));
    if (threshold == kDefaultRenameThreshold) {
      VINTREL_TRY(ctx.changes, std::move(work.changes.get()));
    } else {
      VINTREL_TRY(ctx.changes, changes::diff_files(git, range.base, range.head, threshold));
    }
    release_if_large(ctx.changes.size());
    auto& ahead = work.texts;
    if (auto early = ahead.finish(ctx.changes)) {
      if (!early->finds.empty()) ctx.head_finds_ = std::make_shared<const FindsByPath>(std::move(early->finds));
      ctx.give_head_contents(std::move(early->texts), std::move(early->marked));
    }
    ctx.base_blobs_ = ahead.base_blobs();
    // The listings of the change and of head, as git gave them, have served: the sides are
    // listed and the texts given. Long ones go before the collectors start (a short one
    // stays with the rest of the run's work, rather than wait for a thread that frees it).
    if (vintrel_core::tuning::large(ctx.changes.size())) work.listed.drop();
    if (!work.head_names.given() || many_names(work.head_names.wait())) work.head_names.drop();
    // Any path the listing did not give is classified here (a diff at another threshold).
    std::vector<std::string_view> paths;
    paths.reserve(ctx.changes.size());
    for (const auto& c : ctx.changes) {
      paths.emplace_back(c.path);
      if (c.old_path) paths.emplace_back(*c.old_path);
    }
    in_pieces(paths.size(), 256, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) (void)ctx.classifier->category(paths[i]);
    });
    // The collectors, on many threads at once, read these answers without a lock.
    ctx.classifier->settle();
    return vintrel_core::error::ok_unit;
  }

  // What the command asks of the run, as it is.
  static void run_options(Context& ctx, const CollectOptions& options) {
    ctx.tools = options.tools ? *options.tools : vintrel_core::tools::ToolEnv::default_env();
    ctx.pr = options.pr;
    ctx.run_dir = options.run_dir;
    ctx.cache_dir = options.cache_dir;
    ctx.run_tests = options.run_tests;
    ctx.begun = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ctx.tests_source = options.tests_source;
  }
};

vintrel_core::error::ErrorResult<std::unique_ptr<Context>> build_context(const vintrel_core::git::Git& git,
                                                                         const vintrel_core::git::GitRange& range,
                                                                         const CollectOptions& options) {
  return ContextBuild::build(git, range, options);
}

vintrel_core::error::ErrorResult<std::unique_ptr<Context>> ContextBuild::build(const vintrel_core::git::Git& given,
                                                                               const vintrel_core::git::GitRange& range,
                                                                               const CollectOptions& options) {
  // Every object question of the run goes to one batch process.
  const vintrel_core::git::Git git = given.with_object_reader();
  auto ctx = std::make_unique<Context>(git);
  ctx->base = range.base;
  ctx->head = range.head;

  // The state of the working tree is checked only if a collector asks: the check reads every
  // tracked file's state, and most runs have no collector that needs it. Where one asks before
  // anything else (the module graph of a working tree with a package at its top), the check
  // starts now, beside git's work.
  const auto checked_out = [git, head = range.head] { return git.is_worktree_at(head); };
  const std::vector<std::string> only = options.only.value_or(std::vector<std::string>{});
  bool checked_when_asked = false;
  if (options.worktree_check && options.worktree_check->head == range.head && options.worktree_check->at_head) {
    ctx->head_checked_out.work_out([early = options.worktree_check->at_head] { return early->get(); });
  } else if (vintrel_facts::collectors::asks_worktree_first(git.folder(), only)) {
    auto early = std::make_shared<Ahead<bool>>(checked_out);
    ctx->head_checked_out.work_out([early] { return early->get(); });
  } else {
    ctx->head_checked_out.work_out(checked_out);
    checked_when_asked = true;
  }
  // The git work that needs only the two commits, unless the caller started it already. The
  // context keeps it: the base texts come from it when a collector asks.
  std::shared_ptr<const GitWork> started = options.started;
  if (!started || started->base() != range.base || started->head() != range.head)
    started = std::make_shared<const GitWork>(git, range.base, range.head);
  ctx->early_ = std::make_shared<const Kept>(started);
  GitWork::Parts& work = *started->parts_;

  // Should the build end before the weighing below, nothing is weighed: the texts stay, and the
  // patch is read on (only the first weighing given counts).
  struct Unweighed {
    detail::PatchTexts& texts;
    ~Unweighed() { texts.weigh(nullptr); }
  } unweighed{work.texts};
  VINTREL_CHECK(ContextBuild::configurations(*ctx, work.settings.get(), work, git, range, options));
  // Where the module graph asks for it once the profiles are known (a package at the root of
  // one), the check starts now, beside the rest.
  if (checked_when_asked)
    if (auto asks = vintrel_facts::collectors::asks_worktree(*ctx, only)) {
      auto early = std::make_shared<Ahead<std::optional<bool>>>([asks, checked_out]() -> std::optional<bool> {
        if (!asks()) return std::nullopt;
        return checked_out();
      });
      ctx->head_checked_out.work_out([early, checked_out] {
        const auto asked = early->get();
        return asked ? *asked : checked_out();
      });
    }
  ContextBuild::zone_resolver(*ctx);
  ContextBuild::judging(*ctx, work, git, options);
  // The base texts read ahead that no collector reads go as soon as their uses are found.
  // So do the head texts that only the marker collector reads, once it has searched them (a run
  // without it searches nothing). The texts a collector reads later stay while there is room
  // (it reads the others itself); which they are is told by the classifier.
  const bool marker =
      !options.only || std::find(options.only->begin(), options.only->end(), "marker") != options.only->end();
  work.texts.weigh(
      vintrel_facts::collectors::path_reads_base(*ctx),
      marker ? vintrel_facts::collectors::head_scan(*ctx) : [](std::string_view) { return TextFinds(); },
      vintrel_facts::collectors::path_texts_read_later(*ctx, options.only));
  ContextBuild::classify_listed(*ctx, work);
  ContextBuild::prepare_change(*ctx, work, options);
  ContextBuild::head_files(*ctx, work, options);
  VINTREL_CHECK(ContextBuild::changed_files(*ctx, work, git, range));
  ContextBuild::run_options(*ctx, options);
  return ctx;
}

}  // namespace vintrel_facts::collect
