/*
 * Answers what collectors ask about the two revisions, mostly on first request, and shares the
 * answer between threads. Listings, texts, marks and detections sit in lazy members: a getter
 * returns what a set_ or give_ call supplied, or else computes it and keeps the outcome, failure
 * included. The base texts, storage uses and secrets are first sought in early_, the git work done
 * beside the build. The files_at family reads any revision afresh, and read_ahead moves such a
 * batch to another thread. Fields such as changes, base and head must be settled before the first
 * request, and release_texts ends the life of the changed texts.
 */
#include "facts/context/context.hpp"

#include "core/tree.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/forge/cli.hpp"
#include "core/parallel.hpp"
#include "core/tuning.hpp"
#include "core/lifetime.hpp"
#include "core/platform.hpp"
#include "core/profiles.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "facts/context/side_reads.hpp"

namespace vintrel_facts::context {

Context::Context(vintrel_core::git::Git g) : git(std::move(g)) {}

// Harmless after an explicit remove_scratch: that call leaves an error in scratch_, so the second
// one finds no folder to remove.
Context::~Context() { remove_scratch(); }

using namespace detail;

const std::vector<std::string>* Context::walked_files() const {
  if (!tree_walk_) return nullptr;
  return &tree_walk_->files();
}

// Tries the trusted configuration, then the profiles detected at base, then the default.
// Detections computed by base_detections exist only when base could be listed, which is what
// allows base_files() to be dereferenced here; whoever hands detections in through
// set_base_detections must keep that true.
Config Context::judging_config() const {
  if (trusted) return *trusted;
  if (builtin_profiles_exist()) {
    if (const auto& detections = base_detections()) {
      if (auto detected = detected_config(*base_files(), *detections)) return std::move(*detected);
    }
  }
  return detected_or_default(std::nullopt);
}

const vintrel_core::classify::Classifier& Context::file_classifier() const {
  return classifier ? *classifier : vintrel_core::classify::Classifier::builtin();
}

// The view points into the cached index, so it must not outlive the context. For a file moved from
// a.py to b.py, asking for b.py gives a.py, while asking for a.py gives none. The index is made
// once from changes, so a later edit of changes would go unseen.
std::optional<std::string_view> Context::former_path(std::string_view path) const {
  const auto& formers = former_paths_.get([&] {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& c : changes)
      if (c.old_path && *c.old_path != c.path) out.emplace(c.path, *c.old_path);
    return out;
  });
  if (formers.empty()) return std::nullopt;
  auto it = formers.find(path);
  if (it == formers.end()) return std::nullopt;
  return std::string_view(it->second);
}

vintrel_core::classify::Category Context::change_category(std::string_view path, bool marked) const {
  return file_classifier().category_of_change(path, former_path(path), marked);
}

void Context::set_head_files(std::vector<std::string> files) { head_files_.give(std::move(files)); }

// A failed listing is remembered as an empty one, so callers cannot tell it from an empty tree;
// base_files keeps the two apart by returning null.
const std::vector<std::string>& Context::head_files() const {
  return head_files_.get([&] {
    auto listed = listed_files(git, head);
    return listed.ok() ? std::move(listed).value() : std::vector<std::string>{};
  });
}

const std::vector<fs::path>& Context::secrets_beside() const {
  return secrets_beside_.get([&] { return vintrel_core::secret_paths::kept_beside(git.folder(), head_files()); });
}

bool Context::head_has_test_file() const {
  return head_has_tests_.get([&] {
    const auto& files = head_files();
    const auto& classifier = file_classifier();
    // A tree's test files lie in a few folders: asked over the whole tree at once, one is met
    // early.
    namespace tuning = vintrel_core::tuning;
    return vintrel_core::parallel::any_scattered(files.size(), tuning::kTreeScanPiece,
                                                 tuning::tree_scan_threads(files.size()),
                                                 [&](std::size_t i) { return classifier.is_test_path(files[i]); });
  });
}

// None means that nobody looked, which differs from false, the answer of a look that found no such
// file.
std::optional<bool> Context::head_has_data_file() const {
  if (!head_data_ahead_) return std::nullopt;
  return head_data_ahead_->get();
}

