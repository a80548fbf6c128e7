// What the answer checks' files share: the diagnostic shorthands and the block kinds' traits.
// Not for other modules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/answer/check.hpp"

namespace vintrel_view::answer::check::detail {

using diagnostics::Severity;

inline constexpr Severity kError = Severity::Error;
inline constexpr Severity kWarning = Severity::Warning;

/// Adds one diagnostic with its hint.
void push(std::vector<Diagnostic>& ds, std::string_view rule, Severity sev, std::string path, std::string message,
          std::string hint);
/// `v` in decimal.
std::string n(std::size_t v);
/// `s` in backquotes.
std::string q(std::string_view s);
/// Whether a block of kind `k` is a figure (anything but prose, points, callouts, refs and terms).
bool is_visual(AnswerKind k);
/// The block's caption member, when its kind has one.
const std::optional<std::string>* caption_of(const AnswerBlock& b);

}  // namespace vintrel_view::answer::check::detail

// The module's files call these by their short names.
namespace vintrel_view::answer::check {
using detail::caption_of;
using detail::is_visual;
using detail::kError;
using detail::kWarning;
using detail::n;
using detail::push;
using detail::q;
}  // namespace vintrel_view::answer::check
