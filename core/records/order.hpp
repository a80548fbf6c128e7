// A record's declaration written in another key order: the same fields, presences and codecs,
// only the order of the object form changed (for a document whose bytes fix an order of their
// own). Nested records follow their own order through the codecs named per field.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"

namespace vintrel_core::records {

/// The record `of` with its fields in the order of `keys` (every key of `of`, each once), and
/// the fields `nested` names going through the codec given there (a nested record in its own
/// order). Reading goes by key as for `of`; the array form follows the new positions. A key
/// missing, repeated or unknown is a fault of the declaration: std::logic_error naming it.
RecordDesc in_order(const RecordDesc& of, const std::vector<std::string_view>& keys,
                    const std::vector<std::pair<std::string_view, CodecRef>>& nested = {});

/// The declaration of record R (`R::describe()`) as a RecordDesc.
template <class R>
const RecordDesc& declaration_of() {
  return dynamic_cast<const RecordDesc&>(R::describe());
}

/// A codec of std::vector<E> whose elements go through `elem` (a codec of E, for example a
/// record in another order); keep it as long as it is used, and `elem` longer.
template <class E>
detail::ListCodec list_of(const Codec& elem) {
  return detail::ListCodec(CodecRef(elem), detail::kListOps<E>);
}

}  // namespace vintrel_core::records