std::optional<bool> Context::head_has_schema_file() const {
  if (head_schema_known_) return head_schema_known_->first;
  if (!head_schema_ahead_) return std::nullopt;
  return head_schema_ahead_->get().first;
}

std::optional<std::optional<std::string>> Context::head_proto_file() const {
  // What the detections already told comes first, since it needs no waiting; only without it is
  // the look made beside the collectors waited for.
  const auto* found = head_schema_known_   ? &*head_schema_known_
                      : head_schema_ahead_ ? &head_schema_ahead_->get()
                                           : nullptr;
  if (!found || found->first) return std::nullopt;
  // Built in place so that the outer optional is set even when the inner one is empty: a set outer
  // with an empty inner says that the look ended and no file fitted.
  return std::optional<std::optional<std::string>>(std::in_place, found->second);
}

// The listing is kept as an optional, so a failure is remembered as none and every later call
// returns null without asking git again.
const std::vector<std::string>* Context::base_files() const {
  if (base_as_head_) return &head_files();
  const auto& listed = base_files_.get([&] {
    auto files = listed_files(git, base);
    return files.ok() ? std::optional<std::vector<std::string>>(std::move(files).value()) : std::nullopt;
  });
  return listed ? &*listed : nullptr;
}

void Context::set_base_files(std::vector<std::string> files) { base_files_.give(std::move(files)); }

void Context::set_base_files_as_head() { base_as_head_ = true; }

void Context::set_base_detections(std::vector<vintrel_core::profiles::ProfileDetection> detections) {
  base_detections_.give(std::move(detections));
}

const std::optional<std::vector<vintrel_core::profiles::ProfileDetection>>& Context::base_detections() const {
  return base_detections_.get([&] {
    std::optional<std::vector<vintrel_core::profiles::ProfileDetection>> out;
    if (const auto& files = base_files()) out = vintrel_core::profiles::evaluate_builtin_profiles(*files);
    return out;
  });
}

namespace {

// The paths of `texts` that bear the generated marker; looked for on a few threads.
vintrel_core::error::ReasonResult<std::set<std::string, std::less<>>> marked_in(
    const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>& texts) {
  if (!texts) return texts.error();
  // Pointers into the map give the threads an indexable list without copying texts; entries
  // without a text are left out, so the dereference in the loop below holds.
  std::vector<const std::pair<const std::string, std::optional<std::string>>*> items;
  items.reserve(texts.value().size());
  for (const auto& item : texts.value())
    if (item.second) items.push_back(&item);
  // One char for each item rather than vector<bool>, whose packed bits share memory: threads
  // marking neighbouring items would then race. The set is filled afterwards, on the calling
  // thread alone.
  std::vector<char> marked(items.size(), 0);
  in_pieces(items.size(), 512, 4, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      marked[i] = vintrel_core::classify::Classifier::marked_generated(*items[i]->second) ? 1 : 0;
  });
  std::set<std::string, std::less<>> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (marked[i]) out.insert(items[i]->first);
  return out;
}

}  // namespace

std::vector<std::string> Context::head_text_paths() const {
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const auto& c : changes) {
    if (text_wanted(c)) paths.push_back(c.path);
  }
  return paths;
}

// The marks are settled before the texts, because marked_generated asks for the texts first and
// then for the marks: with the texts given first, a reader in between would find no marks and read
// every text again. Searching also has to happen before the texts are moved away. A caller that
// has already dropped some texts must pass marked, since those can no longer be searched.
void Context::give_head_contents(vintrel_core::error::ReasonResult<Texts> texts,
                                 std::optional<std::set<std::string, std::less<>>> marked) const {
  if (marked) {
    marked_generated_.give(std::move(*marked));
  } else {
    marked_generated_.give(marked_in(texts));
  }
  head_contents_.give(std::move(texts));
}

const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>& Context::head_contents()
    const {
  // The marks are given within the same computation, so whoever has obtained the texts finds the
  // marks ready and one batch read serves both.
  return head_contents_.get([&] {
    auto texts = read_texts(git, head, head_text_paths());
    marked_generated_.give(marked_in(texts));
    return texts;
  });
}

