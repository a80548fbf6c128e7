// The inside of the git work a context is built from, shared by the build step, the git work
// itself and the context's caches (nothing outside facts/collect and its tests includes it): the
// texts read in batches, the listings of both sides with their detected profiles, and the early
// reads of the changed files' texts.
#pragma once


#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/classify.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/profiles/detect.hpp"
#include "core/text.hpp"
#include "facts/changes.hpp"
#include "facts/ahead.hpp"
#include "facts/collect/context.hpp"
#include "facts/collect/git_work.hpp"
#include "facts/collect/neighbours.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::collect::detail {

// The rename threshold of the move collector when its options set none.
constexpr std::uint32_t kDefaultRenameThreshold = 30;

// The largest text read before git has told whether the change takes it for text: a larger one
// (a binary, most often) is read only once it has, if it does.
constexpr std::uint64_t kLargestReadAhead = 256u << 10;

using Texts = std::map<std::string, std::optional<std::string>>;
// The storage uses found in texts, by path.
using UsesByPath = std::map<std::string, std::vector<vintrel_facts::data_models::DataUse>>;

// The texts of `paths` (as collectors name files) by one batch read of the names git knows;
// the later of two equal paths wins.
vintrel_core::error::ReasonResult<Texts> read_texts(const vintrel_core::git::Git& git,
                                                    std::string_view revision,
                                                    const std::vector<std::string>& paths);

// The files of `revision` as collectors name them; the listing's error otherwise.
vintrel_core::error::ErrorResult<std::vector<std::string>> listed_files(
    const vintrel_core::git::Git& git, std::string_view revision);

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
  /// Whether the value was given (or dropped): `wait` then answers at once.
  bool given() {
    const std::lock_guard lock(mutex_);
    return given_;
  }
  /// Drops the value once nobody reads it any more: later waits get an empty one, and a value
  /// given after it is dropped at once. What it held is freed beside the caller, which goes on.
  void drop() {
    T gone{};
    {
      const std::lock_guard lock(mutex_);
      given_ = true;
      std::swap(gone, value_);
    }
    done_.notify_all();
    if (gone) vintrel_core::parallel::release_aside(std::move(gone));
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
// Whether they are worth freeing once they have served, on a thread that may have to start for
// it: fewer stay with the rest of the run's work.
inline bool many_names(const RawNames& names) { return names && vintrel_core::tuning::large(names->raw.size()); }
// The ids of the changed files' contents as the listing of the change gives them (none when
// the change could not be listed).
using ListedBlobs = std::optional<std::vector<changes::ListedBlob>>;

// The base paths of the files the listing of the change finds renamed, by their head paths (as
// collectors name both).
using Renamed = std::shared_ptr<const std::map<std::string, std::string>>;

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
  // Whether the side has head's files, `files` then left empty (base's side only).
  bool as_head = false;
};

// The configuration of a run that none configures: the detected one, else the default.
Config detected_or_default(std::optional<Config> detected);

// What the detection found at head, for base when both sides have the same files (none when
// the files at head could not be listed).
struct HeadFound {
  std::optional<std::vector<vintrel_core::profiles::ProfileDetection>> detections;
  std::optional<std::optional<Config>> detected;
  EarlyClassifier classifier;  // of `detected`, when there is one
};
// Base's side, its only reader, takes what it holds when both sides have the same files.
using HeadDetected = std::shared_ptr<HeadFound>;

// On a large change (`changed` files) the listings, the texts of the changed files, then the
// facts are made and freed on threads of their own: what is freed from then on goes back to
// the system at once, and the threads that wait for work give back what others freed of their
// memory, so that they do not add up. A small change keeps the allocator's delay,
// which costs less.
void release_if_large(std::size_t changed);

// The texts of `paths` moved out of `all`; none when `all` misses one.
std::optional<Texts> taken(Texts& all, const std::vector<std::string>& paths);

// What `data_uses` finds in each text, by path; found on a few threads. With `schema`, also the
// paths of the texts that make a collector read the base text of their file besides their uses
// (`collectors::text_reads_base`).
UsesByPath uses_of(const Texts& texts, std::set<std::string>* schema = nullptr);

// Whether the head text of a changed file is read: it exists at head and is not binary.
bool text_wanted(const changes::FileChange& c);

