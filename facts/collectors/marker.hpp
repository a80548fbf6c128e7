// The marker collector: work notes, debugging statements and focused tests in the lines a change
// adds, plus the markers the repository declares; one fact per added line and marker that
// matches, up to a cap. Patterns read \d \s \w and word boundaries as Unicode ones; they run in
// linear time, or with bounded backtracking where a boundary needs it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/glob.hpp"
#include "core/model.hpp"
#include "core/pattern.hpp"
#include "facts/changes.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors::marker {

using changes::FileChange;
using vintrel_core::model::FactDraft;
using vintrel_core::model::MarkerConfig;
using vintrel_core::model::SeverityHint;

/// At most this many marker facts per collection; later hits are only counted.
inline constexpr std::size_t kCap = 300;
/// The `text` of a fact keeps at most this many characters of the line.
inline constexpr std::size_t kTextChars = 200;

/// A marker ready to scan with.
struct CompiledMarker {
  std::string label;
  std::string pattern;
  /// Searches `line` with the pattern. A built-in one is compiled when a line first holds its
  /// needle (once per process, thread-safe), so that a change without one compiles none.
  vintrel_core::pattern::Regex::Found search(std::string_view line) const;
  /// A configured pattern, compiled already.
  std::optional<vintrel_core::pattern::Regex> compiled;
  /// A built-in pattern, compiled when first asked for.
  struct Lazy;
  std::shared_ptr<Lazy> lazy;
  /// Limits the marker to the paths it matches; absent for built-ins and markers without files.
  std::optional<vintrel_core::glob::Matcher> files;
  SeverityHint severity = SeverityHint::Dangerous;
  /// What a line holds wherever the pattern matches in it (built-ins only): a line without it
  /// is not searched.
  std::string needle;
};

/// The markers of one collection and the messages of configured patterns that do not compile.
struct Markers {
  std::vector<CompiledMarker> markers;
  std::vector<std::string> errors;
};

/// The built-in markers, made once per process (thread-safe).
const std::vector<CompiledMarker>& builtin_markers();

/// The built-in markers (those whose label a configured marker takes are dropped) followed by
/// the configured markers that compile; each configured pattern that does not compile gives
/// "invalid markers[].pattern {}: {}".
Markers prepare(const std::vector<MarkerConfig>& configured);

/// The changed files worth reading: not removed, not binary, with added lines; in order.
std::vector<std::string> paths_to_read(const std::vector<FileChange>& files);

/// What `markers` find on every line of `body`: each line that holds a marker's needle (every
/// line for a marker without one) searched once by it, the hits and the searches that gave up
/// kept with the line as a fact shows it (`search` is the marker's place in `markers`).
context::TextFinds find_all(std::string_view body, const Markers& markers);

/// Scans the added lines of `files` with `markers`: the invalid-pattern notes, the marker facts
/// in the order found (at most `kCap`), one note per marker whose search gave up on some lines,
/// then one note counting the hits past the cap. A file that `contents` holds without a text
/// is scanned by what `find_all` found in it with the same markers, in `finds`, when there.
std::vector<FactDraft> scan(const std::vector<FileChange>& files, const Contents& contents, const Classify& classify,
                            const Markers& markers, const context::FindsByPath* finds = nullptr);

}  // namespace vintrel_facts::collectors::marker
