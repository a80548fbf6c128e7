// Remark numbers (R-n) in texts meant for the merge request's author: replaced by the remarks'
// titles between French quotation marks, or by « une autre remarque » when unknown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"

namespace vintrel_core::review {

/// The titles of one view's remarks, by remark number.
class NoteTitles {
 public:
  /// The titles of the `notes` of `view` (empty without such an array). Never fails.
  static NoteTitles of(const json::Value& view);
  /// `text` with its asides to remarks removed and its references replaced; a text without a
  /// reference comes back unchanged, any other trimmed.
  std::string clean(std::string_view text) const;
  bool empty() const { return titles_.empty(); }

 private:
  std::unordered_map<std::uint64_t, std::string> titles_;
};

/// Whether `text` holds an R-n reference.
bool has_note_ref(std::string_view text);

}  // namespace vintrel_core::review
