#include "facts/changes.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/diff.hpp"
#include "core/text.hpp"
#include "facts/ahead.hpp"
#include "facts/changes_detail.hpp"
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
  return "the changed lines of " + file.path + " are not all known: the change has more changed lines than are kept";
}

namespace {

// One record of a listing: the status token ("R087", "M", …) and the path tokens after it.
FileChange record(std::string_view status, std::string_view first, std::optional<std::string_view> second) {
  FileChange fc;
  if (status.front() == 'R' || status.front() == 'C') {
    fc.old_path = std::string(first);
    fc.path = second ? std::string(*second) : std::string();
    fc.status = Change::Moved;
    fc.similarity = read_unsigned<std::uint8_t>(status.substr(1));
  } else {
    fc.path = std::string(first);
    fc.status = status.front() == 'A' ? Change::Added : status.front() == 'D' ? Change::Removed : Change::Modified;
  }
  return fc;
}

bool two_paths(std::string_view status) { return !status.empty() && (status.front() == 'R' || status.front() == 'C'); }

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
      list.push_back(
          record(tok, t[i + 1],
                 i + 2 < t.size() ? std::optional<std::string_view>(t[i + 2]) : std::optional<std::string_view>()));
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
std::vector<FileChange> complete(std::vector<FileChange> list, std::string_view numstat, std::string_view patch) {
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

// The records of the listing as git names them, in its order, and the ids of their contents,
// record by record. The ids are the listener's to take: the pass needs them no more.
struct RawListing {
  const std::vector<FileChange>& list;
  std::vector<ListedBlob>& blobs;
};
using OnRawListing = std::function<void(const RawListing&)>;

// Reads the output of one `diff --raw --patch -z` as it comes: the raw records (NUL-separated,
// one empty record after the last), then the patch line by line.
class OnePass {
 public:
  OnePass(OnRawListing on_listed, std::uint64_t max_numbers, OnPatched on_patched = {})
      : on_listed_(std::move(on_listed)),
        on_patched_(std::move(on_patched)),
        // The texts of the files are made of whole lines; past the largest one a line need not be.
        longest_(on_patched_ ? vintrel_core::git::kMaxText + 1 : kLongestLine),
        reader_(
            on_patched_ ? vintrel_core::diff::Keep::Texts : vintrel_core::diff::Keep::Numbers,
            vintrel_core::diff::PathForm::Bytes, [this](vintrel_core::diff::ReadFile&& f) { file(std::move(f)); },
            max_numbers, vintrel_core::git::kMaxText) {}

  bool feed(std::string_view piece) {
    while (!piece.empty()) {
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
      // A line whole in the piece is read where it lies.
      if (carry_.empty() && nl != std::string_view::npos) {
        piece.remove_prefix(nl + 1);
        reader_.line(part.substr(0, longest_));
        continue;
      }
      // Only a line's start tells what it is: a very long one is kept in part.
      if (carry_.size() < longest_) carry_.append(part.substr(0, longest_ - carry_.size()));
      if (nl == std::string_view::npos) return true;
      piece.remove_prefix(nl + 1);
      reader_.line(carry_);
      carry_.clear();
    }
    return true;
  }

  /// The records, once git has ended well.
  std::vector<FileChange> finish() {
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
        list_.push_back(
            record(*status_, paths_[0],
                   want == 2 ? std::optional<std::string_view>(paths_[1]) : std::optional<std::string_view>()));
        const char kind = status_->front();
        // A submodule's side shows as a text of the commit it names.
        if (modes_[0] == kSubmodule || modes_[1] == kSubmodule) submodules_.insert(paths_.begin(), paths_.end());
        if (kind != 'A' && kind != 'D' && modes_[0] != modes_[1] && !modes_[0].empty() && !modes_[1].empty()) {
          list_.back().old_mode = modes_[0];
          list_.back().new_mode = modes_[1];
        }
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
    if (paths_.size() == 2) {
      if (kind == 'R') blobs_.push_back(ListedBlob{paths_[0], base_id, std::string()});
      blobs_.push_back(ListedBlob{paths_[1], std::string(), head_id});
    } else {
      blobs_.push_back(ListedBlob{paths_[0], base_id, head_id});
    }
  }

  void listed() {
    if (told_) return;
    told_ = true;
    // The records are all there: the room they grew in goes before the patch comes.
    list_.shrink_to_fit();
    if (on_listed_) on_listed_(RawListing{list_, blobs_});
    std::vector<ListedBlob>().swap(blobs_);
  }

  void file(vintrel_core::diff::ReadFile&& f) {
    // Only a patch with hunks reads as text: a file renamed or retyped unchanged shows none.
    if (on_patched_ && !f.diff.binary && (!f.diff.hunks.empty() || f.diff.added + f.diff.removed > 0) &&
        !submodules_.contains(f.diff.path) && !(f.diff.old_path && submodules_.contains(*f.diff.old_path))) {
      using vintrel_core::diff::DiffStatus;
      PatchedFile told;
      if (f.diff.status != DiffStatus::Deleted) {
        told.path = vintrel_core::text::name_text(f.diff.path);
        told.head_text = std::move(f.new_text);
      }
      if (f.diff.status != DiffStatus::Added) {
        told.base_path = vintrel_core::text::name_text(f.diff.old_path ? *f.diff.old_path : f.diff.path);
        told.base_text = std::move(f.old_text);
      }
      on_patched_(std::move(told));
    }
    Patched& p = patched_[f.diff.path];
    p.binary = p.binary || f.diff.binary;
    p.added += f.diff.added;
    p.removed += f.diff.removed;
    p.added_lines = std::move(f.added_lines);
    p.removed_lines = std::move(f.removed_lines);
    p.complete = p.complete && f.complete;
  }

  static constexpr std::string_view kSubmodule = "160000";

  OnRawListing on_listed_;
  OnPatched on_patched_;
  std::size_t longest_;
  vintrel_core::diff::Reader reader_;
  std::set<std::string> submodules_;  // the paths of a side that is a submodule, as git names them
  bool in_patch_ = false;
  bool told_ = false;
  std::string carry_;
  std::optional<std::string> status_;
  std::string ids_[2];
  std::string modes_[2];
  std::vector<std::string> paths_;
  std::vector<ListedBlob> blobs_;
  std::vector<FileChange> list_;
  std::unordered_map<std::string, Patched> patched_;
};

}  // namespace

std::vector<FileChange> join_outputs(std::string_view name_status, std::string_view numstat, std::string_view patch) {
  return complete(parse_name_status(name_status), numstat, patch);
}

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(const vintrel_core::git::Git& git,
                                                                     std::string_view base, std::string_view head,
                                                                     std::uint32_t threshold, const OnListed& on_listed,
                                                                     const OnHeadIds& on_head_ids) {
  return detail::diff_files(git, base, head, threshold, on_listed, kMaxLineNumbers, on_head_ids);
}

namespace {

// What the run tells of its listing, as soon as it has come: the head ids of its files to
// `on_head_ids`, then the records, in the form collectors see, and their ids to `on_listed`.
OnRawListing tell_listing(const OnListed& on_listed, const OnHeadIds& on_head_ids) {
  if (!on_listed && !on_head_ids) return {};
  return [&on_listed, &on_head_ids](const RawListing& listing) {
    if (on_head_ids) {
      std::vector<std::string> ids;
      ids.reserve(listing.blobs.size());
      for (const auto& b : listing.blobs)
        if (!b.head_id.empty()) ids.push_back(b.head_id);
      on_head_ids(std::move(ids));
    }
    if (!on_listed) return;
    std::vector<FileChange> records = listing.list;
    name_paths(records);
    on_listed(records, std::move(listing.blobs));
  };
}

// A file whose content does not change (renamed without a change, or of which only the mode
// changes) shows no patch. Its blob is read once, as soon as the listing has come: it is binary
// as git tells one with no attribute (the diff runs with none), a NUL among its first bytes, and
// its text is told as the patch's are. One the reader does not answer as text or
// binary (a blob too large to read, a submodule's commit) is asked of git's counts of those
// files.
struct Unchanged {
  std::string old_path, path;  // as git names them; one path for a change of mode
  std::string id;
  bool renamed = true;
};

// The files of one content on both sides among the records of a listing, with the id of their
// blob.
std::vector<Unchanged> unchanged_contents(const RawListing& listing) {
  std::unordered_map<std::string_view, const ListedBlob*> at_head;
  for (const auto& b : listing.blobs)
    if (!b.head_id.empty()) at_head.emplace(b.path, &b);
  std::unordered_map<std::string_view, const ListedBlob*> at_base;
  for (const auto& b : listing.blobs)
    if (!b.base_id.empty() && b.head_id.empty()) at_base.emplace(b.path, &b);
  std::vector<Unchanged> out;
  for (const auto& fc : listing.list) {
    const auto head = at_head.find(fc.path);
    if (head == at_head.end()) continue;
    const ListedBlob& blob = *head->second;
    if (fc.status == Change::Modified && fc.old_mode && blob.base_id == blob.head_id) {
      out.push_back(Unchanged{fc.path, fc.path, blob.head_id, false});
      continue;
    }
    if (fc.status != Change::Moved || fc.similarity != 100 || !fc.old_path) continue;
    const auto base = at_base.find(*fc.old_path);
    if (base == at_base.end() || blob.head_id != base->second->base_id) continue;
    out.push_back(Unchanged{*fc.old_path, fc.path, blob.head_id});
  }
  return out;
}

// The paths of git's counts for `files`, as git names them: both sides of each rename, the path
// of each change of mode.
std::vector<std::string> counted_paths(const std::vector<const Unchanged*>& files) {
  std::vector<std::string> paths;
  for (const auto* f : files) {
    if (f->renamed) paths.push_back(f->old_path);
    paths.push_back(f->path);
  }
  return paths;
}

// Marks binary the files whose content does not change that git's counts `told` (that run's
// output) give as binary.
void mark_unchanged_binaries(std::string_view told, std::vector<FileChange>& list) {
  std::unordered_map<std::string, std::size_t> unchanged;  // head path as git names it -> record
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& fc = list[i];
    if (fc.binary || fc.added != 0 || fc.removed != 0) continue;
    if ((fc.status == Change::Moved && fc.similarity == 100) || (fc.status == Change::Modified && fc.old_mode))
      unchanged.emplace(vintrel_core::text::name_bytes(fc.path), i);
  }
  // Each record: "<added><tab><removed><tab>" then its path, or, for a rename, an empty path and
  // its paths at base and at head as the two next tokens; "-<tab>-<tab>" for a binary file.
  const auto tokens = util::split(told, '\0');
  for (std::size_t i = 0; i < tokens.size();) {
    const std::string_view t = tokens[i];
    const auto second_tab = t.find('\t', t.find('\t') + 1);
    if (t.empty() || second_tab == std::string_view::npos) {
      ++i;
      continue;
    }
    const std::string_view path = t.substr(second_tab + 1);
    const std::string_view head_path = !path.empty() ? path : i + 2 < tokens.size() ? tokens[i + 2] : "";
    i += path.empty() ? 3 : 1;
    if (t.substr(0, second_tab + 1) != "-\t-\t") continue;
    const auto it = unchanged.find(std::string(head_path));
    if (it != unchanged.end()) list[it->second].binary = true;
  }
}

}  // namespace

