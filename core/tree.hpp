// Walks of folder trees that code under review may have shaped: without recursion, links never
// followed, a few folders open at a time (the first levels of the way down; a deeper one is
// found again through ".."), so that neither the depth (tens of thousands of levels) nor the
// breadth (millions of entries) of a tree can exhaust the stack or the descriptors, and the time
// grows with the number of entries.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::tree {

/// What a walk is told of one entry: the open folder holding it, its name there, its path
/// from the top folder ("a/b/name"), its status (links not followed) and its depth (1 for the
/// entries of the top folder).
struct Entry {
  int folder = -1;
  std::string_view name;
  std::string_view path;
  const struct stat* status = nullptr;
  std::size_t depth = 0;
};

/// Calls `visit` for every entry below the folder `root` (a link to a folder is followed there
/// only), depth-first, a folder before what it holds; a folder is entered when `visit` returns
/// true for it. Folders that cannot be opened
/// are passed over. Failure: the top folder cannot be opened, or a folder the walk had to find
/// again through ".." was moved during the walk (the walk then stops, never continuing
/// elsewhere).
error::ReasonResult<void> walk(const std::filesystem::path& root, const std::function<bool(const Entry&)>& visit);

/// What a walk tells of an entry's status: all of it, or only its kind (the mode's file type,
/// every other field zero) when the folder listing gives it, so that an entry costs no call of
/// its own.
enum class Status { Full, KindOnly };

/// The same walk below the open folder `folder` (the descriptor stays the caller's); the paths
/// it is told start at that folder, and it keeps `held_levels` folders of its way down open at
/// most. Failure: the folder cannot be read, or a folder was moved as above.
error::ReasonResult<void> walk(int folder, const std::function<bool(const Entry&)>& visit, Status status = Status::Full,
                               std::size_t held_levels = tuning::kWalkHeldLevels);

/// Removes `root` and everything below it, links removed and never followed, folders whose
/// modes refuse it made writable first. A `root` that does not exist is not an error. Failure:
/// what could not be removed, with the system's reason.
error::ReasonResult<void> remove(const std::filesystem::path& root);

}  // namespace vintrel_core::tree
