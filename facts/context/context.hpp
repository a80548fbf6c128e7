// The collection context of one `facts` run: the repository and both revisions, the judging
// configuration (read at base, or from an uncommitted local folder) and the working one (read
// at head, with fallbacks), the zones, the changed files, the tool environment and a few flags;
// plus members computed once on first request and then shared by every collector thread.
// This is what collectors, providers, the test report and the consumer search read (with
// `collector.hpp`); how it is built is the driver's own (`context_build.hpp`, and the git work
// behind it), which hands the context what it keeps of that work as `EarlyTexts`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/classify.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/git.hpp"
#include "core/model.hpp"
#include "core/parallel.hpp"
#include "core/profiles/detect.hpp"
#include "core/redact.hpp"
#include "core/tools.hpp"
#include "core/tuning.hpp"
#include "facts/changes.hpp"
#include "facts/ahead.hpp"
#include "facts/context/neighbours.hpp"
#include "facts/context/side_reads.hpp"
#include "facts/context/tree_walk.hpp"
#include "facts/data_models.hpp"

namespace vintrel_core::forge {
class ForgeCli;
}

namespace vintrel_facts::collect {
class ContextBuild;
}

namespace vintrel_facts::context {

namespace fs = std::filesystem;
using vintrel_core::model::TestsSource;
using vintrel_core::model::ZonesFile;

/// Content ids by path.
using BaseBlobs = std::map<std::string, std::string, std::less<>>;

/// What one search of a head text found on one of its lines: the line's number (from 1), the
/// search's number, whether it gave up there (else it matched) and the line as a fact shows it.
struct LineFind {
  std::uint32_t line = 0;
  std::uint32_t search = 0;
  bool gave_up = false;
  std::string text;
  bool operator==(const LineFind&) const = default;
};
/// The finds of a text on all its lines, by line then by search.
using TextFinds = std::vector<LineFind>;
/// Searches a head text of a large change as it is read, so that the text need not be held for
/// the collector that searches it; by path.
using HeadScan = std::function<TextFinds(std::string_view text)>;
using FindsByPath = std::map<std::string, TextFinds, std::less<>>;

/// The forge of the run: its kind and, when a remote was recognised, that remote.
struct RunForge {
  vintrel_core::forge::ForgeKind kind = vintrel_core::forge::ForgeKind::Github;
  std::optional<ForgeRemote> remote;
};

/// What the git work that the build started keeps for the context's own caches until the texts
/// of the changed files go: the base texts the patch gave, the storage uses found in both sides'
/// texts as they came, and the run's secrets, found beside it.
class EarlyTexts {
 public:
  virtual ~EarlyTexts() = default;
  /// The base texts of `paths` given ahead; none when they were not (they are read on request).
  virtual std::optional<detail::Texts> base_texts(const std::vector<std::string>& paths) const = 0;
  /// The storage uses found in the head texts as they came, by path; none when they were not.
  virtual const detail::UsesByPath* head_uses() const = 0;
  /// The same in the base texts, once `base_texts` has been called.
  virtual const detail::UsesByPath* base_uses() const = 0;
  /// Drops what the git work still holds of the texts.
  virtual void release() const = 0;
  /// The run's secrets, taken (asked once).
  virtual vintrel_core::redact::Secrets take_secrets() const = 0;
};

/// Read-only after the build, except the once-computed members, which are thread-safe.
class Context {
 public:
  /// A context with defaults over `git` (tests build their own this way; a run's is built by
  /// `build_context`).
  explicit Context(vintrel_core::git::Git git);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  std::optional<std::uint64_t> pr;
  Config config = Config::make_default();  // working configuration
  std::optional<Config> trusted;           // judging configuration
  std::optional<Config> judging;           // without a trusted one: detected at base, or default
  vintrel_core::git::Git git;
  std::string base;
  std::string head;
  ZonesFile zones = ZonesFile::empty();
  std::optional<vintrel_core::config::ZoneResolver> zone_resolver;
  /// The classification of the run, built from the judging configuration and the zones.
  std::shared_ptr<const vintrel_core::classify::Classifier> classifier;
  std::vector<changes::FileChange> changes;
  vintrel_core::tools::ToolEnv tools;
  std::optional<std::string> config_error;
  std::optional<std::string> zones_error;        // the zones at base that did not load
  std::optional<std::string> head_config_error;  // the configuration at head that did not load
  std::optional<fs::path> run_dir;
  std::optional<fs::path> cache_dir;
  std::string config_source = ".review/config.yml at base";
  bool run_tests = false;
  /// When the collection began, in seconds since 1970: a report older than that was not written
  /// by the test run of `--run-tests`.
  double begun = 0;
  /// Whether the folder's working tree is at head: worked out when a collector first asks
  /// (the check reads every tracked file's state), false by default.
  LazyFlag head_checked_out;
  bool profiles_detected = false;
  std::optional<TestsSource> tests_source;

