// Remark keys: the stable identity "K-" + 12 hexadecimal digits of an agent remark (a note of
// the view), computed from what it says and where, so that a rerun finds the same key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vintrel_core::review {

/// The key of a remark from its source, kind, path and claim (absent parts count as empty).
std::string remark_key(std::string_view source, std::string_view kind, std::string_view path, std::string_view claim);
/// The first rule card id ("SEC-01") in the claim, or nothing.
std::optional<std::string_view> rule_ref(std::string_view claim);
/// The claim without R-n references, lower-cased, with runs of non-alphanumerics as one space.
std::string normalise_claim(std::string_view text);
/// The key computed from a note's `source`, `kind`, `at.path` and `claim`.
std::string key_of_note(const json::Value& note);
/// The note's stored `key` when it is a remark key, else `key_of_note`.
std::string note_key(const json::Value& note);
/// Writes the computed key into every note object of `view`; the number of keys written.
std::size_t assign_keys(json::Value& view);
/// Whether `note` is a placeholder the view's checks put in a note's place:
/// {kind: "invalid", reason (text), id?, key?}.
bool is_set_aside(const json::Value& note);
/// "R-" followed by one or more ASCII digits.
bool is_note_id(std::string_view text);
/// "K-" followed by 12 lower-case hexadecimal digits.
bool is_remark_key(std::string_view text);

}  // namespace vintrel_core::review
