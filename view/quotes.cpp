/*
 * Finds code quoted in the prose of review items and checks that it exists in the files they cite.
 * `quotes` cuts out the text between backticks and `filter` keeps what looks like code;
 * `misquotes` looks each quote up through `locate`, and `check_quotes` downgrades an item that has
 * a quote found nowhere. Comparison ignores white space: `Searched` keeps each file side in folded
 * form, so that many lookups can share it. `wanted_files` names the files such a check needs, and
 * `keep_earlier_misquotes` carries an earlier downgrade over to an unchanged item.
 */
#include "view/quotes.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace vintrel_view::quotes {

namespace {

using vintrel_core::text::is_white_space;

bool has_space(std::string_view s) {
  for (char32_t c : vintrel_core::text::decode(s))
    if (is_white_space(c)) return true;
  return false;
}

std::string trim_ws(std::string_view s) { return std::string(vintrel_core::text::trim(s)); }

// Gives one piece more than there are separators, empty pieces included, so a piece's parity tells
// whether it stands inside or outside a pair of marks. The pieces are views into `s`, and `sep`
// must not be empty or the loop would not advance.
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t k = s.find(sep);
    out.push_back(s.substr(0, k));
    if (k == std::string_view::npos) break;
    s.remove_prefix(k + sep.size());
  }
  return out;
}

bool is_ident_char(char32_t c) {
  return c == '$' || c == '_' || (c < 128 && std::isalnum(static_cast<int>(c))) || (c >= 128 && !is_white_space(c));
}

// True when only digit runs joined by dashes follow the last colon: `a.cpp:12-15` is one, while
// `a::b` and `a:12-` are not.
bool is_line_reference(std::string_view t) {
  const std::size_t k = t.rfind(':');
  if (k == std::string_view::npos) return false;
  std::string_view rest = t.substr(k + 1);
  if (rest.empty()) return false;
  std::string r(rest);
  // "–" (U+2013) separates runs like "-".
  for (std::size_t p; (p = r.find("\xE2\x80\x93")) != std::string::npos;) r.replace(p, 3, "-");
  for (auto run : split_on(r, "-")) {
    if (run.empty()) return false;
    for (char c : run)
      if (c < '0' || c > '9') return false;
  }
  return true;
}

// Finds a camel-case hump: `fooBar` has one, "Total" has none. The Latin-1 ranges cover accented
// letters and leave out the signs ÷ (0xF7) and × (0xD7), which sit among them.
bool lower_then_upper(std::string_view t) {
  const auto cps = vintrel_core::text::decode(t);
  for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
    const char32_t a = cps[i], b = cps[i + 1];
    const bool lower = (a >= 'a' && a <= 'z') || (a >= 0xDF && a <= 0xFF && a != 0xF7);
    const bool upper = (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7);
    if (lower && upper) return true;
  }
  return false;
}

