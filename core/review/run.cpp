/*
 * Reads a run's header from its JSON, writes vintrel's own header when the run has none, and loads
 * the view. A document that parses gives a header even when keys are missing, whereas a file that
 * cannot be read or parsed fails the load.
 */
#include "core/review/run.hpp"

#include <sys/stat.h>

#include "core/file.hpp"

namespace vintrel_core::review {

RunHeader RunHeader::of(const json::Value& doc) {
  RunHeader h;
  if (!doc.is_object()) return h;
  if (auto it = doc.find("head"); it != doc.end() && it->is_string()) h.head = it->get<std::string>();
  auto change = doc.find("change");
  // Head is already set here, so a header without a change, such as one from write_own_header,
  // keeps its commit and has no number.
  if (change == doc.end() || !change->is_object()) return h;
  auto forge = change->find("forge");
  if (forge == change->end() || !forge->is_object()) return h;
  auto number = forge->find("number");
  // A negative, fractional or quoted number leaves the field unset.
  if (number != forge->end() && number->is_number_unsigned()) h.number = number->get<std::uint64_t>();
  return h;
}

Result<RunHeader> RunHeader::load(const fs::path& run) {
  const fs::path file = run / "run.json";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return ReviewError::not_found("no run in " + run.string() + " (run.json is missing)");
  auto doc = vintrel_core::file::read_json(file);
  // Only the message is carried over, into a new usage error.
  if (!doc) return ReviewError(error::Error::usage(doc.error().message()));
  return of(*doc);
}

Result<bool> write_own_header(const fs::path& run, const OwnHeader& header) {
  json::Value doc = json::Value::object();
  doc["writtenBy"] = "vintrel";
  doc["repo"] = header.repo;
  doc["base"] = header.base;
  doc["head"] = header.head;
  json::Value worktrees = json::Value::object();
  worktrees["base"] = header.base_worktree;
  worktrees["head"] = header.head_worktree;
  doc["worktrees"] = std::move(worktrees);
  auto written = vintrel_core::file::write_atomic_new(run / "run.json", json::to_pretty(doc) + "\n");
  // A header already in place is not an error: it gives false below.
  if (!written) return ReviewError(written.error());
  return written.value();
}

std::optional<json::Value> read_view(const fs::path& run) {
  auto doc = vintrel_core::file::read_json(run / "view.json");
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

}  // namespace vintrel_core::review
