/*
 * Turns the English reason why a fact is unavailable into the French text shown to the reader.
 * reason_text drives the work: it deals first with empty reasons, reasons holding non-ASCII
 * characters and missing tools, then asks main_sentence for a sentence matched on the reason's
 * wording, and falls back to one built from the fact's kind and status. The English reason is
 * added as a detail when enough room is left. Matching relies on exact English phrases tested in a
 * fixed order, so the wording of a reason and the order of the tests both matter. The case helpers
 * let a label open a sentence or stand inside one.
 */
#include "view/skeleton/reasons.hpp"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/model.hpp"
#include "core/reasons.hpp"
#include "core/text.hpp"
#include "core/tools.hpp"

namespace vintrel_view::skeleton {

namespace text = vintrel_core::text;
using vintrel_core::model::FactKind;

namespace {
enum class Case { Upper, Lower };

// Only the bytes of the first code point go through ICU; the rest is copied unchanged. For "état",
// the two bytes of "é" become "É" and "tat" is appended. The result is a new string because a case
// change can alter the length: "ß" in upper case is "SS".
std::string change_first(std::string_view s, Case c) {
  if (s.empty()) return {};
  const auto d = text::decode_at(s, 0);
  icu::UnicodeString first = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(d.len)));
  // The root locale keeps the result the same on every machine: under a Turkish default locale,
  // "i" would become a dotted capital.
  if (c == Case::Upper) first.toUpper(icu::Locale::getRoot());
  else first.toLower(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(s.substr(d.len));
  return out;
}
}  // namespace

std::string upper_first(std::string_view s) { return change_first(s, Case::Upper); }

}  // namespace vintrel_view::skeleton

