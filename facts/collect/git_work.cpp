#include "facts/collect/git_work.hpp"

#include <algorithm>

#include "core/forge/cli.hpp"
#include "core/profiles.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"
#include "facts/collect/git_work_parts.hpp"
#include "facts/tree_search.hpp"

namespace vintrel_facts::collect::detail {

using namespace vintrel_facts::context;
using namespace vintrel_facts::context::detail;

namespace {

// The files of one revision as collectors name them, with the profiles detected in them (from
// the hits of their globs on those files, when given).
ListedSide detected_side(vintrel_core::error::ErrorResult<std::vector<std::string>> files,
                         const std::vector<FileHits>* hits = nullptr) {
  ListedSide out{std::move(files), std::nullopt, std::nullopt, nullptr};
  if (out.files.ok() && builtin_profiles_exist()) {
    out.detections = hits ? vintrel_core::profiles::builtin_profile_globs().evaluate(out.files.value(), *hits)
                          : vintrel_core::profiles::evaluate_builtin_profiles(out.files.value());
    out.detected = detected_config(out.files.value(), *out.detections);
  }
  return out;
}

// The classifier of a detected configuration (the default one when none was detected),
// compiled beside the caller from the few settings it reads, copied alone.
EarlyClassifier early_classifier(const std::optional<Config>& detected) {
  using vintrel_core::classify::Classifier;
  auto settings = detected ? Classifier::settings_of(*detected) : detected_or_default(std::nullopt);
  return std::make_shared<Ahead<Classifier>>(
      [config = std::move(settings)] { return Classifier(config, std::nullopt); });
}

// The files of one side as collectors name them, worked out from another side's (`listed`: the
// names as git gives them, `hits`: those of the profiles' globs on them) and the paths only one
// of the two holds (`gone` only `listed`'s, `come` only this side's, each sorted and each path
// once): in git's order of names (byte order), with `hits` on the files it keeps and those
// matched here on the ones that come in. `named`, when given, holds `listed`'s names as
// collectors name them, taken from there. With `keep_raw`, the names as git gives them too,
// viewing `listed`'s and `come`'s.
struct SideNames {
  std::vector<std::string> names;
  std::vector<std::string_view> raw;
  std::vector<FileHits> hits;
};

SideNames side_from(const std::vector<std::string_view>& listed, std::vector<FileHits> hits,
                    std::vector<std::string>* named, const std::vector<std::string_view>& gone,
                    const std::vector<std::string_view>& come, bool keep_raw) {
  SideNames side;
  std::vector<std::string>& out = side.names;
  out.reserve(listed.size() + come.size());
  if (keep_raw) side.raw.reserve(listed.size() + come.size());
  constexpr std::size_t kGone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> kept(listed.size(), kGone);  // by file of `listed`: its place here
  std::vector<std::size_t> came;                        // the places of this side's own files
  std::vector<std::string> came_names;
  const auto comes = [&](std::string_view name) {
    came.push_back(out.size());
    out.push_back(vintrel_core::text::name_text(name));
    if (keep_raw) side.raw.emplace_back(name);
    came_names.push_back(out.back());
  };
  auto next = come.begin();
  auto next_gone = gone.begin();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::string_view name = listed[i];
    while (next_gone != gone.end() && *next_gone < name) ++next_gone;
    if (next_gone != gone.end() && *next_gone == name) continue;
    for (; next != come.end() && *next <= name; ++next)
      if (*next != name) comes(*next);
    kept[i] = out.size();
    out.push_back(named ? std::move((*named)[i]) : vintrel_core::text::name_text(name));
    if (keep_raw) side.raw.push_back(name);
  }
  for (; next != come.end(); ++next) comes(*next);
  if (!builtin_profiles_exist()) return side;
  auto fresh = vintrel_core::profiles::builtin_profile_globs().hits(came_names, 0, came_names.size());
  for (auto& h : fresh) h.file = came[h.file];
  // Both in the order of this side's files.
  auto at = fresh.begin();
  side.hits.reserve(hits.size() + fresh.size());
  for (auto& h : hits) {
    if (kept[h.file] == kGone) continue;
    for (; at != fresh.end() && at->file < kept[h.file]; ++at) side.hits.push_back(std::move(*at));
    side.hits.push_back(FileHits{kept[h.file], std::move(h.globs)});
  }
  for (; at != fresh.end(); ++at) side.hits.push_back(std::move(*at));
  return side;
}

// The files at head; the names as git gives them go to `raw` first, what is detected in them to
// `found` after. The names are named and matched against the profiles' globs as git prints
// them, so that the detection only gathers what they matched once git has ended.
ListedSide head_side(const vintrel_core::git::Git& git, std::string_view head, Handoff<RawNames>& raw,
                     Handoff<HeadDetected>& found) {
  auto names = std::make_shared<HeadNames>();
  std::vector<std::string> named;
  std::optional<bool> detect;  // asked once the first names came: the profiles load meanwhile
  // The names `names` holds from `from` on are named, and matched against the profiles' globs.
  const auto take = [&](std::size_t from) {
    const std::vector<std::string_view>& all = names->raw;
    const std::size_t count = all.size() - from;
    named.resize(all.size());
    if (!detect) detect = builtin_profiles_exist();
    // The names of a long listing are named and matched against the profiles' globs a piece at
    // a time, side by side, each thread taking the next piece once done with one (a thread that
    // starts late takes fewer); the pieces' hits are joined in the files' order.
    namespace tuning = vintrel_core::tuning;
    constexpr std::size_t kPiece = tuning::kHeadNamesPiece;
    const std::size_t pieces = (count + kPiece - 1) / kPiece;
    std::vector<std::vector<FileHits>> parts(pieces);
    vintrel_core::parallel::each_taken(
        pieces, std::clamp<std::size_t>(count / tuning::kHeadNamesPerThread, 1, tuning::kHeadNamesThreads),
        [&](std::size_t piece) {
          const std::size_t begin = from + piece * kPiece, end = std::min(all.size(), begin + kPiece);
          for (std::size_t i = begin; i < end; ++i) named[i] = vintrel_core::text::name_text(all[i]);
          if (*detect) parts[piece] = vintrel_core::profiles::builtin_profile_globs().hits(named, begin, end, 1);
        });
    for (auto& part : parts)
      names->hits.insert(names->hits.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  };
  // The names of git's listing are moved into a piece kept whole, which they then view.
  const auto take_listed = [&](std::vector<std::string>& more) {
    auto& kept = names->listed.emplace_back();
    kept.reserve(more.size());
    const std::size_t from = names->raw.size();
    for (auto& name : more) names->raw.emplace_back(kept.emplace_back(std::move(name)));
    take(from);
  };
  // The index most often holds head's tree: git is asked for that tree before the index is
  // read (the batch process's first answer is the slowest to come), the index's names are taken
  // meanwhile, and kept only if it is. They go to base's side before the profiles are detected
  // in them here: base's files are worked out from them meanwhile. Otherwise it most often holds
  // the tree of a commit near head (HEAD is another commit): its names are taken while git
  // compares that tree with head's, then the files that only one of the two holds go or come in.
  std::optional<ListedSide> side;
  Ahead<std::optional<std::string>> tree([&git, head] { return git.tree_of(head); });
  using Apart = vintrel_core::error::ErrorResult<vintrel_core::git::Git::PathsApart>;
  std::optional<Ahead<Apart>> apart;
  const auto compare = [&](std::string from) {
    apart.emplace([&git, from = std::move(from), head] { return git.paths_apart(from, head); });
  };
  auto indexed = git.indexed_tree(head);
  // HEAD's commit when it is another one: git compares it with head while the index is read.
  std::optional<std::string> near;
  if (!indexed && !vintrel_core::git::is_empty_tree(head))
    if ((near = git.index_commit()) && *near != head) {
      compare(*near);
      indexed = git.indexed_tree(*near);
    }
  if (indexed) {
    // The index's names, viewed where it holds them.
    names->read = std::move(indexed->read);
    names->raw = std::move(indexed->paths);
    take(0);
    if (!near && tree.get() == indexed->tree) {
      raw.give(names);
      side = detected_side(std::move(named), &names->hits);
    } else {
      // Without another commit, HEAD is head's and the index holds another tree: that tree is
      // compared. With one, the comparison holds if the index holds that commit's tree.
      if (!near) compare(indexed->tree);
      if ((!near || git.tree_of(*near) == indexed->tree) && apart->get().ok()) {
        auto& told = apart->get().value();
        const std::vector<std::string_view> gone(told.only_from.begin(), told.only_from.end());
        // The paths that come in go to the names, which view them.
        const auto& came = names->listed.emplace_back(std::move(told.only_to));
        const std::vector<std::string_view> come(came.begin(), came.end());
        auto moved = side_from(names->raw, std::move(names->hits), &named, gone, come, true);
        names = std::make_shared<HeadNames>(
            HeadNames{std::move(moved.raw), std::move(moved.hits), std::move(names->read), std::move(names->listed)});
        raw.give(names);
        side = detected_side(std::move(moved.names), &names->hits);
      } else {
        names = std::make_shared<HeadNames>();
        named.clear();
      }
    }
  }
  if (!side) {
    auto listed = git.ls_files(head, take_listed);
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
  const bool walks = side->detected && *side->detected && walks_for_reports(**side->detected);
  found.give(std::make_shared<HeadFound>(HeadFound{side->detections, side->detected, std::move(classifier), walks}));
  return std::move(*side);
}

// Whether the change leaves the set of files as it was: no path that only one side has.
bool same_files(const ListedBlobs& changed) {
  return changed && std::all_of(changed->begin(), changed->end(),
                                [](const changes::ListedBlob& b) { return !b.base_id.empty() && !b.head_id.empty(); });
}

// The files at base, from those at head and the change between them: what only head has goes,
// what only base has comes in. None without either.
std::optional<SideNames> base_from_head(const RawNames& head_names, const ListedBlobs& changed) {
  if (!head_names || !changed) return std::nullopt;
  std::vector<std::string_view> head_only, base_only;
  for (const auto& b : *changed) {
    if (b.base_id.empty()) {
      head_only.push_back(b.path);
    } else if (b.head_id.empty()) {
      base_only.push_back(b.path);
    }
  }
  for (auto* paths : {&head_only, &base_only}) {
    std::sort(paths->begin(), paths->end());
    paths->erase(std::unique(paths->begin(), paths->end()), paths->end());
  }
  return side_from(head_names->raw, head_names->hits, nullptr, head_only, base_only, false);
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
  std::optional<SideNames> derived;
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

bool walks_for_reports(const vintrel_core::model::Config& judging) {
  if (!judging.tests) return false;
  const auto& t = *judging.tests;
  return (t.junit && tree_search::walks_root(*t.junit)) || (t.coverage && tree_search::walks_root(*t.coverage));
}

void release_if_large(std::size_t changed) {
  if (!vintrel_core::tuning::large(changed)) return;
  vintrel_core::tuning::release_at_once();
  // What other threads freed of the waiting threads' memory goes back too.
  vintrel_core::parallel::tidy_waiting_threads();
}

}  // namespace vintrel_facts::collect::detail

namespace vintrel_facts::collect {

using namespace vintrel_facts::context;

using namespace detail;

const std::vector<std::string>& ListedProfiles::files() {
  const auto& side = listing_.get();
  const auto& listed = side.as_head && head_ ? head_->get() : side;
  return listed.files.ok() && !listed.as_head ? listed.files.value() : at_.files();
}

GitWork::Parts::Parts(const vintrel_core::git::Git& git, const std::string& base, const std::string& head)
    : texts(git, listed),
      head_listing([this, git, head] { return head_side(git, head, head_names, head_found); }),
      diffs(changes::start_runs(git, base, head, kDefaultRenameThreshold)),
      changes([this, git, base, head] {
        auto out = changes::diff_files(
            git, base, head, kDefaultRenameThreshold, std::move(diffs),
            [this](const std::vector<changes::FileChange>&, std::vector<changes::ListedBlob>&& blobs) {
              release_if_large(blobs.size());
              listed.give(std::move(blobs));
            },
            {}, [this](changes::PatchedFile&& file) { texts.told(std::move(file)); });
        texts.ended();
        listed.give(std::nullopt);  // the listing did not come
        return out;
      }),
      base_listing([this, git, base] { return base_side(git, base, head_names, listed, head_found); }),
      settings([this, git, base, head] {
        // The merge of base's profiles takes base's files from the listing of the work; head's
        // configuration, most often base's text, is parsed only when it is another.
        auto [at_base, at_head] = vintrel_core::config::configs_at(git, base, head);
        ListedProfiles base_profiles(git, base, base_listing, &head_listing);
        return Settings{trusted_config(std::move(at_base), base_profiles),
                        vintrel_core::config::load_zones_at(git, base), std::move(at_head)};
      }),
      secrets([folder = git.folder()] { return vintrel_core::forge::repo_secrets(folder); }) {}

GitWork::GitWork(const vintrel_core::git::Git& git, std::string base, std::string head)
    : base_(std::move(base)), head_(std::move(head)), parts_(std::make_unique<Parts>(git, base_, head_)) {}

GitWork::~GitWork() = default;

bool GitWork::head_walks_for_reports() const {
  const HeadDetected& found = parts_->head_found.wait();
  return found && found->walks_for_reports;
}

}  // namespace vintrel_facts::collect
