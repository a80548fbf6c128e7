/*
 * Reduces a file's text to a flat set of keys: dotted paths from JSON or YAML, the matches of a
 * pattern, or XLIFF unit names when no pattern is given. extract_keys does this, and returns a
 * reason instead when a document cannot be read. is_locale decides which path parts name a
 * language; locale_template uses it to give sibling files one common path, and document_keys
 * relies on it to drop a top key that only names the file's language. The plural functions work on
 * finished keys.
 */
#include "facts/collectors/parity_keys.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/config.hpp"
#include "core/text.hpp"
#include "facts/constant_re.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::collectors::parity {

using vintrel_core::json::Value;

namespace {

// ISO 639-1, kept sorted for the binary search.
constexpr std::array<std::string_view, 184> kLanguages = {
    "aa", "ab", "ae", "af", "ak", "am", "an", "ar", "as", "av", "ay", "az", "ba", "be", "bg", "bh", "bi", "bm", "bn",
    "bo", "br", "bs", "ca", "ce", "ch", "co", "cr", "cs", "cu", "cv", "cy", "da", "de", "dv", "dz", "ee", "el", "en",
    "eo", "es", "et", "eu", "fa", "ff", "fi", "fj", "fo", "fr", "fy", "ga", "gd", "gl", "gn", "gu", "gv", "ha", "he",
    "hi", "ho", "hr", "ht", "hu", "hy", "hz", "ia", "id", "ie", "ig", "ii", "ik", "io", "is", "it", "iu", "ja", "jv",
    "ka", "kg", "ki", "kj", "kk", "kl", "km", "kn", "ko", "kr", "ks", "ku", "kv", "kw", "ky", "la", "lb", "lg", "li",
    "ln", "lo", "lt", "lu", "lv", "mg", "mh", "mi", "mk", "ml", "mn", "mr", "ms", "mt", "my", "na", "nb", "nd", "ne",
    "ng", "nl", "nn", "no", "nr", "nv", "ny", "oc", "oj", "om", "or", "os", "pa", "pi", "pl", "ps", "pt", "qu", "rm",
    "rn", "ro", "ru", "rw", "sa", "sc", "sd", "se", "sg", "si", "sk", "sl", "sm", "sn", "so", "sq", "sr", "ss", "st",
    "su", "sv", "sw", "ta", "te", "tg", "th", "ti", "tk", "tl", "tn", "to", "tr", "ts", "tt", "tw", "ty", "ug", "uk",
    "ur", "uz", "ve", "vi", "vo", "wa", "wo", "xh", "yi", "yo", "za", "zh", "zu"};

const re2::RE2* language_part() {
  // Passes "de", "pt-BR", "zh_Hant" and "es-419"; only the first two letters are captured, for the
  // look-up in kLanguages.
  static const ConstantRe re = constant_re("^([a-z]{2})(?:[-_](?:[A-Z]{2}|[A-Z][a-z]{3}|[0-9]{3}))?$");
  return re.get();
}
const re2::RE2* xliff_unit_tag() {
  static const ConstantRe re = constant_re(R"(<(?:trans-unit|unit)\b[^>]*>)");
  return re.get();
}
const re2::RE2* xliff_unit_attribute() {
  static const ConstantRe re = constant_re(R"re(\b(resname|id)="([^"]*)")re");
  return re.get();
}

// Descends into non-empty objects only; a list, scalar, null or empty object is recorded under its
// path. {"a": {"b": 1, "c": {}}} gives "a.b" and "a.c", while an empty root has no path and gives
// nothing.
void flatten(const Value& v, const std::string& prefix, Keys& out) {
  if (v.is_object() && !v.empty()) {
    for (const auto& [k, child] : v.items()) flatten(child, prefix.empty() ? k : prefix + "." + k, out);
    return;
  }
  if (!prefix.empty()) out.insert(prefix);
}

// Whether `key` is a language part of `path`: a folder or a piece of the file name.
bool own_language(std::string_view key, std::string_view path) {
  if (!is_locale(key)) return false;
  const std::vector<std::string_view> parts = util::split(path, '/');
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == key) return true;
  // The last piece, normally the extension, is left out, or the "ts" of messages.ts would pass for
  // a language.
  const std::vector<std::string_view> pieces = util::split(parts.back(), '.');
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
    if (pieces[i] == key) return true;
  return false;
}

// The keys of a document; one whose single top key is the file's own language ("de:" in de.yml)
// holds its keys below that key.
Keys document_keys(const Value& doc, std::string_view path) {
  // Without this, de.yml would give "de.title" and en.yml "en.title", and the two files would
  // share no key.
  if (doc.size() == 1) {
    const auto it = doc.begin();
    if (it->is_object() && own_language(it.key(), path)) return flatten_keys(*it);
  }
  return flatten_keys(doc);
}

bool is_plural_word(std::string_view w) {
  return w == "zero" || w == "one" || w == "two" || w == "few" || w == "many" || w == "other";
}

}  // namespace

std::string_view extract_name(ParityExtract e) {
  switch (e) {
    case ParityExtract::JsonKeys: return "json-keys";
    case ParityExtract::YamlKeys: return "yaml-keys";
    case ParityExtract::Regex: return "regex";
  }
  return "regex";
}

bool is_locale(std::string_view part) {
  // Most parts cannot match: two lower-case letters, alone or followed by "-" or "_" and two,
  // three or four more characters.
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  // Also guards the reads: part[2] is reached only from five characters on. The lengths 5, 6 and 7
  // fit "de-AT", "es-419" and "zh-Hant".
  const bool sized = part.size() == 2 || (part.size() >= 5 && part.size() <= 7 && (part[2] == '-' || part[2] == '_'));
  if (!sized || !lower(part[0]) || !lower(part[1])) return false;
  const auto* re = language_part();
  std::string lang;
  if (!re || !re2::RE2::FullMatch(re2::StringPiece(part.data(), part.size()), *re, &lang)) return false;
  // A fitting shape is not enough: "ui" is not in the table, so a folder of that name is no
  // locale.
  return std::binary_search(kLanguages.begin(), kLanguages.end(), std::string_view(lang));
}

// locales/de/app.de.json becomes locales/{locale}/app.{locale}.json, the same text as for its "en"
// sibling. A file name without a dot is left alone.
std::string locale_template(std::string_view path) {
  std::vector<std::string_view> parts = util::split(path, '/');
  static constexpr std::string_view kLocale = "{locale}";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (is_locale(parts[i])) parts[i] = kLocale;
  // parts holds views, so the rebuilt name must live out here until the final join has copied it.
  std::string last;
  std::vector<std::string_view> pieces = util::split(parts.back(), '.');
  if (pieces.size() > 1) {
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
      if (is_locale(pieces[i])) pieces[i] = kLocale;
    last = vintrel_core::text::join(pieces, ".");
  } else {
    last = std::string(parts.back());
  }
  parts.back() = last;
  return vintrel_core::text::join(parts, "/");
}

Keys flatten_keys(const Value& doc) {
  Keys out;
  flatten(doc, "", out);
  return out;
}

// resname wins wherever it stands in the tag; otherwise the first id does. A tag with id="7" and
// resname="title" gives "title", one with neither gives nothing.
std::optional<std::string> xliff_unit_key(std::string_view tag) {
  const auto* re = xliff_unit_attribute();
  if (!re) return std::nullopt;
  std::optional<std::string> id;
  for (const auto& m : all_matches(*re, tag)) {
    if (m[1] == "resname") return std::string(m[2]);
    if (!id) id = std::string(m[2]);
  }
  return id;
}

vintrel_core::error::ReasonResult<Keys> extract_keys(std::string_view text, std::string_view path,
                                                     ParityExtract extract, const re2::RE2* pattern) {
  Keys keys;
  switch (extract) {
    case ParityExtract::JsonKeys: {
      while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      auto doc = vintrel_core::json::parse(text);
      if (!doc) return "not JSON: " + vintrel_core::error::Error(doc.error()).text();
      // A null document is one without keys, not a refusal.
      if (doc->is_null()) return keys;
      if (!doc->is_object()) return std::string("not a key-value document");
      return document_keys(*doc, path);
    }
    case ParityExtract::YamlKeys: {
      if (vintrel_core::text::trim(text).empty()) return keys;
      // Read as Rails reads a locale: a key met twice has its later value, a merge key ("<<:
      // *defaults") brings in the entries it names, a Ruby tag (!ruby/symbol) is no refusal.
      auto doc = vintrel_core::config::parse_yaml(text, path, vintrel_core::yaml::RepeatedKeys::LaterWins,
                                                  vintrel_core::yaml::Schema::Ruby);
      if (!doc) return doc.error().text();
      if (doc->is_null()) return keys;
      if (!doc->is_object()) return std::string("not a key-value document");
      return document_keys(*doc, path);
    }
    case ParityExtract::Regex: {
      if (pattern) {
        // A group that took no part in the match has a null view, and the whole match is the key
        // then. Without groups m[1] is not read.
        const bool grouped = pattern->NumberOfCapturingGroups() > 0;
        for (const auto& m : all_matches(*pattern, text))
          keys.insert(std::string(grouped && m[1].data() ? m[1] : m[0]));
        return keys;
      }
      const auto* tag = xliff_unit_tag();
      if (!tag) return keys;
      for (const auto& m : all_matches(*tag, text))
        if (auto key = xliff_unit_key(m[0])) keys.insert(std::move(*key));
      return keys;
    }
  }
  return keys;
}

// items_other and items.other both give "items", place_ordinal_few gives "place". A bare suffix
// such as "_other" gives nothing, as no stem would be left.
std::optional<std::string> plural_stem(std::string_view key) {
  const auto at = key.find_last_of("_.");
  if (at == std::string_view::npos || at == 0 || !is_plural_word(key.substr(at + 1))) return std::nullopt;
  std::string_view stem = key.substr(0, at);
  constexpr std::string_view kOrdinal = "_ordinal";
  // Only the underscore form drops "_ordinal", and only when something stays before it:
  // "_ordinal_one" gives "_ordinal".
  if (key[at] == '_' && stem.size() > kOrdinal.size() && stem.ends_with(kOrdinal)) stem.remove_suffix(kOrdinal.size());
  return std::string(stem);
}

// Builds the names under which another plural form of the same text may stand and looks them up in
// keys. items_few looks for "items" and "items_other", among others; a plain "items" looks for
// "items_other" and "items.other".
bool has_plural_counterpart(std::string_view key, const Keys& keys) {
  std::vector<std::string> counterparts;
  const auto underscore = key.rfind('_');
  if (underscore != std::string_view::npos && underscore > 0 && is_plural_word(key.substr(underscore + 1))) {
    const std::string base(key.substr(0, underscore));
    constexpr std::string_view kOrdinal = "_ordinal";
    // An ordinal form is paired with the ordinal "other": place_ordinal_two looks for "place" and
    // "place_ordinal_other".
    if (base.size() > kOrdinal.size() && base.ends_with(kOrdinal)) {
      const std::string shorter = base.substr(0, base.size() - kOrdinal.size());
      counterparts = {shorter, shorter + "_ordinal_other"};
    } else {
      counterparts = {base, base + "_other"};
    }
  } else {
    counterparts = {std::string(key) + "_other"};
  }
  // The same forms as nested keys, as Rails writes them ("items.one", "items.other").
  const auto dot = key.rfind('.');
  // Runs whatever the underscore check found, so both spellings are tried: items.one adds "items"
  // and "items.other".
  if (dot != std::string_view::npos && dot > 0 && is_plural_word(key.substr(dot + 1))) {
    const std::string base(key.substr(0, dot));
    counterparts.push_back(base);
    counterparts.push_back(base + ".other");
  } else {
    counterparts.push_back(std::string(key) + ".other");
  }
  for (const auto& c : counterparts)
    if (keys.count(c)) return true;
  return false;
}

}  // namespace vintrel_facts::collectors::parity
