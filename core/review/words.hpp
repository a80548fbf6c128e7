// Wording checks of the texts that the agent writes under the reviewer's name (drafts, retours):
// a mention that an AI wrote them, an opening that repeats the label, a length out of bounds,
// a retour that repeats its title or points; and the text folding used to compare texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/review/draft.hpp"

namespace vintrel_core::review {

/// The text split at Unicode white space and joined with single spaces.
std::string squeeze(std::string_view text);
/// Lower case, typographic apostrophes made ASCII, quotation marks and emphasis removed, squeezed.
std::string plain(std::string_view text);
/// Whether `text` contains `fact`, both lower-cased and squeezed, the fact's final punctuation cut.
bool holds(std::string_view text, std::string_view fact);

std::optional<std::string> provenance(std::string_view text);
/// "« {} » says that the reviewer or vintrel decided: …" when `text` holds such a mention (an
/// agent's word never speaks for them).
std::optional<std::string> speaks_for(std::string_view text);
std::optional<std::string> label_opening(std::string_view text, std::optional<Label> label);
std::vector<std::string> word_problems(std::string_view text, std::optional<Label> label, std::size_t max);
std::vector<std::string> retour_word_problems(std::string_view text, std::optional<Label> label,
                                              const std::optional<std::string>& title,
                                              const std::vector<Point>& points);
std::optional<std::string> restated(std::string_view body, const std::optional<std::string>& title,
                                    const std::vector<Point>& points);

}  // namespace vintrel_core::review
