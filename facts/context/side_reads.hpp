// What the context and the build's git work read of one side of a change: its files as
// collectors name them, the texts of some of them, and the configuration of a run that none
// configures.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::context::detail {

using Texts = std::map<std::string, std::optional<std::string>>;
// The storage uses found in texts, by path.
using UsesByPath = std::map<std::string, std::vector<vintrel_facts::data_models::DataUse>>;

// The files of `revision` as collectors name them; the listing's error otherwise.
vintrel_core::error::ErrorResult<std::vector<std::string>> listed_files(const vintrel_core::git::Git& git,
                                                                        std::string_view revision);

// The texts of `paths` (as collectors name files) by one batch read of the names git knows;
// the later of two equal paths wins. With `follow_links`, a symbolic link reads as the file it
// names within the tree (`git::files_at_following_links`).
vintrel_core::error::ReasonResult<Texts> read_texts(const vintrel_core::git::Git& git, std::string_view revision,
                                                    const std::vector<std::string>& paths, bool follow_links = false);

// Whether the head text of a changed file is read: it exists at head and is not binary.
bool text_wanted(const changes::FileChange& c);

// The configuration of a run that none configures: the detected one, else the default.
vintrel_core::model::Config detected_or_default(std::optional<vintrel_core::model::Config> detected);

}  // namespace vintrel_facts::context::detail