const vintrel_core::error::ReasonResult<std::set<std::string, std::less<>>>& Context::marked_generated() const {
  // Narrows the marks found at head to those that base confirms. A failure to read either side is
  // returned as the error, not as an empty set.
  return marked_both_.get([&]() -> vintrel_core::error::ReasonResult<std::set<std::string, std::less<>>> {
    // Found with the head texts, read here unless they were released; read for it alone then.
    if (!texts_released_.load(std::memory_order_acquire)) (void)head_contents();
    // Normally the marks were given with the texts by now and this only fetches them; the function
    // runs when the texts were released before anyone had read them.
    const auto& at_head = marked_generated_.get([&] { return marked_in(read_texts(git, head, head_text_paths())); });
    if (!at_head || at_head.value().empty()) return at_head;
    // The change's own word does not make its code generated: a file is so by its marker when
    // its text at base bears it too (one the change adds has none there).
    std::map<std::string, std::string> base_of;  // the base path of each marked head path
    for (const auto& c : changes)
      if (c.status != vintrel_core::model::Change::Added && at_head.value().contains(c.path))
        base_of.emplace(c.path, c.old_path ? *c.old_path : c.path);
    std::set<std::string, std::less<>> out;
    if (base_of.empty()) return out;
    std::vector<std::string> paths;
    for (const auto& [path, at_base] : base_of) paths.push_back(at_base);
    // Read from git rather than taken from base_contents, which may have been released or may hold
    // a path without its text; a missing text here would wrongly read as no marker.
    const auto texts = files_at(base, paths);
    if (!texts) return texts.error();
    for (const auto& [path, at_base] : base_of) {
      const auto it = texts.value().find(at_base);
      if (it != texts.value().end() && it->second && vintrel_core::classify::Classifier::marked_generated(*it->second))
        out.insert(path);
    }
    return out;
  });
}

const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>& Context::base_contents()
    const {
  // The map is keyed by base path: for a file moved from a.py to b.py the text is under a.py, and
  // looking up b.py misses. Removed files are included, added and binary ones are not.
  return base_contents_.get([&]() -> vintrel_core::error::ReasonResult<Texts> {
    std::vector<std::string> paths;
    paths.reserve(changes.size());
    for (const auto& c : changes) {
      if (c.status != vintrel_core::model::Change::Added && !c.binary)
        paths.push_back(c.old_path ? *c.old_path : c.path);
    }
    // The early texts are taken only if they were given for these paths; otherwise the whole list
    // is read from git.
    if (early_) {
      if (auto early = early_->base_texts(paths)) return std::move(*early);
    }
    return read_texts(git, base, paths);
  });
}

// References obtained earlier from head_contents or base_contents must no longer be in use.
// Repeating the call is harmless: the exchange lets only the first one settle give_back_, and the
// later ones put the same error in place again. The flag is raised before the texts go, so that
// marked_generated stops asking for them.
void Context::release_texts() {
  const std::string gone = "the texts of the changed files were released";
  // Whether their room is given back to the system, settled by the first call: that of a large
  // change is, that of a small one is not worth waking every thread for.
  if (!texts_released_.exchange(true, std::memory_order_acq_rel))
    give_back_ = vintrel_core::tuning::large(changes.size());
  head_contents_.replace(gone);
  base_contents_.replace(gone);
  // What the early reads left goes too: base texts that no collector asked for, the contents'
  // ids and the storage uses found in the texts, which only the readers of the texts use.
  base_blobs_ = nullptr;
  head_finds_.reset();
  // Comes after base_blobs_ is cleared, because that pointer leads into what the git work owns.
  if (early_) early_->release();
  if (!give_back_) return;
  // Their room goes back to the system as the heaps of a large change give back what is freed
  // at their top; the threads that wait give back the pages they emptied. The heaps are not
  // walked for what is free within them: that cost a 1,000-file change some 200 of its 5,100
  // page faults and 3% of its CPU, for a peak no lower at 10,000 and 40,000 files.
  vintrel_core::parallel::tidy_waiting_threads();
}

// A failure is kept like a success: later requests get the same error and creation is not tried
// again.
const vintrel_core::error::ReasonResult<fs::path>& Context::scratch() const {
  scratch_once_.call([&] {
    auto made = vintrel_core::lifetime::make_folder(
        vintrel_core::platform::real_path_or_same(vintrel_core::platform::temp_dir()), "vintrel-run-scratch-");
    if (!made) scratch_ = std::string("cannot create a scratch folder: ") + std::strerror(made.error());
    else scratch_ = std::move(made).value();
  });
  return scratch_;
}

