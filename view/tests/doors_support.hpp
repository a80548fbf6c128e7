// A change for the doors-map and data-domain tests: changed files (from unified diff text or
// made by hand), facts read from a facts.json text, and the indexes the skeleton builds on them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/diff.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_test {

namespace sk = vintrel_view::skeleton;
using vintrel_core::diff::DiffStatus;
using vintrel_core::diff::FileDiff;
using Value = vintrel_core::json::Value;

/// A changed file without hunks.
inline FileDiff changed(std::string path, DiffStatus status = DiffStatus::Modified, std::uint32_t added = 1,
                        std::uint32_t removed = 0) {
  FileDiff f;
  f.path = std::move(path);
  f.status = status;
  f.added = added;
  f.removed = removed;
  return f;
}

/// A changed file whose one hunk shows `lines` ("+x", "-x" or " x") from line `start` on
/// both sides.
inline FileDiff with_lines(std::string path, std::vector<std::string> lines, DiffStatus status = DiffStatus::Modified,
                           std::uint32_t start = 1) {
  FileDiff f = changed(std::move(path), status, 0, 0);
  vintrel_core::diff::Hunk h;
  std::uint32_t o = start, n = start;
  for (const std::string& l : lines) {
    vintrel_core::diff::DiffLine d;
    d.t = l.empty() ? ' ' : l[0];
    d.code = l.empty() ? "" : l.substr(1);
    if (d.t != '+') d.o = o++;
    if (d.t != '-') d.n = n++;
    if (d.t == '+') ++f.added;
    if (d.t == '-') ++f.removed;
    h.lines.push_back(d);
  }
  f.hunks.push_back(std::move(h));
  return f;
}

/// One change: its files, its facts and the indexes over them. Not copyable: the indexes
/// point into the facts.
class Change {
 public:
  Change(std::vector<FileDiff> files, std::string_view facts_json)
      : doc_(parse_json(facts_json)), files_(std::move(files)) {
    facts_ = sk::read_facts(&doc_);
    index_ = sk::KindIndex(facts_);
    for (const sk::Fact* f : index_.of("diff-composition")) {
      auto cat = f->text("category");
      if (cat == "generated" || cat == "lockfile") lookups_.generated.emplace(f->subject);
      if (cat == "tests") test_paths_.emplace(f->subject);
    }
    for (const FileDiff& f : files_) {
      auto& head = diff_.head_lines[f.path];
      auto& base = diff_.base_lines[f.path];
      for (const auto& h : f.hunks) {
        for (const auto& l : h.lines) {
          if (l.n) head.insert(*l.n);
          if (l.o) base.insert(*l.o);
        }
      }
      diff_.status[f.path] = f.status == DiffStatus::Added     ? "added"
                             : f.status == DiffStatus::Deleted ? "removed"
                             : f.status == DiffStatus::Renamed ? "renamed"
                                                               : "modified";
    }
  }
  /// A change read from unified diff text.
  Change(std::string_view diff_text, std::string_view facts_json)
      : Change(vintrel_core::diff::parse(diff_text), facts_json) {}
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  sk::Inputs inputs() const { return sk::Inputs{files_, index_, lookups_, diff_, test_paths_}; }
  const sk::FactList& of(std::string_view kind) const { return index_.of(kind); }
  const sk::DiffIndex& diff_index() const { return diff_; }
  const std::vector<FileDiff>& files() const { return files_; }

 private:
  Value doc_;
  std::vector<FileDiff> files_;
  std::vector<sk::Fact> facts_;
  sk::KindIndex index_;
  sk::FactLookups lookups_;
  sk::DiffIndex diff_;
  sk::TextSet test_paths_;
};

/// The compact text of a list of values, as one JSON array.
inline std::string compact(const std::vector<Value>& list) {
  Value a = Value::array();
  for (const Value& v : list) a.push_back(v);
  return vintrel_core::json::to_compact(a);
}

}  // namespace vintrel_test
