#include "facts/changes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/diff.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::changes {

namespace {

using vintrel_core::model::Change;

// A decimal number with one optional leading "+"; nothing when it does not read or is too big.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string rename_arg(std::uint32_t threshold) { return "-M" + std::to_string(threshold) + "%"; }

std::string renames_unsought(const std::vector<FileChange>& files) {
  std::size_t removed = 0, added = 0;
  for (const auto& f : files) {
    removed += f.status == Change::Removed ? 1 : 0;
    added += f.status == Change::Added ? 1 : 0;
  }
  return "renames were not looked for among the " + std::to_string(removed) + " removed and " + std::to_string(added) +
         " added files: too many for git's rename limit";
}

std::string incomplete_lines(const FileChange& file) {
  return "the changed lines of " + file.path +
         " are not all known: the change has more changed lines than are kept";
}

namespace {

// One record of a listing: the status token ("R087", "M", …) and the path tokens after it.
FileChange record(std::string_view status, std::string_view first,
                  std::optional<std::string_view> second) {
  FileChange fc;
  if (status.front() == 'R' || status.front() == 'C') {
    fc.old_path = std::string(first);
    fc.path = second ? std::string(*second) : std::string();
    fc.status = Change::Moved;
    fc.similarity = read_unsigned<std::uint8_t>(status.substr(1));
  } else {
    fc.path = std::string(first);
    fc.status = status.front() == 'A'   ? Change::Added
                : status.front() == 'D' ? Change::Removed
                                        : Change::Modified;
  }
  return fc;
}

bool two_paths(std::string_view status) {
  return !status.empty() && (status.front() == 'R' || status.front() == 'C');
}

// Paths as the records give them to collectors.
void name_paths(std::vector<FileChange>& list) {
  using vintrel_core::text::is_name_text;
  using vintrel_core::text::name_text;
  for (auto& fc : list) {
    if (!is_name_text(fc.path)) fc.path = name_text(fc.path);
    if (fc.old_path && !is_name_text(*fc.old_path)) fc.old_path = name_text(*fc.old_path);
  }
}

void sort_by_path(std::vector<FileChange>& list) {
  util::stable_sort_by_locale(list, [](const FileChange& fc) -> std::string_view { return fc.path; });
}

}  // namespace

std::vector<FileChange> parse_name_status(std::string_view name_status) {
  std::vector<FileChange> list;
  const auto t = util::split(name_status, '\0');
  std::size_t i = 0;
  while (i + 1 < t.size()) {
    const auto tok = t[i];
    if (tok.empty()) {
      ++i;
      continue;
    }
    if (two_paths(tok)) {
      list.push_back(record(tok, t[i + 1],
                            i + 2 < t.size() ? std::optional<std::string_view>(t[i + 2])
                                             : std::optional<std::string_view>()));
      i += 3;
    } else {
      list.push_back(record(tok, t[i + 1], std::nullopt));
      i += 2;
    }
  }
  return list;
}

namespace {

// The name-and-status records completed with the counts and the line numbers, then sorted.
std::vector<FileChange> complete(std::vector<FileChange> list, std::string_view numstat,
                                 std::string_view patch) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(list.size() * 2);
  for (std::size_t k = 0; k < list.size(); ++k) index[list[k].path] = k;

  {
    const auto t = util::split(numstat, '\0');
    std::size_t i = 0;
    while (i + 1 < t.size()) {
      const auto tok = t[i];
      if (tok.empty()) {
        ++i;
        continue;
      }
      std::string_view added_text = tok, removed_text, path_text;
      bool has_path = false;
      const auto tab1 = tok.find('\t');
      if (tab1 != std::string_view::npos) {
        added_text = tok.substr(0, tab1);
        const auto rest = tok.substr(tab1 + 1);
        const auto tab2 = rest.find('\t');
        if (tab2 == std::string_view::npos) {
          removed_text = rest;
        } else {
          removed_text = rest.substr(0, tab2);
          path_text = rest.substr(tab2 + 1);
          has_path = true;
        }
      }
      std::string_view path;
      if (has_path && !path_text.empty()) {
        path = path_text;
        i += 1;
      } else {
        path = i + 2 < t.size() ? t[i + 2] : std::string_view();
        i += 3;
      }
      const auto it = index.find(path);
      if (it == index.end()) continue;
      auto& fc = list[it->second];
      if (added_text == "-") {
        fc.binary = true;
        fc.added = 0;
        fc.removed = 0;
      } else {
        fc.binary = false;
        fc.added = read_unsigned<std::uint32_t>(added_text).value_or(0);
        fc.removed = read_unsigned<std::uint32_t>(removed_text).value_or(0);
      }
    }
  }

