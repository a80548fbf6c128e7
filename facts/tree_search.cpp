#include "facts/tree_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <memory>
#include <set>
#include <system_error>

#include "core/glob.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/tree.hpp"

namespace vintrel_facts::tree_search {

namespace fs = std::filesystem;

namespace {

// Lists the folder open as `dir` (its own path relative to the root is `rel`, empty for the
// first level, whose names are made by `first_rel`), in listing order: `on_file` gets the path of
// each regular file, `on_folder` the path of each folder and the folder opened. Links are not
// followed; ".git" and "node_modules" are not entered; a folder that cannot be opened for want of
// permission is passed over. The kinds come from the folder listing, so that a file costs no call
// of its own. False when the listing had to stop (the folder or one in it could not be read for
// another reason, as the standard walk stops, or `on_folder` said so).
template <class FirstRel, class OnFile, class OnFolder>
bool list_folder(int dir, const std::string& rel, const FirstRel& first_rel, const OnFile& on_file,
                 const OnFolder& on_folder) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return false;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> held(listing, &::closedir);
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (!e) return errno == 0;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type != DT_DIR && type != DT_REG) continue;
    std::string path = rel.empty() ? first_rel(name) : rel + "/" + std::string(name);
    if (type == DT_REG) {
      on_file(std::move(path));
      continue;
    }
    if (name == ".git" || name == "node_modules") continue;
    const int sub = ::openat(::dirfd(listing), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      if (errno == EACCES || errno == EPERM) continue;
      return false;
    }
    if (!on_folder(sub, std::move(path))) return false;
  }
}

// The regular files below the folder `start` as `list_folder` takes them (links not followed,
// ".git" and "node_modules" not entered), each given to `on_file` by its path relative to
// `root`. The walk holds one folder open at a time and no call per level, so that a tree of
// any depth made by the code under review is walked to its end.
template <class OnFile>
void walk_from(const fs::path& root, const fs::path& start, const OnFile& on_file) {
  std::string above = vintrel_core::path::to_posix(start.lexically_relative(root));
  if (above == ".") above.clear();
  (void)vintrel_core::tree::walk(start, [&](const vintrel_core::tree::Entry& e) {
    const mode_t mode = e.status->st_mode;
    if (S_ISREG(mode)) {
      on_file(above.empty() ? std::string(e.path) : above + "/" + std::string(e.path));
      return false;
    }
    return S_ISDIR(mode) && e.name != ".git" && e.name != "node_modules";
  });
}

// A folder as the walk over several threads lists it: its entries in listing order (a file's
// path, or a folder's own listing) and whether its walk went to its end.
struct ListedFolder {
  struct Entry {
    std::string file;
    std::unique_ptr<ListedFolder> folder;
  };
  std::vector<Entry> entries;
  bool complete = true;

  ListedFolder() = default;
  ListedFolder(const ListedFolder&) = delete;
  ListedFolder& operator=(const ListedFolder&) = delete;
  // Taken apart level by level, never by one call per level.
  ~ListedFolder() {
    std::vector<std::unique_ptr<ListedFolder>> pending;
    for (auto& e : entries)
      if (e.folder) pending.push_back(std::move(e.folder));
    while (!pending.empty()) {
      std::unique_ptr<ListedFolder> f = std::move(pending.back());
      pending.pop_back();
      for (auto& e : f->entries)
        if (e.folder) pending.push_back(std::move(e.folder));
    }
  }
};

// `walk_folder` of a whole tree on a few threads, each folder listed by one of them (its
// subfolders queued for any, or listed at once when many wait), joined in the order the walk on
// one thread takes: the same files, up to the same folder when one stops it.
class TreeListing {
 public:
  explicit TreeListing(const fs::path& root) : root_(root) {}

