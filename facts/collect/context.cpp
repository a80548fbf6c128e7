#include "facts/collect/context.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/forge/cli.hpp"
#include "core/local_config.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"
#include "core/profiles.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "facts/collect/ahead.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collect {

using vintrel_core::error::Error;
using vintrel_core::json::Value;

Context::Context(vintrel_core::git::Git g) : git(std::move(g)) {}

Context::~Context() { remove_scratch(); }

namespace {

// The rename threshold of the move collector when its options set none.
constexpr std::uint32_t kDefaultRenameThreshold = 30;

std::uint32_t clamp_to_u32(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(d);  // truncates toward zero
}

using Texts = std::map<std::string, std::optional<std::string>>;
// The storage uses found in texts, by path.
using UsesByPath = std::map<std::string, std::vector<vintrel_core::data_models::DataUse>>;

// The texts of `paths` (as collectors name files) by one batch read of the names git knows;
// the later of two equal paths wins.
vintrel_core::error::ReasonResult<Texts> read_texts(const vintrel_core::git::Git& git,
                                                    std::string_view revision,
                                                    const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& p : paths) names.push_back(vintrel_core::text::name_bytes(p));
  auto read = git.files_at(revision, names);
  if (!read) return read.error().text();
  Texts out;
  for (std::size_t i = 0; i < paths.size(); ++i) out[paths[i]] = std::move(read.value()[i].second);
  return out;
}

// The names of a listing as collectors name files.
vintrel_core::error::ErrorResult<std::vector<std::string>> named(
    vintrel_core::error::ErrorResult<std::vector<std::string>> files) {
  if (files.ok())
    for (auto& f : files.value()) f = vintrel_core::text::name_text(f);
  return files;
}

// The files of `revision` as collectors name them; the listing's error otherwise.
vintrel_core::error::ErrorResult<std::vector<std::string>> listed_files(
    const vintrel_core::git::Git& git, std::string_view revision) {
  return named(git.ls_files(revision));
}

// A value handed from one thread to the others that wait for it; only the first one given
// counts, and it is read-only after.
template <class T>
class Handoff {
 public:
  void give(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (given_) return;
      value_ = std::move(value);
      given_ = true;
    }
    done_.notify_all();
  }
  const T& wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return given_; });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool given_ = false;
  T value_{};
};

using vintrel_core::profiles::FileHits;

// The names git lists at head, byte for byte, and the hits of the built-in profiles' globs on
// them as collectors name them (none without built-in profiles), shared by the sides.
struct HeadNames {
  std::vector<std::string> raw;
  std::vector<FileHits> hits;
};
// None when git could not list them.
using RawNames = std::shared_ptr<const HeadNames>;
// The ids of the changed files' contents as the listing of the change gives them (none when
// the change could not be listed).
using ListedBlobs = std::optional<std::vector<changes::ListedBlob>>;

// The classifier of a detected configuration, compiled beside the rest.
using EarlyClassifier = std::shared_ptr<Ahead<vintrel_core::classify::Classifier>>;

// The files of one revision, and the built-in profiles detected in them (when there are any).
struct ListedSide {
  vintrel_core::error::ErrorResult<std::vector<std::string>> files;
  std::optional<std::vector<vintrel_core::profiles::ProfileDetection>> detections;
  // The configuration those detections make, worked out beside the rest: most runs take it,
  // the judging configuration from base's and the working one from head's.
  std::optional<std::optional<Config>> detected;
  // The classifier of `detected` (its zones aside), compiled beside the rest.
  EarlyClassifier classifier;
};

// The files of one revision as collectors name them, with the profiles detected in them (from
// the hits of their globs on those files, when given).
ListedSide detected_side(vintrel_core::error::ErrorResult<std::vector<std::string>> files,
                         const std::vector<FileHits>* hits = nullptr) {
  ListedSide out{std::move(files), std::nullopt, std::nullopt, nullptr};
  if (out.files.ok() && builtin_profiles_exist()) {
    out.detections = hits ? vintrel_core::profiles::builtin_profile_globs().evaluate(out.files.value(), *hits)
                          : vintrel_core::profiles::evaluate_builtin_profiles(out.files.value());
    out.detected = vintrel_core::profiles::detected_config(vintrel_core::kVersion, out.files.value(), *out.detections);
  }
  return out;
}

ListedSide named_side(vintrel_core::error::ErrorResult<std::vector<std::string>> files) {
  return detected_side(named(std::move(files)));
}

// The names git lists, as collectors name them, the listing left as it is.
std::vector<std::string> named_copy(const std::vector<std::string>& listed) {
  std::vector<std::string> out;
  out.reserve(listed.size());
  for (const auto& f : listed) out.push_back(vintrel_core::text::name_text(f));
  return out;
}

