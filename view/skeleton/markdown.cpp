/*
 * Turns the Markdown of a merge request description into a numbered list of criteria, and reduces
 * Markdown to plain text. An Extractor splits the description into lines, blanks fenced code and
 * HTML comments, marks two-line headings, then walks the lines once. Headings set the class of the
 * items and paragraphs below them; that class, together with the checkbox, decides whether a text
 * becomes a criterion. Both headings and items go through normalise before they are compared with
 * the phrase tables, so the tables must hold normalised text.
 */
#include "view/skeleton/markdown.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <array>

#include "core/text.hpp"

namespace vintrel_view::skeleton::markdown {

namespace text = vintrel_core::text;

namespace {

// Captures are read by position where the patterns are used, so adding or moving a group changes
// what lands in hashes, mark or text.
struct Patterns {
  // Closing hashes are left out of the captured text: "## Scope ##" gives "##" and "Scope".
  // Whitespace after the hashes is required, so "#tag" is no heading.
  re2::RE2 heading{R"(^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$)"};
  re2::RE2 underline{R"(^\s{0,3}(=+|-+)\s*$)"};
  re2::RE2 bold{R"(^\s*(?:\*\*|__)([^*_].*?)(?:\*\*|__)\s*:?\s*$)"};
  re2::RE2 task{R"(^(\s*)(?:[-*+]|\d+[.)])\s+\[([ xX])\]\s*(.*)$)"};
  // Also matches a task line, giving "[x] done" as the text of "- [x] done", so the task pattern
  // has to be tried first.
  re2::RE2 item{R"(^(\s*)(?:[-*+]|\d+[.)])\s+(.*)$)"};
  re2::RE2 fence{"^\\s{0,3}(```|~~~)"};
};

// The patterns are compiled once, on the first call, and shared by later ones; the language makes
// that first initialisation thread-safe.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Phrases that make a heading open a criteria section. Each is written as normalise would return
// it (lower case, no accents, spaces for punctuation): "What's changed" is found through "what s
// changed". A phrase in another form would never match.
constexpr std::array<std::string_view, 13> kCriteria = {
    "acceptance",        "criteres",          "critere",      "ce qui change",
    "ce qui a change",   "ce qui changent",   "what changes", "what changed",
    "what s changed",    "what this changes", "changements",  "description of changes",
    "summary of changes"};

// Phrases that mark a section of process steps, whose items are dropped even when they have a
// checkbox. Same normalised form as above.
constexpr std::array<std::string_view, 13> kChecklist = {
    "a remplir",    "to be filled",    "to fill",        "checklist",      "check list",        "definition of done",
    "dod",          "avant de merger", "avant le merge", "before merging", "pour le relecteur", "for the reviewer",
    "for reviewers"};

// Consulted only for checkbox items outside criteria and checklist sections. "- [x] Unit tests
// added" is dropped there because it contains "unit tests", while the same line under an
// acceptance heading is kept.
constexpr std::array<std::string_view, 30> kAdministrative = {"jira",
                                                              "lien vers le ticket",
                                                              "lien du ticket",
                                                              "link to the ticket",
                                                              "tests unitaires",
                                                              "test unitaire",
                                                              "unit tests",
                                                              "unit test",
                                                              "tests ajoutes",
                                                              "tests added",
                                                              "added tests",
                                                              "tests mis a jour",
                                                              "tests updated",
                                                              "documentation",
                                                              "docs updated",
                                                              "changelog",
                                                              "self review",
                                                              "auto relecture",
                                                              "relu",
                                                              "reviewed",
                                                              "lint",
                                                              "linter",
                                                              "pipeline",
                                                              "ci",
                                                              "j ai",
                                                              "i have",
                                                              "i ve",
                                                              "screenshots",
                                                              "captures",
                                                              "code relu"};

// The folded form of a lower-case letter, or nothing when it folds to itself.
std::optional<std::string_view> fold(char32_t c) {
  // Capitals have no case here, so the caller lowers the letter first. The two ligatures yield two
  // letters, which is why the result is a text and not a character.
  switch (c) {
    case U'à':
    case U'á':
    case U'â':
    case U'ã':
    case U'ä': return "a";
    case U'æ': return "ae";
    case U'ç': return "c";
    case U'è':
    case U'é':
    case U'ê':
    case U'ë': return "e";
    case U'í':
    case U'î':
    case U'ï': return "i";
    case U'ó':
    case U'ô':
    case U'õ':
    case U'ö': return "o";
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü': return "u";
    case U'œ': return "oe";
    default: return std::nullopt;
  }
}

// ASCII is answered directly; ICU properties are looked up for the other code points only.
bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto type = u_charType(static_cast<UChar32>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
         type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The spaces added on both sides make the search match whole words: "ci" is found in "ci green"
// but not in "special". This relies on the text having single spaces between words, as normalise
// leaves it.
bool contains_phrase(const std::string& normalised, std::string_view phrase) {
  const std::string hay = " " + normalised + " ";
  const std::string needle = " " + std::string(phrase) + " ";
  return hay.find(needle) != std::string::npos;
}

template <std::size_t N>
bool contains_any(const std::string& normalised, const std::array<std::string_view, N>& phrases) {
  for (auto p : phrases)
    if (contains_phrase(normalised, p)) return true;
  return false;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Plain means that the heading decides nothing by itself; the class then comes from an enclosing
// heading, if one has another class.
enum class Class { Plain, Criteria, Checklist };

// The level is 1 to 6 for hash headings, 1 or 2 for underlined ones and 7 for a bold line standing
// as a heading.
struct Heading {
  int level;
  Class cls;
  std::string text;
};

// An item or paragraph still being gathered. Its section and class are copied when it starts, and
// its line stays that of its first line when continuation lines are added.
struct Pending {
  std::string text;
  std::optional<std::string> section;
  std::uint32_t line = 0;
  Box box = Box::None;
  Class cls = Class::Plain;
};

// Criteria phrases are tested first, so "Acceptance checklist" opens a criteria section although
// it also contains a checklist phrase.
Class classify_heading(std::string_view text) {
  const std::string n = normalise(text);
  if (contains_any(n, kCriteria)) return Class::Criteria;
  if (contains_any(n, kChecklist)) return Class::Checklist;
  return Class::Plain;
}

// Blanks out fenced code and HTML comments: removed lines and the text left of the others.
void blank_out(std::vector<std::string>& lines, std::vector<bool>& removed) {
  // Both states carry over from line to line. Lines are marked or emptied but never erased, so an
  // index still gives the line number in the description.
  bool in_fence = false;
  bool in_comment = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A fence marker inside an HTML comment is ignored, as it is part of the commented text.
    if (!in_comment && re2::RE2::PartialMatch(lines[i], patterns().fence)) {
      in_fence = !in_fence;
      removed[i] = true;
      continue;
    }
    if (in_fence) {
      removed[i] = true;
      continue;
    }
    const std::string& s = lines[i];
    std::string kept;
    std::size_t pos = 0;
    // One line may open and close several comments. For "a <!-- b --> c", "a " is kept, the
    // position jumps past "-->", and " c" is added, giving "a  c".
    while (pos <= s.size()) {
      if (in_comment) {
        const auto end = s.find("-->", pos);
        if (end == std::string::npos) break;
        pos = end + 3;
        in_comment = false;
      } else {
        const auto start = s.find("<!--", pos);
        if (start == std::string::npos) {
          kept += s.substr(pos);
          break;
        }
        kept += s.substr(pos, start - pos);
        pos = start + 4;
        in_comment = true;
      }
    }
    // A line wholly inside a comment becomes empty and so ends an item or paragraph like a blank
    // line, whereas a removed line is passed over without ending either.
    lines[i] = std::move(kept);
  }
}

// Holds the state of one walk and serves for one run, which moves the result out at the end.
class Extractor {
 public:
  std::vector<MrCriterion> run(std::string_view description);

 private:
  // Searches from the innermost heading outwards, so a plain "API" heading under "Acceptance"
  // still collects criteria.
  Class applying() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
      if (it->cls != Class::Plain) return it->cls;
    return Class::Plain;
  }
  // Names the innermost heading whatever its class: an item under "Acceptance" then "API" has the
  // section "API".
  std::optional<std::string> section() const {
    if (stack_.empty()) return std::nullopt;
    return stack_.back().text;
  }
  void finish(Pending p) {
    // Trailing backslashes, Markdown's hard line breaks, are dropped, and the second trim removes
    // the spaces that stood before them.
    std::string t = trimmed(p.text);
    while (!t.empty() && t.back() == '\\') t.pop_back();
    t = trimmed(t);
    const std::string n = normalise(t);
    // A text without letters or digits, such as a "---" rule, normalises to nothing and yields no
    // criterion.
    if (n.empty()) return;
    bool criterion = false;
    switch (p.cls) {
      case Class::Criteria: criterion = true; break;
      case Class::Checklist: criterion = false; break;
      case Class::Plain:
        // Outside the recognised sections only a checkbox can make a criterion; plain bullets and
        // prose are left out.
        if (p.box == Box::None) return;
        criterion = !contains_any(n, kAdministrative);
        break;
    }
    if (!criterion) return;  // a process item: counted apart, never returned
    // The id comes from the criteria already kept, so dropped items leave no gap: after two kept
    // ones the next is "MR-3".
    out_.push_back(
        MrCriterion{"MR-" + std::to_string(out_.size() + 1), std::move(t), std::move(p.section), p.line, false, p.box});
  }
  void finish_item() {
    if (item_) finish(std::move(*item_));
    item_.reset();
  }
  // Paragraphs wait in finished_ because a list may still follow in the same section, and that
  // decides whether they count.
  void end_paragraph() {
    if (paragraph_) finished_.push_back(std::move(*paragraph_));
    paragraph_.reset();
  }
  // Prose counts as criteria only in a criteria section without a list; when there is a list, the
  // paragraphs around it are dropped. The class is read from the heading stack, so this must run
  // before the stack changes.
  void close_section() {
    if (applying() == Class::Criteria && !list_seen_)
      for (auto& p : finished_) finish(std::move(p));
    finished_.clear();
  }
  // What is pending belongs to the previous section and is closed before the stack is touched.
  // Headings of the same or a deeper level are then popped: after levels 2 and 7, a new level 2
  // removes both.
  void heading(int level, std::string text) {
    finish_item();
    end_paragraph();
    close_section();
    while (!stack_.empty() && stack_.back().level >= level) stack_.pop_back();
    // Classified before the text is moved into the stack.
    const Class cls = classify_heading(text);
    stack_.push_back(Heading{level, cls, std::move(text)});
    list_seen_ = false;
  }
  Pending start(std::string text, std::uint32_t line, Box box) const {
    return Pending{std::move(text), section(), line, box, applying()};
  }

  std::vector<Heading> stack_;
  std::optional<Pending> item_;
  std::optional<Pending> paragraph_;
  std::vector<Pending> finished_;
  bool list_seen_ = false;
  std::vector<MrCriterion> out_;
};

std::vector<MrCriterion> Extractor::run(std::string_view description) {
  const Patterns& pat = patterns();
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // The part after the last newline is also a line, even when empty, so the list holds at least
  // one line.
  for (;;) {
    const auto nl = description.find('\n', pos);
    std::string line(description.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::vector<bool> removed(lines.size(), false);
  blank_out(lines, removed);

  // Two-line headings: their level, and the underline lines skipped.
  std::vector<int> underlined(lines.size(), 0);
  std::vector<bool> skipped(lines.size(), false);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    // A line already used as an underline cannot be the title of the next one: in "Title", "===",
    // "---", only "Title" becomes a heading.
    if (removed[i] || removed[i + 1] || skipped[i]) continue;
    std::string marks;
    if (!re2::RE2::FullMatch(lines[i + 1], pat.underline, &marks)) continue;
    // A blank line, a list item or a hash heading above the marks is not a title, so a rule below
    // a list does not turn its last item into a heading.
    if (text::trim(lines[i]).empty() || re2::RE2::PartialMatch(lines[i], pat.item) ||
        re2::RE2::PartialMatch(lines[i], pat.heading))
      continue;
    underlined[i] = marks[0] == '=' ? 1 : 2;
    skipped[i + 1] = true;
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (removed[i] || skipped[i]) continue;
    const std::string& line = lines[i];
    const auto number = static_cast<std::uint32_t>(i + 1);
    std::string hashes, text, indent, mark;
    if (underlined[i]) {
      heading(underlined[i], trimmed(line));
      continue;
    }
    if (re2::RE2::FullMatch(line, pat.heading, &hashes, &text)) {
      heading(static_cast<int>(hashes.size()), trimmed(text));
      continue;
    }
    // While an item is open, an indented bold line is its continuation; only an unindented one
    // starts a section.
    if (re2::RE2::FullMatch(line, pat.bold, &text) &&
        (!item_ || (!line.empty() && line[0] != ' ' && line[0] != '\t'))) {
      std::string t = trimmed(text);
      while (!t.empty() && t.back() == ':') t.pop_back();
      // Level 7 is below every hash heading, so a bold line nests inside the current section and
      // the next bold line replaces it.
      heading(7, trimmed(t));
      continue;
    }
    if (text::trim(line).empty()) {
      finish_item();
      end_paragraph();
      continue;
    }
    Box box = Box::None;
    bool listed = false;
    if (re2::RE2::FullMatch(line, pat.task, &indent, &mark, &text)) {
      box = mark == " " ? Box::Empty : Box::Ticked;
      listed = true;
    } else if (re2::RE2::FullMatch(line, pat.item, &indent, &text)) {
      listed = true;
    }
    // Nested items are not joined to their parent: whatever the indent, each list line ends the
    // previous item and starts its own.
    if (listed) {
      finish_item();
      end_paragraph();
      list_seen_ = true;
      item_ = start(text, number, box);
      continue;
    }
    // The line is known not to be blank at this point, so its first character can be read.
    if (item_ && (line[0] == ' ' || line[0] == '\t')) {
      item_->text += " " + trimmed(line);
      continue;
    }
    finish_item();
    std::string t = trimmed(line);
    // Table rows and images are left out without ending the open paragraph, so the text before and
    // after them is joined.
    if (t.rfind("|", 0) == 0 || t.rfind("![", 0) == 0) continue;
    std::size_t quote = 0;
    while (quote < t.size() && t[quote] == '>') ++quote;
    t = trimmed(std::string_view(t).substr(quote));
    if (paragraph_) {
      paragraph_->text += " " + t;
    } else {
      paragraph_ = start(std::move(t), number, Box::None);
    }
  }
  // The end of the text closes the last section in the same order as a heading does; without it
  // the last item or paragraph would be lost.
  finish_item();
  end_paragraph();
  close_section();
  return std::move(out_);
}

}  // namespace

// Gives lower-case words separated by single spaces, with none at the ends: "Ce qui a changé :"
// becomes "ce qui a change". Folding comes before the alphanumeric test, which would otherwise
// keep the accented letter.
std::string normalise(std::string_view text) {
  std::string spaced;
  for (char32_t c : text::decode(text)) {
    const char32_t lower = c < 0x80 ? static_cast<char32_t>((c >= 'A' && c <= 'Z') ? c + 32 : c)
                                    : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    if (auto f = fold(lower)) {
      spaced += *f;
    } else if (alphanumeric(lower)) {
      text::append_utf8(spaced, lower);
    } else {
      spaced += ' ';
    }
  }
  std::string out;
  std::size_t i = 0;
  while (i < spaced.size()) {
    while (i < spaced.size() && spaced[i] == ' ') ++i;
    const auto start = i;
    while (i < spaced.size() && spaced[i] != ' ') ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(spaced, start, i - start);
    }
  }
  return out;
}

std::vector<MrCriterion> criteria_of(std::string_view description) {
  // An empty description (a range without a merge request) holds none: the patterns that read
  // one are not compiled for it.
  if (description.empty()) return {};
  return Extractor().run(description);
}

// The label needs punctuation after the bold text, a colon inside it, or nothing after it.
// "**API:** new route" and "**API** - new route" both give "API", while "**API** new route" gives
// nothing.
std::optional<std::string> lead_label(std::string_view line) {
  std::string_view s = line;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  if (s.substr(0, 2) != "**") return std::nullopt;
  const auto close = s.find("**", 2);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view raw = s.substr(2, close - 2);
  std::string bold = trimmed(raw);
  while (!bold.empty() && (bold.back() == ':' || bold.back() == '.')) bold.pop_back();
  std::string_view after = s.substr(close + 2);
  after = text::trim(after);
  // The two dashes are compared as texts because each takes three bytes in UTF-8.
  const bool punct = after.empty() || after[0] == '-' || after[0] == '.' || after[0] == ':' ||
                     after.substr(0, 3) == "\u2013" || after.substr(0, 3) == "\u2014";
  const std::string_view raw_trimmed = text::trim(raw);
  if (!punct && !(!raw_trimmed.empty() && raw_trimmed.back() == ':')) return std::nullopt;
  std::string label = plain_inline(bold);
  // The limit counts characters, not bytes, so accented letters do not shorten the allowed length.
  if (label.empty() || text::char_count(label) > 60) return std::nullopt;
  return label;
}

// Bold marks are removed, links reduced to their label and code spans to their content; then each
// run of whitespace becomes one space, with none at the ends.
std::string plain_inline(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "**") == 0) {
      i += 2;
      continue;
    }
    if (s[i] == '[') {
      const auto mid = s.find("](", i + 1);
      if (mid != std::string_view::npos) {
        const auto end = s.find(')', mid + 2);
        const std::string_view label = s.substr(i + 1, mid - i - 1);
        // A label containing "[" means the match began at an earlier bracket. In "[x] see
        // [doc](u)" the first "[" is copied as it is and the link is found at the second, giving
        // "[x] see doc".
        if (end != std::string_view::npos && label.find('[') == std::string_view::npos) {
          const std::string_view address = s.substr(mid + 2, end - mid - 2);
          bool blank = false;
          for (char c : address)
            blank = blank || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
          if (!blank) {
            out += label;
            i = end + 1;
            continue;
          }
        }
      }
      out += '[';
      ++i;
      continue;
    }
    if (s[i] == '`') {
      const auto end = s.find('`', i + 1);
      if (end != std::string_view::npos) {
        // The content is copied without further reading, so asterisks inside a code span survive;
        // a backtick without a partner is simply dropped.
        out += s.substr(i + 1, end - i - 1);
        i = end + 1;
      } else {
        ++i;
      }
      continue;
    }
    out += s[i];
    ++i;
  }
  std::string collapsed;
  bool space = false;
  for (char c : out) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    // The space is written only when another character follows, which leaves none at the end.
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    collapsed += c;
  }
  return collapsed;
}

}  // namespace vintrel_view::skeleton::markdown
