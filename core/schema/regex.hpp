// The regular-expression dialect of "pattern" and "patternProperties": RE2 syntax, with Unicode
// property escapes that use long general-category names (\p{Letter}) taken in RE2's short form.
#pragma once

#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace vintrel_core::schema::detail {

/// `pattern` with its long property names (\p{Letter}, \p{gc=Letter}) in RE2's short form.
std::string re2_syntax(const std::string& pattern);

/// `pattern` compiled (through `re2_syntax`, memory capped); null when RE2 refuses it, with
/// RE2's text in `error`.
std::shared_ptr<const re2::RE2> compile_pattern(const std::string& pattern, std::string& error);

}  // namespace vintrel_core::schema::detail