// The configuration of a run that none configures: the detected one, else the default.
Config detected_or_default(std::optional<Config> detected) {
  if (detected) return std::move(*detected);
  Config c = Config::make_default();
  c.vintrel = std::string(vintrel_core::kVersion);
  return c;
}

// The classifier of a detected configuration (the default one when none was detected),
// compiled beside the caller.
EarlyClassifier early_classifier(const std::optional<Config>& detected) {
  return std::make_shared<Ahead<vintrel_core::classify::Classifier>>(
      [config = detected_or_default(detected)] { return vintrel_core::classify::Classifier(config, std::nullopt); });
}

// What the detection found at head, for base when both sides have the same files (none when
// the files at head could not be listed).
struct HeadFound {
  std::optional<std::vector<vintrel_core::profiles::ProfileDetection>> detections;
  std::optional<std::optional<Config>> detected;
  EarlyClassifier classifier;  // of `detected`, when there is one
};
using HeadDetected = std::shared_ptr<const HeadFound>;

// The files at head; the names as git gives them go to `raw` first, what is detected in them to
// `found` after. The names are named and matched against the profiles' globs as git prints
// them, so that the detection only gathers what they matched once git has ended.
ListedSide head_side(const vintrel_core::git::Git& git, std::string_view head, Handoff<RawNames>& raw,
                     Handoff<HeadDetected>& found) {
  auto names = std::make_shared<HeadNames>();
  std::vector<std::string> named;
  std::optional<bool> detect;  // asked once the first names came: the profiles load meanwhile
  auto listed = git.ls_files(head, [&](std::vector<std::string>& more) {
    const std::size_t from = named.size();
    for (auto& name : more) {
      named.push_back(vintrel_core::text::name_text(name));
      names->raw.push_back(std::move(name));
    }
    if (!detect) detect = builtin_profiles_exist();
    if (!*detect) return;
    auto hits = vintrel_core::profiles::builtin_profile_globs().hits(named, from, named.size());
    names->hits.insert(names->hits.end(), std::make_move_iterator(hits.begin()), std::make_move_iterator(hits.end()));
  });
  if (!listed.ok()) {
    raw.give(nullptr);
    found.give(nullptr);
    return detected_side(std::move(listed).error());
  }
  raw.give(names);
  auto side = detected_side(std::move(named), &names->hits);
  // Should base's files make the same configuration and base have none of its own, this one
  // judges the change: its classifier is compiled while the rest is settled.
  EarlyClassifier classifier;
  if (side.detected) classifier = early_classifier(*side.detected);
  found.give(std::make_shared<const HeadFound>(HeadFound{side.detections, side.detected, std::move(classifier)}));
  return side;
}

// Whether the change leaves the set of files as it was: no path that only one side has.
bool same_files(const ListedBlobs& changed) {
  return changed && std::all_of(changed->begin(), changed->end(), [](const changes::ListedBlob& b) {
           return !b.base_id.empty() && !b.head_id.empty();
         });
}

// The files at base as collectors name them, from those at head and the change between them:
// what only head has goes, what only base has comes in, in git's order of names (byte order).
// With the hits of the profiles' globs on them: head's on the files it keeps, matched here on
// those that come in.
struct BaseNames {
  std::vector<std::string> names;
  std::vector<FileHits> hits;
};

// None without either.
std::optional<BaseNames> base_from_head(const RawNames& head_names, const ListedBlobs& changed) {
  if (!head_names || !changed) return std::nullopt;
  const std::vector<std::string>& head = head_names->raw;
  std::unordered_set<std::string_view> head_only;
  std::vector<std::string_view> base_only;
  for (const auto& b : *changed) {
    if (b.base_id.empty()) {
      head_only.insert(b.path);
    } else if (b.head_id.empty()) {
      base_only.push_back(b.path);
    }
  }
  std::sort(base_only.begin(), base_only.end());
  base_only.erase(std::unique(base_only.begin(), base_only.end()), base_only.end());
  BaseNames base;
  std::vector<std::string>& out = base.names;
  out.reserve(head.size() + base_only.size());
  constexpr std::size_t kGone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> kept(head.size(), kGone);  // by head file: its place at base
  std::vector<std::size_t> came;                       // the places of base's own files
  std::vector<std::string> came_names;
  const auto comes = [&](std::string_view name) {
    came.push_back(out.size());
    out.push_back(vintrel_core::text::name_text(name));
    came_names.push_back(out.back());
  };
  auto next = base_only.begin();
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::string& name = head[i];
    if (head_only.count(name) != 0) continue;
    for (; next != base_only.end() && *next <= name; ++next)
      if (*next != name) comes(*next);
    kept[i] = out.size();
    out.push_back(vintrel_core::text::name_text(name));
  }
  for (; next != base_only.end(); ++next) comes(*next);
  if (!builtin_profiles_exist()) return base;
  auto fresh = vintrel_core::profiles::builtin_profile_globs().hits(came_names, 0, came_names.size());
  for (auto& h : fresh) h.file = came[h.file];
  // Both in the order of base's files.
  auto at = fresh.begin();
  base.hits.reserve(head_names->hits.size() + fresh.size());
  for (const auto& h : head_names->hits) {
    if (kept[h.file] == kGone) continue;
    for (; at != fresh.end() && at->file < kept[h.file]; ++at) base.hits.push_back(std::move(*at));
    base.hits.push_back(FileHits{kept[h.file], h.globs});
  }
  for (; at != fresh.end(); ++at) base.hits.push_back(std::move(*at));
  return base;
}