// Decides whether a candidate is code worth looking up. The tests run from exclusions to
// acceptances, so their order matters: a path must be rejected before its dots or slashes could
// make it look like code.
std::optional<Quote> filter(std::string_view candidate, const KnownPaths& known) {
  const std::string t = trim_ws(candidate);
  // An ellipsis stands for text left out, so the candidate could not be found word for word.
  if (t.find("...") != std::string::npos || t.find("…") != std::string::npos) return std::nullopt;
  if (vintrel_core::text::char_count(fold_spaces(t)) < 6) return std::nullopt;
  if (has_space(t)) {
    // Words with spaces between them are taken as prose unless they hold code punctuation.
    if (t.find_first_of("()[]{}=;<>") != std::string::npos) return Quote{t, t};
    return std::nullopt;
  }
  // With an opening parenthesis the text is treated as a call, so a slash or a colon in it does
  // not make it a path.
  if (t.find('(') == std::string::npos) {
    if (t.find('/') != std::string::npos) return std::nullopt;
    if (is_line_reference(t)) return std::nullopt;
  }
  // Rejects a known path or its trailing segments: with `view/quotes.cpp` known, `quotes.cpp` is
  // dropped, but `otes.cpp` is not, as no slash stands before it.
  for (const auto& k : known)
    if (k == t ||
        (k.size() > t.size() && k.compare(k.size() - t.size(), t.size(), t) == 0 && k[k.size() - t.size() - 1] == '/'))
      return std::nullopt;
  std::vector<std::string> pieces{t};
  for (std::string_view sep : {"::", "->", ".", "#"}) {
    std::vector<std::string> next;
    for (const auto& p : pieces)
      for (auto s : split_on(p, sep)) next.emplace_back(s);
    pieces = std::move(next);
  }
  // A qualified name is searched by its last piece alone: `Searched::side` looks for `side`, since
  // a file may hold the name without its qualifier. `a.b()` fails the identifier test because of
  // its parentheses and is kept whole further down.
  if (pieces.size() >= 2) {
    bool ok = true;
    for (const auto& p : pieces) {
      if (p.empty()) ok = false;
      for (char32_t c : vintrel_core::text::decode(p))
        if (!(c == '$' || c == '_' || (c < 128 && std::isalnum(static_cast<int>(c))) || (c >= 128 && is_ident_char(c))))
          ok = false;
    }
    if (ok) return Quote{t, pieces.back()};
  }
  // A single word needs a hump or code punctuation such as an underscore; a plain word like
  // `status` is dropped.
  if (lower_then_upper(t)) return Quote{t, t};
  if (t.find_first_of("\"'().;<=>[]_{}") != std::string::npos) return Quote{t, t};
  return std::nullopt;
}

// The code of a fenced block: its piece between the fences, without a first line that names
// its language.
std::string_view fenced_code(std::string_view block) {
  const std::size_t nl = block.find('\n');
  if (nl == std::string_view::npos) return block;
  const std::string first = trim_ws(block.substr(0, nl));
  // An empty first line, as after a bare fence, is no tag. "cpp" and "c++" are, and go away with
  // their newline.
  bool tag = !first.empty();
  for (char c : first)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-')) tag = false;
  if (tag) block.remove_prefix(nl + 1);
  return block;
}

// Lists the places in `at`, an object or an array, then those in `alsoAt`. Elements may be of any
// type, so callers check them. The pointers aim into `item` and must not be used after it changes.
std::vector<const Value*> locations(const Value& item) {
  std::vector<const Value*> out;
  if (!item.is_object()) return out;
  if (auto at = item.find("at"); at != item.end()) {
    if (at->is_object()) out.push_back(&*at);
    else if (at->is_array())
      for (const auto& l : *at) out.push_back(&l);
  }
  if (auto also = item.find("alsoAt"); also != item.end() && also->is_array())
    for (const auto& l : *also) out.push_back(&l);
  return out;
}

