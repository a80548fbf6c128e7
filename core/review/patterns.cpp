// Holds the regular expressions of the review module and runs them through PCRE2, whose header
// needs the code unit width defined before it is included. The first search compiles the whole
// set, which then stays for the life of the process. `find` makes one search and reports byte
// offsets from the start of the text, even when it begins further on; `find_all` repeats it to
// collect matches that do not overlap.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/review/patterns.hpp"

#include <pcre2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vintrel_core::review::patterns {

namespace {

// These strings are built during static initialisation, so no search may run from another file's
// static initialiser. Both the straight and the curly apostrophe are accepted.
const std::string kVerbs = "(?:généré|rédigé|reformulé|écrit|produit|proposé)e?s?";
const std::string kAgents =
    "(?:l['’]\\s?ia|une\\s+ia|l['’]\\s?intelligence\\s+artificielle|une\\s+intelligence\\s+"
    "artificielle|l['’]\\s?assistant|un\\s+assistant|un\\s+llm|un\\s+modèle\\s+de\\s+langage|"
    "claude|chatgpt|copilot|gpt)";

// Matches a label that opens the text and is followed by a colon or comma. In "**Petite question
// rapide** : pourquoi", the stars are skipped and group 1 is "Petite question rapide"; "Question
// de style" does not match, as neither mark follows the label.
std::string opening(const std::string& words) {
  return "(?i)^[^\\p{L}\\p{N}]*((?:petite?s?\\s+)?(?:" + words + ")(?:\\s+rapides?)?)[\\s*_]*[:,]";
}

std::string source_of(Id id) {
  switch (id) {
    // At least two capitals are needed, so a remark number such as R-12 is never taken for a rule
    // id.
    case Id::RuleRef: return "\\b[A-Z]{2,8}-[0-9]{2,3}\\b";
    case Id::Reference: return "\\bR-[0-9]+\\b";
    case Id::RefList: return "\\bR-[0-9]+(?:(?:[ \\t]*,[ \\t]*|[ \\t]+(?:et|ou|and|or)[ \\t]+)R-[0-9]+)*\\b";
    // The reference must come first in the brackets or right after "voir", "cf" or "see": "(voir
    // aussi R-3, plus bas)" goes whole, with the blanks before it, but "(le cas de R-3)" does not
    // match.
    case Id::Aside: return "[ \\t]*\\((?:(?:voir|cf\\.?|see)[ \\t]+(?:aussi[ \\t]+)?)?R-[0-9]+\\b[^()\\n]*\\)";
    case Id::Provenance:
      return "(?i)\\b" + kVerbs + "\\s+(?:par|avec)\\s+" + kAgents +
             "\\b|\\bl['’]\\s?ia\\s+(?:a|avait|aurait|pense|estime|suggère|propose|recommande|"
             "relève|signale)\\b|\\bj['’]ai\\s+été\\s+(?:généré|entraîné|conçu)e?\\b|\\ben\\s+"
             "tant\\s+qu['’]\\s?(?:ia|intelligence\\s+artificielle|assistant|modèle\\s+de\\s+"
             "langage|llm)\\b|\\bje\\s+suis\\s+(?:une\\s+ia|un\\s+assistant|un\\s+modèle\\s+de\\s+"
             "langage|un\\s+llm|claude)\\b|\\bce\\s+(?:commentaire|retour|message|texte|mot)\\s+a"
             "\\s+été\\s+" +
             kVerbs +
             "\\b|\\b(?:generated|written)\\s+(?:by|with)\\s+(?:an?\\s+)?(?:ai|llm|claude|chatgpt|"
             "copilot|assistant)\\b|\\bas\\s+an\\s+ai\\b|✦|✨";
    case Id::Authority:
      return "(?i)\\b(?:rejected|approved|accepted|validated|verified|confirmed|dismissed|refused|cleared|"
             "signed\\s+off)\\s+by\\s+(?:the\\s+)?(?:human\\s+)?(?:reviewers?|vintrel)\\b|\\b(?:the\\s+)?"
             "reviewer\\s+(?:has\\s+)?(?:approved|rejected|accepted|validated|confirmed|dismissed|signed\\s+off)"
             "\\b|\\bvintrel\\s+(?:has\\s+)?(?:approved|rejected|accepted|validated|verified|confirmed)\\b|"
             "\\b(?:rejet|approuv|valid|vérifi|accept|refus|écart|confirm)ée?s?\\s+par\\s+(?:le\\s+|la\\s+|"
             "l['’]\\s?)?(?:relect(?:eur|rice)s?|reviewers?|réviseur|vintrel)\\b|\\b(?:le|la)\\s+(?:relect(?:eur|"
             "rice)|reviewer)\\s+a\\s+(?:approuvé|rejeté|validé|accepté|refusé|écarté|confirmé)\\b|\\bvintrel\\s+a"
             "\\s+(?:approuvé|rejeté|validé|vérifié|accepté|confirmé)\\b";
    case Id::OpeningFix: return opening("(?:à|a)\\s+(?:corriger|fixer|revoir)|bloquant|fix|correction");
    case Id::OpeningAsk: return opening("questions?");
    case Id::OpeningSug: return opening("suggestions?|propositions?|idées?|nit(?:pick)?");
    // Punctuation counts only before white space or the end, so the point in "1.2" ends nothing.
    // The white space is part of the match.
    case Id::SentenceEnd: return "[.!?;…]+(?:\\s|$)|\\n";
    case Id::QuotedSpan: return "«[^»]*»|`[^`]*`";
  }
  // An `Id` without a case would get an empty pattern, which compiles and matches everywhere; give
  // each new one its case above.
  return {};
}

// Relies on `QuotedSpan` being the last enumerator: one added after it would have no slot in the
// array.
constexpr std::size_t kCount = static_cast<std::size_t>(Id::QuotedSpan) + 1;

struct Set {
  std::array<pcre2_code*, kCount> codes{};
  Set() {
    for (std::size_t i = 0; i < kCount; ++i) {
      const std::string src = source_of(static_cast<Id>(i));
      int err = 0;
      PCRE2_SIZE off = 0;
      // UTF and UCP make \b and the classes work on accented letters as whole characters. The last
      // flag lets a text with broken UTF-8 be searched instead of refused.
      codes[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(src.data()), src.size(),
                               PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
      // The patterns are fixed in the program, so a failure here is a mistake in `source_of`;
      // stopping shows which index is wrong.
      if (!codes[i]) {
        std::array<PCRE2_UCHAR, 256> buf{};
        pcre2_get_error_message(err, buf.data(), buf.size());
        std::fprintf(stderr, "internal error: review pattern %zu does not compile: %s\n", i,
                     reinterpret_cast<const char*>(buf.data()));
        std::abort();
      }
      // The result can be ignored: without JIT support, matching falls back to the interpreter.
      pcre2_jit_compile(codes[i], PCRE2_JIT_COMPLETE);
    }
  }
};

const Set& set() {
  // A local static is initialised once even when several threads arrive together. Afterwards the
  // codes are only read, and each search has its own match data.
  static const Set s;
  return s;
}

}  // namespace

std::optional<Match> find(Id id, std::string_view text, std::size_t from) {
  if (from > text.size()) return std::nullopt;
  const pcre2_code* code = set().codes[static_cast<std::size_t>(id)];
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  // Passing `from` as an offset, rather than cutting the text, lets \b and ^ still see what comes
  // before it.
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, md, nullptr);
  std::optional<Match> out;
  // A negative code covers both no match and a matching error, such as a limit reached; either
  // gives nothing.
  if (rc > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const std::uint32_t n = pcre2_get_ovector_count(md);
    Match m;
    // Each group of the pattern gets an entry, with npos for one that took no part, so group
    // indexes stay fixed.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) m.groups.emplace_back(std::string_view::npos, std::string_view::npos);
      else m.groups.emplace_back(ov[2 * i], ov[2 * i + 1]);
    }
    out = std::move(m);
  }
  pcre2_match_data_free(md);
  return out;
}

std::vector<Match> find_all(Id id, std::string_view text) {
  std::vector<Match> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto m = find(id, text, from);
    if (!m) break;
    // After an empty match the search moves on one byte; otherwise it would find the same place
    // forever.
    const std::size_t next = m->end() > m->begin() ? m->end() : m->end() + 1;
    out.push_back(std::move(*m));
    from = next;
  }
  return out;
}

}  // namespace vintrel_core::review::patterns
