// The path placeholders of an API operation's subject ("{id}" in "GET /users/{id}"), blanked
// before an identifier is read out of the subject, so that a placeholder's name is never taken
// for one.
#pragma once

#include <string>
#include <string_view>

namespace vintrel_facts::consumers {

/// The placeholder pattern: an opening brace, anything but a closing brace, a closing brace.
inline constexpr std::string_view kPathPlaceholder = R"(\{[^}]*\})";

/// `subject` with every placeholder replaced by one space; unchanged when it has none.
std::string blank_path_placeholders(std::string_view subject);

}  // namespace vintrel_facts::consumers