// The contents of the files the diff lists first (those modified in place and those added), read
// by their ids through a batch process of its own while git still looks for renames among the
// others; the head texts are then taken from here. Of a few, nothing is read ahead; of many,
// nothing either, for the memory: they are read and weighed piece by piece.
class BlobsAhead {
 public:
  explicit BlobsAhead(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~BlobsAhead();
  BlobsAhead(const BlobsAhead&) = delete;
  BlobsAhead& operator=(const BlobsAhead&) = delete;

  /// Reads the contents of `ids` too.
  void add(std::vector<std::string>&& ids);

  /// No more ids come: the reading ends once those given are read.
  void listed_all();

  /// The contents of `ids` read ahead as text (a binary one never held), by place, taken (a
  /// piece being read is waited for); the others are none, for the caller to read.
  std::vector<std::optional<vintrel_core::git::BlobText>> take(const std::vector<std::string>& ids);

 private:
  // The number of ids from which they are read, and from which none are.
  static constexpr std::size_t kFrom = 256;
  static constexpr std::size_t kUpTo = vintrel_core::tuning::kLargeChange;
  static constexpr std::size_t kPiece = 512;

  enum class State { Waiting, Reading, Read };
  struct Entry {
    State state = State::Waiting;
    vintrel_core::git::BlobText blob;
  };

  void read_all();
  // Stops the reading and drops all that was read; under the lock.
  void give_up();

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> waiting_;  // in the order given, some perhaps taken meanwhile
  std::size_t next_ = 0;              // the first of those not yet read
  std::size_t given_ = 0;             // ids given, all told
  std::unordered_map<std::string, Entry> entries_;
  bool started_ = false;
  bool ended_ = false;    // no more ids come
  bool stopped_ = false;  // none are read any more
  vintrel_core::parallel::Thread thread_;
};

// What the early read of the head texts hands on (see `HeadTextsAhead::finish`).
struct EarlyHead {
  Texts texts;
  // Found as they were read, when they were many: the paths of those that bear the generated
  // marker, and what the marker collector finds in those held without a text.
  std::optional<std::set<std::string, std::less<>>> marked;
  FindsByPath finds;
};

// Pieces 0 to `count` - 1 of a reading, read ahead on two threads, every other one by a batch
// process of its own, at most `ahead` pieces beyond the one taken last; a piece that no thread
// reads (none could start) is read when it is taken. Pieces are taken in order.
class PiecesAhead {
 public:
  using Read = vintrel_core::error::ErrorResult<std::vector<vintrel_core::git::BlobText>>;
  using ReadPiece = std::function<Read(const vintrel_core::git::Git&, std::size_t)>;

  PiecesAhead(const vintrel_core::git::Git& git, std::size_t count, std::size_t ahead, ReadPiece read)
      : git_(git), count_(count), ahead_(ahead), read_(std::move(read)) {
    if (count_ < 2) return;
    try {
      odd_ = vintrel_core::parallel::Thread([this] {
        read_every_other(vintrel_core::git::Git(git_.folder()).with_object_reader(), 1);
      });
      even_ = vintrel_core::parallel::Thread([this] { read_every_other(git_, 0); });
    } catch (const std::system_error&) {
      // The pieces no thread reads are read when taken.
    }
  }
  ~PiecesAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    if (odd_.joinable()) odd_.join();
    if (even_.joinable()) even_.join();
  }
  PiecesAhead(const PiecesAhead&) = delete;
  PiecesAhead& operator=(const PiecesAhead&) = delete;

  /// Piece `k`, once read.
  Read take(std::size_t k) {
    if (!(k % 2 == 1 ? odd_ : even_).joinable()) return read_(git_, k);
    std::unique_lock lock(mutex_);
    taken_ = k;
    ready_.notify_all();
    ready_.wait(lock, [&] { return read_pieces_.contains(k); });
    auto node = read_pieces_.extract(k);
    return std::move(node.mapped());
  }

 private:
  // Reads every other piece from `first` on through `git`, until one fails.
  void read_every_other(const vintrel_core::git::Git& git, std::size_t first) {
    for (std::size_t k = first; k < count_; k += 2) {
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stop_ || k <= taken_ + ahead_; });
        if (stop_) return;
      }
      auto read = read_(git, k);
      const bool failed = !read;
      {
        const std::lock_guard lock(mutex_);
        read_pieces_.emplace(k, std::move(read));
      }
      ready_.notify_all();
      if (failed) return;
    }
  }

  const vintrel_core::git::Git& git_;
  const std::size_t count_;
  const std::size_t ahead_;
  const ReadPiece read_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::size_t, Read> read_pieces_;
  std::size_t taken_ = 0;  // the piece taken last
  bool stop_ = false;
  vintrel_core::parallel::Thread odd_, even_;
};

