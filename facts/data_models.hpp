// Storage technologies used by a source file: which database driver, ORM, cache, broker or
// on-device store its code imports or calls, and from which line. One pass of a per-language
// pattern set rejects most files; a technology is reported once, at its first match outside a
// comment. Also the two tests its users apply first: own code, and hand-written source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_facts::data_models {

/// What a storage technology (or a schema) does.
enum class Family { Api, Message, Store, Cache, Device };
/// "api", "message", "store", "cache", "device".
std::string_view family_name(Family f);

/// The language of a scanned file, by extension.
enum class Lang { Js, Python, Jvm, DotNet, Go, Rust, Php, Ruby, Swift, Dart, Elixir, Terraform, Yaml, Vtl };

/// One technology found in a text.
struct DataUse {
  std::string_view tech;   // a constant name such as "PostgreSQL"
  std::uint32_t line = 0;  // 1-based
  Family family = Family::Store;

  bool operator==(const DataUse&) const = default;
};

/// The technologies `text` (the file at `path`) uses, by line (ties in table order); empty for
/// a file that is not scanned or shows no use. Never fails; safe from any thread.
std::vector<DataUse> data_uses(std::string_view path, std::string_view text);

/// Compiles ahead what `data_uses` tries the files at `paths` with first: the patterns of their
/// languages, one language per thread, and the classification of sources.
void compile_for(const std::vector<std::string>& paths);

/// Whether `data_uses` can find anything in a file at `path`, by the path alone: its language
/// is scanned and it is the repository's own code.
bool may_use(std::string_view path);

/// Whether the file is a hand-written source worth scanning: at most 512 KiB, the repository's
/// own code, code or configuration by the built-in classification (not generated, not tests),
/// and not minified (short, or at most 300 bytes per line on average).
bool is_source(std::string_view path, std::string_view text);

/// The text after the last "." of the file name of `path` (after its last "/"); empty when the
/// name has no ".".
std::string_view extension(std::string_view path);

/// Whether `path` is the repository's own code rather than dependencies, fixtures, tests or
/// stories.
bool is_own(std::string_view path);

// ---- The technology table ----------------------------------------------------------------

/// A module pattern names a package and is wrapped in the import syntax of its language; a
/// code pattern is used as written.
enum class PatternKind { Module, Code };

struct TechPattern {
  PatternKind kind;
  Lang lang;
  std::string_view text;
};

struct Technology {
  std::string_view name;
  Family family;
  std::vector<TechPattern> patterns;
};

/// The technologies in their fixed order.
const std::vector<Technology>& technologies();

namespace detail {
/// "{pattern}: {error}" for every final pattern that does not compile (none are expected).
std::vector<std::string> pattern_errors();
}  // namespace detail

}  // namespace vintrel_facts::data_models