  {
    auto diffs = vintrel_core::diff::parse(patch);
    std::unordered_map<std::string_view, const vintrel_core::diff::FileDiff*> by_path;
    by_path.reserve(diffs.size() * 2);
    for (const auto& d : diffs) by_path[d.path] = &d;
    for (auto& fc : list) {
      const auto it = by_path.find(fc.path);
      if (it == by_path.end()) continue;
      fc.added_lines = it->second->added_lines();
      fc.removed_lines = it->second->removed_lines();
    }
  }

  name_paths(list);
  sort_by_path(list);
  return list;
}

// What the patch tells of one path: counts summed over its file sections (a change of type
// shows as a removal and an addition of the same path), lines of the last section.
struct Patched {
  bool binary = false;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::vector<std::uint32_t> added_lines;
  std::vector<std::uint32_t> removed_lines;
  bool complete = true;
};

// The records of one run's listing as git names them, in its order, and the ids of each
// record's contents: `blob_counts[i]` of them for record i, one after the other.
// The ids and their counts are the listener's to take: the pass needs them no more.
struct RawListing {
  const std::vector<FileChange>& list;
  std::vector<ListedBlob>& blobs;
  std::vector<std::uint8_t>& blob_counts;
};
using OnRawListing = std::function<void(const RawListing&)>;

// Reads the output of one `diff --raw --patch -z` as it comes: the raw records (NUL-separated,
// one empty record after the last), then the patch line by line.
class OnePass {
 public:
  /// Told the status letters of the listing once it has come, before its listener: the letters
  /// of the records to keep (every record when empty), or none when the run is to end there,
  /// its listing told nobody.
  using Choose = std::function<std::optional<std::string_view>(const std::vector<char>& letters)>;

  OnePass(OnRawListing on_listed, std::uint64_t max_numbers, Choose choose = {})
      : on_listed_(std::move(on_listed)),
        choose_(std::move(choose)),
        reader_(vintrel_core::diff::Keep::Numbers, vintrel_core::diff::PathForm::Bytes,
                [this](vintrel_core::diff::ReadFile&& f) { file(std::move(f)); }, max_numbers) {}

  bool feed(std::string_view piece) {
    while (!piece.empty() && !stopped_) {
      if (!in_patch_) {
        const auto z = piece.find('\0');
        carry_.append(piece.substr(0, z));
        if (z == std::string_view::npos) return true;
        piece.remove_prefix(z + 1);
        raw_token(std::move(carry_));
        carry_.clear();
        continue;
      }
      const auto nl = piece.find('\n');
      const std::string_view part = piece.substr(0, nl);
      // Only a line's start tells what it is: a very long one is kept in part.
      if (carry_.size() < kLongestLine)
        carry_.append(part.substr(0, kLongestLine - carry_.size()));
      if (nl == std::string_view::npos) return true;
      piece.remove_prefix(nl + 1);
      reader_.line(carry_);
      carry_.clear();
    }
    return !stopped_;
  }

  /// The records, once git has ended well.
  std::vector<FileChange> finish() {
    if (stopped_) return {};
    if (in_patch_) {
      if (!carry_.empty()) reader_.line(carry_);
      reader_.finish();
    } else {
      if (!carry_.empty()) raw_token(std::move(carry_));
      listed();
    }
    for (auto& fc : list_) {
      const auto it = patched_.find(fc.path);
      if (it == patched_.end()) continue;
      Patched& p = it->second;
      fc.binary = p.binary;
      fc.added = p.binary ? 0 : p.added;
      fc.removed = p.binary ? 0 : p.removed;
      fc.added_lines = std::move(p.added_lines);
      fc.removed_lines = std::move(p.removed_lines);
      fc.lines_complete = p.complete;
    }
    // What the patch told of each file is in its record now.
    std::unordered_map<std::string, Patched>().swap(patched_);
    name_paths(list_);
    sort_by_path(list_);
    return std::move(list_);
  }