// The files at base: worked out from head and the change when both came, listed by git
// otherwise.
ListedSide base_side(const vintrel_core::git::Git& git, std::string_view base, Handoff<RawNames>& head,
                     Handoff<ListedBlobs>& changed, Handoff<HeadDetected>& head_found) {
  const RawNames& raw = head.wait();
  const ListedBlobs& blobs = changed.wait();
  if (raw && same_files(blobs)) {
    // The files of head: what is detected there holds here.
    if (const HeadDetected& found = head_found.wait())
      return ListedSide{named_copy(raw->raw), found->detections, found->detected, found->classifier};
  }
  auto side = [&] {
    if (auto derived = base_from_head(raw, blobs)) return detected_side(std::move(derived->names), &derived->hits);
    return named_side(git.ls_files(base));
  }();
  // The classifier of what base's files make: head's when head's files make the same (most
  // changes leave the detected profiles as they were), else compiled beside the rest.
  if (side.detected) {
    const HeadDetected& found = head_found.wait();
    if (found && found->classifier && found->detected && *found->detected == *side.detected) {
      side.classifier = found->classifier;
    } else {
      side.classifier = early_classifier(*side.detected);
    }
  }
  return side;
}

// The texts of `paths` moved out of `all`; none when `all` misses one.
std::optional<Texts> taken(Texts& all, const std::vector<std::string>& paths) {
  Texts out;
  for (const auto& p : paths) {
    const auto it = all.find(p);
    if (it == all.end()) return std::nullopt;
    if (auto [slot, fresh] = out.try_emplace(p); fresh) slot->second = std::move(it->second);
  }
  return out;
}

// What `data_uses` finds in each text, by path; found on a few threads.
UsesByPath uses_of(const Texts& texts) {
  std::vector<std::pair<const std::string*, const std::string*>> items;
  items.reserve(texts.size());
  for (const auto& [path, text] : texts)
    if (text) items.emplace_back(&path, &*text);
  std::vector<std::vector<vintrel_core::data_models::DataUse>> found(items.size());
  in_pieces(items.size(), 64, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      found[i] = vintrel_core::data_models::data_uses(*items[i].first, *items[i].second);
  });
  UsesByPath out;
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace(*items[i].first, std::move(found[i]));
  return out;
}

// Whether the head text of a changed file is read: it exists at head and is not binary.
bool text_wanted(const changes::FileChange& c) {
  return c.status != vintrel_core::model::Change::Removed && !c.binary;
}

// Reads the head texts of the files the change adds or edits on a thread of its own, by the
// ids of their contents, as soon as git has listed the change and while it computes the patch;
// then the base texts of the files it edits or removes, which only some collectors read (many
// of them at the same time as the head texts, by a batch process of their own). Binary files
// are read too and dropped at the end. The storage uses of both sides' texts are looked for as
// soon as they come, before the texts are handed on.
class HeadTextsAhead {
 public:
  HeadTextsAhead(vintrel_core::git::Git git, Handoff<ListedBlobs>& listed)
      : git_(std::move(git)), listed_(listed) {
    try {
      thread_ = vintrel_core::parallel::Thread([this] {
        const auto& listed = listed_.wait();
        if (listed)
          for (const auto& f : *listed)
            if (!f.base_id.empty()) base_ids_.emplace(vintrel_core::text::name_text(f.path), f.base_id);
        // The patterns that look for storage uses in these files are compiled while they are read.
        vintrel_core::parallel::Thread patterns;
        if (listed) {
          std::vector<std::string> paths;
          paths.reserve(listed->size());
          for (const auto& f : *listed) paths.push_back(f.path);
          try {
            patterns = vintrel_core::parallel::Thread(
                [paths = std::move(paths)] { vintrel_core::data_models::compile_for(paths); });
          } catch (const std::system_error&) {
            // Compiled where first used.
          }
        }
        // Many base texts are read beside the head ones, by a batch process of their own.
        vintrel_core::parallel::Thread beside;
        if (listed && base_ids_.size() >= kOwnReaderAt) {
          try {
            beside = vintrel_core::parallel::Thread([this] {
              base_read_ = read_base(vintrel_core::git::Git(git_.folder()).with_object_reader());
              base_uses_ = uses_ahead(*base_read_);
            });
          } catch (const std::system_error&) {
            // Read after the head texts.
          }
        }
        auto read = read_head(listed);
        head_uses_ = uses_ahead(read);
        {
          const std::lock_guard lock(mutex_);
          read_ = std::move(read);
          head_done_ = true;
          head_ready_.store(true, std::memory_order_release);
        }
        done_.notify_all();
        if (beside.joinable()) {
          beside.join();
        } else if (read_->ok()) {
          base_read_ = read_base(git_);
          base_uses_ = uses_ahead(*base_read_);
        }
        if (patterns.joinable()) patterns.join();
      });
      started_ = true;
    } catch (const std::system_error&) {
      // No thread: the texts are read when first asked for.
    }
  }
  ~HeadTextsAhead() {
    if (thread_.joinable()) thread_.join();
  }
  HeadTextsAhead(const HeadTextsAhead&) = delete;
  HeadTextsAhead& operator=(const HeadTextsAhead&) = delete;

