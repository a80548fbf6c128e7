// The run header of a run served where no desktop app wrote one: the reviewer's decisions are
// stamped with its commit, and every rebuild of the view reads quoted code from its folders.
#include <system_error>

#include "agent/mcp/store/run_store.hpp"
#include "core/git.hpp"
#include "core/review/run.hpp"

namespace vintrel_agent::mcp::store {

namespace {

std::string commit_at(const Value& doc, const char* key) {
  auto run = doc.find("run");
  if (run == doc.end() || !run->is_object()) return "";
  auto v = run->find(key);
  return v != run->end() && v->is_string() ? v->get<std::string>() : "";
}

std::string folder_text(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal().string();
}

}  // namespace

std::optional<std::string> RunStore::own_header() const {
  const fs::path file = run_dir / "run.json";
  std::error_code ec;
  if (fs::exists(file, ec)) return std::nullopt;
  const std::string missing = "no run in " + run_dir.string() + " (run.json is missing): ";
  auto base_doc = kept_base();
  if (!base_doc) return missing + base_doc.error();
  const Value& doc = base_doc.value()->first;
  vintrel_core::review::OwnHeader header;
  header.base = commit_at(doc, "base");
  header.head = commit_at(doc, "head");
  if (!base_doc.value()->second || header.base.empty() || header.head.empty())
    return missing +
           "vintrel writes it once the run's view names its commits; run `vintrel view skeleton --base <base> "
           "--run-dir <run>` in the repository, then call again";
  header.base_worktree = folder_text(base);
  header.head_worktree = folder_text(head);
  auto top = vintrel_core::git::Git(head).toplevel();
  header.repo = top ? folder_text(top.value()) : header.head_worktree;
  if (auto w = vintrel_core::review::write_own_header(run_dir, header); !w) return missing + w.error().text();
  return std::nullopt;
}

}  // namespace vintrel_agent::mcp::store