  /// The configuration that judges the change: the trusted one, else the built-in profiles
  /// detected in the files of base merged into a minimal one, else the default configuration.
  Config judging_config() const;
  /// What judges the change, as the build settled it: the trusted configuration, else the judging
  /// one; the working configuration in a context built by hand.
  const Config& judged() const { return trusted ? *trusted : judging ? *judging : config; }
  /// The run's classifier; the built-in rules when the context was built by hand.
  const vintrel_core::classify::Classifier& file_classifier() const;
  /// The category the run's classifier gives the changed file at `path` (any other path: the
  /// path's own), `marked` as `Classifier::category` takes it, with the former path of a file
  /// the change moved or copied (`Classifier::category_of_change`; the index of former paths
  /// is made on first request).
  vintrel_core::classify::Category change_category(std::string_view path, bool marked = false) const;
  /// The former path of the changed file at `path` when the change moved or copied it there.
  std::optional<std::string_view> former_path(std::string_view path) const;

  /// The files tracked at head, listed on first request (empty when the listing fails).
  const std::vector<std::string>& head_files() const;
  /// Whether one of them is a test file to the run's classifier: looked for once, on a few
  /// threads.
  bool head_has_test_file() const;
  /// Whether one of them is a data file (one whose base text is read whatever its texts), when
  /// the build looks for one beside the collectors: waited for, by one reader at a time. None
  /// when it does not (a context built by hand, a run without the data-schema collector).
  std::optional<bool> head_has_data_file() const;
  /// Likewise whether one of them is a schema the api-contract collector detects, when the
  /// build looks for one beside the collectors (a run with that collector).
  std::optional<bool> head_has_schema_file() const;
  /// When that look found no schema: the first of the files that fits the grpc profile (none
  /// when none does). None when the build did not look, or found a schema.
  std::optional<std::optional<std::string>> head_proto_file() const;
  /// What the reviewer keeps beside the code in the working tree that looks like a secret: the
  /// entries `secret_paths::secret_entries` finds there that head does not track (the untracked
  /// ones of a folder that holds tracked files), as absolute paths; listed on first request.
  const std::vector<fs::path>& secrets_beside() const;
  /// The files tracked at base, listed on first request (head's when the build found them the
  /// same); none when the listing fails.
  const std::vector<std::string>* base_files() const;
  /// The detections of the built-in profiles in the files of base, made once; none when base
  /// cannot be listed.
  const std::optional<std::vector<vintrel_core::profiles::ProfileDetection>>& base_detections() const;
  /// The run scratch folder "vintrel-run-scratch-…", created on first request and removed by
  /// `remove_scratch` or with the context; or "cannot create a scratch folder: {}".
  const vintrel_core::error::ReasonResult<fs::path>& scratch() const;
  /// Removes the scratch folder, when one was made, once the collection is over: the context
  /// may be freed on a thread the process does not wait for. A later request gets an error.
  void remove_scratch() const;
  /// Where what the test run of `--run-tests` wrote in the working tree is read (the tree is
  /// seen copy-on-write by it and never written), once it ran; none before or without one.
  std::optional<fs::path> test_output() const;
  /// Set by the test run, before the collectors that read its output start.
  void set_test_output(fs::path folder) const;
  /// The CI reports of the run, fetched on first request when the run asks for them.
  const std::optional<CiReports>& ci_reports() const;
  /// Gives the run CI reports read elsewhere: `ci_reports` then answers them without a fetch.
  void set_ci_reports(std::optional<CiReports> reports);
  /// Whether the CI reports were fetched during this run.
  bool ci_fetched() const;
  /// The forge of the run (configured kind at base, else the remote's, else a guess).
  RunForge forge() const;
  /// The runner of the forge tools: `forge_runner` when set, else the system's `gh` and `glab`.
  std::shared_ptr<const vintrel_core::forge::ForgeCli> forge_cli() const;
  std::shared_ptr<const vintrel_core::forge::ForgeCli> forge_runner;
  /// What no text the run stores or shows may hold: the forge tools' tokens and the credentials
  /// of the repository's remote addresses, read once.
  const vintrel_core::redact::Secrets& secrets() const;
  /// What the CI artifacts of the run may expand to, every fetch of it together.
  const std::shared_ptr<vintrel_core::forge::unzip::ExtractBudget> artifact_budget =
      std::make_shared<vintrel_core::forge::unzip::ExtractBudget>(vintrel_core::forge::unzip::RUN_ARTIFACT_BYTES);
  /// The contents of `paths` at `revision` through one batch read; the later of two equal paths
  /// wins. Failure: git's error text.
  vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>> files_at(
      std::string_view revision, const std::vector<std::string>& paths) const;
  /// `files_at` with each symbolic link read as the file it names, as a checkout shows it
  /// (within the tree, up to 8 links deep; a link out of the tree or to nothing has no text).
  vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>> files_at_following_links(
      std::string_view revision, const std::vector<std::string>& paths) const;
  /// What a report reader asks for as its `read_at`: the text of a path at a revision, none
  /// when the revision has no such file or git cannot read it. Holds the context.
  std::function<std::optional<std::string>(const std::string& revision, const std::string& path)> read_at() const;
  /// `files_at` of several revisions, each with its paths, through one batch read, in the
  /// order asked.
  vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>> files_at_each(
      const std::vector<std::pair<std::string, std::vector<std::string>>>& asks) const;
  /// What `files_at_each` asks: revisions, each with its paths.
  using Asks = std::vector<std::pair<std::string, std::vector<std::string>>>;
  /// Reads ahead, on a thread started now, what `files_at_each` reads of the asks `make` gives
  /// (worked out there, from the context as built so far), for `read_made_ahead` to take. One
  /// read ahead a tag.
  void read_ahead(std::string tag, std::function<Asks()> make) const;
  /// The asks `read_ahead` worked out under `tag` and what `files_at_each` read of them, taken
  /// (waited for when still being read); none when nothing was read ahead under `tag`, or it
  /// was taken already.
  std::optional<std::pair<
      Asks, vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>>>
  read_made_ahead(std::string_view tag) const;
  /// A git front end over the repository with a batch process of its own, started now: the
  /// reads through it (`files_at_each_through`) go beside those of the context.
  vintrel_core::git::Git own_reader() const;
  /// `files_at_each` through `reader` (one `own_reader` gave).
  vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>
  files_at_each_through(const vintrel_core::git::Git& reader,
                        const std::vector<std::pair<std::string, std::vector<std::string>>>& asks) const;