  /// The texts of the changed files that are wanted, or nothing when the early read did not
  /// happen, failed or missed one (the read on request then gives the answer).
  std::optional<Texts> finish(const std::vector<changes::FileChange>& changed) {
    if (!head_read()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& c : changed)
      if (text_wanted(c)) paths.push_back(c.path);
    return taken(read_->value(), paths);
  }

  /// The ids at base of the files the listing has there (changed or removed), by path as
  /// collectors name them; none when the early read did not happen or failed.
  std::optional<BaseBlobs> base_blobs() {
    if (!head_read()) return std::nullopt;
    return base_ids_;
  }

  /// The storage uses in the head texts as they were read, by path; none when the early read did
  /// not happen or failed.
  const UsesByPath* head_uses() {
    // Once the head texts were handed on, what was found in them is read without the lock.
    if (!head_ready_.load(std::memory_order_acquire) && !head_read()) return nullptr;
    return head_uses_ ? &*head_uses_ : nullptr;
  }

  /// The same in the base texts, once `base_texts` has been called.
  const UsesByPath* base_uses() const { return base_uses_ ? &*base_uses_ : nullptr; }

  /// The base texts of those files, once read; none when the early read did not happen or failed.
  std::optional<Texts> base_texts() {
    if (thread_.joinable()) thread_.join();
    if (!base_read_ || !base_read_->ok()) return std::nullopt;
    return std::move(base_read_->value());
  }

 private:
  // Whether the head texts were read (waited for).
  bool head_read() {
    if (!started_) return false;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return head_done_; });
    return read_ && read_->ok();
  }

  // The number of base texts from which they have a batch process of their own.
  static constexpr std::size_t kOwnReaderAt = 256;
  // The number of texts from which their storage uses are looked for ahead: a few are looked
  // into where they are needed, as the patterns' compiling would hold the head texts back.
  static constexpr std::size_t kUsesAheadAt = 64;

  // The storage uses in `read`, when it holds enough texts to look for them ahead.
  static std::optional<UsesByPath> uses_ahead(const vintrel_core::error::ReasonResult<Texts>& read) {
    if (!read.ok() || read.value().size() < kUsesAheadAt) return std::nullopt;
    return uses_of(read.value());
  }

  vintrel_core::error::ReasonResult<Texts> read_head(const ListedBlobs& listed) {
    if (!listed) return std::string("the change was not listed");
    std::vector<std::string> ids, paths;
    for (const auto& f : *listed) {
      if (f.head_id.empty()) continue;
      ids.push_back(f.head_id);
      paths.push_back(vintrel_core::text::name_text(f.path));
    }
    auto texts = git_.blobs(ids);
    if (!texts) return texts.error().text();
    Texts out;
    for (std::size_t i = 0; i < ids.size(); ++i) out[paths[i]] = std::move(texts.value()[i]);
    return out;
  }

  vintrel_core::error::ReasonResult<Texts> read_base(const vintrel_core::git::Git& git) const {
    std::vector<std::string> ids;
    ids.reserve(base_ids_.size());
    for (const auto& [path, id] : base_ids_) ids.push_back(id);
    auto texts = git.blobs(ids);
    if (!texts) return texts.error().text();
    Texts out;
    std::size_t i = 0;
    for (const auto& [path, id] : base_ids_) out[path] = std::move(texts.value()[i++]);
    return out;
  }

  vintrel_core::git::Git git_;
  Handoff<ListedBlobs>& listed_;
  vintrel_core::parallel::Thread thread_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable done_;
  bool head_done_ = false;
  std::atomic<bool> head_ready_{false};  // head_done_, read without the lock
  std::optional<vintrel_core::error::ReasonResult<Texts>> read_;
  BaseBlobs base_ids_;  // written before the head texts are read, read-only after
  std::optional<vintrel_core::error::ReasonResult<Texts>> base_read_;
  std::optional<UsesByPath> head_uses_;  // written before the head texts are handed on
  std::optional<UsesByPath> base_uses_;  // written before the thread ends
};

}  // namespace

