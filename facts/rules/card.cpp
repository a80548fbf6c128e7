/*
 * Turns one Markdown file into a `RuleCard` and answers questions about its front matter.
 * `parse_card` drives the rest: it reads the text, cuts the front matter from the body with one
 * shared pattern, validates the YAML, checks the sections and their code blocks, then resolves the
 * rule file. Each step adds its problems to the card's error list and the next one still runs, so
 * a card always comes back. The accessors read the stored JSON leniently, using a default where a
 * value is absent or of the wrong type.
 */
#include "facts/rules/card.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <re2/re2.h>

#include "core/config.hpp"
#include "core/path.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"

namespace vintrel_facts::rules {

namespace json = vintrel_core::json;
namespace text = vintrel_core::text;

namespace {

const RE2& frontmatter_re() {
  // `^` matches only at the start of the text, and the lazy group stops at the first line that is
  // just "---", trailing blanks allowed. "---\nid: a\n---\nBody" captures "id: a". A line break is
  // needed on both sides of the group, so "---" directly followed by "---" is not an empty front
  // matter.
  static const RE2 re("^---\\r?\\n([\\s\\S]*?)\\r?\\n---[ \\t]*(?:\\r?\\n|$)");
  return re;
}

// Text that is missing, unreadable or not UTF-8 comes back empty. `parse_card` then reports four
// problems: no front matter, and no Never, OK or KO section.
std::string read_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (!in.good() && !in.eof()) return {};
  return text::is_utf8(s) ? s : std::string();
}

std::string path_text(const fs::path& p) { return text::to_utf8_lossy(p.generic_string()); }

/// `p` without the leading components of `root`; nothing when it does not start with them.
std::optional<fs::path> strip_prefix(const fs::path& p, const fs::path& root) {
  // The comparison is by whole components and purely lexical: "/a/b/c.md" under "/a/" gives
  // "b/c.md", but "/ab/c.md" is not under "/a". Links and ".." are not resolved.
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri) {
    if (ri->empty() && std::next(ri) == root.end()) break;  // trailing "/"
    if (pi == p.end() || *pi != *ri) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi) rest /= *pi;
  return rest;
}

std::string_view rstrip(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

/// The fence and tag of a line that opens a block.
std::optional<std::pair<std::string, std::string>> opening(std::string_view line) {
  // A fence must start in the first column; an indented one is ordinary text.
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return std::nullopt;
  const char c = line[0];
  std::size_t n = 0;
  while (n < line.size() && line[n] == c) ++n;
  if (n < 3) return std::nullopt;
  // The tag must touch the fence: "```cpp title" gives "cpp", while "``` cpp" gives an empty tag,
  // which `check_examples` reports.
  std::size_t e = n;
  while (e < line.size()) {
    const char d = line[e];
    if (d == ' ' || d == '\t' || d == '\n' || d == '\r' || d == '\f' || d == '`') break;
    ++e;
  }
  return std::make_pair(std::string(line.substr(0, n)), std::string(line.substr(n, e - n)));
}

// The views point into `s`, which must outlive them. A carriage return stays on its line, and text
// ending in a line feed yields a last empty line: "a\n" gives "a" and "".
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// Only the first section of that name is looked at. A block left open is not counted, so a section
// holding just that reports "found 0".
void check_examples(std::string_view name, const std::vector<std::pair<std::string, std::string>>& sections,
                    std::vector<std::string>& errors) {
  const std::string* content = nullptr;
  for (const auto& [n, c] : sections) {
    if (n == name) {
      content = &c;
      break;
    }
  }
  if (!content) {
    errors.push_back("missing section ## " + std::string(name));
    return;
  }
  const auto blocks = fenced_blocks(*content);
  if (blocks.size() != 1) {
    errors.push_back("## " + std::string(name) + " must contain exactly one fenced code block, found " +
                     std::to_string(blocks.size()));
  } else if (blocks.front().lang.empty()) {
    errors.push_back("## " + std::string(name) + " code block has no language tag");
  }
}

// The pointer refers into `v` and holds only while `v` is unchanged. A key holding a JSON null
// still gives a pointer, so callers test the type as well.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

std::string string_or(const json::Value& v, std::string_view key, std::string_view fallback) {
  const auto* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string(fallback);
}

}  // namespace

json::Value default_frontmatter() {
  json::Value v = json::Value::object();
  v["id"] = "";
  v["kind"] = "semantic";
  v["severity"] = "low";
  v["paths"] = json::Value::array();
  // Each inner list is a pair that starts with a string, which makes the JSON library build an
  // object and not an array.
  v["check"] = json::Value{{"type", "semantic"}, {"angle", ""}};
  return v;
}

std::string RuleCard::id() const { return string_or(frontmatter, "id", ""); }
std::string RuleCard::kind() const { return string_or(frontmatter, "kind", "semantic"); }
std::string RuleCard::severity() const { return string_or(frontmatter, "severity", "low"); }
bool RuleCard::blocking() const {
  const auto* m = member(frontmatter, "blocking");
  // Only a real boolean counts; the string "true" does not block.
  return m && m->is_boolean() && m->get<bool>();
}
std::optional<std::string> RuleCard::pack() const {
  const auto* m = member(frontmatter, "pack");
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}
std::string RuleCard::check_type() const {
  const auto* check = member(frontmatter, "check");
  if (!check || !check->is_object()) return "semantic";
  return string_or(*check, "type", "semantic");
}
std::vector<std::string> RuleCard::string_list(std::string_view key) const {
  std::vector<std::string> out;
  const auto* m = member(frontmatter, key);
  if (!m || !m->is_array()) return out;
  for (const auto& e : *m)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::string_view> frontmatter_text(std::string_view text) {
  re2::StringPiece group;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), frontmatter_re(), &group)) return std::nullopt;
  return std::string_view(group.data(), group.size());
}