  /// `files_at_each_through` of `asks` (through the context's batch process when `reader` is
  /// none), the texts at `base` and `head` that `base_contents` and `head_contents` hold (as the
  /// build's patch gave them) taken from there, the others read. Only for a collector that reads
  /// the changed texts (`Collector::reads_changed_texts`); a context built by hand reads them all.
  vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>
  changed_files_at_each(const Asks& asks, const vintrel_core::git::Git* reader = nullptr) const;
  /// How many of the texts of `asks` `changed_files_at_each` reads.
  std::size_t unheld_texts(const Asks& asks) const;

  /// The texts at head of the changed files that head has and git does not take for binary, as
  /// the build's patch gave them (else read in one batch on first request) and shared; the later
  /// of two equal paths wins. Given by the build for a large change, the texts that only
  /// the marker collector reads are held without a text (see `head_finds`): those that show no
  /// storage use and read as no schema, at a path no collector reads by itself, whose base text
  /// shows none either. Failure: git's error text, remembered as well.
  const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>& head_contents() const;

  /// What the marker collector's searches found in the head texts that `head_contents` holds
  /// without a text, by path (a text where they found nothing has none); none when they found
  /// nothing there.
  const FindsByPath* head_finds() const { return head_finds_.get(); }

  /// The changed files whose text at head bears the generated marker the classification looks
  /// for (`Classifier::marked_generated`), and at base too (a file the change adds, or marks
  /// only at head, is not generated by its own word): found as the head texts are read for
  /// `head_contents` (or read for this alone once they were released unread), so that the
  /// changed files are classified without their texts. Failure: git's error text.
  const vintrel_core::error::ReasonResult<std::set<std::string, std::less<>>>& marked_generated() const;