std::optional<std::uint64_t> uint_member(const Value& v, const char* k) {
  auto it = v.find(k);
  // A value above the signed 64-bit range turns negative in this read and is refused too.
  if (it == v.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

void check_item(Value& item, const std::string& pointer, const std::vector<std::string_view>& fields, Searched& files,
                const KnownPaths& known, std::vector<repair::Replacement>& out) {
  auto mis = misquotes(item, fields, files, known);
  // No verdict (the files cannot settle it) and an empty list (nothing wrong) both leave the item
  // as it is.
  if (!mis || mis->empty()) return;
  // The first location exists and has a text path, because `misquotes` returns a non-empty list
  // only after checking every location.
  const std::string path = locations(item)[0]->value("path", "");
  const std::string why = reason(*mis, path);
  if (!item.contains("prov") || !item["prov"].is_object()) {
    Value prov = Value::object();
    prov["k"] = "ai";
    prov["by"] = "agent";
    item["prov"] = std::move(prov);
  }
  Value& prov = item["prov"];
  // An item downgraded before keeps its former reason in front, and the new one is appended within
  // the clip length.
  if (prov.contains("downgraded") && prov["downgraded"].is_object()) {
    Value& d = prov["downgraded"];
    const std::string former = d.contains("reason") && d["reason"].is_string() ? d["reason"].get<std::string>() : "";
    d["reason"] = vintrel_core::text::clip(former + "; " + why, 200);
    out.push_back({pointer + "/prov", why});
    return;
  }
  repair::downgrade(item, why, pointer, out);
}

}  // namespace

// Removes white space altogether rather than collapsing it, so indentation and line breaks cannot
// hide a match: "int  x" becomes "intx".
std::string fold_spaces(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = vintrel_core::text::decode_at(text, i);
    if (!is_white_space(d.cp)) out.append(text.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// Takes fenced blocks first, then inline spans from the prose that is left, so the result is in
// that order and not in text order.
std::vector<Quote> quotes(std::string_view text, const KnownPaths& known) {
  std::vector<std::string> candidates;
  const auto pieces = split_on(text, "```");
  std::string prose;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // A fence counts only when closed: the last piece has no closing fence and is read as prose,
    // even at an odd index.
    const bool fenced = i % 2 == 1 && i + 1 < pieces.size();
    if (!fenced) {
      prose.append(pieces[i]);
      // The blank keeps the words on both sides of a fenced block from running together.
      prose += ' ';
      continue;
    }
    candidates.emplace_back(fenced_code(pieces[i]));
  }
  const auto spans = split_on(prose, "`");
  for (std::size_t i = 1; i + 1 < spans.size(); i += 2) candidates.emplace_back(spans[i]);
  std::vector<Quote> out;
  for (const auto& c : candidates)
    if (auto q = filter(c, known)) out.push_back(std::move(*q));
  return out;
}

// Gives the byte ranges, end excluded and marks included, of the quotes `quotes` would return. In
// "x `fooBar` y" the backticks stand at bytes 2 and 9, so the range is 2 to 10. Both functions
// must cut the text in the same way.
std::vector<std::pair<std::size_t, std::size_t>> quoted_ranges(std::string_view text, const KnownPaths& known) {
  // The pieces as `quotes` cuts them, with where each byte of the prose stands in `text` (the
  // blank put between two pieces of prose stands nowhere).
  constexpr std::size_t kNowhere = std::string::npos;
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto pieces = split_on(text, "```");
  std::string prose;
  std::vector<std::size_t> origin;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t start = at;
    at += pieces[i].size() + 3;
    const bool fenced = i % 2 == 1 && i + 1 < pieces.size();
    if (!fenced) {
      prose.append(pieces[i]);
      for (std::size_t k = 0; k < pieces[i].size(); ++k) origin.push_back(start + k);
      prose += ' ';
      origin.push_back(kNowhere);
      continue;
    }
    // `start` is just past the opening fence, hence the three bytes taken off before it and added
    // after the closing one.
    if (filter(fenced_code(pieces[i]), known)) out.emplace_back(start - 3, start + pieces[i].size() + 3);
  }
  std::size_t from = 0;
  const auto spans = split_on(prose, "`");
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::size_t begin = from;
    from += spans[i].size() + 1;
    if (i % 2 == 0 || i + 1 >= spans.size() || !filter(spans[i], known)) continue;
    // From the opening backtick to the closing one, wherever the prose between them stands.
    const std::size_t open = origin[begin - 1], close = origin[begin + spans[i].size()];
    if (open != kNowhere && close != kNowhere) out.emplace_back(open, close + 1);
  }
  // Fenced blocks were added before inline spans, so sorting restores text order. Ranges may nest,
  // since an inline span can open before a fenced block and close after it.
  std::sort(out.begin(), out.end());
  return out;
}

bool placed(const Value& item) { return !locations(item).empty(); }

