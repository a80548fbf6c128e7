/*
 * Reads git contents on background threads while the caller goes on, and hands them over by move
 * when they are taken. In each class one mutex guards the shared state and one condition variable
 * carries news both ways: new work or room to the reading thread, finished reads to the taker. The
 * threads let go of the lock while git reads, so entries may be taken or dropped meanwhile and
 * must be looked up again afterwards. What was not read ahead falls back to a direct read, by the
 * caller or, for pieces, inside take. Destructors set the stop flag, wake the threads, then join
 * them.
 */
#include "facts/collect/reads_ahead.hpp"

#include <system_error>

namespace vintrel_facts::collect::detail {

using namespace vintrel_facts::context;
using namespace vintrel_facts::context::detail;

BlobsAhead::~BlobsAhead() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so that the thread cannot miss it between testing its condition and
    // going to sleep. The join must follow, since the thread uses the members until it ends.
    stopped_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BlobsAhead::add(std::vector<std::string>&& ids) {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return;
    given_ += ids.size();
    if (given_ >= kUpTo) {
      give_up();
    } else {
      // The map copies the id as its key, so the id can still be moved into the queue. An id
      // already held is not queued twice, though it counts in given_.
      for (auto& id : ids)
        if (entries_.try_emplace(id).second) waiting_.push_back(std::move(id));
      // The ids of earlier calls are already queued: 200 ids start nothing, and 100 more make 300,
      // past 256, so the thread starts and reads all 300 still waiting.
      if (!started_ && given_ >= kFrom) {
        started_ = true;
        try {
          thread_ = vintrel_core::parallel::Thread([this] { read_all(); });
        } catch (const std::system_error&) {
          give_up();
        }
      }
    }
  }
  changed_.notify_all();
}

void BlobsAhead::listed_all() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

// Clearing the entries is what frees a taker waiting on one of them, but this does not wake it:
// the caller must notify afterwards.
void BlobsAhead::give_up() {
  stopped_ = true;
  entries_.clear();
  std::vector<std::string>().swap(waiting_);
  next_ = 0;
}

void BlobsAhead::read_all() {
  const auto git = vintrel_core::git::Git(folder_).with_object_reader();
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopped_ || ended_ || next_ < waiting_.size(); });
    // The end of the list alone does not stop the reading: ids still queued are read first. With
    // 1200 queued, the pieces are 512, 512 and 176.
    if (stopped_ || next_ == waiting_.size()) break;
    std::vector<std::string> ids;
    for (; next_ < waiting_.size() && ids.size() < kPiece; ++next_) {
      const auto it = entries_.find(waiting_[next_]);
      // Those taken meanwhile are read by whoever took them.
      if (it == entries_.end() || it->second.state != State::Waiting) continue;
      // Marked before the lock is released, so that a taker waits for this read instead of reading
      // the same blob again.
      it->second.state = State::Reading;
      ids.push_back(waiting_[next_]);
    }
    if (ids.empty()) continue;
    lock.unlock();
    auto read = git.text_blobs(ids, kLargestReadAhead);
    lock.lock();
    if (stopped_) break;
    if (!read) {
      // Whoever takes them reads them, and tells the failure should it come again.
      give_up();
      changed_.notify_all();
      break;
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto it = entries_.find(ids[i]);
      if (it == entries_.end()) continue;
      it->second.state = State::Read;
      it->second.blob = std::move(read.value()[i]);
    }
    changed_.notify_all();
  }
}

std::vector<std::optional<vintrel_core::git::BlobText>> BlobsAhead::take(const std::vector<std::string>& ids) {
  std::vector<std::optional<vintrel_core::git::BlobText>> out(ids.size());
  std::unique_lock lock(mutex_);
  if (entries_.empty()) return out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = entries_.find(ids[i]);
    if (it != entries_.end() && it->second.state == State::Reading) {
      changed_.wait(lock, [&] {
        const auto e = entries_.find(ids[i]);
        return e == entries_.end() || e->second.state != State::Reading;
      });
      // The wait released the lock, and the entries may have been cleared or changed, so the old
      // iterator cannot be used.
      it = entries_.find(ids[i]);
    }
    if (it == entries_.end()) continue;
    if (it->second.state == State::Read) out[i] = std::move(it->second.blob);
    // An entry still waiting is erased too: its place in the result stays empty for the caller to
    // read, and the thread skips its id. An id given twice in one call is therefore filled at most
    // once.
    entries_.erase(it);
  }
  return out;
}

LargeTextsAhead::~LargeTextsAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LargeTextsAhead::drop() {
  {
    const std::lock_guard lock(mutex_);
    // Does not wait for the thread: a read under way finishes, finds its entry gone and discards
    // the text.
    stopped_ = true;
    entries_.clear();
    aside_.clear();
    told_.clear();
    std::vector<Key>().swap(waiting_);
    next_ = 0;
    held_ = 0;
  }
  changed_.notify_all();
}

void LargeTextsAhead::told_text(std::string head_path, std::string base_path) {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_ || failed_) return;
    told(Key{Side::Head, std::move(head_path)});
    told(Key{Side::Base, std::move(base_path)});
  }
  changed_.notify_all();
}

void LargeTextsAhead::told(Key key) {
  // The two facts about a file may come in either order; whichever comes second finds the first
  // and queues the read. If told_ is full, the key is forgotten, and a text set aside later is
  // left to its taker.
  if (const auto it = aside_.find(key); it != aside_.end()) {
    std::string id = std::move(it->second);
    aside_.erase(it);
    queue(key, std::move(id));
  } else if (told_.size() < kToldKept) {
    told_.insert(std::move(key));
  }
}

