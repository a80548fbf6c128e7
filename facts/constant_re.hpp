// The built-in patterns of the collectors: compiled on the linear-time engine with Unicode
// classes, each once per process by the static that holds it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/pattern.hpp"

namespace vintrel_facts {

using ConstantRe = std::shared_ptr<const re2::RE2>;

/// `pattern` compiled, its classes read as `classes` says; null when it does not compile
/// (callers then find nothing).
ConstantRe constant_re(std::string_view pattern,
                       vintrel_core::pattern::Classes classes = vintrel_core::pattern::Classes::Unicode);

/// The non-overlapping matches of `re` in `text`, left to right, each as its groups (group 0 the
/// whole match; a group that did not take part is a null view). An empty match moves on by one
/// character.
std::vector<std::vector<std::string_view>> all_matches(const re2::RE2& re, std::string_view text);
/// How many matches `all_matches` finds.
std::size_t count_matches(const re2::RE2& re, std::string_view text);

}  // namespace vintrel_facts