std::string_view body_of(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole;
  // The match includes the closing line and its line break, so the body starts on the next line.
  // In "---\nid: a\n---\nBody" it is 14 bytes long, leaving "Body".
  if (!frontmatter_re().Match(input, 0, input.size(), RE2::ANCHOR_START, &whole, 1)) return text;
  return text.substr(whole.size());
}

std::vector<std::pair<std::string, std::string>> split_sections(std::string_view body) {
  std::vector<std::pair<std::string, std::vector<std::string_view>>> open;
  for (const auto line : lines_of(body)) {
    // "### x" does not open a section and stays in the content of the current one. Lines before
    // the first heading belong to no section and are dropped.
    if (line.substr(0, 3) == "## ") {
      open.emplace_back(std::string(text::trim(line.substr(3))), std::vector<std::string_view>{});
    } else if (!open.empty()) {
      open.back().second.push_back(line);
    }
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [name, lines] : open) {
    std::string content;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Testing the index, not whether `content` is empty, keeps leading blank lines: "" and "a"
      // join to "\na".
      if (i) content += '\n';
      content += lines[i];
    }
    out.emplace_back(std::move(name), std::move(content));
  }
  return out;
}

std::vector<Fenced> fenced_blocks(std::string_view content) {
  std::vector<Fenced> out;
  std::optional<std::pair<std::string, std::string>> fence;
  std::vector<std::string_view> kept;
  for (const auto line : lines_of(content)) {
    if (!fence) {
      fence = opening(line);
      kept.clear();
    } else if (rstrip(line) == fence->first) {
      std::string code;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) code += '\n';
        code += kept[i];
      }
      out.push_back({fence->second, std::move(code)});
      fence.reset();
    } else {
      kept.push_back(line);
    }
  }
  // A fence still open here is dropped with the lines kept for it.
  return out;
}

RuleCard parse_card(const fs::path& root, const fs::path& card_path) {
  const std::string content = read_text(card_path);
  RuleCard card;
  const auto rel = strip_prefix(card_path, root);
  card.file = path_text(rel ? *rel : card_path);
  card.frontmatter = default_frontmatter();

  std::string_view body = content;
  if (const auto yaml = frontmatter_text(content); !yaml) {
    card.errors.push_back("missing YAML frontmatter");
  } else {
    body = body_of(content);
    auto value = vintrel_core::config::parse_yaml(*yaml, card.file);
    if (!value) {
      card.errors.push_back("frontmatter is not valid YAML: " + value.error().text());
    } else {
      // Validation comes before the move below, which empties `value`. Schema errors do not
      // discard the front matter: any object is kept, and only other YAML values leave the
      // defaults in place.
      for (const auto& e : vintrel_core::schema::validate("rule", value.value()))
        card.errors.push_back("frontmatter " + e.display());
      if (value.value().is_object()) card.frontmatter = std::move(value).value();
    }
  }

  const auto sections = split_sections(body);
  bool never = false;
  for (const auto& s : sections) never = never || s.first == "Never";
  if (!never) card.errors.push_back("missing section ## Never");
  check_examples("OK", sections, card.errors);
  check_examples("KO", sections, card.errors);

  // These pointers refer into `card.frontmatter`, so they are taken once it has its final value.
  const auto* check = member(card.frontmatter, "check");
  const auto* rule = check ? member(*check, "rule") : nullptr;
  if (rule && rule->is_string()) {
    const std::string rule_text = rule->get<std::string>();
    const fs::path folder = card_path.parent_path();
    const fs::path first = folder / rule_text;
    const fs::path second = root / rule_text;
    std::error_code ec;
    // A rule file is read and handed to a tool: it must be named relatively and stay inside
    // the checkout, links resolved.
    const bool relative = !rule_text.empty() && rule_text.front() != '/';
    // The card's own folder is tried before the checkout root: for "x.yml" in `.review/rules`,
    // first `.review/rules/x.yml`, then `x.yml`. `symlink_status` does not follow links, so a
    // dangling link counts as present and is not reported as missing.
    if (relative && fs::exists(fs::symlink_status(first, ec)) && vintrel_core::path::within(root, first)) {
      card.rule_file = first;
    } else if (relative && fs::exists(fs::symlink_status(second, ec)) && vintrel_core::path::within(root, second)) {
      card.rule_file = second;
    } else if (rule_text.empty() || (relative && !fs::exists(fs::symlink_status(first, ec)) &&
                                     !fs::exists(fs::symlink_status(second, ec)))) {
      const auto folder_rel = strip_prefix(folder, root);
      // A card directly in the root, or outside the checkout, is shown as ".".
      const std::string shown = !folder_rel || folder_rel->empty() ? "." : path_text(*folder_rel);
      card.errors.push_back("check.rule " + rule_text + " not found relative to " + shown);
    } else {
      // What is left is an absolute name, or one that exists but that `within` did not accept.
      card.errors.push_back("check.rule " + rule_text + " must be a relative path inside the repository");
    }
  }
  return card;
}

bool is_deterministic_check(const RuleCard& card) {
  // `card.errors` is not consulted, so a card with reported problems can still qualify.
  const auto* kind = member(card.frontmatter, "kind");
  return kind && kind->is_string() && kind->get<std::string>() == "deterministic" && card.rule_file &&
         card.check_type() != "semantic";
}

}  // namespace vintrel_facts::rules
