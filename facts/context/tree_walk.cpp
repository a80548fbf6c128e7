#include "facts/context/tree_walk.hpp"

#include "core/parallel.hpp"
#include "facts/tree_search.hpp"

namespace vintrel_facts::context {

TreeWalk::TreeWalk(fs::path root) : root_(std::move(root)) {
  thread_ = vintrel_core::parallel::Thread([this] { files_ = tree_search::tree_files(root_); });
}

TreeWalk::~TreeWalk() { (void)files(); }

const std::vector<std::string>& TreeWalk::files() const {
  joined_.call([this] {
    if (thread_.joinable()) thread_.join();
  });
  return files_;
}

}  // namespace vintrel_facts::context
