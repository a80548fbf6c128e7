/*
 * Prepares a schema's regular expression for RE2 by rewriting long Unicode category names into the
 * one- or two-letter names RE2 takes, then compiles it. `compile_pattern` passes its text through
 * `re2_syntax` and hands the result to the compiler shared in `pattern`. The rewrite reports no
 * errors: names missing from its table and escapes without a closing brace go on to the compile
 * step, whose refusal becomes the caller's error text. Apart from the constant name table, nothing
 * is kept between calls.
 */
#include "core/schema/regex.hpp"

#include <re2/re2.h>

#include <map>
#include <string_view>

#include "core/pattern.hpp"

namespace vintrel_core::schema::detail {

// Works in one pass from left to right, copying whatever is not a property escape. In
// `\p{gc=Letter}` the prefix is dropped and `Letter` is looked up, which gives `\p{L}`.
// `\P{Script=Greek}` becomes `\P{Greek}`: script names are not in the table, and RE2 takes them
// bare. Brackets get no special treatment, so an escape inside `[...]` is rewritten the same way.
std::string re2_syntax(const std::string& pattern) {
  // Built once, on the first call; its views point at string literals, which outlive it. The
  // lookup is exact, so case and underscores count: `letter` is not found and is passed on as
  // written.
  static const std::map<std::string_view, std::string_view> kNames = {{"Letter", "L"},
                                                                      {"Uppercase_Letter", "Lu"},
                                                                      {"Lowercase_Letter", "Ll"},
                                                                      {"Titlecase_Letter", "Lt"},
                                                                      {"Modifier_Letter", "Lm"},
                                                                      {"Other_Letter", "Lo"},
                                                                      {"Mark", "M"},
                                                                      {"Nonspacing_Mark", "Mn"},
                                                                      {"Spacing_Mark", "Mc"},
                                                                      {"Enclosing_Mark", "Me"},
                                                                      {"Number", "N"},
                                                                      {"Decimal_Number", "Nd"},
                                                                      {"Letter_Number", "Nl"},
                                                                      {"Other_Number", "No"},
                                                                      {"Punctuation", "P"},
                                                                      {"Connector_Punctuation", "Pc"},
                                                                      {"Dash_Punctuation", "Pd"},
                                                                      {"Open_Punctuation", "Ps"},
                                                                      {"Close_Punctuation", "Pe"},
                                                                      {"Initial_Punctuation", "Pi"},
                                                                      {"Final_Punctuation", "Pf"},
                                                                      {"Other_Punctuation", "Po"},
                                                                      {"Symbol", "S"},
                                                                      {"Math_Symbol", "Sm"},
                                                                      {"Currency_Symbol", "Sc"},
                                                                      {"Modifier_Symbol", "Sk"},
                                                                      {"Other_Symbol", "So"},
                                                                      {"Separator", "Z"},
                                                                      {"Space_Separator", "Zs"},
                                                                      {"Line_Separator", "Zl"},
                                                                      {"Paragraph_Separator", "Zp"},
                                                                      {"Other", "C"},
                                                                      {"Control", "Cc"},
                                                                      {"Format", "Cf"},
                                                                      {"Surrogate", "Cs"},
                                                                      {"Private_Use", "Co"},
                                                                      {"Unassigned", "Cn"}};
  // A pattern without a property escape is returned unchanged. The test is a coarse one: an
  // escaped backslash before `p{` passes it too, and is told apart in the loop.
  if (pattern.find("\\p{") == std::string::npos && pattern.find("\\P{") == std::string::npos) return pattern;
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 2 < pattern.size() && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P') &&
        pattern[i + 2] == '{') {
      // Without a closing brace nothing is rewritten: the copy at the end of the loop takes the
      // escape over as it stands.
      const std::size_t close = pattern.find('}', i + 3);
      if (close != std::string::npos) {
        // The name starts after the opening brace, at i + 3. For `\p{Letter}` at i = 0, `close` is
        // 9 and the length is 9 - 0 - 3 = 6.
        std::string name = pattern.substr(i + 3, close - i - 3);
        for (std::string_view prefix : {"General_Category=", "gc=", "Script=", "sc="})
          if (name.starts_with(prefix)) name.erase(0, prefix.size());
        if (auto it = kNames.find(name); it != kNames.end()) name = std::string(it->second);
        // The three characters kept are `\p{` or `\P{`, so a negated class stays negated.
        out += pattern.substr(i, 3) + name + "}";
        // Leaves `i` on the closing brace; the loop's own increment steps past it.
        i = close;
        continue;
      }
    }
    out += c;
    // An escaped character is copied together with its backslash. Otherwise the second backslash
    // of `\\p{Letter}`, which is a literal backslash followed by plain text, would be taken for
    // the start of a property escape.
    if (c == '\\' && i + 1 < pattern.size()) out += pattern[++i];
  }
  return out;
}

// `error` is written only on refusal and keeps its earlier content on success, so the returned
// pointer is what tells the two apart.
std::shared_ptr<const RE2> compile_pattern(const std::string& pattern, std::string& error) {
  // The one compiler of outside patterns, its classes as RE2 reads them (ECMA-262's \d and \w
  // are ASCII there too).
  auto re = pattern::compile_re2(re2_syntax(pattern), pattern::re2_options(8 << 20), pattern::Classes::Ascii);
  if (!re.ok()) {
    error = std::move(re).error();
    return nullptr;
  }
  return std::move(re).value();
}

}  // namespace vintrel_core::schema::detail