 private:
  static constexpr std::size_t kLongestLine = 65536;

  // A raw record ":<modes> <ids> <status>", then its one or two paths; an empty one ends them.
  void raw_token(std::string token) {
    if (status_) {
      paths_.push_back(std::move(token));
      const std::size_t want = two_paths(*status_) ? 2 : 1;
      if (paths_.size() == want) {
        list_.push_back(record(*status_, paths_[0],
                               want == 2 ? std::optional<std::string_view>(paths_[1])
                                         : std::optional<std::string_view>()));
        const char kind = status_->front();
        if (kind != 'A' && kind != 'D' && modes_[0] != modes_[1] && !modes_[0].empty() && !modes_[1].empty()) {
          list_.back().old_mode = modes_[0];
          list_.back().new_mode = modes_[1];
        }
        letters_.push_back(status_->front());
        blobs_of_record();
        status_.reset();
        paths_.clear();
      }
      return;
    }
    if (token.empty()) {
      listed();
      in_patch_ = true;
      return;
    }
    if (token.front() != ':') return;
    // ":<mode> <mode> <id> <id> <status>"
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(token).substr(1);
    while (true) {
      const auto sp = rest.find(' ');
      fields.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    if (fields.empty() || fields.back().empty()) return;
    status_ = std::string(fields.back());
    modes_[0] = fields.size() == 5 ? std::string(fields[0]) : std::string();
    modes_[1] = fields.size() == 5 ? std::string(fields[1]) : std::string();
    ids_[0] = fields.size() == 5 ? std::string(fields[2]) : std::string();
    ids_[1] = fields.size() == 5 ? std::string(fields[3]) : std::string();
  }

  // The ids of the record just read, by side: a removal has none at head, an addition none at
  // base, a rename its base id on the old path and its head id on the new one.
  void blobs_of_record() {
    const char kind = status_->front();
    const std::string base_id = kind == 'A' ? std::string() : ids_[0];
    const std::string head_id = kind == 'D' ? std::string() : ids_[1];
    const std::size_t before = blobs_.size();
    if (paths_.size() == 2) {
      if (kind == 'R') blobs_.push_back(ListedBlob{paths_[0], base_id, std::string()});
      blobs_.push_back(ListedBlob{paths_[1], std::string(), head_id});
    } else {
      blobs_.push_back(ListedBlob{paths_[0], base_id, head_id});
    }
    blob_counts_.push_back(static_cast<std::uint8_t>(blobs_.size() - before));
  }

  void listed() {
    if (told_) return;
    told_ = true;
    if (choose_) {
      const auto kept = choose_(letters_);
      if (!kept) {
        // What was listed goes at once: other runs list these files again.
        stopped_ = true;
        std::vector<FileChange>().swap(list_);
        std::vector<ListedBlob>().swap(blobs_);
        std::vector<std::uint8_t>().swap(blob_counts_);
        std::vector<char>().swap(letters_);
        return;
      }
      if (!kept->empty()) keep_only(*kept);
    }
    std::vector<char>().swap(letters_);
    // The records are all there: the room they grew in goes before the patch comes.
    list_.shrink_to_fit();
    if (on_listed_) on_listed_(RawListing{list_, blobs_, blob_counts_});
    std::vector<ListedBlob>().swap(blobs_);
    std::vector<std::uint8_t>().swap(blob_counts_);
  }

  // Leaves out the records whose status letter is not among `letters`, and their ids; their
  // patches, read all the same, are told nobody.
  void keep_only(std::string_view letters) {
    std::size_t to = 0, blob_to = 0, blob_from = 0;
    for (std::size_t i = 0; i < list_.size(); ++i) {
      const std::size_t count = blob_counts_[i];
      if (letters.find(letters_[i]) != std::string_view::npos) {
        if (to != i) list_[to] = std::move(list_[i]);
        blob_counts_[to] = blob_counts_[i];
        if (blob_to != blob_from)
          for (std::size_t n = 0; n < count; ++n) blobs_[blob_to + n] = std::move(blobs_[blob_from + n]);
        ++to;
        blob_to += count;
      }
      blob_from += count;
    }
    list_.resize(to);
    blob_counts_.resize(to);
    blobs_.resize(blob_to);
  }

  void file(vintrel_core::diff::ReadFile&& f) {
    Patched& p = patched_[f.diff.path];
    p.binary = p.binary || f.diff.binary;
    p.added += f.diff.added;
    p.removed += f.diff.removed;
    p.added_lines = std::move(f.added_lines);
    p.removed_lines = std::move(f.removed_lines);
    p.complete = p.complete && f.complete;
  }

  OnRawListing on_listed_;
  Choose choose_;
  vintrel_core::diff::Reader reader_;
  bool in_patch_ = false;
  bool told_ = false;
  bool stopped_ = false;
  std::string carry_;
  std::optional<std::string> status_;
  std::string ids_[2];
  std::string modes_[2];
  std::vector<std::string> paths_;
  std::vector<ListedBlob> blobs_;
  std::vector<std::uint8_t> blob_counts_;
  std::vector<char> letters_;  // each record's status letter, until the listing is told
  std::vector<FileChange> list_;
  std::unordered_map<std::string, Patched> patched_;
};

}  // namespace

std::vector<FileChange> join_outputs(std::string_view name_status, std::string_view numstat,
                                     std::string_view patch) {
  return complete(parse_name_status(name_status), numstat, patch);
}

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
    std::uint32_t threshold, const OnListed& on_listed, const OnHeadIds& on_head_ids) {
  return detail::diff_files(git, base, head, threshold, on_listed, kMaxLineNumbers, on_head_ids);
}

