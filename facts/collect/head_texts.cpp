#include "facts/collect/head_texts.hpp"

#include <algorithm>
#include <system_error>

#include "core/classify.hpp"
#include "core/text.hpp"
#include "facts/ahead.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::collect::detail {

using namespace vintrel_facts::context;
using namespace vintrel_facts::context::detail;

namespace {

std::size_t bytes_of(const changes::PatchedFile& f) {
  return (f.head_text ? f.head_text->size() : 0) + (f.base_text ? f.base_text->size() : 0);
}

// The run's classification decides what the generated marker makes generated.
constexpr auto kMarkerIgnored = vintrel_facts::data_models::Marker::Ignored;

bool shows(const std::optional<std::vector<vintrel_facts::data_models::DataUse>>& uses) {
  return uses && !uses->empty();
}

}  // namespace

struct PatchTexts::Looked {
  changes::PatchedFile file;
  bool weighed = false;  // looked into for what the collectors look for
  std::optional<std::vector<vintrel_facts::data_models::DataUse>> head_uses;
  std::optional<std::vector<vintrel_facts::data_models::DataUse>> base_uses;
  bool head_schema = false;
  bool base_schema = false;
  bool marked = false;
  // The base path the head text is weighed against (none for an added file), and whether its base
  // text, when this file gives it, shows what a collector reads it for.
  std::optional<std::string> against;
  std::optional<bool> base_shows;
  bool head_goes = false;
  bool read_later = false;  // kept, both sides, for a collector that reads them later
  TextFinds finds;
};

PatchTexts::PatchTexts(vintrel_core::git::Git git, Handoff<ListedBlobs>& listed)
    : git_(std::move(git)), listed_(listed) {
  try {
    thread_ = vintrel_core::parallel::Thread([this] {
      if (const auto& listed = listed_.wait()) {
        for (const auto& f : *listed) {
          const std::string path = vintrel_core::text::name_text(f.path);
          if (!f.base_id.empty()) base_ids_.emplace(path, f.base_id);
          if (!f.head_id.empty()) head_ids_.emplace(path, f.head_id);
          if (!f.base_id.empty() && f.head_id.empty()) base_only_.insert(path);
        }
        listed_ok_ = true;
        many_ = std::max(base_ids_.size(), head_ids_.size()) >= kUsesAheadAt;
      }
      // The patterns that look for storage uses in these files are compiled while git diffs.
      vintrel_core::parallel::Thread patterns;
      if (many_) {
        std::vector<std::string> paths;
        paths.reserve(head_ids_.size() + base_ids_.size());
        for (const auto* ids : {&head_ids_, &base_ids_})
          for (const auto& [path, id] : *ids) paths.push_back(path);
        try {
          patterns = vintrel_core::parallel::Thread(
              [paths = std::move(paths)] { vintrel_facts::data_models::compile_for(paths); });
        } catch (const std::system_error&) {
          // Compiled where first used.
        }
      }
      if (!listed_ok_) stop();
      for (auto piece = take(); !piece.empty(); piece = take()) look_into(std::move(piece));
      if (patterns.joinable()) patterns.join();
      {
        const std::lock_guard lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread: the texts are read when first asked for.
    stopped_ = true;
    done_ = true;
  }
}

PatchTexts::~PatchTexts() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void PatchTexts::told(changes::PatchedFile&& file) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || waiting_.empty() || waiting_bytes_ < kWaitingBytes; });
  if (stopped_) return;
  const bool was_piece = piece_waiting();
  waiting_bytes_ += bytes_of(file);
  waiting_.push_back(std::move(file));
  // The thread that looks into the texts is woken once a piece waits, not for each file.
  const bool wake = !was_piece && piece_waiting();
  lock.unlock();
  if (wake) changed_.notify_all();
}

bool PatchTexts::piece_waiting() const { return waiting_.size() >= kPiece || waiting_bytes_ >= kPieceBytes; }

void PatchTexts::ended() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void PatchTexts::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    std::deque<changes::PatchedFile>().swap(waiting_);
    waiting_bytes_ = 0;
  }
  changed_.notify_all();
  weights_.give(Weights{});
}

std::vector<changes::PatchedFile> PatchTexts::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || ended_ || piece_waiting(); });
  std::vector<changes::PatchedFile> out;
  if (stopped_) return out;
  std::size_t bytes = 0;
  while (!waiting_.empty() && out.size() < kPiece && (out.empty() || bytes < kPieceBytes)) {
    bytes += bytes_of(waiting_.front());
    out.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  waiting_bytes_ -= std::min(waiting_bytes_, bytes);
  lock.unlock();
  changed_.notify_all();  // the diff reader may go on
  return out;
}

