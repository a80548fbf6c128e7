/*
 * Lists a tree on its own thread and publishes in two steps: first lists_, under the mutex, then
 * files_, which is written without the lock and so is read only after the join.
 */
#include "facts/context/tree_walk.hpp"

#include "core/parallel.hpp"
#include "facts/tree_search.hpp"

namespace vintrel_facts::context {

TreeWalk::TreeWalk(fs::path root, std::function<bool()> wanted) : root_(std::move(root)) {
  thread_ = vintrel_core::parallel::Thread([this, wanted = std::move(wanted)] {
    const bool lists = !wanted || wanted();
    {
      const std::lock_guard lock(mutex_);
      lists_ = lists;
    }
    told_.notify_all();
    if (lists) files_ = tree_search::tree_files(root_);
  });
}

bool TreeWalk::lists() const {
  std::unique_lock lock(mutex_);
  told_.wait(lock, [this] { return lists_.has_value(); });
  return *lists_;
}

// Joins first, since the thread still uses this object's members.
TreeWalk::~TreeWalk() { (void)files(); }

const std::vector<std::string>& TreeWalk::files() const {
  joined_.call([this] {
    if (thread_.joinable()) thread_.join();
  });
  return files_;
}

}  // namespace vintrel_facts::context