void Context::remove_scratch() const {
  // Uses up the once with an empty step, so that a later scratch() cannot create a folder that
  // nobody would remove. If the folder was already made, this does nothing.
  scratch_once_.call([] {});
  if (scratch_.ok() && !scratch_.value().empty()) {
    // The folder is let go only when its removal succeeded; after a failed removal it is still
    // registered with lifetime.
    if (vintrel_core::tree::remove(scratch_.value())) vintrel_core::lifetime::let_go_folder(scratch_.value());
  }
  scratch_ = std::string("cannot create a scratch folder: the collection has ended");
}

// An explicit tests_source decides alone: Local gives none and Ci asks for reports. Otherwise they
// are wanted only if this run does not run the tests and the trusted configuration names Ci. The
// same test guards reports handed in through set_ci_reports: unless wanted, they are not returned.
const std::optional<CiReports>& Context::ci_reports() const {
  bool wanted = false;
  if (tests_source == TestsSource::Local) {
    wanted = false;
  } else if (tests_source == TestsSource::Ci) {
    wanted = true;
  } else {
    wanted = !run_tests && trusted && trusted->tests && trusted->tests->source == TestsSource::Ci;
  }
  if (!wanted) {
    // Static because the function returns a reference, which needs an object that outlives the
    // call.
    static const std::optional<CiReports> none;
    return none;
  }
  return ci_.get([&] {
    auto fetched = fetch_ci_reports(*this);
    // Stays false when the fetch gave nothing, and also when the reports were handed in, since
    // this function then does not run.
    ci_fetched_ = fetched.has_value();
    return fetched;
  });
}

void Context::set_ci_reports(std::optional<CiReports> reports) { ci_.give(std::move(reports)); }

bool Context::ci_fetched() const { return ci_fetched_; }

// Returns a copy made under the lock, as a reference could be read while set_test_output replaces
// the path on another thread.
std::optional<fs::path> Context::test_output() const {
  const std::lock_guard lock(test_output_mutex_);
  return test_output_;
}

void Context::set_test_output(fs::path folder) const {
  const std::lock_guard lock(test_output_mutex_);
  test_output_ = std::move(folder);
}

// The once matters beyond saving work: take_secrets hands its secrets over and may be asked a
// single time.
const vintrel_core::redact::Secrets& Context::secrets() const {
  // Found beside the build's git work when there is one.
  secrets_once_.call(
      [&] { secrets_ = early_ ? early_->take_secrets() : vintrel_core::forge::repo_secrets(git.folder()); });
  return secrets_;
}

std::shared_ptr<const vintrel_core::forge::ForgeCli> Context::forge_cli() const {
  if (forge_runner) return forge_runner;
  static const auto system = std::make_shared<const vintrel_core::forge::SystemCli>();
  return system;
}

// A configured kind wins over the one read from the remote, and the remote itself is kept.
RunForge Context::forge() const {
  auto remote = detect_forge(git);
  std::optional<vintrel_core::forge::ForgeKind> configured;
  if (trusted && trusted->forge) configured = *trusted->forge;
  RunForge out;
  if (remote) {
    out.kind = configured ? *configured : remote->kind;
    // Keeps the remote in step with the run: if the remote was recognised as Github but Gitlab is
    // configured, both kinds end up Gitlab.
    remote->kind = out.kind;
    out.remote = std::move(remote);
    return out;
  }
  if (configured) {
    out.kind = *configured;
    return out;
  }
  // With neither remote nor configuration, a .gitlab-ci.yml in the top folder at head decides. A
  // failed listing is empty here and therefore gives Github.
  const auto& files = head_files();
  const bool gitlab = std::find(files.begin(), files.end(), ".gitlab-ci.yml") != files.end();
  out.kind = gitlab ? vintrel_core::forge::ForgeKind::Gitlab : vintrel_core::forge::ForgeKind::Github;
  return out;
}

