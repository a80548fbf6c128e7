// The French sentence shown for an unavailable fact's English reason, and the case helpers the
// skeleton's texts use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/reasons.hpp"

namespace vintrel_view::skeleton {

/// `s` with its first character in Unicode upper case (possibly several characters).
std::string upper_first(std::string_view s);

}  // namespace vintrel_view::skeleton

namespace vintrel_view::skeleton::reasons {

/// The French sentence of a report reason recognised by its code.
std::string_view known_sentence(vintrel_core::reasons::ReasonCode code);

/// The French noun phrase of a fact kind ("Le graphe des modules" …; "Ce point" otherwise).
std::string_view kind_label(std::string_view kind);

/// "{label} : en attente." / " : sans objet pour ce dépôt." / " : impossible à établir pour
/// cette MR.", by status.
std::string fallback_reason(std::string_view kind, std::string_view status);

/// `s` with its first character in Unicode lower case (possibly several characters).
std::string lower_first(std::string_view s);

/// The French text for an unavailable fact (kind, status, English reason), followed by
/// `extra`, with the English reason as a detail when there is room within `max` characters.
std::string reason_text(std::string_view kind, std::string_view status, std::string_view reason, std::string_view extra,
                        std::size_t max);

}  // namespace vintrel_view::skeleton::reasons