// What needs nothing else runs beside the rest, and what needs little starts as soon as that
// comes: the files at head, with the built-in profiles detected in them; the changed files,
// listed with the rename threshold most runs have (the build lists them again only when the
// configuration sets another one); as soon as git has listed them, the texts of both sides and
// the files at base (those at head with the change undone), with their profiles.
struct GitWork::Parts {
  Parts(const vintrel_core::git::Git& git, const std::string& base, const std::string& head)
      : head_listing([this, git, head] { return head_side(git, head, head_names, head_found); }),
        changes([this, git, base, head] {
          auto out = changes::diff_files(
              git, base, head, kDefaultRenameThreshold,
              [this](const std::vector<changes::FileChange>&, const std::vector<changes::ListedBlob>& blobs) {
                listed.give(blobs);
              });
          listed.give(std::nullopt);  // the listing did not come
          return out;
        }),
        head_texts(git, listed),
        base_listing([this, git, base] { return base_side(git, base, head_names, listed, head_found); }),
        settings([git, base, head] {
          return Settings{trusted_config(git, base), vintrel_core::config::load_zones_at(git, base),
                          vintrel_core::config::config_at(git, head)};
        }) {}

  // Declared before the steps that hand them on or wait for them; a step with no thread of
  // its own runs at once, so none waits for one that comes after it. The tree listing starts
  // first: on a small change it takes longer than the diffs, which start right after it.
  Handoff<RawNames> head_names;
  Handoff<HeadDetected> head_found;
  Handoff<ListedBlobs> listed;
  Ahead<ListedSide> head_listing;
  Ahead<vintrel_core::error::ErrorResult<std::vector<changes::FileChange>>> changes;
  HeadTextsAhead head_texts;
  Ahead<ListedSide> base_listing;
  // The judging configuration and the zones at base, and the configuration at head: small
  // reads, made while git lists and diffs.
  struct Settings {
    vintrel_core::error::ErrorResult<std::optional<Config>> trusted;
    vintrel_core::error::ErrorResult<vintrel_core::config::LoadedZones> zones;
    vintrel_core::error::ErrorResult<std::optional<Config>> at_head;
  };
  Ahead<Settings> settings;
};

GitWork::GitWork(const vintrel_core::git::Git& git, std::string base, std::string head)
    : base_(std::move(base)), head_(std::move(head)), parts_(std::make_unique<Parts>(git, base_, head_)) {}

GitWork::~GitWork() = default;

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

