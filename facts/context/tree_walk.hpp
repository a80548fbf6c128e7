// The listing of a working tree on a thread of its own, started before the context's build.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/parallel.hpp"

namespace vintrel_facts::context {

namespace fs = std::filesystem;

/// The files of a working tree as `tree_search::tree_files` lists them, listed on a thread of
/// its own from the start (the construction throws `std::system_error` when no thread can be
/// had); waited for once, by the first to ask.
class TreeWalk {
 public:
  explicit TreeWalk(fs::path root);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  const fs::path& root() const { return root_; }
  const std::vector<std::string>& files() const;

 private:
  fs::path root_;
  std::vector<std::string> files_;
  mutable vintrel_core::parallel::Thread thread_;
  mutable vintrel_core::parallel::Once joined_;
};

}  // namespace vintrel_facts::context
