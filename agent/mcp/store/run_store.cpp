/*
 * Implements the state the tools share over one run folder: the poisonable locks, the cached view,
 * the check that the folder is still the same one, and the event and refusal journals. A view
 * request compares the folder's fingerprint with the cached view's and assembles a new one only on
 * a mismatch. `assembly_mu_` is taken before `cache_mu_`, which is held just long enough to
 * compare or swap the pointer. Operations that return an Outcome report the failures they handle
 * as text.
 */
#include "agent/mcp/store/run_store.hpp"

#include <exception>

#include <fcntl.h>
#include <sys/stat.h>

#include "agent/journal.hpp"
#include "agent/reads.hpp"
#include "core/file.hpp"
#include "core/ids.hpp"
#include "core/journal.hpp"
#include "core/path.hpp"
#include "core/idle_release.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

namespace text = vintrel_core::text;
namespace err = vintrel_core::error;

// --- locks ---------------------------------------------------------------------------------

PoisonLock::Guard::Guard(PoisonLock& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

// The exception count saved at construction tells unwinding from a normal exit. Going from 0 to 1
// poisons the lock, while a guard created and destroyed inside a destructor that runs during
// another unwinding sees 1 both times and does not.
PoisonLock::Guard::~Guard() {
  // A moved-from guard owns no lock and must do nothing; `acquire` moves the guard into the
  // optional it returns.
  if (!lock_.owns_lock()) return;
  if (std::uncaught_exceptions() > uncaught_) {
    // The flag is set while `lock_` is still held, since members are released after this body. The
    // next thread to get the mutex therefore sees it.
    std::lock_guard<std::mutex> state(owner_->state_mu_);
    owner_->poisoned_ = true;
  }
}

std::optional<PoisonLock::Guard> PoisonLock::acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  // Checked only after the mutex is obtained, because the previous holder may have poisoned it
  // during the wait. Returning here releases the mutex again.
  if (poisoned()) return std::nullopt;
  return Guard(*this, std::move(lock));
}

bool PoisonLock::poisoned() const {
  // The flag has its own mutex so that it can be read without waiting for whoever holds `mu_`.
  std::lock_guard<std::mutex> state(state_mu_);
  return poisoned_;
}

// --- the cached view -----------------------------------------------------------------------

std::optional<ValidateResult> CachedView::validation() const {
  std::lock_guard<std::mutex> lock(validation_mu_);
  return validation_;
}

ValidateResult CachedView::store_validation(ValidateResult result) const {
  std::lock_guard<std::mutex> lock(validation_mu_);
  // The first result stored wins. A caller arriving second gets that one back, not its own, so all
  // callers answer alike.
  if (!validation_) validation_ = std::move(result);
  return *validation_;
}

void split_for_release(CachedView& view, vintrel_core::parallel::IdleRelease& queue) {
  auto& assembled = view.parts_.assembled;
  // Moves the documents out of the view, so this may run only once nobody reads it any more. The
  // merged document is optional.
  queue.push(std::move(assembled.outcome.view));
  if (assembled.merged) queue.push(std::move(*assembled.merged));
}

void split_for_release(SectionBase& base, vintrel_core::parallel::IdleRelease& queue) {
  queue.push(std::move(base.document));
}

// --- the store -----------------------------------------------------------------------------

RunStore::RunStore(fs::path run_dir_, fs::path base_, fs::path head_, std::optional<fs::path> config_,
                   bool allow_adhoc_, bool record_reads_)
    : run_dir(std::move(run_dir_)),
      base(std::move(base_)),
      head(std::move(head_)),
      config(std::move(config_)),
      allow_adhoc(allow_adhoc_),
      record_reads(record_reads_),
      validator(std::make_shared<contract::ViewValidator>()) {
  (void)run_folder_gone();  // the folder the server starts on
}

// Does not look at the folder, as the path is still empty. The first later `run_folder_gone` call
// that finds a directory records it.
RunStore::RunStore() : validator(std::make_shared<contract::ViewValidator>()) {}