void PatchTexts::look_into(std::vector<changes::PatchedFile>&& files) {
  std::vector<Looked> looked(files.size());
  bool large = false, weighed = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    Looked& l = looked[i];
    l.file = std::move(files[i]);
    // A large text, or one that looks binary, is weighed whatever the size of the change.
    for (const auto* text : {&l.file.head_text, &l.file.base_text})
      if (*text && ((*text)->size() > kLargeText || vintrel_core::git::looks_binary(**text))) l.weighed = true;
    large = large || bytes_of(l.file) > kLargeText;
    l.weighed = l.weighed || many_;
    weighed = weighed || l.weighed;
    // The base text a head text is weighed against: the one the file had, else the one at its path.
    if (l.file.path) {
      if (l.file.base_path) {
        l.against = l.file.base_path;
      } else if (base_ids_.contains(*l.file.path)) {
        l.against = l.file.path;
      }
    }
  }
  // Made UTF-8 and looked into on a few threads; large texts one to a thread.
  in_pieces(looked.size(), large ? 1 : 16, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      Looked& l = looked[i];
      for (auto* text : {&l.file.head_text, &l.file.base_text})
        if (*text && !vintrel_core::text::is_utf8(**text)) **text = vintrel_core::text::to_utf8_lossy(**text);
      auto& f = l.file;
      if (f.head_text) l.marked = vintrel_core::classify::Classifier::marked_generated(*f.head_text);
      if (!l.weighed) continue;
      if (f.head_text) {
        l.head_uses = vintrel_facts::data_models::data_uses(*f.path, *f.head_text, kMarkerIgnored);
        l.head_schema = vintrel_facts::collectors::text_reads_base(*f.path, *f.head_text);
      }
      if (f.base_text) {
        l.base_uses = vintrel_facts::data_models::data_uses(*f.base_path, *f.base_text, kMarkerIgnored);
        l.base_schema = vintrel_facts::collectors::text_reads_base(*f.base_path, *f.base_text);
        l.base_shows = shows(l.base_uses) || l.base_schema;
      }
    }
  });
  const Weights* weights = weighed ? &weights_.wait() : nullptr;
  if (weights && weights->read_later)
    for (auto& l : looked) {
      const auto& f = l.file;
      const bool named = (f.path && weights->read_later(*f.path)) || (f.base_path && weights->read_later(*f.base_path));
      if (!l.weighed || !named || bytes_of(f) > read_later_room_) continue;
      read_later_room_ -= bytes_of(f);
      l.read_later = true;
    }
  if (weights && weights->read_by_path && weights->scan) {
    // The head texts that only the marker collector reads are searched, then go.
    std::vector<Looked*> going;
    for (auto& l : looked) {
      const auto& f = l.file;
      if (!l.weighed || l.read_later || !f.head_text || shows(l.head_uses) || l.head_schema ||
          weights->read_by_path(*f.path))
        continue;
      if (l.against && (weights->read_by_path(*l.against) || l.base_shows.value_or(true))) continue;
      l.head_goes = true;
      going.push_back(&l);
    }
    const bool searched_large =
        std::any_of(going.begin(), going.end(), [](const Looked* l) { return l->file.head_text->size() > kLargeText; });
    in_pieces(going.size(), searched_large ? 1 : 64, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) going[i]->finds = weights->scan(*going[i]->file.head_text);
    });
  }
  for (auto& l : looked) keep(l, weights);
}

void PatchTexts::keep(Looked& l, const Weights* weights) {
  auto& f = l.file;
  if (l.weighed) looked_ = true;
  // The base text of a file both sides have at one path goes when neither it nor the head text
  // there makes a collector read it.
  const bool base_goes = l.weighed && !l.read_later && weights && weights->read_by_path && f.base_text && f.head_text &&
                         f.path && f.base_path && *f.path == *f.base_path && !base_only_.contains(*f.base_path) &&
                         !l.base_shows.value_or(true) && !shows(l.head_uses) && !l.head_schema &&
                         !weights->read_by_path(*f.base_path);
  if (f.path) {
    const std::string& path = *f.path;
    if (l.marked) marked_.insert(path);
    if (l.head_goes) {
      head_.insert_or_assign(path, std::nullopt);
      head_uses_.erase(path);
      // A text where nothing was found stands for none.
      if (!l.finds.empty()) finds_.insert_or_assign(path, std::move(l.finds));
      if (l.against && *l.against != path) weighed_against_.insert_or_assign(path, *l.against);
    } else {
      if (l.head_uses) head_uses_.insert_or_assign(path, std::move(*l.head_uses));
      head_.insert_or_assign(path, std::move(f.head_text));
    }
  }
  if (f.base_path) {
    const std::string& path = *f.base_path;
    if (base_goes) {
      base_.insert_or_assign(path, std::nullopt);
      base_uses_.erase(path);
    } else {
      if (l.base_uses) base_uses_.insert_or_assign(path, std::move(*l.base_uses));
      base_.insert_or_assign(path, std::move(f.base_text));
    }
  }
}

