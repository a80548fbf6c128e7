// The answer checks: the shape of an answer (lead, blocks, follow-ups) against the catalogue's
// limits, the inline check of every text field, and the texts derived from an answer. Errors
// (R160, R161, R173) refuse an answer; warnings (R166 to R172, R176) are kept with it. Every
// diagnostic carries its own hint. Pure functions over data the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/answer/inline.hpp"
#include "view/answer/types.hpp"
#include "view/diagnostics.hpp"

namespace vintrel_view::answer {

using diagnostics::Diagnostic;

/// The blocks of a `blocks` array that read, normalised, in input order, and the R160 errors:
/// one per element that is not a block, one per field the system writes itself.
struct ParsedBlocks {
  std::vector<AnswerBlock> blocks;
  std::vector<Diagnostic> diagnostics;
};
ParsedBlocks parse_blocks(const std::vector<Value>& elements);

}  // namespace vintrel_view::answer

namespace vintrel_view::answer::check {

enum class FieldKind : std::uint8_t { Prose = 0, Caption = 1, Ref = 2 };

/// One inline-text field of an answer; `text` points into the answer it was made from.
struct Field {
  std::string path;
  std::string_view text;
  std::size_t max = 0;
  FieldKind kind = FieldKind::Prose;
};

/// The lead's field ("/lead", 200, prose), then those of `block_fields`.
std::vector<Field> fields(std::string_view lead, const std::vector<AnswerBlock>& blocks);
/// The inline-text fields of the blocks, block by block, each block's caption first.
std::vector<Field> block_fields(const std::vector<AnswerBlock>& blocks);

/// The lead, the follow-ups, then `check_blocks`.
std::vector<Diagnostic> check(std::string_view lead, const std::vector<AnswerBlock>& blocks,
                              const std::vector<std::string>& followups);
/// The blocks against the catalogue: counts, lengths, ranges, inner consistency, inline texts,
/// captions and figures.
std::vector<Diagnostic> check_blocks(const std::vector<AnswerBlock>& blocks);
/// The inline check of one field; the parse of its text (empty when the text is over `max`).
inline_text::Parsed check_inline(std::vector<Diagnostic>& ds, const Field& field);

/// The plain text of the lead and the `text` blocks, at most 900 characters.
std::string plain_text(std::string_view lead, const std::vector<AnswerBlock>& blocks);
/// The readable texts of an answer, one per line.
std::string words(std::string_view lead, const std::vector<AnswerBlock>& blocks);

// The shared checks; each appends to `ds`.
bool check_not_empty(std::vector<Diagnostic>& ds, const std::string& path, std::string_view text,
                     std::string_view label);
bool check_length(std::vector<Diagnostic>& ds, const std::string& path, std::string_view text, std::size_t limit,
                  std::string_view label);
void check_count(std::vector<Diagnostic>& ds, const std::string& path, std::size_t count, std::size_t min,
                 std::size_t max, std::string_view noun);
bool check_line_range(std::vector<Diagnostic>& ds, const std::string& block, std::uint32_t from, std::uint32_t to);
void check_range_size(std::vector<Diagnostic>& ds, const std::string& block, std::uint32_t from, std::uint32_t to,
                      std::uint32_t limit);
void check_sentences(std::vector<Diagnostic>& ds, const std::string& path, std::string_view text);
void check_payload(std::vector<Diagnostic>& ds, const std::string& path, std::string_view text);
/// 1 to 32 characters, each an ASCII letter or digit, "-" or "_".
bool is_short_id(std::string_view text);

/// Why a file path named in an answer must not be read (absolute, a ".." part, a secret-looking
/// file), or nothing when it may be.
std::optional<std::string> path_refusal(std::string_view path);

}  // namespace vintrel_view::answer::check
