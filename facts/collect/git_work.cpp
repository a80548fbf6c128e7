#include "facts/collect/git_work.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/forge/cli.hpp"
#include "core/profiles.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "facts/collect/git_work_parts.hpp"

namespace vintrel_facts::collect::detail {

namespace {

// The files of one revision as collectors name them, with the profiles detected in them (from
// the hits of their globs on those files, when given).
ListedSide detected_side(vintrel_core::error::ErrorResult<std::vector<std::string>> files,
                         const std::vector<FileHits>* hits = nullptr) {
  ListedSide out{std::move(files), std::nullopt, std::nullopt, nullptr};
  if (out.files.ok() && builtin_profiles_exist()) {
    out.detections = hits ? vintrel_core::profiles::builtin_profile_globs().evaluate(out.files.value(), *hits)
                          : vintrel_core::profiles::evaluate_builtin_profiles(out.files.value());
    out.detected = vintrel_core::profiles::detected_config(vintrel_core::kVersion, out.files.value(), *out.detections);
  }
  return out;
}

// The classifier of a detected configuration (the default one when none was detected),
// compiled beside the caller.
EarlyClassifier early_classifier(const std::optional<Config>& detected) {
  return std::make_shared<Ahead<vintrel_core::classify::Classifier>>(
      [config = detected_or_default(detected)] { return vintrel_core::classify::Classifier(config, std::nullopt); });
}

// The files at head; the names as git gives them go to `raw` first, what is detected in them to
// `found` after. The names are named and matched against the profiles' globs as git prints
// them, so that the detection only gathers what they matched once git has ended.
ListedSide head_side(const vintrel_core::git::Git& git, std::string_view head, Handoff<RawNames>& raw,
                     Handoff<HeadDetected>& found) {
  auto names = std::make_shared<HeadNames>();
  std::vector<std::string> named;
  std::optional<bool> detect;  // asked once the first names came: the profiles load meanwhile
  // The names come from git's listing, each moved here, or from the index read, each copied.
  const auto take = [&](auto& more) {
    const std::size_t from = named.size();
    named.resize(from + more.size());
    names->raw.resize(from + more.size());
    if (!detect) detect = builtin_profiles_exist();
    // The names of a long listing are named and matched against the profiles' globs a piece at
    // a time, side by side, each thread taking the next piece once done with one (a thread that
    // starts late takes fewer); the pieces' hits are joined in the files' order.
    constexpr std::size_t kThreads = 4, kPiece = 256;
    const std::size_t pieces = (more.size() + kPiece - 1) / kPiece;
    std::vector<std::vector<FileHits>> parts(pieces);
    vintrel_core::parallel::each_taken(
        pieces, std::clamp<std::size_t>(more.size() / 512, 1, kThreads), [&](std::size_t piece) {
          const std::size_t begin = piece * kPiece, end = std::min(more.size(), begin + kPiece);
          for (std::size_t i = begin; i < end; ++i) {
            named[from + i] = vintrel_core::text::name_text(more[i]);
            names->raw[from + i] = std::move(more[i]);
          }
          if (*detect)
            parts[piece] = vintrel_core::profiles::builtin_profile_globs().hits(named, from + begin, from + end, 1);
        });
    for (auto& part : parts)
      names->hits.insert(names->hits.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  };
  // The index most often holds head's tree: git is asked for that tree before the index is
  // read (the batch process's first answer is the slowest to come), the index's names are taken
  // meanwhile, and kept only if it is. They go to base's side before the profiles are detected
  // in them here: base's files are worked out from them meanwhile.
  std::optional<ListedSide> side;
  Ahead<std::optional<std::string>> tree([&git, head] { return git.tree_of(head); });
  if (auto indexed = git.indexed_tree(head)) {
    take(indexed->paths);
    if (tree.get() == indexed->tree) {
      raw.give(names);
      side = detected_side(std::move(named), &names->hits);
    } else {
      names = std::make_shared<HeadNames>();
      named.clear();
    }
  }
  if (!side) {
    auto listed = git.ls_files(head, take);
    if (!listed.ok()) {
      raw.give(nullptr);
      found.give(nullptr);
      return detected_side(std::move(listed).error());
    }
    raw.give(names);
    side = detected_side(std::move(named), &names->hits);
  }
  // Should base's files make the same configuration and base have none of its own, this one
  // judges the change: its classifier is compiled while the rest is settled.
  EarlyClassifier classifier;
  if (side->detected) classifier = early_classifier(*side->detected);
  found.give(std::make_shared<HeadFound>(HeadFound{side->detections, side->detected, std::move(classifier)}));
  return std::move(*side);
}

// Whether the change leaves the set of files as it was: no path that only one side has.
bool same_files(const ListedBlobs& changed) {
  return changed && std::all_of(changed->begin(), changed->end(),
                                [](const changes::ListedBlob& b) { return !b.base_id.empty() && !b.head_id.empty(); });
}

// The files at base as collectors name them, from those at head and the change between them:
// what only head has goes, what only base has comes in, in git's order of names (byte order).
// With the hits of the profiles' globs on them: head's on the files it keeps, matched here on
// those that come in.
struct BaseNames {
  std::vector<std::string> names;
  std::vector<FileHits> hits;
};

// None without either.
std::optional<BaseNames> base_from_head(const RawNames& head_names, const ListedBlobs& changed) {
  if (!head_names || !changed) return std::nullopt;
  const std::vector<std::string>& head = head_names->raw;
  std::unordered_set<std::string_view> head_only;
  std::vector<std::string_view> base_only;
  for (const auto& b : *changed) {
    if (b.base_id.empty()) {
      head_only.insert(b.path);
    } else if (b.head_id.empty()) {
      base_only.push_back(b.path);
    }
  }
  std::sort(base_only.begin(), base_only.end());
  base_only.erase(std::unique(base_only.begin(), base_only.end()), base_only.end());
  BaseNames base;
  std::vector<std::string>& out = base.names;
  out.reserve(head.size() + base_only.size());
  constexpr std::size_t kGone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> kept(head.size(), kGone);  // by head file: its place at base
  std::vector<std::size_t> came;                      // the places of base's own files
  std::vector<std::string> came_names;
  const auto comes = [&](std::string_view name) {
    came.push_back(out.size());
    out.push_back(vintrel_core::text::name_text(name));
    came_names.push_back(out.back());
  };
  auto next = base_only.begin();
  for (std::size_t i = 0; i < head.size(); ++i) {
    const std::string& name = head[i];
    if (head_only.count(name) != 0) continue;
    for (; next != base_only.end() && *next <= name; ++next)
      if (*next != name) comes(*next);
    kept[i] = out.size();
    out.push_back(vintrel_core::text::name_text(name));
  }
  for (; next != base_only.end(); ++next) comes(*next);
  if (!builtin_profiles_exist()) return base;
  auto fresh = vintrel_core::profiles::builtin_profile_globs().hits(came_names, 0, came_names.size());
  for (auto& h : fresh) h.file = came[h.file];
  // Both in the order of base's files.
  auto at = fresh.begin();
  base.hits.reserve(head_names->hits.size() + fresh.size());
  for (const auto& h : head_names->hits) {
    if (kept[h.file] == kGone) continue;
    for (; at != fresh.end() && at->file < kept[h.file]; ++at) base.hits.push_back(std::move(*at));
    base.hits.push_back(FileHits{kept[h.file], h.globs});
  }
  for (; at != fresh.end(); ++at) base.hits.push_back(std::move(*at));
  return base;
}

// The files at base: worked out from head and the change when both came, listed by git
// otherwise.
ListedSide base_side(const vintrel_core::git::Git& git, std::string_view base, Handoff<RawNames>& head,
                     Handoff<ListedBlobs>& changed, Handoff<HeadDetected>& head_found) {
  const ListedBlobs& blobs = changed.wait();
  // The names as git gave them at head serve here only: they go once base's are made, unless
  // they are few.
  bool many = false;
  std::optional<ListedSide> same;
  std::optional<BaseNames> derived;
  {
    const RawNames& raw = head.wait();
    many = many_names(raw);
    if (raw && same_files(blobs)) {
      // The files of head: what is detected there holds here, and is taken rather than copied.
      if (const HeadDetected& found = head_found.wait())
        same = ListedSide{std::vector<std::string>{}, std::move(found->detections), std::move(found->detected),
                          found->classifier, true};
    }
    if (!same) derived = base_from_head(raw, blobs);
  }
  if (many) head.drop();
  if (same) return std::move(*same);
  auto side =
      derived ? detected_side(std::move(derived->names), &derived->hits) : detected_side(listed_files(git, base));
  // The classifier of what base's files make: head's when head's files make the same (most
  // changes leave the detected profiles as they were), else compiled beside the rest.
  if (side.detected) {
    const HeadDetected& found = head_found.wait();
    if (found && found->classifier && found->detected && *found->detected == *side.detected) {
      side.classifier = found->classifier;
    } else {
      side.classifier = early_classifier(*side.detected);
    }
  }
  return side;
}

}  // namespace

void release_if_large(std::size_t changed) {
  if (!vintrel_core::tuning::large(changed)) return;
  vintrel_core::tuning::release_at_once();
  // What other threads freed of the waiting threads' memory goes back too.
  vintrel_core::parallel::tidy_waiting_threads();
}

}  // namespace vintrel_facts::collect::detail

namespace vintrel_facts::collect {

using namespace detail;

GitWork::Parts::Parts(const vintrel_core::git::Git& git, const std::string& base, const std::string& head)
    : blobs_ahead(git.folder()),
      head_listing([this, git, head] { return head_side(git, head, head_names, head_found); }),
      diffs(changes::start_runs(git, base, head, kDefaultRenameThreshold)),
      changes([this, git, base, head] {
        auto out = changes::diff_files(
            git, base, head, kDefaultRenameThreshold, std::move(diffs),
            [this](const std::vector<changes::FileChange>& list, std::vector<changes::ListedBlob>&& blobs) {
              release_if_large(blobs.size());
              auto pairs = std::make_shared<std::map<std::string, std::string>>();
              for (const auto& c : list)
                if (c.old_path) pairs->emplace(c.path, *c.old_path);
              renamed.give(std::move(pairs));
              listed.give(std::move(blobs));
            },
            [this](std::vector<std::string>&& ids) { blobs_ahead.add(std::move(ids)); });
        blobs_ahead.listed_all();
        renamed.give(nullptr);
        listed.give(std::nullopt);  // the listing did not come
        return out;
      }),
      head_texts(git, listed, renamed, blobs_ahead),
      base_listing([this, git, base] { return base_side(git, base, head_names, listed, head_found); }),
      settings([git, base, head] {
        return Settings{trusted_config(git, base), vintrel_core::config::load_zones_at(git, base),
                        vintrel_core::config::config_at(git, head)};
      }),
      secrets([folder = git.folder()] { return vintrel_core::forge::repo_secrets(folder); }) {}

GitWork::GitWork(const vintrel_core::git::Git& git, std::string base, std::string head)
    : base_(std::move(base)), head_(std::move(head)), parts_(std::make_unique<Parts>(git, base_, head_)) {}

GitWork::~GitWork() = default;

}  // namespace vintrel_facts::collect