namespace vintrel_view::skeleton::reasons {

namespace core_reasons = vintrel_core::reasons;

namespace {

// The tool of "{tool} not installed": the text's first word (no blank in it: neither a space,
// a tab, a line end nor a form feed), followed by those words.
std::optional<std::string_view> not_installed(std::string_view t) {
  // With no blank in the text, find_first_of gives npos; min brings it back to the text's size so
  // that the substr below stays in range and yields an empty rest, hence no match. For "buf not
  // installed" the blank is at 3, the rest starts with " not installed", and "buf" is returned as
  // a view into the caller's text.
  const std::size_t word = std::min(t.find_first_of(" \t\n\r\f"), t.size());
  if (word == 0 || !t.substr(word).starts_with(" not installed")) return std::nullopt;
  return t.substr(0, word);
}

// What "{what} not run: no valid .review/config.yml at base" names: what comes before the first
// such words, at least one character, on the first line.
std::optional<std::string_view> not_run_without_config(std::string_view t) {
  constexpr std::string_view kWords = " not run: no valid .review/config.yml at base";
  // Searching from position 1 makes the name at least one character long: a text that opens with
  // these words names nothing.
  const std::size_t at = t.size() > 1 ? t.find(kWords, 1) : std::string_view::npos;
  if (at == std::string_view::npos || t.substr(0, at).find('\n') != std::string_view::npos) return std::nullopt;
  return t.substr(0, at);
}

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool is_ascii(std::string_view s) {
  // The bytes must be read as unsigned: where plain char is signed, those from 0x80 up would be
  // negative and the test would never succeed. An empty text counts as ASCII.
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// The sentence of a reason `t` (ASCII, trimmed) that tells more than the fallback.
std::optional<std::string> main_sentence(std::string_view kind, std::string_view t) {
  // The tests below run from top to bottom and the first match wins, so a narrower test has to
  // stand before a broader one that accepts the same text.
  const std::string label(kind_label(kind));
  if (const auto code = core_reasons::recognise(t)) return std::string(known_sentence(*code));
  // Reached for a tool that missing_tool did not find, so only its name can be given, with no
  // purpose or install command. The label is lowered because it falls inside the sentence: "Le
  // graphe des modules" becomes "le graphe des modules".
  if (const auto tool = not_installed(t))
    return "Outil " + std::string(*tool) + " non installé : pas de calcul pour " + lower_first(label) + ".";
  if (t.starts_with("working tree is not checked out at head"))
    return "Le graphe des modules demande la copie de travail sur le dernier commit de la MR : il "
           "n'est pas calculé pour ce run.";
  if (t.starts_with("no deterministic rule card"))
    return "Aucune règle vérifiable par un outil dans .review/ : le respect des règles du projet "
           "n'est pas vérifié ici.";
  // Must stay ahead of the plain "no GraphQL or OpenAPI schema" test further down, which accepts
  // the same opening and would hide the mention of the proto files.
  if (t.starts_with("no GraphQL or OpenAPI schema") && t.find("the grpc profile is detected") != std::string_view::npos)
    return "Des fichiers proto (profil grpc) sont dans le dépôt, mais buf ne les vérifie que si le "
           ".review/config.yml de la base nomme le profil grpc.";
  if (t.starts_with("buf did not check the ") && has(t, "the grpc profile is detected"))
    return "Des fichiers proto changent (profil grpc), mais buf ne les vérifie que si le "
           ".review/config.yml de la base nomme le profil grpc.";
  if (t.starts_with("no GraphQL or OpenAPI schema")) return "Aucun schéma GraphQL ni OpenAPI dans le dépôt.";
  if (t.starts_with("no cdk.json or *.tf"))
    return "Aucun fichier d'infrastructure (cdk.json, Terraform) dans le dépôt.";
  if (t.starts_with("no schema.prisma, migrations folder"))
    return "Aucune migration ni fichier de schéma de données dans le dépôt.";
  if (t.starts_with("no Stryker config") || t.starts_with("no mutation provider"))
    return "Pas d'outil de tests de mutation configuré.";
  if (t.starts_with("no visual provider"))
    return "Pas d'outil de captures configuré : les écrans avant et après la MR ne sont pas "
           "comparés.";
  if (t.starts_with("no metric provider"))
    return "Pas d'outil de métriques configuré (taille de bundle, performances).";
  if (t.starts_with("spec.paths and spec.criterionPattern are not configured"))
    return "Pas de dossier de specs configuré : les critères viennent seulement de la description "
           "de la MR.";
  if (t.starts_with("no file at head matches spec.paths"))
    return "Aucun fichier de specs ne correspond à spec.paths dans la MR.";
  if (t.starts_with("no package.json or tsconfig.json"))
    return "Pas de projet JavaScript ou TypeScript à la racine : pas de graphe des modules.";
  if (t.starts_with("no parity group")) return "Aucun dossier de traductions ni groupe de parité configuré.";
  if (t.starts_with("no file-based router"))
    return "Pas de routeur à base de fichiers (expo-router, Next.js, Nuxt, SvelteKit) dans le "
           "dépôt.";
  if (t.starts_with("disabled in .review/config.yml")) return "Désactivé dans .review/config.yml.";
  if (t.starts_with("declared not applicable")) return "Déclaré sans objet pour ce dépôt (notApplicable).";
  if (const auto what = not_run_without_config(t))
    return std::string(*what) + " non lancé : la MR l'ajoute elle-même, il ne s'appliquera qu'après le merge.";
  if (t.starts_with("collector failed") || t.starts_with("detect failed")) return label + " : le calcul a échoué.";
  // A report absent from the artifacts is only late while its pipeline is shown as running,
  // pending or created. This test has to precede the next one, which matches the same words
  // without looking at the state and would declare the report missing.
  if (has(t, "still run") ||
      (has(t, "not in the artifacts of pipeline") && (has(t, "(running") || has(t, "(pending") || has(t, "(created"))))
    return "La CI n'a pas encore fini : rapport attendu.";
  if (has(t, "not in the artifacts of pipeline")) return "Rapport absent des artefacts de la CI.";
  if (has(t, "more marker hit(s) not listed") || has(t, "more route change(s) not listed"))
    return label + " : liste coupée, d'autres ne sont pas listés.";
  if (t.starts_with("cannot read") || t.starts_with("cannot parse")) return label + " : un fichier n'a pas pu être lu.";
  if (t.starts_with("package-level diff of")) return "Fichier de verrouillage non comparé (format pas encore lu).";
  // No match: reason_text then uses fallback_reason.
  return std::nullopt;
}

// The tool a reason reports as missing: by its executable (the tool table's own rule), else by
// its name, since reasons name tools either way ("depcruise" or "dependency-cruiser").
const vintrel_core::tools::ToolSpec* missing_tool(std::string_view r) {
  // Both readings look for these words after a tool's: a reason with neither names no tool.
  if (r.find(" not installed") == std::string_view::npos && r.find(" not found on PATH") == std::string_view::npos)
    return nullptr;
  if (const auto* t = vintrel_core::tools::missing_tool(r)) return t;
  // Accepts a match only at the start of the text or after a blank, an opening parenthesis, a
  // colon or a backquote, so that a name ending a longer word is not taken for the tool: "xbuf not
  // installed" does not count for "buf". A rejected match does not end the search, as a later one
  // may qualify.
  auto counted = [&](const std::string& needle) {
    for (std::size_t at = r.find(needle); at != std::string_view::npos; at = r.find(needle, at + 1)) {
      if (at == 0) return true;
      const char before = r[at - 1];
      if (before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == '(' || before == ':' ||
          before == '`')
        return true;
    }
    return false;
  };
  // When several tools qualify, the first in the table is returned, wherever the names stand in
  // the text.
  for (const auto& t : vintrel_core::tools::tool_table())
    if (counted(std::string(t.name) + " not installed") || counted(std::string(t.name) + " not found on PATH"))
      return &t;
  return nullptr;
}

}  // namespace

std::string_view known_sentence(core_reasons::ReasonCode code) {
  using enum core_reasons::ReasonCode;
  // Each code needs its own case. One without it would reach the empty view after the switch, and
  // main_sentence would pass that on as a found sentence, so the fallback would not replace it.
  switch (code) {
    case JunitReadFromBase:
      return "Pas de .review/config.yml valide avant la MR : aucun rapport JUnit n'est lu, les "
             "résultats de tests ne sont pas calculés.";
    case CoverageReadFromBase:
      return "Pas de .review/config.yml valide avant la MR : aucun rapport de couverture n'est lu, "
             "la couverture n'est pas calculée.";
    case JunitNotConfigured: return "Pas de rapport JUnit configuré : les résultats de tests ne sont pas calculés.";
    case CoverageNotConfigured:
      return "Pas de rapport de couverture configuré : la couverture des lignes modifiées n'est pas "
             "calculée.";
    case NoJunitReport: return "Aucun rapport JUnit trouvé : lancez les tests ou lisez ceux de la CI.";
    case NoCoverageReport: return "Aucun rapport de couverture trouvé : la couverture n'est pas calculée.";
    case NoSarifReport: return "Aucun rapport SARIF trouvé : l'analyse statique n'est pas lue.";
    case Stale: return "Rapport plus ancien que le dernier commit de la MR : il peut ne pas décrire ce code.";
    case CiArtifacts: return "Rapports de la CI non récupérés.";
  }
  return {};
}

std::string_view kind_label(std::string_view kind) {
  // Kinds are compared through the model's own to_string, so their spellings are not repeated
  // here. A kind absent from this table gets the neutral "Ce point", which still reads correctly
  // before the endings of fallback_reason.
  static const std::pair<FactKind, std::string_view> table[] = {
      {FactKind::DiffComposition, "La composition du diff"},
      {FactKind::Move, "Les déplacements de fichiers"},
      {FactKind::Zone, "Les zones"},
      {FactKind::ModuleGraph, "Le graphe des modules"},
      {FactKind::ApiContract, "Le contrat d'API"},
      {FactKind::Infra, "L'infrastructure"},
      {FactKind::DataSchema, "Le schéma de données"},
      {FactKind::Dependency, "Les dépendances"},
      {FactKind::TestResult, "Les résultats de tests"},
      {FactKind::TestChange, "Les tests modifiés"},
      {FactKind::Coverage, "La couverture des lignes modifiées"},
      {FactKind::Mutation, "Les tests de mutation"},
      {FactKind::SpecTrace, "Le lien avec les specs"},
      {FactKind::RuleViolation, "Le respect des règles du projet"},
      {FactKind::Visual, "Les captures d'écran"},
      {FactKind::Metric, "Les métriques"},
      {FactKind::Parity, "La parité des clés"},
      {FactKind::Marker, "Les marqueurs"},
      {FactKind::Route, "Les routes"},
  };
  for (const auto& [k, label] : table)
    if (vintrel_core::model::to_string(k) == kind) return label;
  return "Ce point";
}

std::string fallback_reason(std::string_view kind, std::string_view status) {
  const std::string label(kind_label(kind));
  if (status == "pending") return label + " : en attente.";
  if (status == "not-applicable") return label + " : sans objet pour ce dépôt.";
  // Any status other than the two tested above ends here, an unknown or empty one included.
  return label + " : impossible à établir pour cette MR.";
}

std::string lower_first(std::string_view s) { return change_first(s, Case::Lower); }

std::string reason_text(std::string_view kind, std::string_view status, std::string_view reason, std::string_view extra,
                        std::size_t max) {
  const std::string_view r = text::trim(reason);
  // Carries its own leading space, so it can be appended to any sentence below and adds nothing
  // when there is no extra text.
  const std::string s = extra.empty() ? std::string() : " " + std::string(extra);
  if (r.empty()) return fallback_reason(kind, status) + s;
  // A reason with any non-ASCII character is shown as it stands, since the phrases tested further
  // on are plain English. Like the returns around it, this one does not apply `max`.
  if (!is_ascii(r)) return std::string(r) + s;
  if (const auto* tool = missing_tool(r))
    return std::string(tool->name) + " n'est pas installé : pas de " + std::string(tool->purpose) + s +
           ". Pour l'installer : " + std::string(tool->install);
  std::string_view t = r;
  // 14 is the length of "not detected: ". Only the copy used for matching loses the prefix; the
  // detail below still quotes the whole reason.
  if (t.starts_with("not detected: ")) t.remove_prefix(14);
  std::string m = main_sentence(kind, t).value_or(fallback_reason(kind, status));
  // Room is counted in characters, not bytes, and 10 is the length of " Détail : ". The arithmetic
  // is signed because the sentence and the extra text may already exceed `max`; an unsigned
  // difference would wrap to a huge room. With max 120, a sentence of 60 and no extra, room is 50:
  // a reason of 50 characters is quoted whole, one of 51 is clipped.
  const long room =
      static_cast<long>(max) - static_cast<long>(text::char_count(m)) - static_cast<long>(text::char_count(s)) - 10;
  // Below 12 characters the detail is left out altogether. The sentence and the extra text are
  // never shortened, so the result can be longer than `max`.
  if (room >= 12) {
    m += " Détail : ";
    if (text::char_count(r) <= static_cast<std::size_t>(room)) m += r;
    else m += text::clip(r, static_cast<std::size_t>(room));
  }
  return m + s;
}

}  // namespace vintrel_view::skeleton::reasons
