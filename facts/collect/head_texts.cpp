#include "facts/collect/head_texts.hpp"

#include <algorithm>
#include <system_error>

#include "core/classify.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "facts/ahead.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::collect::detail {

using namespace vintrel_facts::context;
using namespace vintrel_facts::context::detail;

HeadTextsAhead::HeadTextsAhead(vintrel_core::git::Git git, Handoff<ListedBlobs>& listed, Handoff<Renamed>& renamed,
                               BlobsAhead& ahead, LargeTextsAhead& large)
    : git_(std::move(git)), listed_(listed), renamed_(renamed), ahead_(ahead), large_(large) {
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

std::optional<EarlyHead> HeadTextsAhead::finish(const std::vector<changes::FileChange>& changed) {
  if (!head_read()) return std::nullopt;
  // Where the texts are weighed, those set aside (as binary, or for their size) that git reads
  // as text after all are read a few at a time and weighed as they come, so that those no
  // collector reads go before the next are read: those of files renamed as they were against
  // themselves, the others against their base texts, read with them. Otherwise they are read
  // at once. Each is taken where it was read beside git, and read now otherwise; the reading
  // thread no longer writes what was set aside.
  // A few texts were read at once, not looked into as they came: where some set aside are to be
  // weighed, the others are taken to show what a collector reads them for, and their generated
  // markers are found now.
  if (!head_uses_ && !set_aside_.empty() && weights_.given() && weights_.wait().read_by_path) {
    head_uses_.emplace();
    head_marked_.emplace();
    mark_generated(read_->value());
  }
  const Weights* weights = head_uses_ && weights_.given() ? &weights_.wait() : nullptr;
  const bool weighed = weights && weights->read_by_path;
  std::vector<std::string> again;
  std::vector<std::string> again_ids;
  std::map<std::string, std::string> unchanged;  // renamed as they were: their head ids
  std::map<std::string, std::string> edited;     // weighed against their base texts: their base paths
  for (const auto& c : changed) {
    if (!text_wanted(c)) continue;
    if (const auto it = set_aside_.find(c.path); it != set_aside_.end()) {
      const bool as_it_was = c.old_path && c.similarity == 100 && c.added == 0 && c.removed == 0;
      if (as_it_was) unchanged.emplace(c.path, it->second);
      if (weighed && !as_it_was) edited.emplace(c.path, base_of(c.path).value_or(std::string()));
      again.push_back(c.path);
      again_ids.push_back(it->second);
    }
  }
  std::map<std::string, std::string>().swap(set_aside_);
  // The base texts set aside are settled once the base reading has ended.
  if (!edited.empty()) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return base_done_; });
  }
  std::vector<std::size_t> order(again.size());
  for (std::size_t i = 0; i < again.size(); ++i) order[i] = i;
  const auto at_once = std::stable_partition(order.begin(), order.end(), [&](std::size_t i) {
    return !weights || (!unchanged.contains(again[i]) && !edited.contains(again[i]));
  });
  const std::size_t first_piece = static_cast<std::size_t>(at_once - order.begin());
  // Those read a few at a time are asked of one batch process.
  const auto reader = first_piece < order.size() ? git_.with_object_reader() : git_;
  for (std::size_t from = 0; from < order.size();) {
    Texts piece;
    std::size_t to = from;
    const auto text_of = [&](std::size_t i) -> std::optional<std::optional<std::string>> {
      return large_.take(LargeTextsAhead::Side::Head, again[order[i]]);
    };
    if (from < first_piece) {
      std::vector<std::string> paths, ids;
      for (; to < first_piece; ++to) {
        if (auto text = text_of(to)) {
          piece.insert_or_assign(again[order[to]], std::move(*text));
          continue;
        }
        paths.push_back(again[order[to]]);
        ids.push_back(again_ids[order[to]]);
      }
      auto reread = git_.blobs(ids);
      if (!reread) return std::nullopt;
      for (std::size_t i = 0; i < paths.size(); ++i) piece.insert_or_assign(paths[i], std::move(reread.value()[i]));
    } else {
      // A few at a time, and past `kAgainBytes` no more than the first.
      std::size_t bytes = 0;
      for (; to < order.size() && to - from < kAgainPiece && (to == from || bytes < kAgainBytes); ++to) {
        auto text = text_of(to);
        if (!text) {
          auto one = reader.blobs({again_ids[order[to]]});
          if (!one) return std::nullopt;
          text.emplace(std::move(one.value().front()));
        }
        if (*text) bytes += (*text)->size();
        piece.insert_or_assign(again[order[to]], std::move(*text));
      }
    }
    if (!look_into_bases(reader, piece, edited)) return std::nullopt;
    keep_again(piece, weights, unchanged, edited);
    drop_bases(piece, edited);
    from = to;
  }
  std::unique_lock lock(mutex_);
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

