// Small pure helpers of the read tools: the check of a repository path from the agent, the
// page of a long file diff, the short summary of a view file, the path filter of facts and the
// whole-word search of the section checks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vintrel_agent::mcp::store {

using vintrel_core::json::Value;

/// Nothing when `path` has the form of a repository path (`path::form_of`); else the message for
/// the agent, which quotes `shown` (the path as the agent spelt it) when given, else `path`.
std::optional<std::string> relative_path(std::string_view path, std::optional<std::string_view> shown = {});

/// Appends to `answer` one page of `hunks` from line `offset`: `hunks`, `totalLines`, then
/// `offset` (when not 0), `nextOffset` and `truncated` (when the page stops early). Only the
/// lines of the page are copied.
void page_hunks(Value& answer, const Value& hunks, std::uint64_t offset);

/// Drops trailing items of the largest sections of `answer` (whole sections when they have no
/// item left), `format` never, until its estimated size fits `budget`; the items each section
/// lost, a section removed whole counting one more.
std::map<std::string, std::uint64_t> trim_to_budget(Value& answer, std::uint64_t budget);

/// {path, status, oldPath, lang, zone} when present, `added`, `deleted`, `truncated` when present.
Value file_summary(const Value& file);

/// Whether the fact's `subject` or `source.path` is `path` or lies under it ("/" or "#").
bool fact_matches_path(const Value& fact, std::string_view path);

/// The lines of a text: each ends at "\n", a "\r" before it dropped; a last piece without "\n"
/// counts when not empty.
std::vector<std::string_view> text_lines(std::string_view text);

/// Whether `word` occurs in `text` with no letter, digit or "_" right before or after it.
bool contains_word(std::string_view text, std::string_view word);

}  // namespace vintrel_agent::mcp::store