void LargeTextsAhead::set_aside(Side side, std::string path, std::string id) {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_ || failed_) return;
    Key key{side, std::move(path)};
    if (const auto it = told_.find(key); it != told_.end()) {
      told_.erase(it);
      queue(key, std::move(id));
    } else {
      aside_.insert_or_assign(std::move(key), std::move(id));
    }
  }
  changed_.notify_all();
}

void LargeTextsAhead::queue(const Key& key, std::string id) {
  if (!entries_.try_emplace(key, Entry{std::move(id), State::Waiting, std::nullopt}).second) return;
  waiting_.push_back(key);
  // The first key queued starts the thread, which then blocks on the mutex until the caller
  // releases it.
  if (thread_.joinable()) return;
  try {
    thread_ = vintrel_core::parallel::Thread([this] { read_all(); });
  } catch (const std::system_error&) {
    failed_ = true;  // read by whoever takes them
    entries_.clear();
  }
}

void LargeTextsAhead::read_all() {
  const auto git = vintrel_core::git::Git(folder_).with_object_reader();
  std::unique_lock lock(mutex_);
  while (true) {
    // The bound is tested before a read, not after: with 7 MiB held, a 5 MiB text is still read
    // and makes 12 MiB, then nothing more is read until takes bring the total below 8 MiB.
    changed_.wait(lock, [this] { return stopped_ || (next_ < waiting_.size() && held_ < kHeldBytes); });
    if (stopped_) break;
    // What came meanwhile, a few at a time.
    std::vector<Key> keys;
    std::vector<std::string> ids;
    for (; next_ < waiting_.size() && ids.size() < kAskedAtOnce; ++next_) {
      const auto it = entries_.find(waiting_[next_]);
      if (it == entries_.end() || it->second.state != State::Waiting) continue;
      it->second.state = State::Reading;
      keys.push_back(it->first);
      ids.push_back(it->second.id);
    }
    if (ids.empty()) continue;
    lock.unlock();
    auto read = git.blobs(ids);
    lock.lock();
    if (!read) {
      // Whoever takes them reads them, and tells the failure should it come again.
      failed_ = true;
      entries_.clear();
      held_ = 0;
      changed_.notify_all();
      break;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto it = entries_.find(keys[i]);
      if (it == entries_.end()) continue;
      it->second.state = State::Read;
      it->second.text = std::move(read.value()[i]);
      if (it->second.text) held_ += it->second.text->size();
    }
    changed_.notify_all();
  }
  lock.unlock();
  git.end_reader();
}

// The outer optional tells whether the text was read here, the inner one whether git gave a text:
// an empty inner value is an answer, and only an empty outer one asks the caller to read.
std::optional<std::optional<std::string>> LargeTextsAhead::take(Side side, const std::string& path) {
  const Key key{side, path};
  std::unique_lock lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // One the reading has not reached while the bound stops it is the caller's.
  changed_.wait(lock, [&] {
    const auto e = entries_.find(key);
    return e == entries_.end() || e->second.state == State::Read ||
           (e->second.state == State::Waiting && held_ >= kHeldBytes);
  });
  it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (it->second.state != State::Read) {
    // Still waiting, with the bound reached: erasing it makes the thread pass over it, so the
    // caller alone reads it.
    entries_.erase(it);
    return std::nullopt;
  }
  std::optional<std::optional<std::string>> out(std::move(it->second.text));
  if (*out) held_ -= (*out)->size();
  entries_.erase(it);
  lock.unlock();
  changed_.notify_all();  // the reading may go on
  return out;
}

PiecesAhead::PiecesAhead(const vintrel_core::git::Git& git, std::size_t count, std::size_t ahead, ReadPiece read)
    : git_(git), count_(count), ahead_(ahead), read_(std::move(read)) {
  if (count_ < 2) return;
  try {
    // The odd thread starts first, with a reader of its own. If it fails to start, neither runs;
    // if only the even one fails, take reads even pieces through git_. So git_ is never read from
    // two threads at once here, but read_ may be called by both and must bear that.
    odd_ = vintrel_core::parallel::Thread(
        [this] { read_every_other(vintrel_core::git::Git(git_.folder()).with_object_reader(), 1); });
    even_ = vintrel_core::parallel::Thread([this] { read_every_other(git_, 0); });
  } catch (const std::system_error&) {
    // The pieces no thread reads are read when taken.
  }
}

PiecesAhead::~PiecesAhead() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  ready_.notify_all();
  if (odd_.joinable()) odd_.join();
  if (even_.joinable()) even_.join();
}

PiecesAhead::Read PiecesAhead::take(std::size_t k) {
  if (!(k % 2 == 1 ? odd_ : even_).joinable()) return read_(git_, k);
  std::unique_lock lock(mutex_);
  // Set before waiting, since it moves the window that lets the thread read piece k, even when
  // ahead_ is 0. Each piece can be taken only once, as it is removed from the map.
  taken_ = k;
  ready_.notify_all();
  ready_.wait(lock, [&] { return read_pieces_.contains(k); });
  auto node = read_pieces_.extract(k);
  return std::move(node.mapped());
}

void PiecesAhead::read_every_other(const vintrel_core::git::Git& git, std::size_t first) {
  for (std::size_t k = first; k < count_; k += 2) {
    {
      std::unique_lock lock(mutex_);
      // With ahead_ at 3 and nothing taken, pieces 0 to 3 may be read; piece 4 waits until piece 1
      // is asked for.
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
    // The failure is stored first, so take returns it. Later pieces of the same parity are never
    // read, so the caller must stop at a failed piece.
    if (failed) return;
  }
}

}  // namespace vintrel_facts::collect::detail