std::vector<vintrel_facts::data_models::DataUse> Context::data_uses(TextSide side, std::string_view path,
                                                                    std::string_view text) const {
  // What was looked for ahead took a moved file by its path alone: it is looked into again.
  const auto former = side == TextSide::Head ? former_path(path) : std::nullopt;
  if (former)
    return vintrel_facts::data_models::data_uses(path, text, vintrel_facts::data_models::Marker::Ignored, former);
  // Nothing was looked for ahead when the head texts were not read ahead, or were few.
  const UsesByPath* head_found = early_ ? early_->head_uses() : nullptr;
  // The head finds also tell whether anything was looked for ahead at all, so they are tested even
  // when the text comes from base.
  if (head_found) {
    const bool at_head = side == TextSide::Head;
    const auto& texts = at_head ? head_contents() : base_contents();
    // Asked after the texts: the base uses are settled once `base_contents` took the early ones.
    const UsesByPath* found = at_head ? head_found : early_->base_uses();
    // Failed or released texts, a path without recorded finds, or a text that differs from the
    // held one all fall through to a fresh search, so a stale find is not returned.
    if (found && texts.ok()) {
      const std::string key(path);
      const auto uses = found->find(key);
      const auto held = texts.value().find(key);
      // What was found ahead holds for the very text it was found in.
      if (uses != found->end() && held != texts.value().end() && held->second && *held->second == text)
        return uses->second;
    }
  }
  return vintrel_facts::data_models::data_uses(path, text, vintrel_facts::data_models::Marker::Ignored);
}

vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>> Context::files_at(
    std::string_view revision, const std::vector<std::string>& paths) const {
  return read_texts(git, revision, paths);
}

vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>> Context::files_at_following_links(
    std::string_view revision, const std::vector<std::string>& paths) const {
  return read_texts(git, revision, paths, true);
}

// The function returned keeps a pointer to this context and must not outlive it. Each call is a
// read of its own, so many paths are better asked together through files_at_each. A git failure
// and a missing file both come back as none.
std::function<std::optional<std::string>(const std::string&, const std::string&)> Context::read_at() const {
  return [this](const std::string& revision, const std::string& path) -> std::optional<std::string> {
    auto texts = files_at(revision, {path});
    if (!texts) return std::nullopt;
    auto it = texts->find(path);
    if (it == texts->end()) return std::nullopt;
    return it->second;
  };
}

namespace {

// `Context::files_at_each` through `git`.
vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>> each_through(
    const vintrel_core::git::Git& git, const std::vector<std::pair<std::string, std::vector<std::string>>>& asks) {
  std::vector<vintrel_core::git::Git::RevisionPaths> named;
  named.reserve(asks.size());
  for (const auto& [revision, paths] : asks) {
    auto& one = named.emplace_back(vintrel_core::git::Git::RevisionPaths{revision, {}});
    one.paths.reserve(paths.size());
    // Git is asked by the file name's bytes, while the result below is keyed by the path as the
    // caller spelled it.
    for (const auto& p : paths) one.paths.push_back(vintrel_core::text::name_bytes(p));
  }
  auto read = git.files_at_each(named);
  if (!read) return read.error().text();
  // Results are matched by position, not by name. Asking for a and b at head and for a at base
  // fills out[0] with two entries and out[1] with one, so the same path at two revisions stays
  // apart. A path repeated within one ask keeps its later text.
  std::vector<std::map<std::string, std::optional<std::string>>> out(asks.size());
  for (std::size_t i = 0; i < asks.size(); ++i)
    for (std::size_t k = 0; k < asks[i].second.size(); ++k)
      out[i][asks[i].second[k]] = std::move(read.value()[i][k].second);
  return out;
}

}  // namespace

vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>
Context::files_at_each(const std::vector<std::pair<std::string, std::vector<std::string>>>& asks) const {
  return each_through(git, asks);
}

// Both the thread's function and make's captures must stay valid until the read ends, and the
// function uses this context and its git. The asks travel back with the texts because make is
// evaluated on that thread and the taker may not know them otherwise.
void Context::read_ahead(std::string tag, std::function<Asks()> make) const {
  auto read = std::make_shared<ReadAhead>([this, make = std::move(make)] {
    Asks asks = make();
    auto texts = each_through(git, asks);
    return std::make_pair(std::move(asks), std::move(texts));
  });
  const std::lock_guard lock(reads_ahead_mutex_);
  // Emplace keeps an entry already under the tag, so a second read under the same tag would not
  // replace the first.
  reads_ahead_.emplace(std::move(tag), std::move(read));
}

