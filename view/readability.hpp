// The text machinery of the readability lint: counts of words, characters and sentences, code
// spans blanked out, and the first Markdown mark, code identifier, bare id or vague likelihood
// written outside backticks. Pure functions; the patterns compile once per process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrel_view::readability {

/// The text with every code span ("`...`") replaced by one space.
std::string without_code(std::string_view text);
/// Maximal runs of non-separators (space, tab, LF, CR, U+00A0, U+202F) holding a letter or digit.
std::size_t words(std::string_view text);
/// Unicode scalar values.
std::size_t chars(std::string_view text);
/// The sentences, slices of `text`: cut after runs of ".", "?", "!" followed by separators;
/// only pieces holding a letter or a digit count.
std::vector<std::string_view> sentences(std::string_view text);
/// (number of sentences, words of the longest); (0, 0) without a sentence.
std::pair<std::size_t, std::size_t> prose_shape(std::string_view text);
/// (most sentences, most words in one sentence) of a field, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> prose_limits(std::string_view field);
/// Markdown marks outside code spans: "**", "__", a heading or list mark at a line start, a link.
bool has_markdown(std::string_view text);
/// The first code identifier outside code spans: camelCase, then snake_case, then a call, then a
/// file name (product names such as Node.js skipped).
std::optional<std::string> identifier(std::string_view text);
/// The first bare R-n or X-n id outside code spans, else the first "section 7" or "§ 4.2".
std::optional<std::string> id_reference(std::string_view text);
/// Whether a French condition word stands outside code spans.
bool has_condition(std::string_view text);
/// The likelihood phrase of the first sentence that grades a likelihood without a condition.
std::optional<std::string> vague_likelihood(std::string_view text);

/// Bold allowed: the Markdown marks without "**" (answers).
bool has_markdown_except_bold(std::string_view text);
/// "^[^\s:]+:[1-9][0-9]*$": a place written path:line.
bool is_path_line(std::string_view text);

}  // namespace vintrel_view::readability