namespace {

using vintrel_core::git::DiffShare;

// Adds the head paths of the renames and copies among `list` to `out`.
void add_new_sides(const std::vector<FileChange>& list, std::unordered_set<std::string_view>& out) {
  for (const auto& fc : list)
    if (fc.old_path) out.insert(fc.path);
}

// Whether `fc` is an added file that the run with renames found tells as a rename's new side.
bool told_as_rename(const FileChange& fc, const std::unordered_set<std::string_view>& renamed) {
  return fc.status == Change::Added && renamed.contains(fc.path);
}

// The listings of the runs told as one, once all have come, in git's order: by the path that
// places a record (the head path of a rename), byte by byte. An added file that is also a
// rename's new side is told as the rename only.
class JointListing {
 public:
  JointListing(const OnListed& on_listed, std::size_t runs) : on_listed_(on_listed), runs_(runs) {}

  /// What one run tells; empty when nobody listens. Given `on_head_ids`, the run tells it the
  /// head ids of its files as soon as it has listed them.
  OnRawListing part(OnHeadIds on_head_ids = {}) {
    if (!on_listed_ && !on_head_ids) return {};
    return [this, on_head_ids = std::move(on_head_ids)](const RawListing& listing) {
      if (on_head_ids) {
        std::vector<std::string> ids;
        ids.reserve(listing.blobs.size());
        for (const auto& b : listing.blobs)
          if (!b.head_id.empty()) ids.push_back(b.head_id);
        on_head_ids(std::move(ids));
      }
      if (on_listed_) add(listing);
    };
  }

 private:
  struct Part {
    std::vector<FileChange> list;
    std::vector<ListedBlob> blobs;
    std::vector<std::uint8_t> blob_counts;
  };