bool HeadTextsAhead::look_into_bases(const vintrel_core::git::Git& git, const Texts& piece,
                                     const std::map<std::string, std::string>& edited) {
  Texts bases;
  std::vector<std::string> paths, ids;
  for (const auto& [path, text] : piece) {
    const auto it = edited.find(path);
    if (!text || it == edited.end() || it->second.empty()) continue;
    const auto aside = base_set_aside_.find(it->second);
    if (aside == base_set_aside_.end() || bases.contains(it->second)) continue;
    if (auto base = large_.take(LargeTextsAhead::Side::Base, it->second)) {
      bases.insert_or_assign(it->second, std::move(*base));
      continue;
    }
    paths.push_back(it->second);
    ids.push_back(aside->second);
  }
  auto reread = git.blobs(ids);
  if (!reread) return false;
  for (std::size_t i = 0; i < paths.size(); ++i) bases.insert_or_assign(paths[i], std::move(reread.value()[i]));
  if (bases.empty()) return true;
  for (auto& [path, text] : bases)
    if (text && !vintrel_core::text::is_utf8(*text)) *text = vintrel_core::text::to_utf8_lossy(*text);
  std::set<std::string> schema;
  const auto uses = uses_of(bases, &schema);
  const std::lock_guard lock(mutex_);
  for (const auto& [path, text] : bases)
    base_shows_.insert_or_assign(path, !text || shows(uses, path) || schema.contains(path));
  return true;
}

void HeadTextsAhead::drop_bases(const Texts& piece, const std::map<std::string, std::string>& edited) {
  const std::lock_guard lock(mutex_);
  for (const auto& [path, text] : piece) {
    // A base text at the head's own path that shows nothing a collector reads it for, and that
    // the head text there does not make one read, is held without a text.
    const auto it = edited.find(path);
    if (it == edited.end() || it->second != path || !base_set_aside_.contains(path)) continue;
    const auto shows_there = base_shows_.find(path);
    const auto head = head_reads_.find(path);
    if (shows_there == base_shows_.end() || shows_there->second || head == head_reads_.end() || head->second) continue;
    base_set_aside_.erase(path);
    dropped_ = true;
  }
}

void HeadTextsAhead::keep_again(Texts& piece, const Weights* weights,
                                const std::map<std::string, std::string>& unchanged,
                                const std::map<std::string, std::string>& edited) {
  Texts weighed;
  std::vector<std::string> paths;
  // What the base texts of those weighed show, found in them here: the base reading, which may
  // end meanwhile, forgets what it was told.
  std::map<std::string, bool> bases;
  for (auto& [path, text] : piece) {
    if (head_marked_ && text && vintrel_core::classify::Classifier::marked_generated(*text)) head_marked_->insert(path);
    if (weights && text && text->size() > kLargestReadAhead && (unchanged.contains(path) || edited.contains(path))) {
      paths.push_back(path);
      weighed.insert_or_assign(path, std::move(text));
    }
  }
  if (!weighed.empty()) {
    head_uses_->merge(uses_of(weighed, &head_schema_));
    // Its base text is the same blob, too large to be looked into as the base texts are read:
    // what it shows at its base path is found in it now.
    for (const auto& [path, text] : weighed) {
      const auto base = base_of(path);
      const auto head_id = unchanged.find(path);
      if (!base || *base == path || head_id == unchanged.end()) continue;
      const auto base_id = base_ids_.find(*base);
      if (base_id == base_ids_.end() || base_id->second != head_id->second) continue;
      bases.insert_or_assign(*base, !vintrel_facts::data_models::data_uses(*base, *text).empty() ||
                                        vintrel_facts::collectors::text_reads_base(*base, *text));
    }
    const std::lock_guard lock(mutex_);
    for (const auto& [base, shows_there] : bases) base_shows_.insert_or_assign(base, shows_there);
  }
  {
    const std::lock_guard lock(mutex_);
    for (auto& [path, text] : piece)
      if (text || !weighed.contains(path)) read_->value().insert_or_assign(path, std::move(text));
    for (auto& [path, text] : weighed) read_->value().insert_or_assign(path, std::move(text));
  }
  if (paths.empty()) return;
  drop_head(read_->value(), paths, *weights, &bases);
  // The uses found in the texts that went are asked for no more.
  const std::lock_guard lock(mutex_);
  for (const auto& path : paths)
    if (const auto it = read_->value().find(path); it != read_->value().end() && !it->second) head_uses_->erase(path);
}

const BaseBlobs* HeadTextsAhead::base_blobs() {
  if (!head_read()) return nullptr;
  return &base_ids_;
}

const UsesByPath* HeadTextsAhead::head_uses() {
  // Once the head texts were handed on, what was found in them is read without the lock.
  if (!head_ready_.load(std::memory_order_acquire) && !head_read()) return nullptr;
  return head_uses_ ? &*head_uses_ : nullptr;
}

void HeadTextsAhead::weigh(std::function<bool(std::string_view)> read_by_path, HeadScan scan) {
  weights_.give(Weights{std::move(read_by_path), std::move(scan)});
}

void HeadTextsAhead::settle() {
  weights_.give(Weights{});
  if (thread_.joinable()) thread_.join();
}