void PatchTexts::wait_done() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
}

void PatchTexts::weigh(std::function<bool(std::string_view)> read_by_path, HeadScan scan,
                       std::function<bool(std::string_view)> read_later) {
  weights_.give(Weights{std::move(read_by_path), std::move(scan), std::move(read_later)});
}

void PatchTexts::settle() {
  weights_.give(Weights{});
  wait_done();
  const std::lock_guard lock(join_mutex_);
  if (thread_.joinable()) thread_.join();
}

std::optional<EarlyHead> PatchTexts::finish(const std::vector<changes::FileChange>& changed) {
  settle();
  if (!listed_ok_) return std::nullopt;
  // The texts the patch did not give are read now, each once: one a renamed file kept as it was
  // has at both sides serves both.
  std::vector<changes::PatchedFile> rest;
  std::vector<std::string> ids;
  for (const auto& c : changed) {
    if (!text_wanted(c) || head_.contains(c.path)) continue;
    const auto id = head_ids_.find(c.path);
    if (id == head_ids_.end()) return std::nullopt;
    changes::PatchedFile f;
    f.path = c.path;
    const std::optional<std::string> base_path =
        c.old_path ? c.old_path : (base_ids_.contains(c.path) ? std::optional<std::string>(c.path) : std::nullopt);
    if (base_path && !base_.contains(*base_path))
      if (const auto at_base = base_ids_.find(*base_path); at_base != base_ids_.end() && at_base->second == id->second)
        f.base_path = base_path;
    rest.push_back(std::move(f));
    ids.push_back(id->second);
  }
  if (!ids.empty()) {
    auto read = git_.blobs(ids);
    if (!read) return std::nullopt;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      rest[i].head_text = std::move(read.value()[i]);
      if (rest[i].base_path) rest[i].base_text = rest[i].head_text;
    }
    look_into(std::move(rest));
  }
  EarlyHead out;
  std::vector<std::string> paths;
  for (const auto& c : changed) {
    if (!text_wanted(c)) continue;
    paths.push_back(c.path);
    if (auto node = finds_.extract(c.path); !node.empty()) out.finds.insert(std::move(node));
    if (!c.old_path) continue;
    // A renamed file whose text went was weighed against the file it was renamed from.
    const auto held = head_.find(c.path);
    if (held == head_.end() || held->second) continue;
    const auto against = weighed_against_.find(c.path);
    if (against == weighed_against_.end() || against->second != *c.old_path) return std::nullopt;
  }
  std::map<std::string, std::string>().swap(weighed_against_);
  auto texts = taken(head_, paths);
  if (!texts) return std::nullopt;
  out.texts = std::move(*texts);
  out.marked.emplace();
  for (const auto& p : paths)
    if (marked_.contains(p)) out.marked->insert(p);
  return out;
}

const BaseBlobs* PatchTexts::base_blobs() {
  wait_done();
  return listed_ok_ ? &base_ids_ : nullptr;
}

const UsesByPath* PatchTexts::head_uses() {
  wait_done();
  return looked_ ? &head_uses_ : nullptr;
}

std::optional<Texts> PatchTexts::base_texts(const std::vector<std::string>& paths) {
  settle();
  if (!listed_ok_) return std::nullopt;
  Texts out;
  std::vector<std::string> rest, ids;
  for (const auto& p : paths) {
    if (out.contains(p)) continue;
    if (auto node = base_.extract(p); !node.empty()) {
      out.insert(std::move(node));
      continue;
    }
    const auto id = base_ids_.find(p);
    if (id == base_ids_.end()) return std::nullopt;
    out.emplace(p, std::nullopt);
    rest.push_back(p);
    ids.push_back(id->second);
  }
  // Those the patch did not give are read now.
  auto read = git_.blobs(ids);
  if (!read) return std::nullopt;
  for (std::size_t i = 0; i < rest.size(); ++i) out[rest[i]] = std::move(read.value()[i]);
  return out;
}

void PatchTexts::release() {
  settle();
  Texts().swap(head_);
  Texts().swap(base_);
  UsesByPath().swap(head_uses_);
  UsesByPath().swap(base_uses_);
  FindsByPath().swap(finds_);
  std::set<std::string, std::less<>>().swap(marked_);
  BaseBlobs().swap(base_ids_);
  std::map<std::string, std::string, std::less<>>().swap(head_ids_);
  std::set<std::string, std::less<>>().swap(base_only_);
  std::map<std::string, std::string>().swap(weighed_against_);
  looked_ = false;
}

}  // namespace vintrel_facts::collect::detail