  void add(const RawListing& listing) {
    const std::lock_guard lock(mutex_);
    if (joined_) return;
    if (kept_.size() + 1 < runs_) {
      kept_.push_back(Part{listing.list, std::move(listing.blobs), std::move(listing.blob_counts)});
      return;
    }
    std::vector<RawListing> parts;
    for (auto& p : kept_) parts.push_back(RawListing{p.list, p.blobs, p.blob_counts});
    parts.push_back(listing);
    std::unordered_set<std::string_view> renamed;
    std::size_t records = 0, blobs = 0;
    for (const auto& p : parts) {
      add_new_sides(p.list, renamed);
      records += p.list.size();
      blobs += p.blobs.size();
    }
    std::vector<FileChange> all;
    std::vector<ListedBlob> ids;
    all.reserve(records);
    ids.reserve(blobs);
    std::vector<std::size_t> next(parts.size(), 0), next_blob(parts.size(), 0);  // of each part
    while (true) {
      std::size_t from = parts.size();
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (next[k] == parts[k].list.size()) continue;
        if (from == parts.size() || parts[k].list[next[k]].path < parts[from].list[next[from]].path) from = k;
      }
      if (from == parts.size()) break;
      const RawListing& p = parts[from];
      const FileChange& fc = p.list[next[from]];
      const std::size_t count = p.blob_counts[next[from]++];
      if (told_as_rename(fc, renamed)) {
        next_blob[from] += count;
        continue;
      }
      all.push_back(fc);
      for (std::size_t n = 0; n < count; ++n) ids.push_back(std::move(p.blobs[next_blob[from]++]));
    }
    // The parts have served: they go before the listener keeps what it takes.
    renamed.clear();
    parts.clear();
    kept_.clear();
    joined_ = true;
    // Told in the form collectors see.
    name_paths(all);
    on_listed_(all, std::move(ids));
  }

  const OnListed& on_listed_;
  const std::size_t runs_;
  std::mutex mutex_;
  std::vector<Part> kept_;  // the parts that came before the last
  bool joined_ = false;
};

// The line numbers the records keep, all told; none left out.
std::optional<std::uint64_t> numbers_kept(const std::vector<FileChange>& list) {
  std::uint64_t n = 0;
  for (const auto& fc : list) {
    if (!fc.lines_complete) return std::nullopt;
    n += fc.added_lines.size() + fc.removed_lines.size();
  }
  return n;
}

// One run of `share`, started.
vintrel_core::git::StartedDiff start_run(const vintrel_core::git::Git& git, std::string_view base,
                                         std::string_view head, std::uint32_t threshold, DiffShare share) {
  using vintrel_core::git::DiffOutput;
  return git.start_diff(base, head, threshold, 0, DiffOutput::Raw | DiffOutput::Patch, share);
}

// The run `started` read by `pass`.
vintrel_core::error::ErrorResult<std::vector<FileChange>> one_run(const vintrel_core::git::Git& git,
                                                                 vintrel_core::git::StartedDiff started,
                                                                 OnePass& pass) {
  std::string notices;
  VINTREL_CHECK(git.read_diff(std::move(started), [&](std::string_view piece) { return pass.feed(piece); }, &notices));
  auto list = pass.finish();
  if (vintrel_core::git::Git::renames_skipped(notices))
    for (auto& fc : list) fc.renames_unsought = true;
  return list;
}

using Files = vintrel_core::error::ErrorResult<std::vector<FileChange>>;

// A started run read on a thread of its own (on the caller's, when it asks for the result,
// should no thread start).
class BesideRun {
 public:
  BesideRun(const vintrel_core::git::Git& git, vintrel_core::git::StartedDiff started, OnRawListing tell,
            std::uint64_t max_numbers)
      : git_(git), started_(std::move(started)), pass_(std::move(tell), max_numbers) {
    try {
      thread_.emplace([this] { read(); });
    } catch (const std::system_error&) {
    }
  }
  BesideRun(const BesideRun&) = delete;
  BesideRun& operator=(const BesideRun&) = delete;
  ~BesideRun() {
    if (thread_ && thread_->joinable()) thread_->join();
  }

  Files result() {
    if (thread_) thread_->join();
    if (!out_) read();
    return std::move(*out_);
  }

 private:
  void read() { out_.emplace(one_run(git_, std::move(started_), pass_)); }

