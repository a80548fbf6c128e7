// Reads of contents ahead of their readers: the contents of the files the diff lists first, read
// while git still looks for renames, and the pieces of a long reading, read on two threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/tuning.hpp"
#include "facts/context/context.hpp"

namespace vintrel_facts::collect::detail {

// The largest text read before git has told whether the change takes it for text: a larger one
// (a binary, most often) is read only once it has, if it does.
constexpr std::uint64_t kLargestReadAhead = 256u << 10;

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

// The texts too large to be read ahead, read by their ids through a batch process of its own as
// soon as two things are known of a file on a side: that the early read set its text there aside
// for its size, and that git's patch of the file reads as text. The head and base texts take
// them from here rather than read them once git has ended. What is read and not yet taken is
// bounded (`kHeldBytes`): beyond it the reading waits, and the texts it has not reached are left
// to their takers, so that a large patch is not held whole.
class LargeTextsAhead {
 public:
  enum class Side { Base, Head };

  explicit LargeTextsAhead(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~LargeTextsAhead();
  LargeTextsAhead(const LargeTextsAhead&) = delete;
  LargeTextsAhead& operator=(const LargeTextsAhead&) = delete;

  /// git's patch of the file at `head_path`, which was at `base_path` (paths as collectors name
  /// them), reads as text.
  void told_text(std::string head_path, std::string base_path);

  /// The early read set aside the text of `path` on `side`, the blob `id`, for its size.
  void set_aside(Side side, std::string path, std::string id);

  /// The text of `path` on `side` read here, taken (a reading is waited for, and so is one still
  /// to come while the bound leaves room): none when it was not read here (or its reading failed,
  /// or the bound stopped the reading before it), for the caller to read.
  std::optional<std::optional<std::string>> take(Side side, const std::string& path);

  /// Drops what was read and not taken, and reads no more.
  void drop();

 private:
  using Key = std::pair<Side, std::string>;
  // The most files told text before they are set aside that are kept: most files are never set
  // aside, and a change of many would hold them all.
  static constexpr std::size_t kToldKept = 4096;
  // The most bytes read and not yet taken from which the reading waits, and the texts asked for
  // at a time (their sizes are known only once read: one at a time, the bound is passed by one
  // text at most).
  static constexpr std::size_t kHeldBytes = 8u << 20;
  static constexpr std::size_t kAskedAtOnce = 1;
  enum class State { Waiting, Reading, Read };
  struct Entry {
    std::string id;
    State state = State::Waiting;
    std::optional<std::string> text;
  };

  // Under the lock: `key` is told text, or set aside as `id`; read once both are known.
  void told(Key key);
  void queue(const Key& key, std::string id);
  void read_all();

  const std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Key> told_;                // told text, not yet set aside
  std::map<Key, std::string> aside_;  // set aside, not yet told text: their ids
  std::vector<Key> waiting_;          // to read, in the order they came
  std::size_t next_ = 0;              // the first of those not yet read
  std::map<Key, Entry> entries_;
  std::size_t held_ = 0;  // bytes read and not taken
  bool stopped_ = false;
  bool failed_ = false;
  vintrel_core::parallel::Thread thread_;
};

// Pieces 0 to `count` - 1 of a reading, read ahead on two threads, every other one by a batch
// process of its own, at most `ahead` pieces beyond the one taken last; a piece that no thread
// reads (none could start) is read when it is taken. Pieces are taken in order.
class PiecesAhead {
 public:
  using Read = vintrel_core::error::ErrorResult<std::vector<vintrel_core::git::BlobText>>;
  using ReadPiece = std::function<Read(const vintrel_core::git::Git&, std::size_t)>;

  PiecesAhead(const vintrel_core::git::Git& git, std::size_t count, std::size_t ahead, ReadPiece read);
  ~PiecesAhead();
  PiecesAhead(const PiecesAhead&) = delete;
  PiecesAhead& operator=(const PiecesAhead&) = delete;

  /// Piece `k`, once read.
  Read take(std::size_t k);

 private:
  // Reads every other piece from `first` on through `git`, until one fails.
  void read_every_other(const vintrel_core::git::Git& git, std::size_t first);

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

}  // namespace vintrel_facts::collect::detail