// Folds a file side on first request and caches it by the address of `text`, so the table must
// neither move nor change while this object is in use. An absent text is cached as absent.
// `locate` holds two of these references at once, so an insertion must not invalidate earlier
// ones.
const std::optional<Searched::Side>& Searched::side(const std::optional<std::string>& text) {
  auto [it, fresh] = sides_.try_emplace(&text);
  if (!fresh || !text) return it->second;
  Side& out = it->second.emplace();
  // Compared composed: a quote and a file may spell one letter in two canonical forms.
  for (auto line : split_on(*text, "\n")) {
    out.starts.push_back(out.text.size());
    out.text += vintrel_core::text::composed(fold_spaces(line));
  }
  // One entry past the last line lets line n span `starts[n-1]` to `starts[n]`. For "a b\nc" the
  // folded text is "abc" and the starts are 0, 2 and 3.
  out.starts.push_back(out.text.size());
  return it->second;
}

// Looks near the cited lines first, then in the whole cited side, then in the other side. A side
// other than "base" means head.
Found locate(std::string_view needle, Searched& files, const Versions& v, std::string_view side,
             std::optional<std::uint64_t> line, std::optional<std::uint64_t> end_line) {
  const std::string key = vintrel_core::text::composed(fold_spaces(needle));
  // A needle of white space alone has nothing to look for and counts as found.
  if (key.empty()) return Found::AtLines;
  const auto& cited = files.side(side == "base" ? v.base : v.head);
  const auto& other = files.side(side == "base" ? v.head : v.base);
  if (line && cited) {
    const std::uint64_t count = cited->starts.size() - 1;
    const std::uint64_t last = end_line && *end_line > *line ? *end_line : *line;
    const std::uint64_t from = *line > 3 ? *line - 3 : 1;
    const std::uint64_t to = std::min<std::uint64_t>(last + 3, count);
    // Fails when the cited line lies more than three past the end of the file; the search then
    // goes on to the whole text.
    if (from <= to) {
      const std::size_t begin = cited->starts[from - 1], end = cited->starts[to];
      if (std::string_view(cited->text).substr(begin, end - begin).find(key) != std::string_view::npos)
        return Found::AtLines;
    }
  }
  if (cited && cited->text.find(key) != std::string::npos) return Found::Elsewhere;
  // Code quoted from the opposite version, such as a removed line, still counts as existing.
  if (other && other->text.find(key) != std::string::npos) return Found::Elsewhere;
  return Found::Nowhere;
}

// For a single lookup: the cache lives only during the call, so repeated calls fold the same text
// again.
Found locate(std::string_view needle, const Versions& v, std::string_view side, std::optional<std::uint64_t> line,
             std::optional<std::uint64_t> end_line) {
  const FileTable none;
  Searched files(none);
  return locate(needle, files, v, side, line, end_line);
}

// The prose members to check in each section. An empty list means the section is not checked, and
// callers rely on it to skip unknown names.
std::vector<std::string_view> fields_of(std::string_view section) {
  if (section == "notes") return {"title", "claim", "impact", "proof"};
  if (section == "annotations") return {"title", "text"};
  if (section == "behaviors") return {"why", "explain"};
  if (section == "traces") return {"note"};
  return {};
}

std::optional<std::vector<Quote>> misquotes(const Value& item, const std::vector<std::string_view>& fields,
                                            const FileTable& files, const KnownPaths& known) {
  Searched searched(files);
  return misquotes(item, fields, searched, known);
}

