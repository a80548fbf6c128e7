/*
 * Runs one `git grep` for all identifiers of a consumer and sorts the lines it prints into usages
 * per identifier. The revision decides what git is asked to search, and `parse_grep` then tests
 * every line against each identifier, since the output does not tell which one matched. Output
 * that is cut, or goes over a limit on lines or usages, sets `truncated`.
 */
#include "facts/consumers/search.hpp"

#include <charconv>

#include "core/git/consumer.hpp"
#include "core/git/reason.hpp"
#include "core/text.hpp"
#include "facts/providers/trees.hpp"

namespace vintrel_facts::consumers {

namespace {

constexpr std::size_t kMaxPieces = 5000;
constexpr std::size_t kPerIdentifier = 20;
constexpr std::size_t kTextChars = 160;

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Whether `word` occurs in `text` with no identifier character on either side.
bool whole_word(std::string_view text, std::string_view word) {
  // An empty word is found everywhere, and the step of zero below would never move on.
  if (word.empty()) return false;
  // In "grid id" the "id" at 2 has a letter on its left and is passed over; the one at 5 stands
  // alone and counts.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    const bool left = at == 0 || !ident_char(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool right = end == text.size() || !ident_char(text[end]);
    if (left && right) return true;
  }
  return false;
}

std::optional<std::uint64_t> line_number(std::string_view field) {
  if (!field.empty() && field[0] == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  for (char c : field)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  // A number too large for 64 bits ends here as well, and its line is skipped.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return n;
}

}  // namespace

IdentifierHits parse_grep(std::string_view raw, bool truncated, const ConsumerRevision& revision,
                          const std::vector<std::string>& identifiers) {
  IdentifierHits hits;
  // Makes an entry for every identifier, so one without hits has an empty list.
  for (const auto& id : identifiers) hits.usages[id];
  // The pieces below are views into this string, so it must stay unchanged while they are read.
  const std::string output = vintrel_core::text::to_utf8_lossy(raw);
  std::vector<std::string_view> pieces;
  std::string_view rest(output);
  while (true) {
    const auto nl = rest.find('\n');
    pieces.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (truncated) {
    // Cut output may stop in the middle of a line, so the last piece is dropped. The loop above
    // adds at least one, so there is always one to remove.
    pieces.pop_back();
    hits.truncated = true;
  } else if (pieces.size() > kMaxPieces) {
    hits.truncated = true;
  }
  const auto* branch = std::get_if<BranchRevision>(&revision);
  const std::size_t count = std::min(pieces.size(), kMaxPieces);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view piece = pieces[i];
    // A piece is the path, a NUL, the line number, a NUL and the text; anything else is skipped,
    // such as the empty piece after the final newline.
    const auto nul1 = piece.find('\0');
    if (nul1 == std::string_view::npos) continue;
    const auto nul2 = piece.find('\0', nul1 + 1);
    if (nul2 == std::string_view::npos) continue;
    const auto line = line_number(piece.substr(nul1 + 1, nul2 - nul1 - 1));
    if (!line) continue;
    std::string path(piece.substr(0, nul1));
    // When git searches a commit it puts "<commit>:" before each path.
    if (branch && path.rfind(branch->commit + ":", 0) == 0) path = path.substr(branch->commit.size() + 1);
    const std::string_view text = piece.substr(nul2 + 1);
    // Only the recorded text is clipped; matching uses the full line, so a hit beyond character
    // 160 still counts.
    const std::string recorded = vintrel_core::text::clip(std::string(vintrel_core::text::trim(text)), kTextChars,
                                                          vintrel_core::text::Ellipsis::Beyond);
    for (const auto& id : identifiers) {
      if (!whole_word(text, id)) continue;
      auto& list = hits.usages[id];
      // Twenty usages are kept without a mark; the twenty-first is dropped and sets the flag.
      if (list.size() >= kPerIdentifier) {
        hits.truncated = true;
      } else {
        list.push_back({path, *line, recorded});
      }
    }
  }
  return hits;
}

vintrel_core::error::ReasonResult<IdentifierHits> search_identifiers(const ConsumerRoot& root,
                                                                     const std::vector<std::string>& paths,
                                                                     const std::vector<std::string>& identifiers) {
  if (identifiers.empty()) {
    IdentifierHits none;
    return none;
  }
  const auto* branch = std::get_if<BranchRevision>(&root.revision);
  const bool files = std::holds_alternative<WorkingFiles>(root.revision);
  const auto args = vintrel_core::git::grep_arguments(
      identifiers, branch ? std::optional<std::string>(branch->commit) : std::nullopt, files, paths);
  const auto run = vintrel_core::git::bounded_git(args, root.path);
  if (run.error) return "git grep: " + *run.error;
  // `git grep` exits with 1 when nothing matched, which is a normal, empty result. A run with no
  // status at all fails both comparisons and is reported as "?"; cut output is parsed whatever the
  // status.
  if (!run.output_truncated && run.status != 0 && run.status != 1) {
    const std::string code = run.status ? std::to_string(*run.status) : "?";
    const std::string line = vintrel_core::git::error_line(run.error_output);
    return "git grep exited with " + code + (line.empty() ? "" : ": " + line);
  }
  return parse_grep(run.output, run.output_truncated, root.revision, identifiers);
}

}  // namespace vintrel_facts::consumers