  const vintrel_core::git::Git& git_;
  vintrel_core::git::StartedDiff started_;
  OnePass pass_;
  std::optional<Files> out_;
  std::optional<vintrel_core::parallel::Thread> thread_;
};

// How the files of a change are read, as the listing of the run without renames tells.
enum class Way { Alone, WithRenames, Split };

// From this many files on, the files modified in place and the added files are read by a run
// each: their patches are most of a large change.
constexpr std::size_t kSplitFrom = 256;

Way way_of(const std::vector<char>& letters) {
  if (letters.size() >= kSplitFrom) return Way::Split;
  const auto has = [&letters](char c) { return std::find(letters.begin(), letters.end(), c) != letters.end(); };
  return has('A') && has('D') ? Way::WithRenames : Way::Alone;
}

// The files of the run with renames (`others`) joined to those the runs without renames modify
// in place or add (`firsts`), the added files that are renames' new sides left out, sorted by
// path. Past the cap on line numbers, one run of them all tells them instead.
Files joined_runs(const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
                  std::uint32_t threshold, std::vector<FileChange> others, std::vector<std::vector<FileChange>> firsts,
                  std::uint64_t max_numbers) {
  std::unordered_set<std::string_view> renamed;
  add_new_sides(others, renamed);
  // The cap counts the numbers in git's order over the whole listing: past it, which files keep
  // theirs is told by one run of them all (already listed: it tells nobody).
  auto kept = numbers_kept(others);
  std::size_t count = others.size();
  for (auto& part : firsts) {
    std::erase_if(part, [&](const FileChange& fc) { return told_as_rename(fc, renamed); });
    const auto n = numbers_kept(part);
    kept = kept && n ? std::optional<std::uint64_t>(*kept + *n) : std::nullopt;
    count += part.size();
  }
  renamed.clear();
  if (!kept || *kept > max_numbers) {
    OnePass pass({}, max_numbers);
    return one_run(git, start_run(git, base, head, threshold, DiffShare::All), pass);
  }
  // The lists go into one of the room they need, the others' records ahead.
  std::vector<FileChange> list;
  list.reserve(count);
  std::move(others.begin(), others.end(), std::back_inserter(list));
  std::vector<FileChange>().swap(others);
  for (auto& part : firsts) {
    std::move(part.begin(), part.end(), std::back_inserter(list));
    std::vector<FileChange>().swap(part);
  }
  sort_by_path(list);
  return list;
}

// The files of a large change: the started runs with renames (`others`), of the files modified
// in place and of the added files, read side by side.
Files split_runs(const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
                 std::uint32_t threshold, vintrel_core::git::StartedDiff others,
                 vintrel_core::git::StartedDiff modified_run, vintrel_core::git::StartedDiff added_run,
                 const OnListed& on_listed, std::uint64_t max_numbers, const OnHeadIds& on_head_ids) {
  JointListing joint(on_listed, 3);
  BesideRun modified(git, std::move(modified_run), joint.part(on_head_ids), max_numbers);
  BesideRun added(git, std::move(added_run), joint.part(on_head_ids), max_numbers);
  OnePass others_pass(joint.part(), max_numbers);
  auto rest = one_run(git, std::move(others), others_pass);
  auto in_place = modified.result();
  auto new_files = added.result();
  if (!in_place.ok()) return std::move(in_place).error();
  if (!new_files.ok()) return std::move(new_files).error();
  if (!rest.ok()) return std::move(rest).error();
  std::vector<std::vector<FileChange>> firsts;
  firsts.push_back(std::move(in_place).value());
  firsts.push_back(std::move(new_files).value());
  return joined_runs(git, base, head, threshold, std::move(rest).value(), std::move(firsts), max_numbers);
}

