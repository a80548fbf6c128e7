/*
 * Computes the identity of a remark as a shortened SHA-256 over its source, kind, path, rule id
 * and normalised claim. The claim is reduced first, so a change of case, punctuation or remark
 * number leaves the key as it was. Notes come in as loose JSON, where a member that is missing or
 * not a string reads as empty text. `assign_keys` stores the keys in a view, and `note_key` later
 * prefers a well-formed stored key to a computed one.
 */
#include "core/review/key.hpp"

#include "core/digest.hpp"
#include "core/review/patterns.hpp"
#include "core/review/unicode.hpp"

namespace vintrel_core::review {

// The result is a view into `claim` and lives no longer than that text.
std::optional<std::string_view> rule_ref(std::string_view claim) {
  auto m = patterns::find(patterns::Id::RuleRef, claim);
  if (!m) return std::nullopt;
  return claim.substr(m->begin(), m->end() - m->begin());
}

std::string normalise_claim(std::string_view text) {
  std::string stripped;
  std::size_t at = 0;
  for (const auto& m : patterns::find_all(patterns::Id::Reference, text)) {
    stripped.append(text.substr(at, m.begin() - at));
    stripped += ' ';
    at = m.end();
  }
  stripped.append(text.substr(at));
  std::string out;
  // Lower-casing one code point may give several, hence the inner loop. "Null check (see R-12)
  // missing!" ends as "null check see missing": the reference is cut, and the run of blanks and
  // brackets around it becomes one space.
  for (char32_t cp : unicode::decode(stripped)) {
    for (char32_t low : unicode::lower(cp)) {
      if (unicode::is_alphanumeric(low)) unicode::append(out, low);
      else if (out.empty() || out.back() != ' ') out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // A claim that opens with punctuation leaves one space in front, which is cut here.
  std::size_t lead = 0;
  while (lead < out.size() && out[lead] == ' ') ++lead;
  return out.substr(lead);
}

std::string remark_key(std::string_view source, std::string_view kind, std::string_view path, std::string_view claim) {
  // The separator keeps field borders apart: "ab" + "c" and "a" + "bc" give different keys.
  // Changing the order, the separator or the normalisation changes the computed keys, so those
  // already stored would no longer match.
  std::string joined;
  joined.append(source);
  joined += '\x1f';
  joined.append(kind);
  joined += '\x1f';
  joined.append(path);
  joined += '\x1f';
  if (auto r = rule_ref(claim)) joined.append(*r);
  joined += '\x1f';
  joined += normalise_claim(claim);
  return "K-" + digest::sha256_hex(joined).substr(0, 12);
}

namespace {
std::string_view text_member(const json::Value& o, const char* key);

// A placeholder keeps the key of the note it stands for; one without names its own id, so that
// two placeholders are never the same remark.
std::string set_aside_key(const json::Value& note) {
  const auto stored = text_member(note, "key");
  if (is_remark_key(stored)) return std::string(stored);
  std::string_view path;
  if (auto at = note.find("at"); at != note.end()) path = text_member(*at, "path");
  // `at.path` wins; a `path` directly on the placeholder is the fallback.
  if (path.empty()) path = text_member(note, "path");
  // The id goes where a claim's R-n references, which the key leaves out, cannot erase it.
  return remark_key(text_member(note, "id"), "invalid", path, text_member(note, "reason"));
}

// The view points into the JSON string, so it must not be used after that member is changed.
std::string_view text_member(const json::Value& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}
}  // namespace

bool is_set_aside(const json::Value& note) {
  if (!note.is_object()) return false;
  auto k = note.find("kind");
  auto r = note.find("reason");
  return k != note.end() && k->is_string() && *k == "invalid" && r != note.end() && r->is_string();
}

std::string key_of_note(const json::Value& note) {
  std::string_view path;
  if (note.is_object()) {
    if (auto at = note.find("at"); at != note.end()) path = text_member(*at, "path");
  }
  return remark_key(text_member(note, "source"), text_member(note, "kind"), path, text_member(note, "claim"));
}

// `set_aside_key` repeats the stored-key test because `assign_keys` calls it directly.
std::string note_key(const json::Value& note) {
  const auto stored = text_member(note, "key");
  if (is_remark_key(stored)) return std::string(stored);
  return is_set_aside(note) ? set_aside_key(note) : key_of_note(note);
}

// An ordinary note's key is recomputed even when one is stored, whereas a placeholder keeps a
// well-formed one. Keys already right are not counted, so a second run on the same view returns 0.
std::size_t assign_keys(json::Value& view) {
  if (!view.is_object()) return 0;
  auto notes = view.find("notes");
  if (notes == view.end() || !notes->is_array()) return 0;
  std::size_t count = 0;
  for (auto& n : *notes) {
    if (!n.is_object()) continue;
    const std::string key = is_set_aside(n) ? set_aside_key(n) : key_of_note(n);
    auto it = n.find("key");
    if (it != n.end() && it->is_string() && it->get_ref<const std::string&>() == key) continue;
    n["key"] = key;
    ++count;
  }
  return count;
}

bool is_note_id(std::string_view text) {
  // The minimum of three characters guarantees at least one digit after "R-".
  if (text.size() < 3 || text.substr(0, 2) != "R-") return false;
  for (char c : text.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_remark_key(std::string_view text) {
  if (text.size() != 14 || text.substr(0, 2) != "K-") return false;
  for (char c : text.substr(2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace vintrel_core::review