vintrel_core::error::ErrorResult<std::unique_ptr<Context>> Context::build(
    const vintrel_core::git::Git& given, const vintrel_core::git::GitRange& range,
    const CollectOptions& options) {
  // Every object question of the run goes to one batch process.
  const vintrel_core::git::Git git = given.with_object_reader();
  auto ctx = std::make_unique<Context>(git);
  ctx->base = range.base;
  ctx->head = range.head;

  // The state of the working tree is checked only if a collector asks: the check reads every
  // tracked file's state, and most runs have no collector that needs it.
  ctx->head_checked_out.work_out([git, head = range.head] { return git.is_worktree_at(head); });
  // The git work that needs only the two commits, unless the caller started it already. The
  // context keeps it: the base texts come from it when a collector asks.
  std::shared_ptr<const GitWork> started = options.started;
  if (!started || started->base() != range.base || started->head() != range.head)
    started = std::make_shared<const GitWork>(git, range.base, range.head);
  ctx->work_ = started;
  auto& head_listing = started->parts_->head_listing;
  auto& base_listing = started->parts_->base_listing;
  auto& ahead = started->parts_->head_texts;
  auto& listed_ahead = started->parts_->changes;

  // 1. The judging configuration, at base.
  auto& settings = started->parts_->settings.get();
  bool base_has_config = false;
  if (auto& t = settings.trusted; t.ok()) {
    base_has_config = t.value().has_value();
    ctx->trusted = std::move(t).value();
  } else {
    base_has_config = true;
    ctx->config_error = t.error().text();
  }

  // 2. The zones, at base.
  bool zones_failed = false;
  bool base_has_zones = false;
  if (auto& z = settings.zones; z.ok()) {
    ctx->zones = std::move(z.value().zones);
    base_has_zones = z.value().found;
  } else {
    zones_failed = true;
    ctx->zones_error = z.error().text();
  }

  // 3. The uncommitted local configuration, only when base has neither file.
  if (!ctx->config_error && !base_has_config && options.local_config && !zones_failed &&
      !base_has_zones) {
    VINTREL_TRY(auto local, vintrel_core::local_config::load(*options.local_config, git, range.base));
    ctx->trusted = std::move(local.config);
    ctx->zones = local.zones ? std::move(*local.zones) : ZonesFile::empty();
    ctx->config_source = "the uncommitted .review/config.yml";
  }

  // 4. The working configuration: head, else the judging one, else detected profiles, else
  // the default.
  auto at_head = options.head_config && options.head_config->revision == range.head
                     ? options.head_config->read
                     : std::move(settings.at_head);
  if (!at_head.ok()) ctx->head_config_error = at_head.error().text();
  if (at_head.ok() && at_head.value().has_value()) {
    Config read = std::move(*at_head.value());
    auto applied = vintrel_core::profiles::with_profiles(read, git, range.head);
    ctx->config = applied.ok() ? std::move(applied).value() : std::move(read);
  } else if (ctx->trusted) {
    ctx->config = *ctx->trusted;
  } else {
    // Without built-in profiles nothing can be detected: the listing is not waited for here.
    std::optional<Config> detected;
    if (builtin_profiles_exist()) {
      // The listing is handed to the context as it is (none when it failed), not copied.
      auto& side = head_listing.get();
      ctx->set_head_files(side.files.ok() ? std::move(side.files).value() : std::vector<std::string>{});
      const auto& files = ctx->head_files();
      if (side.detections && side.detected) {
        detected = std::move(*side.detected);
      } else {
        detected = side.detections
                       ? vintrel_core::profiles::detected_config(vintrel_core::kVersion, files, *side.detections)
                       : detected_config(vintrel_core::kVersion, files);
      }
    }
    ctx->profiles_detected = detected.has_value();
    ctx->config = detected_or_default(std::move(detected));
  }

  // 5. The zone resolver (an empty one when the zones do not compile).
  if (auto r = vintrel_core::config::ZoneResolver::create(ctx->zones); r.ok()) {
    ctx->zone_resolver = std::move(r).value();
  } else if (auto e = vintrel_core::config::ZoneResolver::create(ZonesFile::empty()); e.ok()) {
    ctx->zone_resolver = std::move(e).value();
  }

  // 6. What judges the change comes from base, never from head: the classification and the
  // move threshold read the judging configuration, else the built-in profiles detected in the
  // files of base, so that a change cannot relax its own review.
  std::optional<std::optional<Config>> base_detected;  // the judging configuration, when detected
  EarlyClassifier early_classifier;                     // its classifier, when compiled already
  if (auto& side = base_listing.get(); side.files.ok()) {
    ctx->set_base_files(std::move(side.files).value());
    if (side.detections) {
      ctx->set_base_detections(std::move(*side.detections));
      if (!ctx->trusted && side.detected) {
        base_detected = std::move(side.detected);
        early_classifier = side.classifier;
      }
    }
  }
  ctx->judging = base_detected ? detected_or_default(std::move(*base_detected)) : ctx->judging_config();
  const Config& judging = ctx->judged();
  // The reports of a run that runs no tests are looked for in the working tree: it is listed
  // while the rest is settled.
  if (!options.run_tests && judging.tests) {
    const auto& t = *judging.tests;
    if ((t.junit && collectors::walks_root(*t.junit)) || (t.coverage && collectors::walks_root(*t.coverage))) {
      if (options.tree_walk && options.tree_walk->root() == git.folder()) {
        ctx->tree_walk_ = options.tree_walk;
      } else {
        try {
          ctx->tree_walk_ = std::make_shared<const TreeWalk>(git.folder());
        } catch (const std::system_error&) {
          // Walked where the reports are looked for.
        }
      }
    }
  }
  ctx->classifier = early_classifier
                        ? std::make_shared<const vintrel_core::classify::Classifier>(
                              early_classifier->get().with_zones(ctx->zone_resolver))
                        : std::make_shared<const vintrel_core::classify::Classifier>(judging, ctx->zone_resolver);

  // Most collectors classify the changed files: what their paths say is worked out once, on a
  // few threads, from the listing while git computes the patch (the listing came before the
  // base files).
  if (const auto& listing = started->parts_->listed.wait()) {
    std::vector<std::string> names;
    names.reserve(listing->size());
    for (const auto& f : *listing) names.push_back(vintrel_core::text::name_text(f.path));
    in_pieces(names.size(), 256, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) (void)ctx->classifier->category(names[i]);
    });
  }

  // The files at head, and whether one of them is a test file, are settled while git computes
  // the patch: the test collectors of most runs ask, to tell why they found nothing.
  if (auto& side = head_listing.get(); side.files.ok()) ctx->set_head_files(std::move(side.files).value());
  (void)ctx->head_has_test_file();

  // 7-8. The changed files, with the rename threshold of the move collector. The head texts
  // are read while git finds the renames; they stay for the first collector that asks.
  const auto threshold =
      rename_threshold(vintrel_core::config::collector_options(judging, "move"));
  if (threshold == kDefaultRenameThreshold) {
    VINTREL_TRY(ctx->changes, std::move(listed_ahead.get()));
  } else {
    VINTREL_TRY(ctx->changes, changes::diff_files(git, range.base, range.head, threshold));
  }
  if (auto texts = ahead.finish(ctx->changes)) {
    std::call_once(ctx->contents_once_, [&] { ctx->head_contents_ = std::move(*texts); });
  }
  ctx->base_blobs_ = ahead.base_blobs();
  // Any path the listing did not give is classified here (a diff at another threshold).
  std::vector<std::string_view> paths;
  paths.reserve(ctx->changes.size());
  for (const auto& c : ctx->changes) {
    paths.emplace_back(c.path);
    if (c.old_path) paths.emplace_back(*c.old_path);
  }
  in_pieces(paths.size(), 256, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) (void)ctx->classifier->category(paths[i]);
  });
  // The collectors, on many threads at once, read these answers without a lock.
  ctx->classifier->settle();

  ctx->tools = options.tools ? *options.tools : vintrel_core::tools::ToolEnv::default_env();
  ctx->pr = options.pr;
  ctx->run_dir = options.run_dir;
  ctx->cache_dir = options.cache_dir;
  ctx->run_tests = options.run_tests;
  ctx->tests_source = options.tests_source;
  return ctx;
}

