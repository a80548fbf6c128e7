// The merge policy of every section of a view: who writes it, how an agent item matches a
// computed one and what it may set there, and where items hold ids of other items.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vintrel_view::merge {

enum class MergePolicy { ReadOnly, AnnotateOnly, Shared, AgentWritten };

struct AnnotationSpec;
using ChildSpec = std::pair<std::string_view, const AnnotationSpec*>;

struct AnnotationSpec {
  std::span<const std::string_view> identity;
  std::span<const std::string_view> settable;
  std::span<const std::string_view> downgrading;
  std::span<const ChildSpec> children;
};

struct SectionPolicy {
  MergePolicy policy;
  /// Absent for sections whose items are never matched.
  const AnnotationSpec* spec = nullptr;
};

/// The policy of a section name (byte for byte); nothing for a name that is no section.
std::optional<SectionPolicy> policy(std::string_view name);

/// One reference path: member names, a trailing "[]" marking an array whose elements are
/// visited; and the section whose ids it holds.
struct Reference {
  std::string_view path;
  std::string_view target;
};

/// The reference paths of a section's items, in order; empty for sections without any.
std::span<const Reference> references_of(std::string_view section);

/// The sections whose items carry ids unique across the document, in order.
std::span<const std::string_view> id_sections();

}  // namespace vintrel_view::merge