// Three outcomes: an empty list when there is nothing to check or all is found, no value when the
// files cannot settle it, otherwise the quotes found at none of the item's places.
std::optional<std::vector<Quote>> misquotes(const Value& item, const std::vector<std::string_view>& fields,
                                            Searched& searched, const KnownPaths& known) {
  const FileTable& files = searched.files();
  std::vector<Quote> qs;
  if (item.is_object())
    for (auto f : fields)
      if (auto it = item.find(std::string(f)); it != item.end() && it->is_string()) {
        auto more = quotes(it->get_ref<const std::string&>(), known);
        qs.insert(qs.end(), more.begin(), more.end());
      }
  const auto locs = locations(item);
  if (qs.empty() || locs.empty()) return std::vector<Quote>();
  if (files.empty()) return std::nullopt;
  struct Place {
    const Versions* v;
    std::string side;
    std::optional<std::uint64_t> line, end;
  };
  std::vector<Place> places;
  for (const Value* l : locs) {
    // One malformed place or missing file withholds the verdict for the whole item, since the
    // quote might stand there.
    if (!l->is_object() || !l->contains("path") || !(*l)["path"].is_string()) return std::nullopt;
    auto it = files.find((*l)["path"].get<std::string>());
    if (it == files.end()) return std::nullopt;
    const std::string side = l->contains("side") && (*l)["side"].is_string() ? (*l)["side"].get<std::string>() : "head";
    places.push_back({&it->second, side, uint_member(*l, "line"), uint_member(*l, "endLine")});
  }
  std::vector<Quote> out;
  std::unordered_set<std::string> seen;
  for (const auto& q : qs) {
    if (!seen.insert(q.shown).second) continue;
    bool nowhere = true;
    // One place is enough to clear a quote, and being elsewhere in the file clears it too; the
    // cited line does not have to be right.
    for (const auto& p : places)
      if (locate(q.needle, searched, *p.v, p.side, p.line, p.end) != Found::Nowhere) nowhere = false;
    if (nowhere) out.push_back(q);
  }
  return out;
}

// Shows the first two quotes and counts the rest, so three misquotes end with "(+1)".
// `misquote_reason` recognises parts of this wording, so the two must change together.
std::string reason(const std::vector<Quote>& mis, std::string_view path) {
  std::string out = "quoted code ";
  for (std::size_t i = 0; i < mis.size() && i < 2; ++i)
    out += (i ? ", `" : "`") + vintrel_core::text::clip(mis[i].shown, 60) + "`";
  if (mis.size() >= 3) out += " (+" + std::to_string(mis.size() - 2) + ")";
  return out + " is not at this line: not found in " + std::string(path);
}

namespace {

// Calls `judge` on each item that the item at `pointer` (two segments) holds for the check: the
// item itself, or each step of a trace, with its pointer and judged fields.
template <class Judge>
void for_each_judged(Value& doc, std::string_view pointer, const Judge& judge) {
  // Takes exactly two segments, such as "/notes/3". A deeper pointer, an unknown section or an
  // index outside the array is passed over silently.
  if (pointer.size() < 2 || pointer[0] != '/') return;
  const std::size_t slash = pointer.find('/', 1);
  if (slash == std::string_view::npos || pointer.find('/', slash + 1) != std::string_view::npos) return;
  const std::string section(pointer.substr(1, slash - 1));
  const auto fields = fields_of(section);
  if (fields.empty()) return;
  const std::string idx(pointer.substr(slash + 1));
  if (idx.empty() || idx.find_first_not_of("0123456789") != std::string::npos) return;
  if (!doc.is_object() || !doc.contains(section) || !doc[section].is_array()) return;
  const std::size_t i = std::stoul(idx);
  if (i >= doc[section].size()) return;
  Value& item = doc[section][i];
  const std::string ptr(pointer);
  // A trace is judged step by step: "/traces/0" with two steps gives "/traces/0/steps/0" and
  // "/traces/0/steps/1".
  if (section == "traces") {
    if (!item.is_object() || !item.contains("steps") || !item["steps"].is_array()) return;
    for (std::size_t k = 0; k < item["steps"].size(); ++k)
      judge(item["steps"][k], ptr + "/steps/" + std::to_string(k), fields);
    return;
  }
  judge(item, ptr, fields);
}

// Whether a downgrade reason holds the one `reason` gives a misquote.
bool misquote_reason(const std::string& text) {
  // Searches inside the text rather than comparing it whole, because `check_item` can append its
  // reason to a former one.
  return text.find("quoted code ") != std::string::npos &&
         text.find(" is not at this line: not found in ") != std::string::npos;
}

// What the check of `item` judged: its id, places and judged fields.
Value judged(const Value& item, const std::vector<std::string_view>& fields) {
  // Absent members are left out, so two results are equal only when the same members are present
  // with the same values. Other members, `prov` among them, do not count.
  Value v = Value::object();
  auto take = [&](std::string_view key) {
    if (auto it = item.find(key); it != item.end()) v[std::string(key)] = *it;
  };
  for (std::string_view key : {"id", "at", "alsoAt"}) take(key);
  for (auto f : fields) take(f);
  return v;
}

}  // namespace

