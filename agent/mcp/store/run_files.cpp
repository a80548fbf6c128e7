/*
 * Reads a run folder's JSON files, indexes them and keeps each result for as long as the file's
 * stamp matches. A request goes through `get`, which compares path and stamp with the slot and, on
 * a miss, reads and indexes the file before publishing it. The slot's `reading` mutex covers the
 * read, while `mu_` covers only the slot's fields, so reading one file does not hold up requests
 * for another. Callers share const objects, so one already handed out stays valid after its slot
 * is replaced.
 */
#include "agent/mcp/store/run_files.hpp"

#include <sys/stat.h>

#include "agent/runview.hpp"

namespace vintrel_agent::mcp::store {

namespace {

// The pointer returned refers to the string inside `v`, so it is usable only while `v` lives
// unchanged.
const std::string* text_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void index(ViewFile& f) {
  const Value* doc = f.doc();
  if (!doc || !doc->is_object()) return;
  auto files = doc->find("files");
  if (files == doc->end() || !files->is_array()) return;
  // Points into the document that `f` itself owns. A copy of `f` would still point into the
  // original's document, so indexing is done on the object in its final place.
  f.files = &*files;
  // `emplace` leaves an existing key alone: if entries 0 and 3 both name "a.cpp", the index keeps
  // 0. Entries without a text path are skipped but still count in the positions.
  for (std::size_t i = 0; i < files->size(); ++i)
    if (const auto* p = text_member((*files)[i], "path")) f.by_path.emplace(*p, i);
}

void index(FactsFile& f) {
  const Value* doc = f.doc();
  if (!doc) return;
  if (doc->is_array()) f.list = doc;
  else if (doc->is_object())
    if (auto it = doc->find("facts"); it != doc->end() && it->is_array()) f.list = &*it;
  if (!f.list) return;
  // Kind and id are indexed independently, so a fact with only one of them is still found through
  // that one.
  for (std::size_t i = 0; i < f.list->size(); ++i) {
    const Value& fact = (*f.list)[i];
    if (const auto* kind = text_member(fact, "kind")) {
      auto k = f.by_kind.find(*kind);
      if (k == f.by_kind.end()) k = f.by_kind.emplace(*kind, std::vector<std::size_t>{}).first;
      k->second.push_back(i);
    }
    if (const auto* id = text_member(fact, "id")) f.ids.insert(*id);
  }
}

}  // namespace

FileStamp FileStamp::of(const fs::path& path) {
  FileStamp s;
  struct stat st {};
  // Any failure of `stat` gives the default stamp. Two such stamps are equal, so the result for a
  // missing file is kept too, until the file appears.
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = static_cast<std::uint64_t>(st.st_dev);
  s.ino = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // A time before 1970 leaves 0, since casting negative seconds to unsigned would wrap. Otherwise
  // 5 s and 7 ns become 5000000007.
  if (st.st_mtim.tv_sec >= 0)
    s.mtime_ns =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return s;
}

const Value* ViewFile::file(const std::string& path) const {
  auto it = by_path.find(path);
  // `files` needs no null check: `by_path` has entries only when `index` has set it.
  return it == by_path.end() ? nullptr : &(*files)[it->second];
}

template <class T>
std::shared_ptr<const T> RunFiles::get(Slot<T>& slot, const fs::path& path) {
  // The stamp is taken before the read: a file changed meanwhile is read again next time.
  FileStamp stamp = FileStamp::of(path);
  // Captures `stamp` by reference, so the second call compares against the stamp taken again after
  // the wait.
  const auto current = [&]() -> std::shared_ptr<const T> {
    std::lock_guard<std::mutex> lock(mu_);
    return slot.value && slot.path == path && slot.stamp == stamp ? slot.value : nullptr;
  };
  if (auto kept = current()) return kept;
  // Whoever waited here finds the file the one before it read, unless it changed meanwhile.
  const std::lock_guard<std::mutex> reading(slot.reading);
  stamp = FileStamp::of(path);
  if (auto kept = current()) return kept;
  auto fresh = std::make_shared<T>();
  // A failed read is stored like a good one, so its error is answered again until the path or
  // stamp changes.
  fresh->read = runview::read_json(path);
  index(*fresh);
  std::lock_guard<std::mutex> lock(mu_);
  slot.path = path;
  slot.stamp = stamp;
  slot.value = fresh;
  return fresh;
}

std::shared_ptr<const ViewFile> RunFiles::view(const fs::path& run_dir) { return get(view_, run_dir / "view.json"); }
std::shared_ptr<const ViewFile> RunFiles::skeleton(const fs::path& run_dir) {
  return get(skeleton_, run_dir / "skeleton.json");
}
std::shared_ptr<const FactsFile> RunFiles::facts(const fs::path& run_dir) {
  return get(facts_, run_dir / "facts.json");
}

}  // namespace vintrel_agent::mcp::store