  /// The texts at base of the changed files that base has and git does not take for binary
  /// (by their base paths), as the build's patch gave them when it can, else read on first request,
  /// and shared; the later of two equal paths wins. Given by the build, the texts that no collector
  /// reads are held without a text: those of files both sides have that show no storage use on
  /// either side, and that neither their paths nor their texts make a collector read
  /// (`collectors::path_reads_base`, `collectors::text_reads_base`). Failure: git's error text,
  /// remembered.
  const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>& base_contents() const;

  /// Drops the texts of `head_contents` and `base_contents`, and those read ahead for them,
  /// with `base_blobs`, `head_finds` and what the build's git work kept for them: later requests
  /// get the error "the texts of the changed files were released", and `base_blobs` and
  /// `head_finds` are none. Only the context's owner calls it, once no collector reads them any
  /// more: the collectors see the context as const, and the runner tells the owner when the last
  /// collector that reads them has ended (`ProviderHooks::texts_read`).
  void release_texts();

  /// The side of the change a text comes from.
  enum class TextSide { Base, Head };
  /// The storage uses `data_models::data_uses` finds in `text`, the file at `path` on `side`:
  /// looked for while git computed the patch when `text` is the context's own text of that path
  /// there (`head_contents`, `base_contents`), looked for now otherwise (and for a file the
  /// change moved or copied to `path`, with its former path). A text's generated marker is left
  /// to the classification (`Marker::Ignored`).
  std::vector<vintrel_facts::data_models::DataUse> data_uses(TextSide side, std::string_view path,
                                                             std::string_view text) const;

  /// The ids at base of the files the change edits or removes there (renames listed as a
  /// removal and an addition), by path as collectors name them, as the build's listing of the change
  /// gave them; none when that listing failed or in a context built by hand.
  const BaseBlobs* base_blobs() const { return base_blobs_; }

  /// The files of the working tree as `tree_search::tree_files` lists them, when the build listed
  /// them beside the rest (a run that runs no tests and looks for its reports from the top
  /// folder); none otherwise. Waits for the listing.
  const std::vector<std::string>* walked_files() const;

  /// Gives the head listing before any collector asks for it (the build, or a test).
  void set_head_files(std::vector<std::string> files);
  /// The same for the base listing, and for the detections made in it.
  void set_base_files(std::vector<std::string> files);
  /// Says that base has the files of head: `base_files` gives head's.
  void set_base_files_as_head();
  void set_base_detections(std::vector<vintrel_core::profiles::ProfileDetection> detections);

