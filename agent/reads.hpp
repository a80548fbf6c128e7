// The journal of what the agent read, `agent-reads.jsonl`: the lines the review server writes,
// the set of paths opened (reads, and search results through their search line), and the blind
// spot of the changed files the agent neither opened nor cited once it has finished.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vintrel_agent::reads {

namespace fs = std::filesystem;
using vintrel_core::json::Value;

/// {at: now, by: "mcp", tool, paths}, each path in its normal form (`normalize_base`), empty
/// ones left out.
Value mcp_line(std::string_view tool, const std::vector<std::string>& paths);

/// Appends `line` to the journal at `path`; a failure is only logged as a warning.
void record(const fs::path& path, const Value& line);

/// The JSON value of one journal line; nothing when it is not JSON.
std::optional<Value> parse_json_line(std::string_view line);

/// A path as read from the journal: invalid UTF-8 replaced, split at "/", empty and "." parts
/// dropped, the rest joined with "/".
std::string normalize_base(std::string_view path);

/// The records of a journal's text, in order; pieces that are not JSON objects are skipped.
std::vector<Value> reads_lines(std::string_view journal);

/// The paths a record opened: the text elements of its `paths`, in normal form, empty ones
/// skipped.
std::vector<std::string> read_paths(const Value& record);

/// The paths of the view's files, in order, neither opened nor cited ("outside", generated and
/// path-less entries left out).
std::vector<std::string> unopened_paths(const Value& document, const std::set<std::string>& opened,
                                        const std::set<std::string>& cited);

/// Every path the journal of `run` shows opened; an empty set when there is no journal, nothing
/// when it cannot be read.
std::optional<std::set<std::string>> opened(const fs::path& run);

/// Every `path` text member at any depth of the sections other than "files".
std::set<std::string> cited_paths(const std::vector<std::pair<std::string, Value>>& sections);

/// The paths of the view's files, in order, neither opened nor cited ("outside", generated and
/// path-less entries left out); every such path when there is no journal, nothing when the
/// journal cannot be read.
std::optional<std::vector<std::string>> unopened(const fs::path& run, const Value& document,
                                                 const std::vector<std::pair<std::string, Value>>& sections);

/// The "unopened" blind spot for the reviewer; nothing when no file is unopened.
std::optional<Value> unopened_blind_spot(const fs::path& run, const Value& document,
                                         const std::vector<std::pair<std::string, Value>>& sections);

/// The reason text of the blind spot over `paths` (not empty), at most 200 characters.
std::string unopened_reason(const std::vector<std::string>& paths);

}  // namespace vintrel_agent::reads