// Reads the head texts of the files the change adds or edits on a thread of its own, by the
// ids of their contents, as soon as git has listed the change and while it computes the patch;
// then the base texts of the files it edits or removes, which only some collectors read (many
// of them at the same time as the head texts, by batch processes of their own). A text that
// looks binary is skipped as it comes, never held nor made UTF-8. The storage uses
// of both sides' texts are looked for as soon as they come, before the texts are handed on;
// then the texts that no collector reads go (see `weigh`).
class HeadTextsAhead {
  // What `weigh` gives.
  struct Weights {
    std::function<bool(std::string_view)> read_by_path;
    HeadScan scan;
  };

 public:
  HeadTextsAhead(vintrel_core::git::Git git, Handoff<ListedBlobs>& listed, Handoff<Renamed>& renamed,
                 BlobsAhead& ahead)
      : git_(std::move(git)), listed_(listed), renamed_(renamed), ahead_(ahead) {
    try {
      thread_ = vintrel_core::parallel::Thread([this] {
        const auto& listed = listed_.wait();
        if (listed) renamed_paths_ = renamed_.wait();
        if (listed)
          for (const auto& f : *listed) {
            if (!f.base_id.empty()) base_ids_.emplace(vintrel_core::text::name_text(f.path), f.base_id);
            if (!f.base_id.empty() && f.head_id.empty()) base_only_.insert(vintrel_core::text::name_text(f.path));
          }
        // The patterns that look for storage uses in these files are compiled while they are read.
        vintrel_core::parallel::Thread patterns;
        if (listed) {
          std::vector<std::string> paths;
          paths.reserve(listed->size());
          for (const auto& f : *listed) paths.push_back(f.path);
          try {
            patterns = vintrel_core::parallel::Thread(
                [paths = std::move(paths)] { vintrel_facts::data_models::compile_for(paths); });
          } catch (const std::system_error&) {
            // Compiled where first used.
          }
        }
        // Many base texts are read beside the head ones, by a batch process of their own.
        vintrel_core::parallel::Thread beside;
        if (listed && base_ids_.size() >= kOwnReaderAt) {
          try {
            beside = vintrel_core::parallel::Thread(
                [this] { read_base(vintrel_core::git::Git(git_.folder()).with_object_reader()); });
          } catch (const std::system_error&) {
            // Read after the head texts.
          }
        }
        auto read = read_head(listed);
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
          read_base(git_);
        }
        {
          // What each side told the other has served.
          const std::lock_guard lock(mutex_);
          base_done_ = true;
          std::map<std::string, bool>().swap(base_shows_);
          std::map<std::string, bool>().swap(head_reads_);
          std::map<std::string, std::size_t>().swap(base_awaiting_);
          awaiting_bytes_ = 0;
        }
        done_.notify_all();
        // What the dropped texts held goes back to the system.
        if (dropped_) vintrel_core::tuning::give_back_free();
        if (patterns.joinable()) patterns.join();
      });
      started_ = true;
    } catch (const std::system_error&) {
      // No thread: the texts are read when first asked for.
    }
  }
  ~HeadTextsAhead() { settle(); }
  HeadTextsAhead(const HeadTextsAhead&) = delete;
  HeadTextsAhead& operator=(const HeadTextsAhead&) = delete;

  /// The texts of the changed files that are wanted, with what was found in them as they were
  /// read; nothing when the early read did not happen, failed or missed one, or when a text it
  /// dropped was weighed against another base file than `changed` pairs it with (the read on
  /// request then gives the answer).
  std::optional<EarlyHead> finish(const std::vector<changes::FileChange>& changed) {
    if (!head_read()) return std::nullopt;
    // The texts set aside as binary that git reads as text after all (as its attributes tell)
    // are read now; the reading thread no longer writes what was set aside.
    std::vector<std::string> again;
    std::vector<std::string> again_ids;
    for (const auto& c : changed) {
      if (!text_wanted(c)) continue;
      if (const auto it = set_aside_.find(c.path); it != set_aside_.end()) {
        again.push_back(c.path);
        again_ids.push_back(it->second);
      }
    }
    std::map<std::string, std::string>().swap(set_aside_);
    auto reread = git_.blobs(again_ids);
    if (!reread) return std::nullopt;
    std::vector<std::optional<std::string>>& again_texts = reread.value();
    std::unique_lock lock(mutex_);
    for (std::size_t i = 0; i < again.size(); ++i) {
      auto& text = again_texts[i];
      if (head_marked_ && text && vintrel_core::classify::Classifier::marked_generated(*text))
        head_marked_->insert(again[i]);
      read_->value().insert_or_assign(again[i], std::move(text));
    }
    // The texts still to be weighed against their base texts wait for those; what is not weighed
    // then stays whole.
    if (!awaiting_.empty()) done_.wait(lock, [this] { return base_done_; });
    handed_ = true;
    awaiting_.clear();
    waiting_finds_.clear();
    EarlyHead out;
    std::vector<std::string> paths;
    for (const auto& c : changed) {
      if (!text_wanted(c)) continue;
      paths.push_back(c.path);
      if (auto node = finds_.extract(c.path); !node.empty()) out.finds.insert(std::move(node));
      if (!c.old_path) continue;
      // A renamed file whose text went was weighed against the file it was renamed from.
      const auto held = read_->value().find(c.path);
      if (held == read_->value().end() || held->second) continue;
      const auto weighed = renamed_dropped_.find(c.path);
      if (weighed == renamed_dropped_.end() || weighed->second != *c.old_path) return std::nullopt;
    }
    std::map<std::string, std::string>().swap(renamed_dropped_);
    auto texts = taken(read_->value(), paths);
    if (!texts) return std::nullopt;
    out.texts = std::move(*texts);
    if (head_marked_) {
      out.marked.emplace();
      for (const auto& p : paths)
        if (head_marked_->contains(p)) out.marked->insert(p);
    }
    return out;
  }

  /// The ids at base of the files the listing has there (changed or removed), by path as
  /// collectors name them, kept here until `release`; none when the early read did not happen
  /// or failed.
  const BaseBlobs* base_blobs() {
    if (!head_read()) return nullptr;
    return &base_ids_;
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

  /// Gives, once the judging configuration is settled, which paths a collector reads whatever
  /// their texts (`collectors::path_reads_base`): as soon as both sides' storage uses are found,
  /// the reading thread drops (keeps with no text) the base texts of the files that show none on
  /// either side, that both sides have, and that neither this nor their texts make a collector
  /// read. With `scan` (`collectors::head_scan`), the head texts of a large change go the same
  /// way as they are read, once what `scan` finds in them is kept (`finish` hands it on): those
  /// that show no storage use and read as no schema, at a path (and from a base path) that
  /// `read_by_path` does not name, whose base text (the renamed file's, as the listing pairs
  /// them) shows none either. Only the first one given counts; none keeps every text.
  void weigh(std::function<bool(std::string_view)> read_by_path, HeadScan scan = nullptr) {
    weights_.give(Weights{std::move(read_by_path), std::move(scan)});
  }

  /// Ends the reading; the texts still held stay unless `weigh` came first.
  void settle() {
    weights_.give(Weights{});
    if (thread_.joinable()) thread_.join();
  }

  /// The base texts of `paths`, taken once read, those no collector reads without a text; those
  /// set aside as binary that git reads as text after all are read now. None when the early
  /// read did not happen, failed or missed one of them.
  std::optional<Texts> base_texts(const std::vector<std::string>& paths) {
    settle();
    if (!base_read_ || !base_read_->ok()) return std::nullopt;
    Texts all = std::move(base_read_->value());
    auto out = taken(all, paths);
    if (!out) return std::nullopt;
    std::vector<std::string> again, again_ids;
    for (const auto& p : paths)
      if (const auto it = base_set_aside_.find(p); it != base_set_aside_.end()) {
        again.push_back(p);
        again_ids.push_back(it->second);
      }
    auto reread = git_.blobs(again_ids);
    if (!reread) return std::nullopt;
    for (std::size_t i = 0; i < again.size(); ++i) (*out)[again[i]] = std::move(reread.value()[i]);
    return out;
  }

  /// Drops what the early reads left once no collector reads the changed texts any more: the
  /// texts nobody took, the ids and the storage uses found in them. Later requests find none.
  void release() {
    settle();
    const std::lock_guard lock(mutex_);
    read_.reset();
    base_read_.reset();
    head_marked_.reset();
    FindsByPath().swap(finds_);
    FindsByPath().swap(waiting_finds_);
    std::map<std::string, std::string>().swap(renamed_dropped_);
    std::multimap<std::string, std::string>().swap(awaiting_);
    std::map<std::string, bool>().swap(base_shows_);
    std::map<std::string, bool>().swap(head_reads_);
    std::map<std::string, std::size_t>().swap(base_awaiting_);
    head_uses_.reset();
    base_uses_.reset();
    BaseBlobs().swap(base_ids_);
    std::map<std::string, std::string>().swap(set_aside_);
    std::map<std::string, std::string>().swap(base_set_aside_);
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
  // The number of base texts read at a time, and of head ones when they are many.
  static constexpr std::size_t kBasePiece = 512;
  static constexpr std::size_t kHeadPiece = 512;
  // The number of texts of a side from which the two batch processes that read them stay at
  // most `kPiecesAhead` pieces of `kSmallPiece` ahead of those looked into: more would weigh on
  // the memory as they wait. Base texts are never read further ahead.
  static constexpr std::size_t kPiecesAhead = 1;
  static constexpr std::size_t kSmallPiece = 64;
  // The number of texts read at a time of `texts` texts of a side, `piece` when they are few.
  static constexpr std::size_t piece_size(std::size_t texts, std::size_t piece) {
    return vintrel_core::tuning::large(texts) ? kSmallPiece : piece;
  }
  // The most bytes of base texts held waiting for the head texts at their paths before the
  // reading of more waits.
  static constexpr std::size_t kAheadBytes = 1u << 20;

  // Whether the storage uses found in the text at `path` are some; a text not looked into may
  // show one.
  static bool shows(const UsesByPath& uses, const std::string& path) {
    const auto it = uses.find(path);
    return it == uses.end() || !it->second.empty();
  }

  // The contents of `ids` read as text (a binary one never held): those read ahead, the others
  // through `git`.
  vintrel_core::error::ErrorResult<std::vector<vintrel_core::git::BlobText>> read_bytes(
      const vintrel_core::git::Git& git, const std::vector<std::string>& ids) {
    auto ahead = ahead_.take(ids);
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (!ahead[i]) rest.push_back(ids[i]);
    std::vector<vintrel_core::git::BlobText> out(ids.size());
    std::size_t next = 0;
    if (!rest.empty()) {
      VINTREL_TRY(auto read, git.text_blobs(rest, kLargestReadAhead));
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (!ahead[i]) out[i] = std::move(read[next++]);
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ahead[i]) out[i] = std::move(*ahead[i]);
    return out;
  }

  // Puts the head text of `path` (read as `blob`, by its id `id`) in `texts`, made UTF-8; sets
  // it aside when it is binary or was too large to read ahead: git may read it as text after
  // all (`finish`). The later of two equal paths wins.
  void keep_text(Texts& texts, std::string path, const std::string& id, vintrel_core::git::BlobText& blob) {
    if (blob.binary || blob.unread) {
      texts.erase(path);
      set_aside_.insert_or_assign(std::move(path), id);
      return;
    }
    auto& text = blob.bytes;
    if (text && !vintrel_core::text::is_utf8(*text)) *text = vintrel_core::text::to_utf8_lossy(*text);
    if (!set_aside_.empty()) set_aside_.erase(path);
    texts.insert_or_assign(std::move(path), std::move(text));
  }

  vintrel_core::error::ReasonResult<Texts> read_head(const ListedBlobs& listed) {
    if (!listed) return std::string("the change was not listed");
    // The listed files that have a text at head, in the listing's order: their ids and paths
    // are read from the listing as each piece is asked for.
    std::vector<const changes::ListedBlob*> at_head;
    for (const auto& f : *listed)
      if (!f.head_id.empty()) at_head.push_back(&f);
    const auto path_of = [&](std::size_t i) { return vintrel_core::text::name_text(at_head[i]->path); };
    // A few are looked into where they are needed.
    if (at_head.size() < kUsesAheadAt) {
      std::vector<std::string> ids;
      for (const auto* f : at_head) ids.push_back(f->head_id);
      auto texts = read_bytes(git_, ids);
      if (!texts) return texts.error().text();
      Texts out;
      for (std::size_t i = 0; i < ids.size(); ++i) keep_text(out, path_of(i), at_head[i]->head_id, texts.value()[i]);
      return out;
    }
    // Many are read in pieces, and what the collectors look for in them is found as they come.
    head_uses_.emplace();
    head_marked_.emplace();
    const bool many = vintrel_core::tuning::large(at_head.size());
    const std::size_t size = piece_size(at_head.size(), kHeadPiece);
    const auto ids_of = [&](std::size_t from) {
      std::vector<std::string> ids;
      for (std::size_t i = from; i < std::min(at_head.size(), from + size); ++i) ids.push_back(at_head[i]->head_id);
      return ids;
    };
    // The pieces are read ahead by two batch processes while those read are looked into here;
    // of many, only a few pieces ahead.
    PiecesAhead pieces(git_, (at_head.size() + size - 1) / size, many ? kPiecesAhead : at_head.size(),
                       [&](const vintrel_core::git::Git& git, std::size_t k) { return read_bytes(git, ids_of(k * size)); });
    Texts all;
    std::vector<std::string> unweighed;  // read before the weighing came
    for (std::size_t from = 0; from < at_head.size(); from += size) {
      const std::size_t to = std::min(at_head.size(), from + size);
      auto texts = pieces.take(from / size);
      if (!texts) {
        head_uses_.reset();
        head_marked_.reset();
        return texts.error().text();
      }
      Texts piece;
      for (std::size_t i = from; i < to; ++i) keep_text(piece, path_of(i), at_head[i]->head_id, texts.value()[i - from]);
      head_uses_->merge(uses_of(piece, &head_schema_));
      mark_generated(piece);
      std::vector<std::string> read;
      read.reserve(piece.size());
      for (const auto& [path, text] : piece) read.push_back(path);
      {
        const std::lock_guard lock(mutex_);
        all.merge(piece);
        head_all_ = &all;
      }
      unweighed.insert(unweighed.end(), read.begin(), read.end());
      // Weighed as soon as the weighing has come; the last piece waits for it.
      if (to == at_head.size() || weights_.given()) {
        drop_head(all, unweighed, weights_.wait());
        unweighed.clear();
      }
    }
    const std::lock_guard lock(mutex_);
    head_all_ = nullptr;
    // The uses found in the texts that went are asked for no more.
    for (const auto& [path, text] : all)
      if (!text) head_uses_->erase(path);
    return all;
  }

  // Adds the paths of the texts of `piece` that bear the generated marker to `head_marked_`.
  void mark_generated(const Texts& piece) {
    std::vector<const std::pair<const std::string, std::optional<std::string>>*> items;
    for (const auto& item : piece)
      if (item.second) items.push_back(&item);
    std::vector<char> marked(items.size(), 0);
    in_pieces(items.size(), 128, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        marked[i] = vintrel_core::classify::Classifier::marked_generated(*items[i]->second) ? 1 : 0;
    });
    for (std::size_t i = 0; i < items.size(); ++i)
      if (marked[i]) head_marked_->insert(items[i]->first);
  }

  // The base path a head path is weighed against: the renamed file's, the same path when base
  // has it, none for a file the change adds.
  std::optional<std::string> base_of(const std::string& path) const {
    if (renamed_paths_)
      if (const auto it = renamed_paths_->find(path); it != renamed_paths_->end()) return it->second;
    if (base_ids_.contains(path)) return path;
    return std::nullopt;
  }

  // Drops from `all` those of the texts at `paths` that no collector reads but the one that
  // `weights.scan` stands for (see `weigh`), keeping what it finds in them; those whose base text
  // is still to come wait for it.
  void drop_head(Texts& all, const std::vector<std::string>& paths, const Weights& weights) {
    if (!weights.read_by_path) return;
    weigh_head(all, paths, weights.read_by_path);
    if (!weights.scan) return;
    struct Candidate {
      const std::string* path;
      const std::string* text;
      std::optional<std::string> base;
      TextFinds finds;
    };
    std::vector<Candidate> candidates;
    for (const auto& p : paths) {
      const auto it = all.find(p);
      if (it == all.end() || !it->second) continue;
      if (shows(*head_uses_, p) || head_schema_.contains(p) || weights.read_by_path(p)) continue;
      auto base = base_of(p);
      if (base && weights.read_by_path(*base)) continue;
      candidates.push_back({&it->first, &*it->second, std::move(base), {}});
    }
    in_pieces(candidates.size(), 64, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) candidates[i].finds = weights.scan(*candidates[i].text);
    });
    const std::lock_guard lock(mutex_);
    for (auto& c : candidates) {
      const std::string& path = *c.path;
      if (c.base) {
        const auto known = base_shows_.find(*c.base);
        if (known == base_shows_.end()) {
          // Weighed when its base text comes.
          awaiting_.emplace(*c.base, path);
          waiting_finds_.emplace(path, std::move(c.finds));
          continue;
        }
        if (known->second) continue;
      }
      drop_one(all, path, c.base.value_or(std::string()), std::move(c.finds));
    }
  }

  // Tells the base texts waiting for them whether the head texts at `paths` (in `all`) make a
  // collector read the base text at the same path: a storage use, a schema read or its path.
  void weigh_head(const Texts& all, const std::vector<std::string>& paths,
                  const std::function<bool(std::string_view)>& read_by_path) {
    std::vector<std::pair<const std::string*, bool>> read;
    read.reserve(paths.size());
    for (const auto& p : paths) {
      const auto it = all.find(p);
      if (it == all.end()) continue;
      read.emplace_back(&it->first, !it->second || shows(*head_uses_, p) || head_schema_.contains(p) || read_by_path(p));
    }
    const std::lock_guard lock(mutex_);
    const std::size_t awaited = awaiting_bytes_;
    for (const auto& [path, reads] : read) {
      head_reads_.insert_or_assign(*path, reads);
      const auto waiting = base_awaiting_.find(*path);
      if (waiting == base_awaiting_.end()) continue;
      awaiting_bytes_ -= waiting->second;
      base_awaiting_.erase(waiting);
      if (reads) continue;
      // The base texts are the reading's until it ends.
      Texts* base = base_all_ ? base_all_ : (base_read_ && base_read_->ok() ? &base_read_->value() : nullptr);
      if (!base) continue;
      if (const auto it = base->find(*path); it != base->end() && it->second) {
        it->second.reset();
        if (base_uses_) base_uses_->erase(*path);
        dropped_ = true;
      }
    }
    // The base reading may go on.
    if (awaiting_bytes_ < awaited) done_.notify_all();
  }

  // Drops the text at `path` for what was found in it, weighed against `base`; under the lock.
  void drop_one(Texts& all, const std::string& path, const std::string& base, TextFinds finds) {
    all.at(path).reset();
    // A text where nothing was found stands for none.
    if (!finds.empty()) finds_.insert_or_assign(path, std::move(finds));
    if (base != path) renamed_dropped_.insert_or_assign(path, base);
    dropped_ = true;
  }

  // Tells the head texts waiting for them whether the base texts of `piece` show what a
  // collector reads them for (found in `uses`), and drops from `piece` those that no collector
  // reads, as far as the head texts at their paths tell: the others wait for those. Under the lock.
  void weigh_base(Texts& piece, UsesByPath& uses) {
    for (auto& [path, text] : piece) {
      const bool read = shows(uses, path) || base_schema_.contains(path);
      base_shows_.insert_or_assign(path, read);
      if (text && !read && !base_only_.contains(path)) {
        if (const auto head = head_reads_.find(path); head == head_reads_.end()) {
          base_awaiting_.emplace(path, text->size());
          awaiting_bytes_ += text->size();
        } else if (!head->second) {
          text.reset();
          uses.erase(path);
          dropped_ = true;
        }
      }
      if (handed_) continue;
      const auto [first, last] = awaiting_.equal_range(path);
      for (auto it = first; it != last; ++it) {
        auto node = waiting_finds_.extract(it->second);
        if (node.empty() || read) continue;
        // The head texts are the reading's until they are handed on.
        Texts* all = head_all_ ? head_all_ : (read_ && read_->ok() ? &read_->value() : nullptr);
        if (all && all->contains(it->second)) drop_one(*all, it->second, path, std::move(node.mapped()));
      }
      awaiting_.erase(first, last);
    }
  }

  // Reads the base texts of the listed files into `base_read_` by `git`, with their storage uses
  // when they are many, in pieces: as the head texts at their paths are weighed, only the texts
  // that a collector reads are kept (see `weigh`).
  void read_base(const vintrel_core::git::Git& git) {
    if (base_ids_.size() >= kUsesAheadAt) base_uses_.emplace();
    Texts all;
    {
      const std::lock_guard lock(mutex_);
      base_all_ = &all;
    }
    // The first file of each piece.
    std::vector<BaseBlobs::const_iterator> starts;
    const std::size_t size = piece_size(base_ids_.size(), kBasePiece);
    std::size_t n = 0;
    for (auto at = base_ids_.begin(); at != base_ids_.end(); ++at, ++n)
      if (n % size == 0) starts.push_back(at);
    starts.push_back(base_ids_.end());
    // Read ahead by two batch processes, `kPiecesAhead` pieces beyond the one looked into.
    PiecesAhead pieces(git, starts.size() - 1, kPiecesAhead, [&](const vintrel_core::git::Git& by, std::size_t k) {
      std::vector<std::string> ids;
      for (auto at = starts[k]; at != starts[k + 1]; ++at) ids.push_back(at->second);
      return by.text_blobs(ids, kLargestReadAhead);
    });
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      {
        // Far ahead of the head texts, the reading waits for them to be weighed.
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return awaiting_bytes_ < kAheadBytes || head_done_; });
      }
      const auto from = starts[k];
      const auto at = starts[k + 1];
      auto texts = pieces.take(k);
      if (!texts) {
        const std::lock_guard lock(mutex_);
        base_all_ = nullptr;
        base_read_ = texts.error().text();
        base_uses_.reset();
        return;
      }
      Texts piece;
      std::size_t i = 0;
      for (auto it = from; it != at; ++it) {
        auto& blob = texts.value()[i++];
        // A binary one, or one too large to read ahead, has no text; git may read it as text
        // after all (`base_texts`).
        if (blob.binary || blob.unread) base_set_aside_.insert_or_assign(it->first, it->second);
        auto& text = blob.bytes;
        if (text && !vintrel_core::text::is_utf8(*text)) *text = vintrel_core::text::to_utf8_lossy(*text);
        piece[it->first] = std::move(text);
      }
      UsesByPath uses;
      if (base_uses_) uses = uses_of(piece, &base_schema_);
      const std::lock_guard lock(mutex_);
      if (base_uses_) {
        weigh_base(piece, uses);
        base_uses_->merge(uses);
      }
      all.merge(piece);
    }
    const std::lock_guard lock(mutex_);
    base_all_ = nullptr;
    base_read_ = std::move(all);
  }

  vintrel_core::git::Git git_;
  Handoff<ListedBlobs>& listed_;
  Handoff<Renamed>& renamed_;
  BlobsAhead& ahead_;
  Renamed renamed_paths_;  // read before the head texts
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
  // The paths that only base has (the diffs may pair them with others: renames, never copies),
  // written before the reads.
  std::set<std::string> base_only_;
  std::set<std::string> head_schema_;    // written with head_uses_
  // The ids of the head texts that looked binary when many were read, by path: they are not
  // held, and read again should the change read them as text after all (written with read_).
  std::map<std::string, std::string> set_aside_;
  // The same of the base texts, by base path (written with base_read_).
  std::map<std::string, std::string> base_set_aside_;
  std::set<std::string> base_schema_;    // written with base_uses_
  Handoff<Weights> weights_;
  // The head texts dropped as they were read (under the lock): what was found in them (where
  // something was), the base path each weighed against another path was weighed against (empty
  // for none), and whether each base text read so far shows what a collector reads it for.
  std::optional<std::set<std::string, std::less<>>> head_marked_;  // written with head_uses_
  FindsByPath finds_;
  std::map<std::string, std::string> renamed_dropped_;
  std::map<std::string, bool> base_shows_;
  // Those waiting for their base text (head paths by base path), with what was found in them.
  std::multimap<std::string, std::string> awaiting_;
  FindsByPath waiting_finds_;
  Texts* head_all_ = nullptr;  // the head texts while they are read
  // Whether the head text at a path makes a collector read the base text there, as far as the
  // head texts were weighed; the base texts waiting for that; the base texts while they are read.
  std::map<std::string, bool> head_reads_;
  std::map<std::string, std::size_t> base_awaiting_;  // with their sizes
  std::size_t awaiting_bytes_ = 0;                     // all told
  Texts* base_all_ = nullptr;
  bool handed_ = false;        // whether `finish` took them
  bool base_done_ = false;     // whether the base texts were read (or failed)
  bool dropped_ = false;       // whether a text was dropped
};

}  // namespace vintrel_facts::collect::detail

