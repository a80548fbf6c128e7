// The early read of the texts of a change: the head texts of the files it adds or edits, then
// the base texts, read while git computes the patch, weighed as they come.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/tuning.hpp"
#include "facts/changes.hpp"
#include "facts/collect/changed_texts.hpp"
#include "facts/context/context.hpp"
#include "facts/collect/handoff.hpp"
#include "facts/collect/listed_sides.hpp"
#include "facts/collect/reads_ahead.hpp"

namespace vintrel_facts::collect::detail {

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
    context::HeadScan scan;
  };

 public:
  HeadTextsAhead(vintrel_core::git::Git git, Handoff<ListedBlobs>& listed, Handoff<Renamed>& renamed, BlobsAhead& ahead,
                 LargeTextsAhead& large);
  ~HeadTextsAhead() { settle(); }
  HeadTextsAhead(const HeadTextsAhead&) = delete;
  HeadTextsAhead& operator=(const HeadTextsAhead&) = delete;

  /// The texts of the changed files that are wanted, with what was found in them as they were
  /// read; nothing when the early read did not happen, failed or missed one, or when a text it
  /// dropped was weighed against another base file than `changed` pairs it with (the read on
  /// request then gives the answer).
  std::optional<EarlyHead> finish(const std::vector<changes::FileChange>& changed);

  /// The ids at base of the files the listing has there (changed or removed), by path as
  /// collectors name them, kept here until `release`; none when the early read did not happen
  /// or failed.
  const context::BaseBlobs* base_blobs();

  /// The storage uses in the head texts as they were read, by path; none when the early read did
  /// not happen or failed.
  const context::detail::UsesByPath* head_uses();

  /// The same in the base texts, once `base_texts` has been called.
  const context::detail::UsesByPath* base_uses() const { return base_uses_ ? &*base_uses_ : nullptr; }

  /// Gives, once the judging configuration is settled, which paths a collector reads whatever
  /// their texts (`collectors::path_reads_base`): as soon as both sides' storage uses are found,
  /// the reading thread drops (keeps with no text) the base texts of the files that show none on
  /// either side, that both sides have, and that neither this nor their texts make a collector
  /// read. With `scan` (`collectors::head_scan`), the head texts of a large change go the same
  /// way as they are read, once what `scan` finds in them is kept (`finish` hands it on): those
  /// that show no storage use and read as no schema, at a path (and from a base path) that
  /// `read_by_path` does not name, whose base text (the renamed file's, as the listing pairs
  /// them) shows none either. Only the first one given counts; none keeps every text.
  void weigh(std::function<bool(std::string_view)> read_by_path, context::HeadScan scan = nullptr);

  /// Ends the reading; the texts still held stay unless `weigh` came first.
  void settle();

  /// The base texts of `paths`, taken once read, those no collector reads without a text; those
  /// set aside as binary that git reads as text after all are read now. None when the early
  /// read did not happen, failed or missed one of them.
  std::optional<context::detail::Texts> base_texts(const std::vector<std::string>& paths);

  /// Drops what the early reads left once no collector reads the changed texts any more: the
  /// texts nobody took, the ids and the storage uses found in them. Later requests find none.
  void release();

 private:
  // Whether the head texts were read (waited for).
  bool head_read();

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
  // The number of texts set aside for their size that are read again at a time, and the bytes
  // past which no more are (with their base texts, as many again).
  static constexpr std::size_t kAgainPiece = 8;
  static constexpr std::size_t kAgainBytes = 8u << 20;
  // The number of texts read at a time of `texts` texts of a side, `piece` when they are few.
  static constexpr std::size_t piece_size(std::size_t texts, std::size_t piece) {
    return vintrel_core::tuning::large(texts) ? kSmallPiece : piece;
  }
  // The most bytes of base texts held waiting for the head texts at their paths before the
  // reading of more waits.
  static constexpr std::size_t kAheadBytes = 1u << 20;

  // Whether the storage uses found in the text at `path` are some; a text not looked into may
  // show one.
  static bool shows(const context::detail::UsesByPath& uses, const std::string& path);

  // The contents of `ids` read as text (a binary one never held): those read ahead, the others
  // through `git`.
  vintrel_core::error::ErrorResult<std::vector<vintrel_core::git::BlobText>> read_bytes(
      const vintrel_core::git::Git& git, const std::vector<std::string>& ids);

  // Puts the head text of `path` (read as `blob`, by its id `id`) in `texts`, made UTF-8; sets
  // it aside when it is binary or was too large to read ahead: git may read it as text after
  // all (`finish`). The later of two equal paths wins.
  void keep_text(context::detail::Texts& texts, std::string path, const std::string& id,
                 vintrel_core::git::BlobText& blob);

  vintrel_core::error::ReasonResult<context::detail::Texts> read_head(const ListedBlobs& listed);

  // Puts the texts of `piece`, set aside by the early read and read again once git read them
  // as text, among the head texts; with `weights`, those too large to read ahead of the files
  // `unchanged` names (renamed as they were; their head ids) and of those `edited` names (their
  // base texts looked into first) are looked into and weighed as those read early were (see
  // `weigh`), so that those no collector reads go at once.
  void keep_again(context::detail::Texts& piece, const Weights* weights,
                  const std::map<std::string, std::string>& unchanged,
                  const std::map<std::string, std::string>& edited);

  // Reads the base texts set aside of the files of `piece` that `edited` names (head paths to
  // their base paths) through `git` and tells, by base path, whether each shows what a collector
  // reads it for. False when git cannot read them.
  bool look_into_bases(const vintrel_core::git::Git& git, const context::detail::Texts& piece,
                       const std::map<std::string, std::string>& edited);

  // Drops (reads no more) the base texts set aside of the files of `piece` that `edited` weighs
  // at their own paths and that no collector reads, once their head texts were weighed.
  void drop_bases(const context::detail::Texts& piece, const std::map<std::string, std::string>& edited);

  // Adds the paths of the texts of `piece` that bear the generated marker to `head_marked_`.
  void mark_generated(const context::detail::Texts& piece);

  // The base path a head path is weighed against: the renamed file's, the same path when base
  // has it, none for a file the change adds.
  std::optional<std::string> base_of(const std::string& path) const;

  // Drops from `all` those of the texts at `paths` that no collector reads but the one that
  // `weights.scan` stands for (see `weigh`), keeping what it finds in them; those whose base text
  // is neither in `bases` (whether each shows what a collector reads it for, by base path) nor
  // weighed yet wait for it.
  void drop_head(context::detail::Texts& all, const std::vector<std::string>& paths, const Weights& weights,
                 const std::map<std::string, bool>* bases = nullptr);

  // Tells the base texts waiting for them whether the head texts at `paths` (in `all`) make a
  // collector read the base text at the same path: a storage use, a schema read or its path.
  void weigh_head(const context::detail::Texts& all, const std::vector<std::string>& paths,
                  const std::function<bool(std::string_view)>& read_by_path);

  // Drops the text at `path` for what was found in it, weighed against `base`; under the lock.
  void drop_one(context::detail::Texts& all, const std::string& path, const std::string& base,
                context::TextFinds finds);

  // Tells the head texts waiting for them whether the base texts of `piece` show what a
  // collector reads them for (found in `uses`), and drops from `piece` those that no collector
  // reads, as far as the head texts at their paths tell: the others wait for those. Under the lock.
  void weigh_base(context::detail::Texts& piece, context::detail::UsesByPath& uses);

  // Reads the base texts of the listed files into `base_read_` by `git`, with their storage uses
  // when they are many, in pieces: as the head texts at their paths are weighed, only the texts
  // that a collector reads are kept (see `weigh`).
  void read_base(const vintrel_core::git::Git& git);

  vintrel_core::git::Git git_;
  Handoff<ListedBlobs>& listed_;
  Handoff<Renamed>& renamed_;
  BlobsAhead& ahead_;
  LargeTextsAhead& large_;
  Renamed renamed_paths_;  // read before the head texts
  vintrel_core::parallel::Thread thread_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable done_;
  bool head_done_ = false;
  std::atomic<bool> head_ready_{false};  // head_done_, read without the lock
  std::optional<vintrel_core::error::ReasonResult<context::detail::Texts>> read_;
  context::BaseBlobs base_ids_;  // written before the head texts are read, read-only after
  std::optional<vintrel_core::error::ReasonResult<context::detail::Texts>> base_read_;
  std::optional<context::detail::UsesByPath> head_uses_;  // written before the head texts are handed on
  std::optional<context::detail::UsesByPath> base_uses_;  // written before the thread ends
  // The paths that only base has (the diffs may pair them with others: renames, never copies),
  // written before the reads.
  std::set<std::string> base_only_;
  std::set<std::string> head_schema_;  // written with head_uses_
  // The ids of the head texts that looked binary when many were read, by path: they are not
  // held, and read again should the change read them as text after all (written with read_).
  std::map<std::string, std::string> set_aside_;
  // The same of the base texts, by base path (written with base_read_).
  std::map<std::string, std::string> base_set_aside_;
  std::set<std::string> base_schema_;  // written with base_uses_
  Handoff<Weights> weights_;
  // The head texts dropped as they were read (under the lock): what was found in them (where
  // something was), the base path each weighed against another path was weighed against (empty
  // for none), and whether each base text read so far shows what a collector reads it for.
  std::optional<std::set<std::string, std::less<>>> head_marked_;  // written with head_uses_
  context::FindsByPath finds_;
  std::map<std::string, std::string> renamed_dropped_;
  std::map<std::string, bool> base_shows_;
  // Those waiting for their base text (head paths by base path), with what was found in them.
  std::multimap<std::string, std::string> awaiting_;
  context::FindsByPath waiting_finds_;
  context::detail::Texts* head_all_ = nullptr;  // the head texts while they are read
  // Whether the head text at a path makes a collector read the base text there, as far as the
  // head texts were weighed; the base texts waiting for that; the base texts while they are read.
  std::map<std::string, bool> head_reads_;
  std::map<std::string, std::size_t> base_awaiting_;  // with their sizes
  std::size_t awaiting_bytes_ = 0;                    // all told
  context::detail::Texts* base_all_ = nullptr;
  bool handed_ = false;     // whether `finish` took them
  bool base_done_ = false;  // whether the base texts were read (or failed)
  bool dropped_ = false;    // whether a text was dropped
};

}  // namespace vintrel_facts::collect::detail
