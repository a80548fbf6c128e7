// The regular-expression dialect of "pattern" and "patternProperties": RE2 syntax, with Unicode
// property escapes that use long general-category names (\p{Letter}) taken in RE2's short form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vintrel_core::schema::detail {

/// `pattern` with its long property names (\p{Letter}, \p{gc=Letter}) in RE2's short form.
std::string re2_syntax(const std::string& pattern);

/// A compiled pattern. One that is a run of plain characters and ASCII classes, each with its
/// count, "^" and "$" at its ends at most ("^[A-Za-z0-9][A-Za-z0-9._:-]{0,63}$", "^https://"),
/// is matched by hand: its RE2 program would take far longer to build than all the matches of
/// a run. Any other is RE2's.
class Pattern {
 public:
  /// Whether `text` holds a match (as RE2's partial match tells).
  bool search(std::string_view text) const;

  /// The hand form of `pattern`, when it has one (it then compiles in RE2 too).
  static std::shared_ptr<const Pattern> plain(std::string_view pattern);
  /// `re` itself.
  static std::shared_ptr<const Pattern> of(std::shared_ptr<const re2::RE2> re);

 private:
  // One character class, repeated from `least` to `most` times.
  struct Step {
    std::array<bool, 128> chars{};
    std::uint32_t least = 1;
    std::uint32_t most = 1;
  };
  static constexpr std::uint32_t kAny = UINT32_MAX;  // no upper bound
  bool at_start_ = false;
  bool at_end_ = false;
  std::vector<Step> steps_;
  std::shared_ptr<const re2::RE2> re_;
};

/// `pattern` compiled (through `re2_syntax`, memory capped); null when RE2 refuses it, with
/// RE2's text in `error`.
std::shared_ptr<const Pattern> compile_pattern(const std::string& pattern, std::string& error);

}  // namespace vintrel_core::schema::detail