Outcome<std::shared_ptr<const CachedView>> RunStore::cached_view() {
  // The fingerprint is taken before anything is read: a file changed during the assembly makes
  // the next call assemble again.
  auto print = runview::fingerprint(run_dir);
  // Reads `print` by reference, so after the wait it compares with the fresh fingerprint. It must
  // not be called once `print` has been moved into the new view.
  const auto current = [&]() -> std::shared_ptr<const CachedView> {
    std::lock_guard<std::mutex> lock(cache_mu_);
    return cache_ && cache_->fingerprint() == print ? cache_ : nullptr;
  };
  if (auto kept = current()) return kept;
  // One assembly at a time: whoever waited here finds the view the one before it kept, unless
  // the folder moved meanwhile.
  const std::lock_guard<std::mutex> flight(assembly_mu_);
  print = runview::fingerprint(run_dir);
  if (auto kept = current()) return kept;
  assemblies_.fetch_add(1, std::memory_order_relaxed);
  auto held = held_run();
  if (!held) return held.error();
  auto parts = runview::assemble_parts(run_dir, false, std::move(held).value());
  if (!parts) return parts.error().message();
  // A run with nothing to assemble is a success holding a null pointer, and it is not cached, so
  // the next call looks again. Callers must test the pointer as well as the outcome.
  if (!parts.value()) return std::shared_ptr<const CachedView>();
  // Freed, once replaced, by the thread that assembled it.
  std::shared_ptr<const CachedView> view =
      vintrel_core::parallel::make_released_here<CachedView>(std::move(print), std::move(*parts.value()));
  std::shared_ptr<const CachedView> old;
  {
    // Only the swap happens under the lock. The old view is handed over for release afterwards, so
    // freeing a large document does not block readers of the cache.
    std::lock_guard<std::mutex> lock(cache_mu_);
    old = std::exchange(cache_, view);
  }
  if (old) vintrel_core::parallel::release_when_idle(std::move(old));
  return std::shared_ptr<const CachedView>(view);
}

std::shared_ptr<const CachedView> RunStore::invalidate_view() {
  std::lock_guard<std::mutex> lock(cache_mu_);
  // Moving out leaves `cache_` null, so the next `cached_view` misses even if the fingerprint is
  // unchanged.
  return std::move(cache_);
}

