// The typed view the discovery code works on: reading it from a parsed value or a file (the
// placeholders the view's repair leaves in lists dropped first), and its digest, the SHA-256 of
// the typed view's compact text.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "view/model/document.hpp"

namespace vintrel_view::discovery {

using vintrel_view::model::ViewDocument;

/// "sha256:" and 64 lower-case hexadecimal digits of the typed view's compact JSON text
/// (top-level fields in declared order, absent ones left out). Never fails.
std::string view_digest(const ViewDocument& view);

/// Drops every list element that is a placeholder, at any depth, then reads the typed view.
/// Failure: "view.json does not match the view contract: {reader's text}".
vintrel_core::error::ReasonResult<ViewDocument> view_from_value(vintrel_core::json::Value v);
/// As above for `v` parsed from `text`, where the placeholders are looked for only when the
/// text may hold one (see `may_hold_placeholder`).
vintrel_core::error::ReasonResult<ViewDocument> view_from_value(vintrel_core::json::Value v, std::string_view text);

/// Whether JSON text `text` may hold a placeholder: false when nowhere in it "invalid" is a JSON
/// text, nor any \u escape could spell one.
bool may_hold_placeholder(std::string_view text);

/// Reads the file at `path` as one JSON value and then as `view_from_value`. Failure: "{path}:
/// {system's text}", "{path}: {parser's text with its position}", or `view_from_value`'s text.
vintrel_core::error::ReasonResult<ViewDocument> read_view(const std::filesystem::path& path);

}  // namespace vintrel_view::discovery