// The runs beside the first (renames found, files modified in place, files added), started in
// that order on a thread of their own: the first run's listing, which tells which are needed,
// is read as soon as it comes rather than after their starts. A run told unneeded before it
// starts never starts; one told after ends at once. Each ends, and is waited for, with this.
// The last two start only once the listing is late or asks for them.
class SpareRuns {
 public:
  SpareRuns(const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
            std::uint32_t threshold, StartedRuns& given)
      : git_(git), base_(base), head_(head), threshold_(threshold),
        runs_{std::move(given.others), std::move(given.modified), std::move(given.added)} {
    try {
      thread_.emplace([this] { start(); });
    } catch (const std::system_error&) {
      start();
    }
  }
  ~SpareRuns() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kept_ = 0;  // none left to start
      told_ = true;
    }
    listed_.notify_all();
    if (thread_) thread_->join();
  }
  SpareRuns(const SpareRuns&) = delete;
  SpareRuns& operator=(const SpareRuns&) = delete;

  /// Only the first `n` runs are needed: the others end or never start. Returns once those `n`
  /// have started.
  void keep(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    kept_ = n;
    told_ = true;
    listed_.notify_all();
    for (std::size_t i = n; i < kRuns; ++i)
      if (runs_[i]) runs_[i]->kill();
    started_.wait(lock, [&] { return done_ >= n; });
  }

  /// The `i`th run, once kept (`keep`).
  vintrel_core::git::StartedDiff take(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(*runs_[i]);
  }

 private:
  static constexpr std::size_t kRuns = 3;
  // About when the listing of a change of a few files has come, from the first run's start.
  static constexpr std::chrono::milliseconds kManyFilesLate{3};

  void start() {
    static constexpr DiffShare kShares[kRuns] = {DiffShare::Others, DiffShare::Modified, DiffShare::Added};
    for (std::size_t i = 0; i < kRuns; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The runs of the files modified in place and of the added files serve only a listing
        // of many files, which comes later than that of a few: they start once it is late.
        if (i == 1) listed_.wait_for(lock, kManyFilesLate, [&] { return told_; });
        if (i >= kept_) break;
        if (runs_[i]) {
          done_ = i + 1;
          started_.notify_all();
          continue;
        }
      }
      auto run = start_run(git_, base_, head_, threshold_, kShares[i]);
      std::lock_guard<std::mutex> lock(mutex_);
      runs_[i] = std::move(run);
      if (i >= kept_) runs_[i]->kill();
      done_ = i + 1;
      started_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = kRuns;
    started_.notify_all();
  }

  const vintrel_core::git::Git& git_;
  const std::string base_, head_;
  const std::uint32_t threshold_;
  std::mutex mutex_;
  std::condition_variable started_, listed_;
  std::optional<vintrel_core::git::StartedDiff> runs_[kRuns];
  std::size_t kept_ = kRuns;  // the runs still needed, from the first
  bool told_ = false;         // whether `kept_` was told
  std::size_t done_ = 0;      // the runs started (or never to start), from the first
  std::optional<vintrel_core::parallel::Thread> thread_;
};

}  // namespace

namespace {

// The files of the runs `started`, as `diff_files` gives them but for the binary flag of the
// files renamed without a change.
vintrel_core::error::ErrorResult<std::vector<FileChange>> listed_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
    std::uint32_t threshold, StartedRuns started, const OnListed& on_listed, std::uint64_t max_numbers,
    const OnHeadIds& on_head_ids);

// A file renamed without a change shows no patch: whether it is binary is asked of git's counts
// of its head side (an added file once renames are not looked for), for all such files in one
// run, and only when there are some.
vintrel_core::error::ErrorResult<void> mark_binary_renames(const vintrel_core::git::Git& git, std::string_view base,
                                                          std::string_view head, std::vector<FileChange>& list) {
  std::vector<std::string> args{"--literal-pathspecs", "diff", "--numstat", "-z", "--no-renames", "--no-ext-diff",
                                "--no-textconv", "--end-of-options", std::string(base), std::string(head), "--"};
  std::unordered_map<std::string, std::size_t> unchanged;  // head path as git names it -> record
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& fc = list[i];
    if (fc.status != Change::Moved || fc.binary || fc.added != 0 || fc.removed != 0 || fc.similarity != 100) continue;
    auto name = vintrel_core::text::name_bytes(fc.path);
    args.push_back(name);
    unchanged.emplace(std::move(name), i);
  }
  if (unchanged.empty()) return {};
  VINTREL_TRY(const std::string out, git.run(args));
  for (const auto token : util::split(out, '\0')) {
    // "-<tab>-<tab>path" for a binary file.
    if (token.size() < 4 || token.substr(0, 4) != "-\t-\t") continue;
    const auto it = unchanged.find(std::string(token.substr(4)));
    if (it != unchanged.end()) list[it->second].binary = true;
  }
  return {};
}

}  // namespace

