// The skeleton builder: from the parsed diff of a change, its facts, its recorded executions
// and a few labels, the "vintrel-view/1" document that holds everything the system can state
// before any agent reads the change. Pure: it reads no file and never fails.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"

#include "view/model/files.hpp"
#include "view/rules.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// The skeleton document of `input`, keys in their written order.
Value build(const SkeletonInput& input);

/// A skeleton document whose `files` entries are held apart as records: `doc` keeps an empty
/// `files` list where they stand.
struct Apart {
  Value doc;
  std::vector<model::File> files;
  /// Instead of `files`, the entries as their compact texts.
  std::vector<std::string> texts;
};

/// `build` on an input whose diff the caller gives up: each file's lines are moved into its
/// entry and its hunks freed once the entry is made (its paths and counts stay).
Apart build_apart(SkeletonInput& input);
/// `build_apart` with the entries made into their compact texts (`Apart::texts`) as they are
/// made, so that their records never stand together.
Apart build_apart_texts(SkeletonInput& input);

/// Appends the compact text of the document `apart` stands for: that of `build`'s document.
void write_compact(const Apart& apart, std::string& out);

/// The document `apart` stands for as its compact text reads back (`json::parse` of what
/// `write_compact` writes): `read_back_apart`, then each entry read back from its text, which
/// goes once read. `digest`, when given, is given that text. Failure: the reader's error on the first piece
/// that does not read back.
using ReadBack = vintrel_core::error::Result<Value, vintrel_core::error::JsonError>;
ReadBack read_back(Apart apart, vintrel_core::digest::Sha256* digest = nullptr);

/// A document as its compact text reads back, but for the entries of its `files`, held apart as
/// their compact texts: `doc` keeps an empty `files` list where they stand.
struct TextApart {
  Value doc;
  std::vector<std::string> files;
};

/// `read_back` of `apart` with the entries of `files` kept as their texts, not read back (each
/// record is freed once its text is made); `digest`, when given, is given the whole text.
using ReadBackApart = vintrel_core::error::Result<TextApart, vintrel_core::error::JsonError>;
ReadBackApart read_back_apart(Apart apart, vintrel_core::digest::Sha256* digest = nullptr);

using rules::read_apart;

/// The compact text of `doc` with the texts `files` as the entries of its `files` (an empty
/// list), handed to `sink` in order in pieces: the whole text is never held.
void write_pieces(const Value& doc, const std::vector<std::string>& files,
                  const std::function<void(std::string_view)>& sink);

}  // namespace vintrel_view::skeleton