std::optional<std::pair<
    Context::Asks, vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>>>
Context::read_made_ahead(std::string_view tag) const {
  // The entry is taken out under the lock, but waited for outside it, so a slow read does not
  // block calls for other tags.
  std::shared_ptr<ReadAhead> read;
  {
    const std::lock_guard lock(reads_ahead_mutex_);
    const auto it = reads_ahead_.find(tag);
    if (it == reads_ahead_.end()) return std::nullopt;
    read = std::move(it->second);
    reads_ahead_.erase(it);
  }
  // The result can be moved out because erasing the entry left this call as its only taker.
  return std::move(read->get());
}

vintrel_core::git::Git Context::own_reader() const { return vintrel_core::git::Git(git.folder()).with_object_reader(); }

vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>
Context::files_at_each_through(const vintrel_core::git::Git& reader,
                               const std::vector<std::pair<std::string, std::vector<std::string>>>& asks) const {
  return each_through(reader, asks);
}

namespace {

// The text that `held` (the context's texts of one side, when it has them) gives for `path`.
const std::string* held_text(
    const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>* held,
    const std::string& path) {
  // Null covers a side that is not held, one that failed or was released, a path that is absent
  // and one held without its text; callers then read from git. An empty file still gives a pointer
  // and counts as held.
  if (!held || !held->ok()) return nullptr;
  const auto it = held->value().find(path);
  return it == held->value().end() || !it->second ? nullptr : &*it->second;
}

}  // namespace

const vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>* Context::held_side(
    std::string_view revision) const {
  // Only the build's texts: a context built by hand would read every changed file for them.
  if (!early_) return nullptr;
  // When base and head are the same revision, the head texts answer.
  if (revision == head) return &head_contents();
  if (revision == base) return &base_contents();
  return nullptr;
}

// Applies the same test as changed_files_at_each, so the count matches what that would read: of
// three paths with two held, it gives 1. A path named twice is counted twice.
std::size_t Context::unheld_texts(const Asks& asks) const {
  std::size_t out = 0;
  for (const auto& [revision, paths] : asks) {
    if (paths.empty()) continue;  // the texts are not settled for nothing
    const auto* held = held_side(revision);
    for (const auto& p : paths) out += held_text(held, p) ? 0 : 1;
  }
  return out;
}

// Splits each ask into texts already held and paths left for one batch read, then joins them in
// the order asked. If asks[0] is empty and asks[1] names a and b with only a held, rest has one
// ask for b and rest_of is {1}, so b lands in out[1] beside a. An empty ask keeps its place as an
// empty map.
vintrel_core::error::ReasonResult<std::vector<std::map<std::string, std::optional<std::string>>>>
Context::changed_files_at_each(const Asks& asks, const vintrel_core::git::Git* reader) const {
  std::vector<std::map<std::string, std::optional<std::string>>> out(asks.size());
  Asks rest;
  std::vector<std::size_t> rest_of;  // the ask of each one left
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const auto& [revision, paths] = asks[i];
    if (paths.empty()) continue;
    const auto* held = held_side(revision);
    std::vector<std::string> unheld;
    for (const auto& p : paths) {
      if (const std::string* text = held_text(held, p)) {
        // Copied, not moved, since the held text is shared with the other collectors.
        out[i][p] = *text;
      } else {
        unheld.push_back(p);
      }
    }
    if (unheld.empty()) continue;
    rest.emplace_back(revision, std::move(unheld));
    rest_of.push_back(i);
  }
  if (rest.empty()) return out;
  auto read = each_through(reader ? *reader : git, rest);
  // A failed read fails the whole call, including the texts that were held.
  if (!read) return read;
  // Merge moves the entries over and would skip a path already present; none is, because within
  // one ask a path is either held or left to read.
  for (std::size_t k = 0; k < rest.size(); ++k) out[rest_of[k]].merge(read.value()[k]);
  return out;
}

}  // namespace vintrel_facts::context
