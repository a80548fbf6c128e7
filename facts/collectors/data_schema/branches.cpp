// The exclusive branches of PHP code (the blocks of an if / elseif / else chain, of which one
// runs) and what a migration reader read in them: branches that read alike count once, the
// others are marked as alternatives.
#include <algorithm>

#include "core/text.hpp"
#include "facts/code_lex.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/php.hpp"

namespace vintrel_facts::collectors::data_schema::php {

namespace text = vintrel_core::text;
namespace cl = vintrel_facts::code_lex;

namespace {

constexpr std::size_t kMostLabelChars = 80;
// Past so many branches in one text, its chains are not told apart (their branches are read as
// if each ran).
constexpr std::size_t kMostBranches = 1024;

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80);
}

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r' || t[i] == '\f')) ++i;
  return i;
}

// Whether the word `w` stands at `i` of `t`, alone (no word byte on either side, nor "$" or "->"
// before it: a variable or a method of that name).
bool word_at(std::string_view t, std::size_t i, std::string_view w) {
  if (t.compare(i, w.size(), w) != 0) return false;
  if (i + w.size() < t.size() && word_byte(t[i + w.size()])) return false;
  if (i == 0) return true;
  const char before = t[i - 1];
  return !word_byte(before) && before != '$' && before != '>' && before != ':';
}

// For each opening bracket of the masked text, the offset of the bracket that closes it (npos
// where none does), found in one pass.
std::vector<std::size_t> partners(std::string_view masked) {
  std::vector<std::size_t> out(masked.size(), std::string_view::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < masked.size(); ++i) {
    const char c = masked[i];
    if (c == '(' || c == '[' || c == '{') {
      open.push_back(i);
    } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
      out[open.back()] = i;
      open.pop_back();
    }
  }
  return out;
}

std::string label_of(std::string_view word, std::string_view condition) {
  std::string c = lex::squash_spaces(condition);
  if (text::char_count(c) > kMostLabelChars) c = c.substr(0, text::byte_offset_of_char(c, kMostLabelChars - 1)) + "…";
  return std::string(word) + " (" + c + ")";
}

}  // namespace

std::vector<Branch> exclusive_branches(std::string_view code) {
  const std::string masked = cl::masked(code, cl::Language::Php, cl::comments_of(cl::Language::Php));
  const std::string_view m = masked;
  const std::vector<std::size_t> close_of = partners(m);
  std::vector<Branch> out;
  std::vector<std::size_t> taken;  // the "if" words of "else if" branches already read
  std::size_t chains = 0;
  for (std::size_t i = 0; i + 2 <= m.size(); ++i) {
    if (m[i] != 'i' || !word_at(m, i, "if") || std::find(taken.begin(), taken.end(), i) != taken.end()) continue;
    std::vector<Branch> chain;
    std::string first;  // the label of the chain's first branch
    std::size_t at = i;
    // One branch, its word (`written` at `at`, named `w`) followed by a condition in brackets and
    // a block in braces; else the chain ends.
    auto branch = [&](std::string_view written, std::string_view w, bool condition) {
      std::size_t k = skip_space(m, at + written.size());
      std::string label = "else of " + first;
      if (condition) {
        if (k >= m.size() || m[k] != '(') return false;
        const std::size_t close = close_of[k];
        if (close == std::string_view::npos) return false;
        label = label_of(w, code.substr(k + 1, close - k - 1));
        k = skip_space(m, close + 1);
      }
      if (k >= m.size()) return false;
      std::size_t begin = k + 1, end = std::string_view::npos;
      if (m[k] == '{') {
        end = close_of[k];
      } else {
        // A single statement, to its ";".
        begin = k;
        for (std::size_t j = k; j < m.size() && end == std::string_view::npos; ++j) {
          if (m[j] == ';') end = j;
          else if ((m[j] == '(' || m[j] == '[' || m[j] == '{') && close_of[j] != std::string_view::npos)
            j = close_of[j];
          else if (m[j] == '}' || m[j] == ')' || m[j] == ']' || m[j] == ':') break;
        }
      }
      if (end == std::string_view::npos) return false;
      if (first.empty()) first = label;
      chain.push_back(Branch{begin, end, chains, std::move(label)});
      at = end + 1;
      return true;
    };
    if (!branch("if", "if", true)) continue;
    while (true) {
      const std::size_t k = skip_space(m, at);
      if (word_at(m, k, "elseif")) {
        at = k;
        if (!branch("elseif", "elseif", true)) break;
      } else if (word_at(m, k, "else")) {
        const std::size_t after = skip_space(m, k + 4);
        if (word_at(m, after, "if")) {
          taken.push_back(after);
          at = after;
          if (!branch("if", "elseif", true)) break;
        } else {
          at = k;
          branch("else", "else", false);
          break;
        }
      } else {
        break;
      }
    }
    if (chain.size() < 2) continue;
    ++chains;
    for (auto& b : chain) out.push_back(std::move(b));
    if (out.size() > kMostBranches) return {};
  }
  std::stable_sort(out.begin(), out.end(), [](const Branch& a, const Branch& b) { return a.begin < b.begin; });
  return out;
}

void settle_alternatives(const std::vector<Branch>& branches, std::vector<ReadItem>& items) {
  if (branches.empty()) return;
  // The branches each item lies in, outer first.
  std::vector<std::vector<std::size_t>> paths(items.size());
  for (std::size_t k = 0; k < items.size(); ++k)
    for (std::size_t b = 0; b < branches.size(); ++b)
      if (items[k].at != std::string_view::npos && items[k].at >= branches[b].begin && items[k].at < branches[b].end)
        paths[k].push_back(b);
  std::size_t chains = 0;
  for (const auto& b : branches) chains = std::max(chains, b.chain + 1);
  for (std::size_t chain = 0; chain < chains; ++chain) {
    // What each branch of the chain read, in order.
    std::vector<std::size_t> of_chain;
    for (std::size_t b = 0; b < branches.size(); ++b)
      if (branches[b].chain == chain) of_chain.push_back(b);
    std::vector<std::vector<std::size_t>> read(of_chain.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (!items[k].kept) continue;
      for (std::size_t j = 0; j < of_chain.size(); ++j)
        if (std::find(paths[k].begin(), paths[k].end(), of_chain[j]) != paths[k].end()) read[j].push_back(k);
    }
    const auto same = [&](const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t x = 0; x < a.size(); ++x)
        if (items[a[x]].kind != items[b[x]].kind || items[a[x]].value != items[b[x]].value) return false;
      return true;
    };
    bool alike = true;
    for (std::size_t j = 1; j < read.size() && alike; ++j) alike = same(read[0], read[j]);
    if (!alike) continue;
    // Whichever branch runs, the same is done: it is read once, as no alternative.
    for (std::size_t j = 1; j < read.size(); ++j)
      for (const std::size_t k : read[j]) items[k].kept = false;
    for (const std::size_t k : read[0]) std::erase(paths[k], of_chain[0]);
  }
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (!items[k].kept || paths[k].empty()) continue;
    std::string label;
    for (const std::size_t b : paths[k]) label += (label.empty() ? "" : " / ") + branches[b].label;
    items[k].label = std::move(label);
  }
}

void mark_alternative(Value& step, const std::string& label) {
  if (label.empty() || !step.is_object()) return;
  auto it = step.find("alternative");
  if (it != step.end() && it->is_string()) *it = label + " / " + it->get<std::string>();
  else step["alternative"] = label;
}

}  // namespace vintrel_facts::collectors::data_schema::php