std::optional<Texts> HeadTextsAhead::base_texts(const std::vector<std::string>& paths) {
  settle();
  if (!base_read_ || !base_read_->ok()) return std::nullopt;
  Texts all = std::move(base_read_->value());
  auto out = taken(all, paths);
  if (!out) return std::nullopt;
  // Those read beside git already are taken; the others are read now.
  std::vector<std::string> again, again_ids;
  for (const auto& p : paths)
    if (const auto it = base_set_aside_.find(p); it != base_set_aside_.end()) {
      if (auto text = large_.take(LargeTextsAhead::Side::Base, p)) {
        (*out)[p] = std::move(*text);
        continue;
      }
      again.push_back(p);
      again_ids.push_back(it->second);
    }
  auto reread = git_.blobs(again_ids);
  if (!reread) return std::nullopt;
  for (std::size_t i = 0; i < again.size(); ++i) (*out)[again[i]] = std::move(reread.value()[i]);
  return out;
}

void HeadTextsAhead::release() {
  settle();
  large_.drop();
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

bool HeadTextsAhead::head_read() {
  if (!started_) return false;
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return head_done_; });
  return read_ && read_->ok();
}

bool HeadTextsAhead::shows(const UsesByPath& uses, const std::string& path) {
  const auto it = uses.find(path);
  return it == uses.end() || !it->second.empty();
}

vintrel_core::error::ErrorResult<std::vector<vintrel_core::git::BlobText>> HeadTextsAhead::read_bytes(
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

void HeadTextsAhead::keep_text(Texts& texts, std::string path, const std::string& id,
                               vintrel_core::git::BlobText& blob) {
  if (blob.binary || blob.unread) {
    texts.erase(path);
    // Too large to have been read: read beside git once its patch tells a text.
    if (blob.unread && !blob.binary) large_.set_aside(LargeTextsAhead::Side::Head, path, id);
    set_aside_.insert_or_assign(std::move(path), id);
    return;
  }
  auto& text = blob.bytes;
  if (text && !vintrel_core::text::is_utf8(*text)) *text = vintrel_core::text::to_utf8_lossy(*text);
  if (!set_aside_.empty()) set_aside_.erase(path);
  texts.insert_or_assign(std::move(path), std::move(text));
}

vintrel_core::error::ReasonResult<Texts> HeadTextsAhead::read_head(const ListedBlobs& listed) {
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
  PiecesAhead pieces(
      git_, (at_head.size() + size - 1) / size, many ? kPiecesAhead : at_head.size(),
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

void HeadTextsAhead::mark_generated(const Texts& piece) {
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

std::optional<std::string> HeadTextsAhead::base_of(const std::string& path) const {
  if (renamed_paths_)
    if (const auto it = renamed_paths_->find(path); it != renamed_paths_->end()) return it->second;
  if (base_ids_.contains(path)) return path;
  return std::nullopt;
}

void HeadTextsAhead::drop_head(Texts& all, const std::vector<std::string>& paths, const Weights& weights,
                               const std::map<std::string, bool>* bases) {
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
  // Large texts are searched one to a thread.
  const bool large = std::any_of(candidates.begin(), candidates.end(),
                                 [](const Candidate& c) { return c.text->size() > kLargestReadAhead; });
  in_pieces(candidates.size(), large ? 1 : 64, large ? kAgainPiece : 4,
            [&](std::size_t, std::size_t begin, std::size_t end) {
              for (std::size_t i = begin; i < end; ++i) candidates[i].finds = weights.scan(*candidates[i].text);
            });
  const std::lock_guard lock(mutex_);
  for (auto& c : candidates) {
    const std::string& path = *c.path;
    if (c.base) {
      std::optional<bool> shows_there;
      if (bases)
        if (const auto given = bases->find(*c.base); given != bases->end()) shows_there = given->second;
      if (!shows_there)
        if (const auto known = base_shows_.find(*c.base); known != base_shows_.end()) shows_there = known->second;
      if (!shows_there) {
        // Weighed when its base text comes.
        awaiting_.emplace(*c.base, path);
        waiting_finds_.emplace(path, std::move(c.finds));
        continue;
      }
      if (*shows_there) continue;
    }
    drop_one(all, path, c.base.value_or(std::string()), std::move(c.finds));
  }
}

void HeadTextsAhead::weigh_head(const Texts& all, const std::vector<std::string>& paths,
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

void HeadTextsAhead::drop_one(Texts& all, const std::string& path, const std::string& base, TextFinds finds) {
  all.at(path).reset();
  // A text where nothing was found stands for none.
  if (!finds.empty()) finds_.insert_or_assign(path, std::move(finds));
  if (base != path) renamed_dropped_.insert_or_assign(path, base);
  dropped_ = true;
}

void HeadTextsAhead::weigh_base(Texts& piece, UsesByPath& uses) {
  for (auto& [path, text] : piece) {
    bool read = shows(uses, path) || base_schema_.contains(path);
    // A text not looked into here may have been as the head text of the same blob.
    if (!text)
      if (const auto known = base_shows_.find(path); known != base_shows_.end()) read = known->second;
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

void HeadTextsAhead::read_base(const vintrel_core::git::Git& git) {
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
      if (blob.unread && !blob.binary) large_.set_aside(LargeTextsAhead::Side::Base, it->first, it->second);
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

}  // namespace vintrel_facts::collect::detail
