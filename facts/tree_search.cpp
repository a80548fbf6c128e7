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
#include "core/tuning.hpp"

namespace vintrel_facts::tree_search {

namespace fs = std::filesystem;

namespace {

// The regular files below the folder `start` as `list_folder` takes them (links not followed,
// ".git" and "node_modules" not entered), each given to `on_file` by its path relative to
// `root`. The walk holds a few folders open at a time and no call per level, so that a tree of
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

// The files of a whole tree on a few threads. Each thread walks the folder it takes to its end
// (core/tree: no recursion, a few folders open at a time) and hands a folder it meets to a thread
// that waits for work, opened from the folder holding it, never through a link: at most as many
// folders are held open as threads wait.
class TreeListing {
 public:
  explicit TreeListing(const fs::path& root) : root_(root) {}

  std::vector<std::string> files(std::size_t threads) {
    const int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> out;
    if (dir < 0) return out;
    queue_.push_back(Task{dir, std::string()});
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
    for (auto& part : parts_) {
      if (out.empty()) out = std::move(part);
      else out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    // The threads' shares come in any order: the listing is given in one.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  struct Task {
    int dir;          // the folder, open
    std::string rel;  // its path from the root with a trailing "/", empty for the root
  };

  void serve() {
    std::vector<std::string> found;
    std::unique_lock lock(mutex_);
    while (true) {
      ++waiting_;
      ready_.wait(lock, [this] { return !queue_.empty() || busy_ == 0; });
      --waiting_;
      if (queue_.empty()) break;
      Task t = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      walk(t, found);
      ::close(t.dir);
      lock.lock();
      --busy_;
      if (queue_.empty() && busy_ == 0) ready_.notify_all();
    }
    ready_.notify_all();
    parts_.push_back(std::move(found));
  }

  // Every regular file below the task's folder into `found`, links not followed, ".git" and
  // "node_modules" not entered.
  void walk(const Task& t, std::vector<std::string>& found) {
    namespace tree = vintrel_core::tree;
    (void)tree::walk(
        t.dir,
        [&](const tree::Entry& e) {
          const mode_t mode = e.status->st_mode;
          if (S_ISREG(mode)) {
            found.push_back(t.rel + std::string(e.path));
            return false;
          }
          if (!S_ISDIR(mode) || e.name == ".git" || e.name == "node_modules") return false;
          return !hand_over(e, t.rel);
        },
        tree::Status::KindOnly, vintrel_core::tuning::kTreeListingHeldLevels);
  }

  // Whether the folder `e` went to a waiting thread.
  bool hand_over(const vintrel_core::tree::Entry& e, const std::string& rel) {
    {
      const std::lock_guard lock(mutex_);
      if (queue_.size() >= waiting_) return false;
    }
    const int sub = ::openat(e.folder, std::string(e.name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return false;
    const std::lock_guard lock(mutex_);
    queue_.push_back(Task{sub, rel + std::string(e.path) + "/"});
    ready_.notify_one();
    return true;
  }

  const fs::path root_;
  std::vector<std::vector<std::string>> parts_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::size_t busy_ = 0;
  std::size_t waiting_ = 0;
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

std::vector<std::string> tree_files(const fs::path& root) {
  return TreeListing(root).files(vintrel_core::tuning::kTreeListingThreads);
}

bool walks_root(const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) {
    return vintrel_core::glob::has_wildcard(p) && vintrel_core::glob::static_prefix(p).empty();
  });
}

bool older_than(const fs::path& file, double time) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return mtime < time;
}

}  // namespace vintrel_facts::tree_search
