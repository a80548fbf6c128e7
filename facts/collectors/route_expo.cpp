/*
 * Searches Expo configuration texts with lazily compiled regular expressions and never parses or
 * runs them. The caller reads the files named by config_candidates and hands the texts back;
 * schemes_of and sitemap_of then both go through present, which drops the candidates without
 * content. Results depend on byte order of path, so app.config.cjs comes before app.config.js and
 * app.json comes last.
 */
#include "facts/collectors/route_expo.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "facts/constant_re.hpp"

namespace vintrel_facts::collectors::route {

namespace {

// Group 1 captures the value alone: a bracketed list up to its first "]", or one quoted string. An
// unquoted value, such as a variable, does not match.
const re2::RE2* scheme_pattern() {
  static const ConstantRe re = constant_re(R"re(["']?\bscheme["']?\s*:\s*(\[[^\]]*\]|"[^"]*"|'[^']*'))re");
  return re.get();
}
const re2::RE2* quoted_pattern() {
  static const ConstantRe re = constant_re(R"re("([^"]*)"|'([^']*)')re");
  return re.get();
}
const re2::RE2* sitemap_off_pattern() {
  static const ConstantRe re = constant_re(R"re(["']?\bsitemap["']?\s*:\s*false\b)re");
  return re.get();
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first character must be a letter, so "my-app" passes while "1app" and "my_app" do not. The
// comparison with http and https is case-sensitive.
bool valid_scheme(std::string_view s) {
  if (s.empty() || !ascii_letter(s.front())) return false;
  for (char c : s)
    if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return s != "http" && s != "https";
}

// The candidates that have a content, in byte order of their paths (the map's order).
std::vector<std::pair<std::string, std::string>> present(
    const std::map<std::string, std::optional<std::string>>& texts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [path, text] : texts)
    if (text) out.emplace_back(path, *text);
  return out;
}

}  // namespace

void compile_patterns() {
  (void)scheme_pattern();
  (void)quoted_pattern();
  (void)sitemap_off_pattern();
}

std::vector<std::string> config_candidates(const RouterAt& at) {
  std::vector<std::string> out;
  for (std::string_view name : {"app.json", "app.config.js", "app.config.ts", "app.config.mjs", "app.config.cjs"})
    out.push_back(join_root(at.root, name));
  return out;
}

std::vector<std::string> schemes_in(const std::vector<std::pair<std::string, std::string>>& contents) {
  std::vector<std::string> out;
  const auto* scheme = scheme_pattern();
  const auto* quoted = quoted_pattern();
  if (!scheme || !quoted) return out;
  std::vector<std::pair<std::string, std::string>> sorted = contents;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [path, text] : sorted) {
    for (const auto& m : all_matches(*scheme, text)) {
      for (const auto& q : all_matches(*quoted, m[1])) {
        // A group that took no part in the match has null data, which tells a single-quoted string
        // (group 2) from a double-quoted one (group 1).
        const std::string s(vintrel_core::text::trim(q[1].data() ? q[1] : q[2]));
        if (!valid_scheme(s) || std::find(out.begin(), out.end(), s) != out.end()) continue;
        if (out.size() < kMaxSchemes) out.push_back(s);
      }
    }
  }
  return out;
}

std::vector<std::string> schemes_of(const CandidateTexts& texts) {
  if (!texts) return {};
  return schemes_in(present(*texts));
}

vintrel_core::error::ReasonResult<SitemapState> sitemap_of(const CandidateTexts& texts, bool is_present) {
  // Absence is tested before the read error, so an app missing at this side gives an answer even
  // when its texts failed to read.
  if (!is_present) return SitemapState{};
  if (!texts) return texts.error();
  const auto contents = present(*texts);
  if (const auto* off = sitemap_off_pattern())
    for (const auto& [path, text] : contents)
      if (re2::RE2::PartialMatch(text, *off)) return SitemapState{false, path};
  // With no "sitemap: false" found, the route counts as served and the first file with content is
  // named as the source; without such a file it is still served, with no source.
  if (!contents.empty()) return SitemapState{true, contents.front().first};
  return SitemapState{true, std::nullopt};
}

}  // namespace vintrel_facts::collectors::route
