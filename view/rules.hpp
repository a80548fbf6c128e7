// The referential rules of a view (R01 to R159 and R177): what the schema cannot express, run in
// one fixed order over the document held as a JSON value, with the fix hint of every rule.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "view/diagnostics.hpp"
#include "view/options.hpp"
#include "view/rules/hints.hpp"

namespace vintrel_view::rules {

/// Every finding of the rules, in their fixed group order. Never fails: a document of any shape
/// yields findings or nothing.
std::vector<diagnostics::Diagnostic> check(const vintrel_core::json::Value& doc, const ValidateOptions& opts);

/// The `files` entries of a document held apart from it: how many, and entry `i` read again
/// each time it is asked for.
struct FilesApart {
  std::size_t size = 0;
  std::function<vintrel_core::json::Value(std::size_t)> entry;
};

/// Whether `doc` keeps the place of `files` entries held apart: an object whose `files` is an
/// empty array.
bool holds_files_apart(const vintrel_core::json::Value& doc);
/// Puts the entries of `files`, read in order, in place as the `files` of `doc`; `each`, when
/// given, sees each one as it is read. Nothing when `doc` is no object.
void put_in_place(vintrel_core::json::Value& doc, const FilesApart& files,
                  const std::function<void(std::size_t, const vintrel_core::json::Value&)>& each = {});
/// The entries `files` as a validation reads them apart, each read back from its compact text
/// when it is asked for; the first error of a text that does not read back is kept in `bad`,
/// when given (its entry reads as null). `files` must outlive what is returned.
FilesApart read_apart(const std::vector<std::string>& files,
                      std::shared_ptr<std::optional<vintrel_core::error::JsonError>> bad = nullptr);

/// `check(doc, opts)` of the document `doc` would be with the entries of `files` in place of its
/// `files` member, which is an empty array: the entries are read one at a time and never held
/// together (an entry is read again only when it holds a location or a provenance, or when a
/// location asks for its lines). `each`, when given, sees each entry in order as it is first
/// read. An object whose `files` is not an empty array is checked whole, the entries in place of
/// its `files`; what is no object is checked as it is.
/// `check_apart` with each set of options in turn, the entries read once for all.
std::vector<std::vector<diagnostics::Diagnostic>> check_apart(
    const vintrel_core::json::Value& doc, const FilesApart& files, std::span<const ValidateOptions> opts,
    const std::function<void(std::size_t, const vintrel_core::json::Value&)>& each = {});
std::vector<diagnostics::Diagnostic> check_apart(
    const vintrel_core::json::Value& doc, const FilesApart& files, const ValidateOptions& opts,
    const std::function<void(std::size_t, const vintrel_core::json::Value&)>& each = {});

/// The findings of one part of a check (a rule group, or the walk over one member) and the
/// top-level members it read.
struct KeptPart {
  /// The member the walk went over; empty for a rule group.
  std::string member;
  std::vector<std::string> reads;
  std::vector<diagnostics::Diagnostic> found;
};

/// What a check keeps of its findings for a later `recheck`.
struct Kept {
  bool valid = false;
  ValidateOptions opts;
  std::vector<KeptPart> walks;   // in document order
  std::vector<KeptPart> groups;  // in group order
};

/// A document and what its check kept.
struct KeptCheck {
  vintrel_core::json::Value doc;
  Kept kept;
  /// The schema findings of `doc` by part, when they were made (see validate::schema_parts).
  std::optional<std::vector<std::vector<diagnostics::Diagnostic>>> schema;
};

/// Equal as JSON text would be: same types (an integer never equals a float), same member order,
/// same sign of a zero.
bool identical(const vintrel_core::json::Value& a, const vintrel_core::json::Value& b);

/// `check(doc, opts)`, keeping its findings in `keep`.
std::vector<diagnostics::Diagnostic> check(const vintrel_core::json::Value& doc, const ValidateOptions& opts,
                                           Kept& keep);
/// The findings `check(doc, opts)` gives, where `kept` is what the check of `before` kept: the
/// parts that read no member `doc` changes keep their findings, the others run again. Kept
/// findings of other options, or of no object, are not used. `keep`, when given, receives what
/// this check keeps.
/// `compared`, when given, holds for top-level names whether `doc` and `before` differ there, as
/// another comparison of the same two documents found: those are not compared again.
std::vector<diagnostics::Diagnostic> recheck(const vintrel_core::json::Value& doc,
                                             const vintrel_core::json::Value& before, const Kept& kept,
                                             const ValidateOptions& opts, Kept* keep = nullptr,
                                             const std::unordered_map<std::string, bool>* compared = nullptr);
/// The references of `prov` (its `ref`, then each element of `refs`, empty ones skipped) that
/// name no execution, note, evidence or metric of `doc` nor a fact id: those R40 reports.
std::vector<vintrel_core::json::Value> unresolved_refs(const vintrel_core::json::Value& doc,
                                                       const ValidateOptions& opts,
                                                       const vintrel_core::json::Value& prov);

/// The collection the `ref` of a block kind names ("axis" → "axes", ...), or nothing.
std::optional<std::string_view> ref_collection(std::string_view kind);
/// The collection the `items` of a block kind name ("notes" → "notes", ...), or nothing.
std::optional<std::string_view> items_collection(std::string_view kind);

/// The cycles of the `inside` relation of a behaviors array.
struct InsideCycles {
  /// At most 20 cycles, each the labels along it with the first repeated at the end.
  std::vector<std::vector<std::string>> cycles;
  /// How many cycles were found in all.
  std::size_t total = 0;
  /// Labels of the behaviors that lie on a cycle.
  std::set<std::string> on_cycle;
};
/// The cycles of `inside` among `behaviors` (anything that is not an array has none); a label
/// is the displayed `id` of a behavior.
InsideCycles inside_cycles(const vintrel_core::json::Value& behaviors);

}  // namespace vintrel_view::rules
