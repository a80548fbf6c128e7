// Quotation checks: code an agent quotes in its prose must stand in the files it cites, at the
// run's base or head; an item whose quotes are found nowhere is downgraded to an agent claim.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "view/assemble.hpp"
#include "view/repair.hpp"

namespace vintrel_view::quotes {

using vintrel_core::json::Value;
using Versions = assemble::CodeVersions;
using FileTable = std::unordered_map<std::string, Versions>;
using KnownPaths = std::unordered_set<std::string>;

struct Quote {
  std::string shown;
  std::string needle;
  bool operator==(const Quote&) const = default;
};

enum class Found { AtLines, Elsewhere, Nowhere };

/// The code spans of `text` that look like code, fenced blocks first, then inline spans.
std::vector<Quote> quotes(std::string_view text, const KnownPaths& known);
/// The byte ranges ([begin, end), in order) of the code spans of `text` that `quotes` takes: a
/// fenced block whole, an inline span with its backticks.
std::vector<std::pair<std::size_t, std::size_t>> quoted_ranges(std::string_view text, const KnownPaths& known);
/// Whether the quotes of `item` are judged against code: it names a place (`at`, `alsoAt`).
bool placed(const Value& item);
/// `text` without any White_Space character.
std::string fold_spaces(std::string_view text);
Found locate(std::string_view needle, const Versions& v, std::string_view side, std::optional<std::uint64_t> line,
             std::optional<std::uint64_t> end_line);

/// The files of a table as quotes are searched in them, each side folded and composed once, on
/// its first search: a check of many quotes reads each file once, not once a quote.
class Searched {
 public:
  explicit Searched(const FileTable& files) : files_(files) {}
  const FileTable& files() const { return files_; }
  /// One side of a file: its lines folded and composed, joined, and where each line starts.
  struct Side {
    std::string text;
    std::vector<std::size_t> starts;
  };
  const std::optional<Side>& side(const std::optional<std::string>& text);

 private:
  const FileTable& files_;
  std::unordered_map<const std::optional<std::string>*, std::optional<Side>> sides_;
};
Found locate(std::string_view needle, Searched& files, const Versions& v, std::string_view side,
             std::optional<std::uint64_t> line, std::optional<std::uint64_t> end_line);
/// The judged fields of a section's items ("notes" → title, claim, impact, proof).
std::vector<std::string_view> fields_of(std::string_view section);
/// The quotes found nowhere at any place of the item; nothing when it cannot be judged.
std::optional<std::vector<Quote>> misquotes(const Value& item, const std::vector<std::string_view>& fields,
                                            const FileTable& files, const KnownPaths& known);
std::optional<std::vector<Quote>> misquotes(const Value& item, const std::vector<std::string_view>& fields,
                                            Searched& files, const KnownPaths& known);
std::string reason(const std::vector<Quote>& misquotes, std::string_view path);
/// Judges the item at `pointer` (two segments) and downgrades what misquotes.
void check_quotes(Value& doc, std::string_view pointer, const FileTable& files, const KnownPaths& known,
                  std::vector<repair::Replacement>& out);
void check_quotes(Value& doc, std::string_view pointer, Searched& files, const KnownPaths& known,
                  std::vector<repair::Replacement>& out);
/// Where no file text could be read: the item at `pointer` (two segments) keeps the misquote
/// downgrade that `earlier` (the view an earlier assembly wrote, when it could read them) gave
/// the same item at the same place; nothing an earlier check found is upgraded.
void keep_earlier_misquotes(Value& doc, std::string_view pointer, const Value& earlier,
                            std::vector<repair::Replacement>& out);
/// The paths the agent's sections quote code from, in byte order.
std::set<std::string> wanted_files(const std::vector<assemble::Section>& sections);

}  // namespace vintrel_view::quotes
