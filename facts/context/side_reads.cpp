/*
 * Reads one side of a change while keeping two spellings of a file name apart: the text form
 * collectors use and the bytes git knows. Listings are converted to text on the way out, and paths
 * back to bytes before a read.
 */
#include "facts/context/side_reads.hpp"

#include "core/text.hpp"
#include "core/version.hpp"

namespace vintrel_facts::context::detail {

vintrel_core::error::ErrorResult<std::vector<std::string>> listed_files(const vintrel_core::git::Git& git,
                                                                        std::string_view revision) {
  auto files = git.ls_files(revision);
  if (files.ok())
    for (auto& f : files.value()) f = vintrel_core::text::name_text(f);
  return files;
}

vintrel_core::error::ReasonResult<Texts> read_texts(const vintrel_core::git::Git& git, std::string_view revision,
                                                    const std::vector<std::string>& paths, bool follow_links) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& p : paths) names.push_back(vintrel_core::text::name_bytes(p));
  auto read =
      follow_links ? vintrel_core::git::files_at_following_links(git, revision, names) : git.files_at(revision, names);
  if (!read) return read.error().text();
  Texts out;
  // Pairs results with paths by position, so the read must answer in the order of names. Keys are
  // the collectors' spelling, not git's.
  for (std::size_t i = 0; i < paths.size(); ++i) out[paths[i]] = std::move(read.value()[i].second);
  return out;
}

bool text_wanted(const changes::FileChange& c) { return c.status != vintrel_core::model::Change::Removed && !c.binary; }

vintrel_core::model::Config detected_or_default(std::optional<vintrel_core::model::Config> detected) {
  // A detected configuration is returned unchanged; only the default is stamped with the program's
  // version here.
  if (detected) return std::move(*detected);
  auto c = vintrel_core::model::Config::make_default();
  c.vintrel = std::string(vintrel_core::kVersion);
  return c;
}

}  // namespace vintrel_facts::context::detail
