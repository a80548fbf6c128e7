// The texts of a change's files as its patch gives them (the diff of the run gives both sides of
// each file whole), looked into as they come: the storage uses found in them, the generated
// markers, and, once the configuration tells which texts the collectors read, the texts that none
// reads dropped as they come. What the patch does not give is read by the ids of its contents, once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/tuning.hpp"
#include "facts/changes.hpp"
#include "facts/collect/changed_texts.hpp"
#include "facts/collect/handoff.hpp"
#include "facts/collect/listed_sides.hpp"
#include "facts/context/context.hpp"

namespace vintrel_facts::collect::detail {

// Takes the texts of the files of a patch as the diff reader tells them and looks into them on a
// thread of its own, a few files at a time, each file's two sides together: of a change of many
// files (and of any large text), what the collectors look for in them is found as they come, and
// once `weigh` has told which paths the collectors read whatever their texts, the texts that only
// the marker collector reads go once it has searched them, and the base texts that no collector
// reads go (see `weigh`). The texts neither the patch nor the diff's reader gives (an empty file,
// a blob too large for the reader) are read by the ids the listing gives, once, when first wanted.
class PatchTexts {
  // What `weigh` gives.
  struct Weights {
    std::function<bool(std::string_view)> read_by_path;
    context::HeadScan scan;
    std::function<bool(std::string_view)> read_later;
  };

 public:
  PatchTexts(vintrel_core::git::Git git, Handoff<ListedBlobs>& listed);
  ~PatchTexts();
  PatchTexts(const PatchTexts&) = delete;
  PatchTexts& operator=(const PatchTexts&) = delete;

  /// One file of the patch, as the diff reader tells it (`changes::OnPatched`); waits while what
  /// was told before and not yet looked into weighs more than `kWaitingBytes`.
  void told(changes::PatchedFile&& file);
  /// No more files come (the diff ended, or failed).
  void ended();
  /// Drops what is told from now on and looks into nothing more; those who wait go on.
  void stop();

  /// Gives, once the judging configuration is settled, which paths a collector reads whatever
  /// their texts (`collectors::path_reads_base`): as the texts are looked into, the base text of
  /// a file both sides have at one path goes when it shows no storage use and reads as no schema,
  /// and the head text there makes no collector read it. With `scan`
  /// (`collectors::head_scan`), a head text that shows no storage use and reads as no schema, at
  /// a path (and from a base path) that `read_by_path` does not name, whose base text shows none
  /// either, goes too once what `scan` finds in it is kept (`finish` hands it on). The texts of
  /// a file at a path (or from a base path) that `read_later` names stay, both sides, while the
  /// texts so kept weigh at most `kReadLaterBytes` (the collector that reads them reads the
  /// others itself). Only the first one given counts; none keeps every text.
  void weigh(std::function<bool(std::string_view)> read_by_path, context::HeadScan scan = nullptr,
             std::function<bool(std::string_view)> read_later = nullptr);

  /// Ends the looking into the texts once the patch has ended (given no weighing, none drops).
  void settle();

  /// The head texts of the changed files that are wanted (`text_wanted`), with what was found in
  /// them as they were looked into; those the patch did not give are read now. Nothing when the
  /// listing or that reading failed, or when a text that went was weighed against another base
  /// file than `changed` pairs it with (the read on request then gives the answer).
  std::optional<EarlyHead> finish(const std::vector<changes::FileChange>& changed);

  /// The ids at base of the files the listing has there (changed or removed), by path as
  /// collectors name them, kept here until `release`; none when the listing failed.
  const context::BaseBlobs* base_blobs();

  /// The storage uses found in the head texts as they were looked into, by path; none when no
  /// text was (a change of a few small files).
  const context::detail::UsesByPath* head_uses();
  /// The same in the base texts.
  const context::detail::UsesByPath* base_uses() const { return looked_ ? &base_uses_ : nullptr; }

  /// The base texts of `paths`, taken once given (those no collector reads without a text); those
  /// the patch did not give are read now. None when the listing or that reading failed, or when
  /// the listing has no such file at base.
  std::optional<context::detail::Texts> base_texts(const std::vector<std::string>& paths);

  /// Drops what is left once no collector reads the changed texts any more: the texts nobody
  /// took, the ids and the storage uses found in them. Later requests find none.
  void release();

 private:
  static constexpr std::size_t kUsesAheadAt = vintrel_core::tuning::kChangedTextsAheadFrom;
  static constexpr std::size_t kPiece = vintrel_core::tuning::kChangedTextsPiece;
  static constexpr std::size_t kWaitingBytes = vintrel_core::tuning::kChangedTextsWaitingBytes;
  static constexpr std::size_t kPieceBytes = vintrel_core::tuning::kChangedTextsPieceBytes;
  static constexpr std::size_t kReadLaterBytes = vintrel_core::tuning::kChangedTextsReadLaterBytes;

  // One file looked into: its two sides as the patch (or a read) gives them, made UTF-8, and
  // what was found in them.
  struct Looked;

  // The files told and not yet looked into, a piece at a time (once a piece waits, or the patch
  // has ended); none once the patch has ended and all were taken.
  std::vector<changes::PatchedFile> take();
  // Whether a piece's worth of files waits to be looked into (under `mutex_`).
  bool piece_waiting() const;
  // Looks into `files` (of the patch, or read), a few on each of a few threads, then keeps their
  // texts or drops them as `weigh` says.
  void look_into(std::vector<changes::PatchedFile>&& files);
  // Keeps (or drops) the texts of one file looked into.
  void keep(Looked& file, const Weights* weights);
  // Waits for the looking into to end (or for a stop).
  void wait_done();

  vintrel_core::git::Git git_;
  Handoff<ListedBlobs>& listed_;
  Handoff<Weights> weights_;
  vintrel_core::parallel::Thread thread_;
  std::mutex join_mutex_;

  // Between the diff reader and the thread that looks into the texts.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<changes::PatchedFile> waiting_;
  std::size_t waiting_bytes_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
  bool done_ = false;  // the thread has ended

  // Written by the thread until it ends, then read-only (but for `release`).
  bool listed_ok_ = false;
  bool many_ = false;
  context::BaseBlobs base_ids_;
  std::map<std::string, std::string, std::less<>> head_ids_;
  std::set<std::string, std::less<>> base_only_;  // paths only base has (removed, or renamed away)
  context::detail::Texts head_;
  context::detail::Texts base_;
  bool looked_ = false;                            // whether a text was looked into
  std::size_t read_later_room_ = kReadLaterBytes;  // what the texts read later may still weigh
  context::detail::UsesByPath head_uses_;
  context::detail::UsesByPath base_uses_;
  std::set<std::string, std::less<>> marked_;  // the head paths whose text bears the generated marker
  context::FindsByPath finds_;
  // The head texts that went, weighed against a base text at another path: that path.
  std::map<std::string, std::string> weighed_against_;
};

}  // namespace vintrel_facts::collect::detail
