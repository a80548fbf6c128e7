/*
 * Replaces each placeholder in braces with a space, using a pattern compiled once, on first use.
 */
#include "facts/consumers/path_placeholder.hpp"

#include "facts/constant_re.hpp"

namespace vintrel_facts::consumers {

std::string blank_path_placeholders(std::string_view subject) {
  static const ConstantRe re = constant_re(kPathPlaceholder);
  std::string out(subject);
  // The space keeps neighbours apart: "a{id}b" becomes two words, not "ab".
  if (re) re2::RE2::GlobalReplace(&out, *re, " ");
  return out;
}

}  // namespace vintrel_facts::consumers