std::optional<std::string> RunStore::run_folder_gone() const {
  struct stat now {};
  const bool there = ::stat(run_dir.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
  const std::lock_guard<std::mutex> lock(folder_mu_);
  // No folder is recorded yet: a directory found now becomes the reference, and a missing one is
  // not reported. If the open fails the descriptor stays negative, so the next call tries again.
  if (folder_.get() < 0) {
    if (there) folder_.reset(::open(run_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return std::nullopt;
  }
  const std::string dir = vintrel_core::path::to_posix(run_dir);
  if (!there)
    return "the run folder " + dir + " is gone (moved or deleted while the server ran): nothing was read or written";
  struct stat held {};
  // Device and inode together identify the folder, not its path: one deleted and created again
  // under the same name has another inode and is reported as replaced.
  if (::fstat(folder_.get(), &held) == 0 && held.st_dev == now.st_dev && held.st_ino == now.st_ino) return std::nullopt;
  return "the run folder " + dir + " was replaced by another folder while the server ran: nothing was read or written";
}

Outcome<void> RunStore::log_event(std::string_view kind, Value data) const {
  return journal::log_event(run_dir, kind, std::move(data));
}

void RunStore::record_read(std::string_view tool, const std::vector<std::string>& paths) const {
  if (paths.empty() || !record_reads) return;
  reads::record(run_dir / "agent-reads.jsonl", reads::mcp_line(tool, paths));
}

KnownIds RunStore::recorded_executions() const {
  KnownIds ids;
  std::error_code ec;
  fs::directory_iterator it(run_dir / "executions", ec), end;
  // An error ends the walk without failing the call, so a missing `executions` folder gives no ids
  // and a later error keeps those already gathered.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = text::to_utf8_lossy(it->path().filename().string());
    // The size test keeps the subtraction from wrapping and skips a file named just ".json".
    // "X-3.json" has 8 characters, which leaves the stem "X-3" for the id check.
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    const std::string stem = name.substr(0, name.size() - 5);
    if (!vintrel_core::ids::ExecId::parse(stem)) continue;
    // A reservation not yet filled (or left by a failed run) is no execution: only a record
    // with a side result is citable.
    auto record = runview::read_json(it->path());
    if (!record || !record.value() || !record.value()->is_object()) continue;
    const Value& r = *record.value();
    // `contains` must come first: `operator[]` on a const object requires the key to exist.
    const bool side = (r.contains("base") && r["base"].is_object()) || (r.contains("head") && r["head"].is_object());
    if (side) ids.executions.insert(stem);
  }
  auto facts = files_.facts(run_dir);
  // Without a document `ids.facts` stays unset, which differs from an empty set, the result for a
  // readable file whose facts carry no ids.
  if (facts->doc()) ids.facts = facts->ids;
  return ids;
}

Outcome<Value> RunStore::whole_file_diff(const std::string& path, vintrel_view::skeleton::files::LineCode code) const {
  // skeleton.json, else view.json, as the view's own reading takes them.
  auto skeleton = files_.skeleton(run_dir);
  // Declared outside the branch because `doc` may point into it until the diff is made.
  std::shared_ptr<const ViewFile> view;
  const Value* doc = nullptr;
  // Only a missing skeleton falls back to view.json. One that exists but cannot be read ends the
  // call, rather than letting the diff rest on another document.
  if (!skeleton->read) return "skeleton.json: " + skeleton->read.error().message();
  if (skeleton->doc()) {
    doc = skeleton->doc();
  } else {
    view = files_.view(run_dir);
    if (!view->read) return "view.json: " + view->read.error().message();
    doc = view->doc();
  }
  if (!doc) return std::string("skeleton.json is missing for this run");
  auto facts = files_.facts(run_dir);
  auto whole = runview::file_diff(base, *doc, facts->read, path, code);
  if (!whole) return whole.error().message();
  return std::move(whole).value();
}

err::ErrorResult<void> RunStore::write_json(const fs::path& path, const Value& value) const {
  return vintrel_core::file::write_json_pretty(path, value);
}

std::string RunStore::write_failure(const fs::path& path, const err::Error& error) {
  return path.string() + ": " + error.text();
}

Outcome<Ack> RunStore::progress(ProgressArgs args) {
  const std::string_view step = text::trim(args.step);
  if (step.empty()) return std::string("step must not be empty");
  // The cut is made at the byte offset of a character, so a multi-byte character is not split.
  const std::string kept(step.substr(0, text::byte_offset_of_char(step, 200)));
  Value data = Value::object();
  data["step"] = kept;
  // Both keys are written even when the argument is absent, with null as the value.
  data["done"] = args.done ? Value(*args.done) : Value();
  data["total"] = args.total ? Value(*args.total) : Value();
  if (auto r = log_event("progress", std::move(data)); !r) return r.error();
  return Ack{true};
}

Outcome<JsonAnswer> RunStore::contract(ContractArgs args) const {
  auto answer = contract::contract_answer(args.section);
  if (!answer) return answer.error().message();
  return JsonAnswer::from_value(std::move(answer).value());
}

Outcome<JsonAnswer> refusals(const fs::path& folder) {
  auto lines = vintrel_core::journal::read_jsonl(folder / "refusals.jsonl");
  if (!lines) {
    const auto* io = lines.error().io();
    return "refusals.jsonl: " + (io ? io->text : lines.error().text());
  }
  std::vector<Value> valid;
  // Lines that failed to parse are left out of both the list and the total.
  for (auto& l : *lines)
    if (!l.error) valid.push_back(std::move(l.value));
  Value list = Value::array();
  // With 23 valid records `from` is 3, so records 3 to 22 are listed; with 20 or fewer it is 0,
  // which also avoids an unsigned wrap. The total still counts all 23, since moving elements out
  // does not change the vector's size.
  const std::size_t from = valid.size() > 20 ? valid.size() - 20 : 0;
  for (std::size_t i = from; i < valid.size(); ++i) list.push_back(std::move(valid[i]));
  Value out = Value::object();
  out["total"] = static_cast<std::uint64_t>(valid.size());
  out["refusals"] = std::move(list);
  return JsonAnswer{std::move(out)};
}

}  // namespace vintrel_agent::mcp::store
