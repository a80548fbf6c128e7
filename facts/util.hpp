// The text order of the facts library (`locale_cmp`: punctuation, then digits, then letters
// without case, then the rest), splitting at a separator, and small operations on
// "/"-separated paths that never touch the file system.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_facts::util {

/// Total order of two texts: collation keys, then lower case before upper case, then bytes.
/// Equal only for identical texts.
std::strong_ordering locale_cmp(std::string_view a, std::string_view b);

/// Whether `a` sorts before `b` under `locale_cmp`.
inline bool locale_less(std::string_view a, std::string_view b) { return locale_cmp(a, b) < 0; }

/// Appends to `out` a key of `s` whose byte order (a prefix first) is the order of
/// `locale_cmp`: worked out once per text for sorting many of them.
void append_locale_key(std::string_view s, std::string& out);

/// Sorts `list` as `std::stable_sort` would by `locale_cmp` of `text_of` each item, each key
/// worked out once, into one text in the room it needs; the items move only when out of order,
/// a cycle of places at a time, so that no second list of them stands.
template <class T, class TextOf>
void stable_sort_by_locale(std::vector<T>& list, TextOf text_of) {
  // A key takes at most six bytes and two per byte of its text (`append_locale_key`).
  std::size_t room = 0;
  for (const auto& item : list) room += 6 * std::string_view(text_of(item)).size() + 2;
  std::string keys;
  keys.reserve(room);
  std::vector<std::size_t> ends;
  ends.reserve(list.size());
  for (const auto& item : list) {
    append_locale_key(text_of(item), keys);
    ends.push_back(keys.size());
  }
  const auto key = [&](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(keys).substr(begin, ends[i] - begin);
  };
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto less = [&](std::size_t a, std::size_t b) { return key(a) < key(b); };
  if (std::is_sorted(order.begin(), order.end(), less)) return;
  std::stable_sort(order.begin(), order.end(), less);
  // The place `at` takes the item from `order[at]`.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    T held = std::move(list[start]);
    std::size_t at = start;
    while (order[at] != start) {
      const std::size_t from = order[at];
      list[at] = std::move(list[from]);
      order[at] = at;
      at = from;
    }
    list[at] = std::move(held);
    order[at] = at;
  }
}

/// The first `n` characters of `s` (whole when it has at most `n`).
std::string take_chars(std::string_view s, std::size_t n);

/// The pieces of `s` between the occurrences of `sep`, empty ones kept: one more than there
/// are separators.
std::vector<std::string_view> split(std::string_view s, char sep);
/// The same pieces handed to `on` in order, never listed (a report of millions of lines is read
/// line by line), until `on` returns false.
void each_piece(std::string_view s, char sep, const std::function<bool(std::string_view)>& on);

/// `path` with "." and empty pieces dropped and ".." folded; "." for an empty path.
std::string normalize(std::string_view path);

/// `folder` and `rel` joined and normalised; "." when both are empty.
std::string join(std::string_view folder, std::string_view rel);

/// `path` resolved against `base` and normalised, without a trailing "/" ("/" when empty).
std::string resolve(std::string_view base, std::string_view path);

/// The relative path from `from` to `to` (both resolved against "/"); empty when they agree.
std::string relative(std::string_view from, std::string_view to);

/// The folder part of `path`: "." for a bare name, "/" for an entry right under "/".
std::string dirname(std::string_view path);

/// A line number field: trimmed, an optional "+" and ASCII digits within 32 bits.
std::optional<std::uint32_t> line_number(std::string_view field);

}  // namespace vintrel_facts::util
