// The keys of translation files for the parity collector: the locale template that tells which
// files hold one text in several languages, the key readers (JSON and YAML key paths, XLIFF
// units, a configured pattern), and the plural forms that keep a language's own plural keys
// from counting as missing.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/model.hpp"

namespace vintrel_facts::collectors::parity {

using Keys = std::set<std::string>;  // byte order
using vintrel_core::model::ParityExtract;

/// "json-keys", "yaml-keys", "regex".
std::string_view extract_name(ParityExtract e);

/// Whether `part` names a language: two lower-case letters of ISO 639-1, with an optional
/// region, script or area ("fr", "pt-BR", "zh-Hant", "es-419").
bool is_locale(std::string_view part);

/// `path` with every language part (folder or dotted piece of the file name but its extension)
/// replaced by "{locale}".
std::string locale_template(std::string_view path);

/// The keys of `text` read as `extract` (with `pattern` for "regex"; without one, XLIFF units);
/// a document whose single top key is a language part of `path` holds its keys below that key.
/// Failure: "not JSON: …", "not a key-value document", "{path}: invalid YAML: …".
vintrel_core::error::ReasonResult<Keys> extract_keys(std::string_view text, std::string_view path,
                                                     ParityExtract extract, const re2::RE2* pattern);

/// The dotted key paths of the leaves of `doc` (arrays and empty objects are leaves).
Keys flatten_keys(const vintrel_core::json::Value& doc);

/// The key of one XLIFF unit's opening tag: its first resname, else its first id.
std::optional<std::string> xliff_unit_key(std::string_view tag);

/// Whether `keys` holds one of the plural counterparts of `key` ("items" or "items_other" for
/// "items_few"; "items_other" for "items"; the same with "." for nested forms: "items.other").
bool has_plural_counterpart(std::string_view key, const Keys& keys);

/// The text whose plural form `key` is ("items" for "items_few", "place_ordinal_two" and
/// "items.few"); none when `key` is no plural form.
std::optional<std::string> plural_stem(std::string_view key);

}  // namespace vintrel_facts::collectors::parity