TreeWalk::TreeWalk(fs::path root) : root_(std::move(root)) {
  thread_ = vintrel_core::parallel::Thread([this] { files_ = collectors::tree_files(root_); });
}

TreeWalk::~TreeWalk() { (void)files(); }

const std::vector<std::string>& TreeWalk::files() const {
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
  return files_;
}

const std::vector<std::string>* Context::walked_files() const {
  if (!tree_walk_) return nullptr;
  return &tree_walk_->files();
}

Config Context::judging_config() const {
  if (trusted) return *trusted;
  if (builtin_profiles_exist()) {
    if (const auto& detections = base_detections()) {
      if (auto detected = vintrel_core::profiles::detected_config(vintrel_core::kVersion, *base_files(),
                                                                   *detections))
        return std::move(*detected);
    }
  }
  return detected_or_default(std::nullopt);
}

const vintrel_core::classify::Classifier& Context::file_classifier() const {
  return classifier ? *classifier : vintrel_core::classify::Classifier::builtin();
}

void Context::set_head_files(std::vector<std::string> files) const {
  std::call_once(head_once_, [&] { head_files_ = std::move(files); });
}

const std::vector<std::string>& Context::head_files() const {
  std::call_once(head_once_, [&] {
    if (auto listed = listed_files(git, head); listed.ok()) head_files_ = std::move(listed).value();
  });
  return head_files_;
}

bool Context::head_has_test_file() const {
  std::call_once(head_tests_once_, [&] {
    const auto& files = head_files();
    const auto& classifier = file_classifier();
    head_has_tests_ = vintrel_core::parallel::any_in_pieces(
        files.size(), 4096, 4, [&](std::size_t i) { return classifier.is_test_path(files[i]); });
  });
  return head_has_tests_;
}

const std::optional<std::vector<std::string>>& Context::base_files() const {
  std::call_once(base_once_, [&] {
    if (auto listed = listed_files(git, base); listed.ok()) base_files_ = std::move(listed).value();
  });
  return base_files_;
}

void Context::set_base_files(std::vector<std::string> files) const {
  std::call_once(base_once_, [&] { base_files_ = std::move(files); });
}

void Context::set_base_detections(std::vector<vintrel_core::profiles::ProfileDetection> detections) const {
  std::call_once(detections_once_, [&] { base_detections_ = std::move(detections); });
}

const std::optional<std::vector<vintrel_core::profiles::ProfileDetection>>& Context::base_detections() const {
  std::call_once(detections_once_, [&] {
    if (const auto& files = base_files())
      base_detections_ = vintrel_core::profiles::evaluate_builtin_profiles(*files);
  });
  return base_detections_;
}

const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>&
Context::head_contents() const {
  std::call_once(contents_once_, [&] {
    std::vector<std::string> paths;
    paths.reserve(changes.size());
    for (const auto& c : changes) {
      if (text_wanted(c)) paths.push_back(c.path);
    }
    head_contents_ = read_texts(git, head, paths);
  });
  return head_contents_;
}

const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>&
Context::base_contents() const {
  std::call_once(base_contents_once_, [&] {
    std::vector<std::string> paths;
    paths.reserve(changes.size());
    for (const auto& c : changes) {
      if (c.status != vintrel_core::model::Change::Added && !c.binary) paths.push_back(c.old_path ? *c.old_path : c.path);
    }
    if (work_) {
      if (auto early = work_->parts_->head_texts.base_texts()) {
        if (auto out = taken(*early, paths)) {
          base_contents_ = std::move(*out);
          return;
        }
      }
    }
    base_contents_ = read_texts(git, base, paths);
  });
  return base_contents_;
}