namespace vintrel_facts::collect {

// What needs nothing else runs beside the rest, and what needs little starts as soon as that
// comes: the files at head, with the built-in profiles detected in them; the changed files,
// listed with the rename threshold most runs have (the build lists them again only when the
// configuration sets another one); as soon as git has listed them, the texts of both sides and
// the files at base (those at head with the change undone), with their profiles.
struct GitWork::Parts {
  Parts(const vintrel_core::git::Git& git, const std::string& base, const std::string& head);

  // Declared before the steps that hand them on or wait for them; a step with no thread of
  // its own runs at once, so none waits for one that comes after it. The tree listing starts
  // first: on a small change it takes longer than the diffs, which start right after it.
  detail::Handoff<detail::RawNames> head_names;
  detail::Handoff<detail::HeadDetected> head_found;
  detail::Handoff<detail::Renamed> renamed;  // given before `listed`
  detail::Handoff<detail::ListedBlobs> listed;
  detail::BlobsAhead blobs_ahead;
  Ahead<detail::ListedSide> head_listing;
  // git's diffs start on the thread that makes the parts, before the threads of the steps that
  // follow: the collection waits for them longest.
  changes::StartedRuns diffs;
  Ahead<vintrel_core::error::ErrorResult<std::vector<changes::FileChange>>> changes;
  detail::HeadTextsAhead head_texts;
  Ahead<detail::ListedSide> base_listing;
  // The judging configuration and the zones at base, and the configuration at head: small
  // reads, made while git lists and diffs.
  struct Settings {
    vintrel_core::error::ErrorResult<std::optional<Config>> trusted;
    vintrel_core::error::ErrorResult<vintrel_core::config::LoadedZones> zones;
    vintrel_core::error::ErrorResult<std::optional<Config>> at_head;
  };
  Ahead<Settings> settings;
};

}  // namespace vintrel_facts::collect
