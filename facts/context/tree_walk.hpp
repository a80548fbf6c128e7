// The listing of a working tree on a thread of its own, started before the context's build.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.hpp"

namespace vintrel_facts::context {

namespace fs = std::filesystem;

/// The files of a working tree as `tree_search::tree_files` lists them, listed on a thread of
/// its own from the start (the construction throws `std::system_error` when no thread can be
/// had); waited for once, by the first to ask. With `wanted`, that thread asks it first and
/// lists the tree only if it says so (no files otherwise).
class TreeWalk {
 public:
  explicit TreeWalk(fs::path root, std::function<bool()> wanted = nullptr);
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  const fs::path& root() const { return root_; }
  /// Whether the tree is listed: waits for `wanted`'s answer only, not for the listing.
  bool lists() const;
  const std::vector<std::string>& files() const;

 private:
  fs::path root_;
  std::vector<std::string> files_;
  mutable std::mutex mutex_;
  mutable std::condition_variable told_;
  std::optional<bool> lists_;
  mutable vintrel_core::parallel::Thread thread_;
  mutable vintrel_core::parallel::Once joined_;
};

}  // namespace vintrel_facts::context
