// The category of a changed file as the collectors ask for it ("code", "tests", "docs",
// "generated", "lockfile", "config", "off-scope"), given its path and, when read, its text at
// head, as the run's classifier answers (built from the configuration at base and the zones).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::collectors {

/// The category name of a path, given its head text when there is one.
using Classify = std::function<std::string(std::string_view path, const std::optional<std::string>& text)>;

/// Head texts by path; a path without text is absent at head.
using Contents = std::map<std::string, std::optional<std::string>>;

/// The classification of the run's changed files: the generated marker of a changed file's text at
/// head counts only where its text at base bears it too (`Context::marked_generated`), and a file
/// the change moved or copied is classified with its former path (`Context::change_category`).
Classify classifier_of(const context::Context& ctx);
/// The same at head, told which changed files bear the generated marker
/// (`Context::marked_generated`) in place of their texts, which it does not read.
Classify classifier_of(const context::Context& ctx, const std::set<std::string, std::less<>>& marked);

}  // namespace vintrel_facts::collectors