namespace detail {

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
    std::uint32_t threshold, const OnListed& on_listed, std::uint64_t max_numbers,
    const OnHeadIds& on_head_ids) {
  return diff_files(git, base, head, threshold, start_runs(git, base, head, threshold), on_listed, max_numbers,
                    on_head_ids);
}

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
    std::uint32_t threshold, StartedRuns started, const OnListed& on_listed, std::uint64_t max_numbers,
    const OnHeadIds& on_head_ids) {
  VINTREL_TRY(auto list, listed_files(git, base, head, threshold, std::move(started), on_listed, max_numbers,
                                      on_head_ids));
  VINTREL_CHECK(mark_binary_renames(git, base, head, list));
  return list;
}

}  // namespace detail

namespace {

vintrel_core::error::ErrorResult<std::vector<FileChange>> listed_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
    std::uint32_t threshold, StartedRuns started, const OnListed& on_listed, std::uint64_t max_numbers,
    const OnHeadIds& on_head_ids) {
  // The first run lists every file without looking for renames, and git finds renames only
  // between a removed file and an added one:
  // - a listing without both is the whole answer (most small changes: one git);
  // - otherwise a second run, with renames found, tells every file but those modified in place
  //   or added, and the first keeps only those, the added files that are renames' new sides left
  //   out; the two are read side by side;
  // - a listing of many files ends the first run: the files modified in place and the added
  //   files are then read by a run each, beside the second, their patches on three threads.
  // The other runs start while the first one's git starts, on a thread of their own: they end
  // unread when not needed. A git that fails prints nothing: the listing is told only when all
  // came.
  SpareRuns spares(git, base, head, threshold, started);
  Way way = Way::Alone;
  const auto choose = [&way](const std::vector<char>& letters) -> std::optional<std::string_view> {
    way = way_of(letters);
    if (way == Way::Split) return std::nullopt;
    return way == Way::WithRenames ? "MA" : "";
  };
  JointListing alone(on_listed, 1), joint(on_listed, 2);
  std::optional<BesideRun> others;
  const OnRawListing tell_alone = alone.part(on_head_ids), tell_joint = joint.part(on_head_ids);
  OnePass all_pass(
      [&](const RawListing& listing) {
        // The runs not needed end now, and are waited for once this one is read.
        if (way == Way::Alone) {
          spares.keep(0);
          if (tell_alone) tell_alone(listing);
          return;
        }
        spares.keep(1);
        others.emplace(git, spares.take(0), joint.part(), max_numbers);
        if (tell_joint) tell_joint(listing);
      },
      max_numbers, choose);
  auto all = one_run(git, std::move(started.all), all_pass);
  if (way == Way::Split) {
    spares.keep(3);
    return split_runs(git, base, head, threshold, spares.take(0), spares.take(1), spares.take(2), on_listed,
                      max_numbers, on_head_ids);
  }
  if (way == Way::Alone) return all;
  // The run with renames is read from the listing on, which came before git may have failed.
  auto rest = others->result();
  if (!all.ok()) return std::move(all).error();
  if (!rest.ok()) return std::move(rest).error();
  return joined_runs(git, base, head, threshold, std::move(rest).value(), {std::move(all).value()}, max_numbers);
}

}  // namespace

StartedRuns start_runs(const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
                       std::uint32_t threshold) {
  StartedRuns runs;
  runs.all = start_run(git, base, head, threshold, DiffShare::Unrenamed);
  return runs;
}

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
    std::uint32_t threshold, StartedRuns started, const OnListed& on_listed, const OnHeadIds& on_head_ids) {
  return detail::diff_files(git, base, head, threshold, std::move(started), on_listed, kMaxLineNumbers, on_head_ids);
}

}  // namespace vintrel_facts::changes