// Folds the files for this call alone; to check many pointers, share one `Searched` through the
// other overload.
void check_quotes(Value& doc, std::string_view pointer, const FileTable& files, const KnownPaths& known,
                  std::vector<repair::Replacement>& out) {
  Searched searched(files);
  check_quotes(doc, pointer, searched, known, out);
}

void check_quotes(Value& doc, std::string_view pointer, Searched& files, const KnownPaths& known,
                  std::vector<repair::Replacement>& out) {
  for_each_judged(doc, pointer, [&](Value& item, const std::string& ptr, const std::vector<std::string_view>& fields) {
    check_item(item, ptr, fields, files, known, out);
  });
}

// Restores a misquote downgrade from `earlier` without searching any file. It applies only when
// the item at the same pointer has the same id, places and judged text, and is not downgraded
// already.
void keep_earlier_misquotes(Value& doc, std::string_view pointer, const Value& earlier,
                            std::vector<repair::Replacement>& out) {
  for_each_judged(doc, pointer, [&](Value& item, const std::string& ptr, const std::vector<std::string_view>& fields) {
    if (!item.is_object()) return;
    const Value* before = nullptr;
    try {
      // An exception from the pointer or the lookup leaves the item unchanged.
      const auto at = Value::json_pointer(ptr);
      if (earlier.contains(at)) before = &earlier.at(at);
    } catch (...) {
      return;
    }
    if (!before || !before->is_object()) return;
    const auto prov = before->find("prov");
    if (prov == before->end() || !prov->is_object()) return;
    const auto down = prov->find("downgraded");
    if (down == prov->end() || !down->is_object()) return;
    const auto why = down->find("reason");
    if (why == down->end() || !why->is_string() || !misquote_reason(why->get<std::string>())) return;
    if (const auto now = item.find("prov"); now != item.end() && now->is_object() && now->contains("downgraded"))
      return;
    // Any edit to the quoted prose or its places makes the old verdict void, so it is not carried
    // over.
    if (judged(item, fields) != judged(*before, fields)) return;
    // The whole `prov` is replaced, not just its downgrade, and `blocking` follows so that both
    // match the earlier item. Without an earlier `blocking`, the item keeps its own.
    item["prov"] = *prov;
    if (const auto b = before->find("blocking"); b != before->end()) item["blocking"] = *b;
    out.push_back({ptr + "/prov", why->get<std::string>()});
  });
}

// Gives the paths cited by items that hold at least one quote, sorted and without repeats; an item
// without quotes asks for no file.
std::set<std::string> wanted_files(const std::vector<assemble::Section>& sections) {
  std::set<std::string> out;
  // Known paths only ever remove quotes, so checking without them may name files too many but
  // leaves out none that a later check needs.
  const KnownPaths none;
  for (const auto& [name, value] : sections) {
    const auto fields = fields_of(name);
    if (fields.empty() || !value.is_array()) continue;
    std::vector<const Value*> items;
    for (const auto& el : value) {
      if (name != "traces") {
        items.push_back(&el);
      } else if (el.is_object() && el.contains("steps") && el["steps"].is_array()) {
        for (const auto& s : el["steps"]) items.push_back(&s);
      }
    }
    for (const Value* item : items) {
      if (!item->is_object()) continue;
      for (auto f : fields) {
        auto it = item->find(std::string(f));
        if (it == item->end() || !it->is_string() || quotes(it->get_ref<const std::string&>(), none).empty()) continue;
        for (const Value* l : locations(*item))
          if (l->is_object() && l->contains("path") && (*l)["path"].is_string())
            out.insert((*l)["path"].get<std::string>());
        // One field with a quote is enough, as it already adds all the item's places.
        break;
      }
    }
  }
  return out;
}

}  // namespace vintrel_view::quotes