namespace detail {

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(const vintrel_core::git::Git& git,
                                                                     std::string_view base, std::string_view head,
                                                                     std::uint32_t threshold, const OnListed& on_listed,
                                                                     std::uint64_t max_numbers,
                                                                     const OnHeadIds& on_head_ids) {
  return diff_files(git, base, head, threshold, start_runs(git, base, head, threshold), on_listed, max_numbers,
                    on_head_ids);
}

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head, std::uint32_t, StartedRuns started,
    const OnListed& on_listed, std::uint64_t max_numbers, const OnHeadIds& on_head_ids, const OnPatched& on_patched) {
  // One run lists every file with renames found, then gives the patches: the listing is told
  // as soon as it has come, while git still computes them. A git that fails prints nothing:
  // the listing is told before it ends, the failure after.
  using Read = vintrel_core::error::ErrorResult<std::vector<vintrel_core::git::BlobText>>;
  std::vector<Unchanged> unchanged;
  std::optional<Ahead<Read>> unchanged_read;
  OnePass pass(
      [&, told = tell_listing(on_listed, on_head_ids)](const RawListing& listing) {
        // Taken before the listener takes the ids.
        unchanged = unchanged_contents(listing);
        if (told) told(listing);
        if (unchanged.empty()) return;
        std::vector<std::string> ids;
        ids.reserve(unchanged.size());
        for (const auto& u : unchanged) ids.push_back(u.id);
        unchanged_read.emplace([&git, ids = std::move(ids)] { return git.text_blobs(ids); });
      },
      max_numbers, on_patched);
  std::string notices;
  VINTREL_CHECK(git.read_diff(
      std::move(started.all), [&](std::string_view piece) { return pass.feed(piece); }, &notices));
  auto list = pass.finish();
  if (vintrel_core::git::Git::renames_skipped(notices))
    for (auto& fc : list) fc.renames_unsought = true;
  if (!unchanged_read) return list;
  auto read = std::move(unchanged_read->get());
  std::unordered_map<std::string, FileChange*> by_path;  // head path as git names it
  for (auto& fc : list) by_path.emplace(vintrel_core::text::name_bytes(fc.path), &fc);
  std::vector<const Unchanged*> asked;  // those git's counts tell
  for (std::size_t i = 0; i < unchanged.size(); ++i) {
    const auto at = by_path.find(unchanged[i].path);
    if (at == by_path.end()) continue;
    auto* blob = read ? &read.value()[i] : nullptr;
    if (!blob || (!blob->binary && !blob->bytes)) {
      asked.push_back(&unchanged[i]);
    } else if (blob->binary) {
      at->second->binary = true;
    } else if (on_patched) {
      PatchedFile told;
      told.path = at->second->path;
      // A change of mode has its one text at both sides.
      told.base_path = at->second->old_path ? at->second->old_path : at->second->path;
      told.head_text = *blob->bytes;
      told.base_text = std::move(blob->bytes);
      on_patched(std::move(told));
    }
  }
  if (!asked.empty()) {
    VINTREL_TRY(const std::string told, git.unchanged_content_counts(base, head, counted_paths(asked)));
    mark_unchanged_binaries(told, list);
  }
  return list;
}

}  // namespace detail

StartedRuns start_runs(const vintrel_core::git::Git& git, std::string_view base, std::string_view head,
                       std::uint32_t threshold) {
  using vintrel_core::git::DiffOutput;
  return StartedRuns{
      git.start_diff(base, head, threshold, vintrel_core::git::kWholeFiles, DiffOutput::Raw | DiffOutput::Patch)};
}

vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head, std::uint32_t threshold,
    StartedRuns started, const OnListed& on_listed, const OnHeadIds& on_head_ids, const OnPatched& on_patched) {
  return detail::diff_files(git, base, head, threshold, std::move(started), on_listed, kMaxLineNumbers, on_head_ids,
                            on_patched);
}

}  // namespace vintrel_facts::changes
