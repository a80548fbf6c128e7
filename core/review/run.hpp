// What the review journals share: their error type, the run header that the desktop app leaves
// in "run.json", and the reading of a run's "view.json" as a plain JSON value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_core::review {

namespace fs = std::filesystem;

/// The error of the journal operations. `Core` wraps a workspace error and shows its text;
/// the others carry a complete message, shown unchanged.
class ReviewError {
 public:
  enum class Kind { Core, Invalid, NotFound, Conflict };
  ReviewError(error::Error e) : kind_(Kind::Core), v_(std::move(e)) {}  // NOLINT
  static ReviewError invalid(std::string m) { return ReviewError(Kind::Invalid, std::move(m)); }
  static ReviewError not_found(std::string m) { return ReviewError(Kind::NotFound, std::move(m)); }
  static ReviewError conflict(std::string m) { return ReviewError(Kind::Conflict, std::move(m)); }
  Kind kind() const { return kind_; }
  const error::Error* core() const { return std::get_if<error::Error>(&v_); }
  std::string text() const {
    if (const auto* e = core()) return e->text();
    return std::get<std::string>(v_);
  }

 private:
  ReviewError(Kind k, std::string m) : kind_(k), v_(std::move(m)) {}
  Kind kind_;
  std::variant<std::string, error::Error> v_;
};

template <class T>
using Result = error::Result<T, ReviewError>;

/// What the journals take from "run.json": the reviewed commit and the change's forge number.
struct RunHeader {
  std::string head;
  std::optional<std::uint64_t> number;

  /// Reads `<run>/run.json`. Failure: `NotFound` "no run in {run} (run.json is missing)" when the
  /// file is missing; `Core` with the reading or parsing error otherwise.
  static Result<RunHeader> load(const fs::path& run);
  /// The header of a parsed document (missing or mistyped keys take their defaults).
  static RunHeader of(const json::Value& doc);
};

/// What vintrel itself knows of a run it serves where no desktop app wrote its header: the
/// repository's folder, the two commits and the worktrees of both sides.
struct OwnHeader {
  std::string repo;
  std::string base;
  std::string head;
  std::string base_worktree;
  std::string head_worktree;
};

/// Writes `<run>/run.json` from `header`, marked as vintrel's ("writtenBy": "vintrel"), when the
/// folder has none: a header already there (the desktop app's) is never replaced. Result:
/// whether it was written. Failure: `Core` with the write's error.
Result<bool> write_own_header(const fs::path& run, const OwnHeader& header);

/// The whole of `<run>/view.json`, or nothing when it is missing, unreadable or not JSON.
std::optional<json::Value> read_view(const fs::path& run);

}  // namespace vintrel_core::review