  std::vector<std::string> files(std::size_t threads) {
    const int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> out;
    if (dir < 0) return out;
    queue_.push_back(Task{dir, std::string(), &top_});
    std::vector<vintrel_core::parallel::Thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // fewer threads: this one and the others list the rest
      }
    }
    serve();
    for (auto& h : helpers) h.join();
    (void)joined(top_, out);
    return out;
  }

 private:
  struct Task {
    int dir;
    std::string rel;
    ListedFolder* into;
  };
  // Folders waiting beyond this many are listed by the thread that found them.
  static constexpr std::size_t kMostWaiting = 64;

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
      if (queue_.empty()) {
        ready_.notify_all();
        return;
      }
      Task t = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      list(t.dir, t.rel, *t.into);
      lock.lock();
      --busy_;
      if (queue_.empty() && busy_ == 0) ready_.notify_all();
    }
  }

  void list(int dir, const std::string& rel, ListedFolder& into) {
    const auto first_rel = [this](std::string_view name) {
      return vintrel_core::path::to_posix((root_ / name).lexically_relative(root_));
    };
    const auto on_file = [&into](std::string path) {
      into.entries.push_back(ListedFolder::Entry{std::move(path), nullptr});
    };
    // A folder that stops the walk says so in its own listing: the join stops there.
    const auto on_folder = [this, &into](int sub, std::string path) {
      auto& child = into.entries.emplace_back(ListedFolder::Entry{std::string(), std::make_unique<ListedFolder>()});
      ListedFolder* folder = child.folder.get();
      {
        const std::lock_guard lock(mutex_);
        if (queue_.size() < kMostWaiting) {
          queue_.push_back(Task{sub, std::move(path), folder});
          ready_.notify_one();
          return true;
        }
      }
      list(sub, path, *folder);
      return true;
    };
    into.complete = list_folder(dir, rel, first_rel, on_file, on_folder);
  }

  // The files of `folder` in walk order into `out`; false once a folder that stopped the walk
  // is met.
  static bool joined(const ListedFolder& folder, std::vector<std::string>& out) {
    // Depth-first with a stack of its own: a folder and the next of its entries to join.
    std::vector<std::pair<const ListedFolder*, std::size_t>> stack{{&folder, 0}};
    while (!stack.empty()) {
      auto& [f, next] = stack.back();
      if (next == f->entries.size()) {
        if (!f->complete) return false;
        stack.pop_back();
        continue;
      }
      const auto& e = f->entries[next++];
      if (!e.folder) out.push_back(e.file);
      else stack.emplace_back(e.folder.get(), 0);
    }
    return true;
  }

  const fs::path root_;
  ListedFolder top_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::size_t busy_ = 0;
};

}  // namespace

std::vector<std::string> walk_globs(const fs::path& root, const std::vector<std::string>& patterns) {
  return walk_globs(root, patterns, nullptr);
}

std::vector<std::string> walk_globs(const fs::path& root, const std::vector<std::string>& patterns,
                                    const std::vector<std::string>* root_files) {
  std::set<std::string> found;
  std::vector<vintrel_core::glob::Glob> from_top;  // matched against `root_files` together
  for (const auto& pattern : patterns) {
    if (!vintrel_core::glob::has_wildcard(pattern)) {
      const fs::path p = root / pattern;
      std::error_code e2;
      if (!fs::is_regular_file(fs::symlink_status(p, e2))) continue;
      if (!vintrel_core::path::within(root, p)) continue;
      std::string_view rel = pattern;
      while (rel.substr(0, 2) == "./") rel.remove_prefix(2);
      found.insert(std::string(rel));
      continue;
    }
    auto glob = vintrel_core::glob::Glob::compile(pattern);
    if (!glob) continue;
    const std::string prefix = vintrel_core::glob::static_prefix(pattern);
    const fs::path start = prefix.empty() ? root : root / prefix;
    std::error_code e3;
    if (!fs::is_directory(start, e3) || !vintrel_core::path::within(root, start)) continue;
    if (prefix.empty() && root_files) {
      from_top.push_back(std::move(glob).value());
      continue;
    }
    walk_from(root, start, [&](const std::string& rel) {
      if (glob->matches(rel)) found.insert(rel);
    });
  }
  if (!from_top.empty()) {
    // One set asks each listed file once; should it not build, each glob asks on its own.
    if (auto all = vintrel_core::glob::Matcher::finish(from_top, vintrel_core::glob::Empty::No)) {
      for (const auto& rel : *root_files)
        if (all->matches(rel)) found.insert(rel);
    } else {
      for (const auto& g : from_top)
        for (const auto& rel : *root_files)
          if (g.matches(rel)) found.insert(rel);
    }
  }
  return {found.begin(), found.end()};
}

std::vector<std::string> tree_files(const fs::path& root) { return TreeListing(root).files(4); }

bool walks_root(const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) {
    return vintrel_core::glob::has_wildcard(p) && vintrel_core::glob::static_prefix(p).empty();
  });
}

bool older_than(const fs::path& file, double time) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const double mtime =
      static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return mtime < time;
}

}  // namespace vintrel_facts::tree_search
