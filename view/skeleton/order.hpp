// The key order the skeleton writes the records of the view document in. The records, their
// keys and their writing rules are the view model's; only the order of the keys in the
// skeleton's bytes is stated here, record by record.
#pragma once

#include <string_view>

#include "core/records.hpp"
#include "view/model/document.hpp"

namespace vintrel_view::skeleton::order {

namespace records = vintrel_core::records;

/// The value of vocabulary E spelled `text`; `otherwise` for a text E does not spell.
template <class E>
E spelled(std::string_view text, E otherwise) {
  const auto& names = describe(E{}).spellings;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return otherwise;
}

/// An entry of the `files` section, its hunks and their lines in the skeleton's order.
const records::Codec& file();
/// One line of such an entry's hunks, in the same order.
const records::Codec& file_line();
/// The run header: the author before the forge link.
const records::Codec& run();
/// A computed change: its verdict, then `computed`, its provenance and its place.
const records::Codec& change();
/// A door of the doors map: its provenance and `computed` before its subject and hint.
const records::Codec& door();
/// Where an evidence's items go: after its provenance and duration, or before its provenance.
enum class ItemsAt { AfterProv, BeforeProv };
/// An evidence with its items where `items` says.
const records::Codec& evidence(ItemsAt items);
/// A blind spot: its status before its reason.
const records::Codec& blind_spot();
/// A note of the checks: its status after its severity, its provenance before its place; the
/// remark key, set on the finished document, comes last.
const records::Codec& note();
/// Where a metric's provenance goes: right after its head value, or after its unit and direction.
enum class ProvAt { AfterHead, Last };
/// A metric with its provenance where `prov` says.
const records::Codec& metric(ProvAt prov);
/// A screen: its sides, provenance and origin before its caption and change ratio.
const records::Codec& screen();
/// An entity item: its change and provenance before its two sides, its note before its key.
const records::Codec& entity_item();
/// An entity group of the skeleton: its change before its items, its kind after them.
const records::Codec& entity_group();
/// Where a data group's technology goes: before its role, or after it.
enum class DataTech { BeforeRole, AfterRole };
/// An entity group of the data domain: its kind and change before its items, the id last.
const records::Codec& data_group(DataTech tech);
/// An entity diff: its domain before its title and groups, the groups in the skeleton's order.
const records::Codec& entity_diff();
/// A view: its slot before its blocks.
const records::Codec& view();

}  // namespace vintrel_view::skeleton::order