const vintrel_core::error::ReasonResult<fs::path>& Context::scratch() const {
  std::call_once(scratch_once_, [&] {
    std::string tmpl = (vintrel_core::platform::temp_dir() / "vintrel-run-scratch-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      scratch_ = std::string("cannot create a scratch folder: ") + std::strerror(errno);
    } else {
      scratch_ = fs::path(tmpl);
    }
  });
  return scratch_;
}

void Context::remove_scratch() const {
  std::call_once(scratch_once_, [] {});
  if (scratch_.ok() && !scratch_.value().empty()) {
    std::error_code ec;
    fs::remove_all(scratch_.value(), ec);
  }
  scratch_ = std::string("cannot create a scratch folder: the collection has ended");
}

const std::optional<CiReports>& Context::ci_reports() const {
  bool wanted = false;
  if (tests_source == TestsSource::Local) {
    wanted = false;
  } else if (tests_source == TestsSource::Ci) {
    wanted = true;
  } else {
    wanted = !run_tests && trusted && trusted->tests && trusted->tests->source == TestsSource::Ci;
  }
  if (!wanted) {
    static const std::optional<CiReports> none;
    return none;
  }
  std::call_once(ci_once_, [&] {
    ci_ = fetch_ci_reports(*this);
    ci_fetched_ = ci_.has_value();
  });
  return ci_;
}

void Context::set_ci_reports(std::optional<CiReports> reports) const {
  std::call_once(ci_once_, [&] { ci_ = std::move(reports); });
}

bool Context::ci_fetched() const { return ci_fetched_; }

std::shared_ptr<const vintrel_core::forge::ForgeCli> Context::forge_cli() const {
  if (forge_runner) return forge_runner;
  static const auto system = std::make_shared<const vintrel_core::forge::SystemCli>();
  return system;
}

RunForge Context::forge() const {
  auto remote = detect_forge(git);
  std::optional<vintrel_core::forge::ForgeKind> configured;
  if (trusted && trusted->forge) configured = *trusted->forge;
  RunForge out;
  if (remote) {
    out.kind = configured ? *configured : remote->kind;
    remote->kind = out.kind;
    out.remote = std::move(remote);
    return out;
  }
  if (configured) {
    out.kind = *configured;
    return out;
  }
  const auto& files = head_files();
  const bool gitlab = std::find(files.begin(), files.end(), ".gitlab-ci.yml") != files.end();
  out.kind = gitlab ? vintrel_core::forge::ForgeKind::Gitlab : vintrel_core::forge::ForgeKind::Github;
  return out;
}

std::vector<vintrel_core::data_models::DataUse> Context::data_uses(TextSide side, std::string_view path,
                                                                  std::string_view text) const {
  // Nothing was looked for ahead when the head texts were not read ahead, or were few.
  const UsesByPath* head_found = work_ ? work_->parts_->head_texts.head_uses() : nullptr;
  if (head_found) {
    const bool at_head = side == TextSide::Head;
    const auto& texts = at_head ? head_contents() : base_contents();
    // Asked after the texts: the base uses are settled once `base_contents` took the early ones.
    const UsesByPath* found = at_head ? head_found : work_->parts_->head_texts.base_uses();
    if (found && texts.ok()) {
      const std::string key(path);
      const auto uses = found->find(key);
      const auto held = texts.value().find(key);
      // What was found ahead holds for the very text it was found in.
      if (uses != found->end() && held != texts.value().end() && held->second && *held->second == text)
        return uses->second;
    }
  }
  return vintrel_core::data_models::data_uses(path, text);
}

vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>
Context::files_at(std::string_view revision, const std::vector<std::string>& paths) const {
  return read_texts(git, revision, paths);
}

vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>
Context::files_at_each(const std::vector<std::pair<std::string, std::vector<std::string>>>& asks) const {
  std::vector<vintrel_core::git::Git::RevisionPaths> named;
  named.reserve(asks.size());
  for (const auto& [revision, paths] : asks) {
    auto& one = named.emplace_back(vintrel_core::git::Git::RevisionPaths{revision, {}});
    one.paths.reserve(paths.size());
    for (const auto& p : paths) one.paths.push_back(vintrel_core::text::name_bytes(p));
  }
  auto read = git.files_at_each(named);
  if (!read) return read.error().text();
  std::vector<Texts> out(asks.size());
  for (std::size_t i = 0; i < asks.size(); ++i)
    for (std::size_t k = 0; k < asks[i].second.size(); ++k) out[i][asks[i].second[k]] = std::move(read.value()[i][k].second);
  return out;
}

}  // namespace vintrel_facts::collect
