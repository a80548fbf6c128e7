// Acceptance criteria from the Markdown description of a merge request: the bullets, task
// items and paragraphs under headings that announce criteria or changes, and check boxes
// outside any classed section; template checklists, code blocks and HTML comments are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_view::skeleton::markdown {

/// A ticked box, an empty box, or none.
enum class Box { Ticked, Empty, None };

/// One extracted criterion.
struct MrCriterion {
  std::string id;                      // "MR-{n}", from 1 in document order
  std::string text;                    // the item's Markdown, continuation lines joined
  std::optional<std::string> section;  // the innermost open heading
  std::uint32_t line = 0;              // 1-based line where the item starts
  bool task = false;                   // a process item (never returned)
  Box box = Box::None;
  bool operator==(const MrCriterion&) const = default;
};

/// The criteria of a description, in document order. Never fails.
std::vector<MrCriterion> criteria_of(std::string_view description);

/// The bold lead label of a line ("**Objectif :** …" gives "Objectif"), or nothing.
std::optional<std::string> lead_label(std::string_view line);

/// Inline Markdown as plain text: bold marks dropped, links as their text, code spans as their
/// content, whitespace runs as one space, ends trimmed.
std::string plain_inline(std::string_view text);

/// The text lower-cased, accents folded, every other non-alphanumeric character a space, words
/// joined by single spaces ("Critères d'acceptation" gives "criteres d acceptation").
std::string normalise(std::string_view text);

}  // namespace vintrel_view::skeleton::markdown
