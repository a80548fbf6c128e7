// The places in the changed code that the steps of a reading scenario point at: a changed file
// (narrowed to hunks or a line range) and the line of a pointer, written in the indented form
// of the stored scenario document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/mcp/store/args.hpp"

namespace vintrel_agent::mcp::store {

/// One entry of a step's `refs.files`.
struct FileRef {
  std::string path;
  /// Positions, from 0, of hunks of the file's entry in the view's `files`.
  std::optional<std::vector<std::uint32_t>> hunks;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;  // "endLine"
  std::optional<Side> side;
};

/// The `at` of a step's pointer.
struct PointerAt {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;  // "endLine"
  std::optional<Side> side;
};

/// Appends `ref` as an indented object whose members sit at nesting `level` (2 spaces a level);
/// the enclosing writer has put what stands before it. Never fails.
void write_indented(std::string& out, const FileRef& ref, std::size_t level);
void write_indented(std::string& out, const PointerAt& at, std::size_t level);

}  // namespace vintrel_agent::mcp::store
