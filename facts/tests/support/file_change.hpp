// Changed-file entries for collector tests.
#pragma once

#include <optional>
#include <string>

#include "facts/changes.hpp"

namespace vintrel_test {

/// The entry of a file at `path` changed with `status`, moved from `old` when given.
inline vintrel_facts::changes::FileChange change(std::string path, vintrel_core::model::Change status,
                                                 std::optional<std::string> old = {}) {
  vintrel_facts::changes::FileChange f;
  f.path = std::move(path);
  f.status = status;
  f.old_path = std::move(old);
  return f;
}

}  // namespace vintrel_test
