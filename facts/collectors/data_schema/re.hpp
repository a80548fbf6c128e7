// The fixed patterns of the schema readers, on the linear-time engine: `\w`, `\s`, `\d` and
// their negations read as Unicode classes; a word boundary is written in the pattern as `\W`
// (or `^`/`$`) consumed beside the word, since the engine's own `\b` is ASCII only. `{}` stands
// for the identifier pattern of SQL (quoted, backticked, bracketed or bare parts joined by ".").
#pragma once

#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace vintrel_facts::collectors::data_schema::re {

/// The identifier pattern that `{}` stands for.
inline constexpr std::string_view kIdent =
    R"((?:"[^"]+"|`[^`]+`|\[[^\]]+\]|[\w$]+)(?:\s*\.\s*(?:"[^"]+"|`[^`]+`|\[[^\]]+\]|[\w$]+))*)";

/// `pattern` with every `{}` replaced by `kIdent`, compiled once; the caller keeps it in a
/// function-local static. A pattern that does not compile is a programming fault and aborts.
const re2::RE2& compile(std::string_view pattern);

/// The groups of the first match of `re` in `text` (group 0 the whole match), unanchored;
/// false when there is none. `groups` gets `re.NumberOfCapturingGroups() + 1` entries; an
/// absent group has a null data pointer.
bool search(const re2::RE2& re, std::string_view text, std::vector<std::string_view>& groups,
            std::size_t from = 0);

}  // namespace vintrel_facts::collectors::data_schema::re
