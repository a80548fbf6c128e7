// The inside of the git work a context is built from, shared by the build step, the git work
// itself and the context's caches (nothing outside facts/collect and its tests includes it):
// the steps of the work and what they hand each other.
#pragma once

#include <string>

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/git.hpp"
#include "core/profiles.hpp"
#include "core/redact.hpp"
#include "facts/ahead.hpp"
#include "facts/changes.hpp"
#include "facts/collect/changed_texts.hpp"
#include "facts/collect/git_work.hpp"
#include "facts/collect/handoff.hpp"
#include "facts/collect/head_texts.hpp"
#include "facts/collect/listed_sides.hpp"

namespace vintrel_facts::collect {

// The profiles of one side's configuration: the repository's files read at its revision through
// git, its listing that of the git work (the files as collectors name them; head's when the
// side has head's files, `head` then telling them), waited for only when the merge asks for it;
// git's own listing when the work's failed.
class ListedProfiles final : public vintrel_core::profiles::ProfileSource {
 public:
  ListedProfiles(const vintrel_core::git::Git& git, std::string revision, Ahead<detail::ListedSide>& listing,
                 Ahead<detail::ListedSide>* head = nullptr)
      : at_(git, std::move(revision)), listing_(listing), head_(head) {}
  std::optional<std::string> read(std::string_view path) override { return at_.read(path); }
  const std::vector<std::string>& files() override;

 private:
  vintrel_core::profiles::RefSource at_;
  Ahead<detail::ListedSide>& listing_;
  Ahead<detail::ListedSide>* head_;
};

// What needs nothing else runs beside the rest, and what needs little starts as soon as that
// comes: the files at head, with the built-in profiles detected in them; the changed files,
// listed with the rename threshold most runs have (the build lists them again only when the
// configuration sets another one); as soon as git has listed them, the texts of both sides and
// the files at base (those at head with the change undone), with their profiles.
struct GitWork::Parts {
  Parts(const vintrel_core::git::Git& git, const std::string& base, const std::string& head);

  // Declared before the steps that hand them on or wait for them; a step with no thread of
  // its own runs at once, so none waits for one that comes after it. The tree listing starts
  // first: on a small change it takes longer than the diffs, which start right after it.
  ~Parts() { texts.stop(); }  // the diff reader waits on it no more

  detail::Handoff<detail::RawNames> head_names;
  detail::Handoff<detail::HeadDetected> head_found;
  detail::Handoff<detail::ListedBlobs> listed;
  // The texts of the changed files, as the patch gives them: told by the diff reader.
  detail::PatchTexts texts;
  Ahead<detail::ListedSide> head_listing;
  // git's diffs start on the thread that makes the parts, before the threads of the steps that
  // follow: the collection waits for them longest.
  changes::StartedRuns diffs;
  Ahead<vintrel_core::error::ErrorResult<std::vector<changes::FileChange>>> changes;
  Ahead<detail::ListedSide> base_listing;
  // The judging configuration and the zones at base, and the configuration at head: small
  // reads, made while git lists and diffs (the merge of base's profiles takes base's listing).
  struct Settings {
    vintrel_core::error::ErrorResult<std::optional<context::Config>> trusted;
    vintrel_core::error::ErrorResult<vintrel_core::config::LoadedZones> zones;
    vintrel_core::error::ErrorResult<std::optional<context::Config>> at_head;
  };
  Ahead<Settings> settings;
  // The run's secrets (the remotes' addresses, read by a git of their own), which the run asks
  // for as soon as its context is built.
  Ahead<vintrel_core::redact::Secrets> secrets;
};

}  // namespace vintrel_facts::collect