 private:
  friend class collect::ContextBuild;  // the steps of `build_context`
  using Texts = std::map<std::string, std::optional<std::string>>;

  // What collectors ask for, listed or read by the first to ask unless the build gave it.
  Lazy<std::vector<std::string>> head_files_;
  // The changed files' former paths by their paths, of those moved or copied.
  Lazy<std::map<std::string, std::string, std::less<>>> former_paths_;
  Lazy<bool> head_has_tests_{false};
  Lazy<std::vector<fs::path>> secrets_beside_;
  Lazy<std::optional<std::vector<std::string>>> base_files_;
  bool base_as_head_ = false;
  Lazy<std::optional<std::vector<vintrel_core::profiles::ProfileDetection>>> base_detections_;
  Lazy<vintrel_core::error::ReasonResult<Texts>> base_contents_{std::string()};
  Lazy<vintrel_core::error::ReasonResult<Texts>> head_contents_{std::string()};
  Lazy<vintrel_core::error::ReasonResult<std::set<std::string, std::less<>>>> marked_generated_{std::string()};
  // Those of them whose text at base bears the marker too.
  Lazy<vintrel_core::error::ReasonResult<std::set<std::string, std::less<>>>> marked_both_{std::string()};
  std::atomic<bool> texts_released_{false};
  // Whether releasing them gives the threads' room back to the system (a large change).
  bool give_back_ = false;
  // Given with what is found in them, wherever they come from; the generated marks found as they
  // were read, when given, hold for the texts dropped then.
  void give_head_contents(vintrel_core::error::ReasonResult<Texts> texts,
                          std::optional<std::set<std::string, std::less<>>> marked = std::nullopt) const;
  std::shared_ptr<const FindsByPath> head_finds_;  // given by the build, until the texts go
  // The texts `changed_files_at_each` takes for `revision`: the build's of head or base; none
  // of another revision, or in a context built by hand.
  const vintrel_core::error::ReasonResult<Texts>* held_side(std::string_view revision) const;
  // The changed files whose head text is read: those head has that are not binary.
  std::vector<std::string> head_text_paths() const;
  Lazy<std::optional<CiReports>> ci_;
  mutable bool ci_fetched_ = false;  // set by the fetch `ci_` makes

  const BaseBlobs* base_blobs_ = nullptr;  // the git work's, until the texts go
  std::shared_ptr<const EarlyTexts> early_;
  std::shared_ptr<const TreeWalk> tree_walk_;
  mutable vintrel_core::parallel::Once secrets_once_;
  mutable vintrel_core::redact::Secrets secrets_;
  mutable std::mutex test_output_mutex_;
  mutable std::optional<fs::path> test_output_;
  mutable vintrel_core::parallel::Once scratch_once_;
  mutable vintrel_core::error::ReasonResult<fs::path> scratch_{std::string()};
  // Whether head has a test file, worked out beside the collectors; last, so that it ends
  // before what it reads goes.
  std::unique_ptr<Ahead<bool>> head_tests_ahead_;
  std::unique_ptr<Ahead<bool>> head_data_ahead_;
  std::unique_ptr<Ahead<std::pair<bool, std::optional<std::string>>>> head_schema_ahead_;
  std::optional<std::pair<bool, std::optional<std::string>>> head_schema_known_;  // told by the detections
  // What the collectors readied for this change from its listing, beside the build.
  std::unique_ptr<Ahead<bool>> prepared_ahead_;
  // The reads made ahead, by tag, until taken; last, so that they end before what they read
  // through goes.
  using ReadAhead = Ahead<std::pair<
      Asks, vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>>>;
  mutable std::mutex reads_ahead_mutex_;
  mutable std::map<std::string, std::shared_ptr<ReadAhead>, std::less<>> reads_ahead_;
};

}  // namespace vintrel_facts::context
