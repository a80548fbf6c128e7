/*
 * Judges a proposed review configuration once its text parses, and appends errors and French
 * warnings to the caller's ProposalCheck. check_config drives the work and reads the text in two
 * forms: the typed configuration for checks on meaning, and the raw YAML mapping for comparing
 * single keys with the current file. A text that fails to parse ends the run with that one error.
 * After that the checks are independent: each adds its findings and lets the next one run, so a
 * single pass reports them together. The helpers outside the unnamed namespace also serve the
 * checks of zones, skills and the skill choice.
 */
#include "agent/mcp/setup/config_check.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "agent/invisible.hpp"
#include "agent/mcp/setup/scenario_check.hpp"
#include "agent/mcp/setup/silenced.hpp"
#include "core/config.hpp"
#include "core/glob.hpp"
#include "core/pattern.hpp"
#include "core/profiles.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::setup {

namespace text = vintrel_core::text;
namespace config = vintrel_core::config;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {

// Limits how many entries of ctx.stores the data-schema error lists: with eight stores, the
// message names the first five.
constexpr std::size_t kStoresNamed = 5;

// The YAML value of a text when it is a mapping; none otherwise.
std::optional<Value> yaml_map(const std::string* t) {
  // Null is what current_config returns when there is no current file. A text that does not parse,
  // or whose top level is a list or a scalar, gives the same empty result, so callers then compare
  // against nothing.
  if (!t) return std::nullopt;
  auto v = config::parse_yaml(*t, kConfigPath);
  if (!v || !v->is_object()) return std::nullopt;
  return std::move(*v);
}

// The value at a path of keys, or nullptr.
const Value* at_path(const std::optional<Value>& doc, std::initializer_list<const char*> keys) {
  // The result points into `doc`, which must outlive it. A key that is present with a null value
  // still gives a pointer; nullptr means that the walk could not reach the key.
  if (!doc) return nullptr;
  const Value* v = &*doc;
  for (const char* k : keys) {
    // A scalar or list part way down ends the walk: with `tests: 3`, the path tests, command gives
    // nullptr.
    if (!v->is_object() || !v->contains(k)) return nullptr;
    v = &v->at(k);
  }
  return v;
}

// Neither character class takes a colon, so exactly one is allowed: `acme:review` matches,
// `review` and `a:b:c` do not. The expression is compiled once, on the first call.
const re2::RE2& plugin_skill_name() {
  static const re2::RE2 re("^[A-Za-z0-9_.-]+:[A-Za-z0-9_.-]+$");
  return re;
}

// A profile name as a folder name: lower-case letters, digits, ".", "_" and "-", 64 at most,
// never "." or "..".
bool profile_name_ok(std::string_view n) {
  // The empty name needs its own test, because all_of is true on an empty range.
  if (n.empty() || n.size() > 64 || n == "." || n == "..") return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// Sorts the named skill by its form and by where it is found. A plugin skill that is installed
// gives a warning, since other reviewers need the plugin too. One that is not installed is an
// error, unless the current file already names it. A plain name must exist already or be a file of
// this same proposal, and then adds nothing.
void check_review_skill(const model::Config& c, const std::vector<ProposedFile>& files, const ProposalContext& ctx,
                        ProposalCheck& out) {
  if (!c.review || !c.review->skill) return;
  const std::string& s = *c.review->skill;
  const std::string cfg(kConfigPath);
  const bool proposed = std::any_of(
      files.begin(), files.end(), [&](const ProposedFile& f) { return f.path == ".claude/skills/" + s + "/SKILL.md"; });
  // The comparison is exact, so a plugin skill counts as existing when ctx.skills spells it
  // `plugin:skill` as well.
  const bool existing = std::find(ctx.skills.begin(), ctx.skills.end(), s) != ctx.skills.end();
  const bool plugin = re2::RE2::FullMatch(s, plugin_skill_name());
  if (plugin && existing) {
    out.warnings.push_back("Le skill « " + s +
                           " » vient d’un plugin : chaque relecteur doit avoir ce plugin installé et activé.");
  } else if (plugin) {
    const std::string* cur = current_config(ctx);
    // named_skill trims its result while `s` is used as written; the two compare fairly because a
    // name that matched the plugin expression holds no spaces. An unchanged name is merely a
    // warning, so a current file that relies on a plugin absent from this machine can still be
    // proposed again.
    if (cur && named_skill(*cur) == s)
      out.warnings.push_back("Le skill « " + s + " » n’est pas installé sur ce poste : son plugin n’y est pas activé.");
    else
      out.errors.push_back(cfg + ": review.skill names `" + s + "`, a skill of the plugin " + s.substr(0, s.find(':')) +
                           ", which is not installed or not enabled on this machine; name an installed one (" +
                           existing_skills_text(ctx.skills) + ")");
  } else if (!proposed && !existing) {
    out.errors.push_back(cfg + ": review.skill names `" + s +
                         "`, which is neither an existing skill nor one of the proposed files (" +
                         existing_skills_text(ctx.skills) + ")");
  }
}

// `sandbox: false` and `network: true` of the collectors and the tests, unless the current file
// has the same setting at the same place.
void check_confinement(const std::optional<Value>& doc, const std::optional<Value>& before, ProposalCheck& out) {
  const std::string cfg(kConfigPath);
  // `old` is the section at the same place in the current file, or nullptr. Each key is paired
  // with the value that opens the confinement; the opposite value and an absent key pass.
  auto check = [&](const Value* section, const Value* old, const std::string& place) {
    if (!section || !section->is_object()) return;
    for (const auto& [key, bad] : {std::pair<const char*, bool>{"sandbox", false}, {"network", true}}) {
      // An absent key reads as null, which the boolean test then drops.
      const Value v = section->value(key, Value());
      if (!v.is_boolean() || v.get<bool>() != bad) continue;
      // The exemption holds place by place: `network: true` under `tests` is refused even when a
      // collector of the current file has it.
      if (old && old->is_object() && old->value(key, Value()) == v) continue;
      out.errors.push_back(
          cfg + ": " + place + "." + key + ": " + (bad ? "true" : "false") +
          " would let the reviewed code out of its confinement; only the reviewer may set it, leave it out");
    }
  };
  check(at_path(doc, {"tests"}), at_path(before, {"tests"}), "tests");
  if (const Value* cols = at_path(doc, {"collectors"}); cols && cols->is_object())
    for (auto it = cols->begin(); it != cols->end(); ++it) {
      const Value* old = at_path(before, {"collectors"});
      // Collectors are matched by name. A new or renamed one has no counterpart, so a setting that
      // opens its confinement is refused.
      const Value* same = old && old->is_object() && old->contains(it.key()) ? &old->at(it.key()) : nullptr;
      check(&it.value(), same, "collectors." + it.key());
    }
}

// Compiles each pattern for the error alone and drops the result, so that a bad expression is
// reported now, under the key that holds it.
void check_patterns(const model::Config& c, ProposalCheck& out) {
  const std::string cfg(kConfigPath);
  auto compile = [&](const std::string& label, const std::string& p) {
    auto r = vintrel_core::pattern::compile_re2(p);
    if (!r) out.errors.push_back(cfg + ": " + label + ": " + r.error());
  };
  if (c.spec && c.spec->criterion_pattern) compile("spec.criterionPattern", *c.spec->criterion_pattern);
  if (c.spec && c.spec->manual_pattern) compile("spec.manualPattern", *c.spec->manual_pattern);
  if (c.markers)
    for (const auto& m : *c.markers) compile("markers[].pattern", m.pattern);
  if (c.parity)
    for (const auto& p : *c.parity)
      if (p.pattern) compile("parity[].pattern", *p.pattern);
}

// `collectors.data-schema.files` of a configuration: the list, an empty one when the collector
// is disabled without files, otherwise none.
std::optional<std::vector<std::string>> data_schema_files(const model::Config& c) {
  // Callers must tell an empty list from none: the empty list is an answer (there is nothing to
  // say), none means the question is still open.
  if (!c.collectors) return std::nullopt;
  auto it = c.collectors->find("data-schema");
  if (it == c.collectors->end()) return std::nullopt;
  // An explicit list wins over `enabled: false`, so the files of a disabled collector are still
  // returned and checked.
  if (it->second.files) return *it->second.files;
  if (it->second.enabled == false) return std::vector<std::string>();
  return std::nullopt;
}

// Makes two separate checks: entries that name one file, and, in a first configuration, no answer
// at all although stores were found in the code.
void check_data_schema(const model::Config& c, const ProposalContext& ctx, ProposalCheck& out) {
  const std::string cfg(kConfigPath);
  const auto proposed = data_schema_files(c);
  std::vector<std::string> before;
  if (const std::string* cur = current_config(ctx)) {
    // A current file that does not parse leaves `before` empty, and each single-file entry then
    // counts as new.
    auto old = config::parse_config(*cur, kConfigPath);
    if (old)
      if (auto f = data_schema_files(*old)) before = *f;
  }
  if (proposed)
    for (const auto& p : *proposed)
      if (p.find_first_of("*?[{") == std::string::npos && std::find(before.begin(), before.end(), p) == before.end())
        out.errors.push_back(cfg + ": collectors.data-schema.files: `" + p +
                             "` is one file, and models are added elsewhere over time; write a pattern "
                             "(`src/**/store.ts`, `packages/*/schema/**`)");
  bool not_applicable = false;
  if (c.not_applicable)
    for (auto k : *c.not_applicable) not_applicable = not_applicable || k == model::FactKind::DataSchema;
  // An answer is demanded when four things meet: data-schema is not declared not applicable, the
  // proposal gives no list, there is no current configuration, and stores were found. An existing
  // configuration is thus never forced to add the key.
  if (!not_applicable && !proposed && !current_config(ctx) && !ctx.stores.empty()) {
    // The minimum keeps the end iterator inside the list: with two stores, min(5, 2) copies two.
    std::vector<std::string> named(ctx.stores.begin(), ctx.stores.begin() + std::min(kStoresNamed, ctx.stores.size()));
    out.errors.push_back(cfg + ": code stores data in " + vintrel_core::text::join_from_text(named, ", ") +
                         ", which vintrel cannot tell from a path; say where this project keeps its models in "
                         "collectors.data-schema.files, as patterns (an empty list when there is nothing to say)");
  }
}

// Runs the same test over the configuration's glob lists, each under a label that lets the reader
// find it. A list that is not set adds nothing.
void warn_unmatched_groups(const model::Config& c, const ProposalContext& ctx, ProposalCheck& out) {
  auto warn = [&](const std::string& sub, const std::optional<std::vector<std::string>>& ps) {
    if (ps) warn_unmatched_patterns(kConfigPath, sub, *ps, ctx.project_files, out.warnings);
  };
  if (c.classify) {
    warn("classify.tests", c.classify->tests);
    warn("classify.generated", c.classify->generated);
    warn("classify.docs", c.classify->docs);
    warn("classify.offScope", c.classify->off_scope);
  }
  if (c.tests && c.tests->types)
    for (const auto& t : *c.tests->types) warn("tests.types « " + t.name + " »", t.paths);
  if (c.parity)
    for (const auto& p : *c.parity) warn("parity « " + p.name + " »", p.files);
  // A marker without a label is named by its pattern, so that its warning can still be traced to
  // it.
  if (c.markers)
    for (const auto& m : *c.markers) warn("markers « " + m.label.value_or(m.pattern) + " »", m.files);
  if (c.collectors)
    for (const auto& [name, col] : *c.collectors) warn("collectors." + name, col.files);
}

}  // namespace

std::optional<std::string> named_skill(std::string_view config_text) {
  // An invalid text and one without a skill look the same to callers. check_choice compares two
  // such results, so it takes an unreadable configuration as naming no skill.
  auto c = config::parse_config(config_text, kConfigPath);
  if (!c || !c->review || !c->review->skill) return std::nullopt;
  const auto t = text::trim(*c->review->skill);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string existing_skills_text(const std::vector<std::string>& skills) {
  return skills.empty() ? std::string("none exists yet")
                        : "existing ones: " + vintrel_core::text::join_from_text(skills, ", ");
}

// Works on the text alone and does not ask the file system. Any `..` component counts, even when
// the path would come back inside: `a/../b` is refused, but `a/..b` is not, because whole
// components are compared.
bool escapes_root(std::string_view path) {
  if (path.empty()) return false;
  // The colon test covers drive prefixes such as `C:`, which do not start with a separator.
  if (path.front() == '/' || path.front() == '\\' || path.find(':') != std::string_view::npos) return true;
  std::size_t start = 0;
  // `start` may equal the size: `a/` leaves it at 2, where substr gives a last, empty component.
  // The loop then ends at the break, since no separator follows.
  while (start <= path.size()) {
    const auto end = path.find_first_of("/\\", start);
    const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

void warn_unmatched_patterns(std::string_view label, std::string_view sub_label,
                             const std::vector<std::string>& patterns, const std::vector<std::string>& project_files,
                             std::vector<std::string>& warnings) {
  // Without a file list each pattern would look unmatched, so nothing is said.
  if (project_files.empty()) return;
  for (const auto& p : patterns) {
    // Each pattern gets its own matcher, because the warning has to name the one that matched
    // nothing.
    const auto m = vintrel_core::glob::Matcher::lenient({std::string_view(p)});
    const bool any =
        std::any_of(project_files.begin(), project_files.end(), [&](const std::string& f) { return m.matches(f); });
    if (!any)
      warnings.push_back(std::string(label) + ", " + std::string(sub_label) + " : « " + p +
                         " » ne correspond à aucun fichier du projet.");
  }
}

void check_config(std::string_view t, const std::vector<ProposedFile>& files, const ProposalContext& ctx,
                  ProposalCheck& out) {
  const std::string cfg(kConfigPath);
  auto parsed = config::parse_config(t, kConfigPath);
  if (!parsed) {
    // Everything below reads the parsed configuration, so a parse failure is reported alone.
    out.errors.push_back(parsed.error().text());
    return;
  }
  const model::Config& c = *parsed;
  invisible::check_value_escapes(t, kConfigPath, out.errors);

  // yaml_map takes a pointer to a string, hence the copy of the view.
  const std::string proposed_text(t);
  const std::optional<Value> doc = yaml_map(&proposed_text);
  const std::optional<Value> before = yaml_map(current_config(ctx));
  // Only the presence of the key counts: when the current file already has it, it passes whatever
  // its value.
  for (const char* key : {"angles", "budget", "serve"})
    if (at_path(doc, {key}) && !at_path(before, {key}))
      out.errors.push_back(cfg + ": `" + key + "` is a key of vintrel 1 that nothing reads; remove it");

  // Keys whose values become commands run on the reviewer's machine: an agent may only leave
  // them as the current file has them.
  const std::vector<std::pair<std::string, std::vector<const char*>>> frozen = {
      {"consumers", {"consumers"}},
      {"commands", {"commands"}},
      {"testCommands", {"testCommands"}},
      {"profileProviders", {"profileProviders"}},
      {"tests.command", {"tests", "command"}},
  };
  // `mine` and `theirs` go down the same keys together and turn null where a key is absent; for
  // `tests.command` they step to `tests`, then to `command`.
  for (const auto& [name, keys] : frozen) {
    const Value* mine = doc ? &*doc : nullptr;
    const Value* theirs = before ? &*before : nullptr;
    for (const char* k : keys) {
      mine = mine && mine->is_object() && mine->contains(k) ? &mine->at(k) : nullptr;
      theirs = theirs && theirs->is_object() && theirs->contains(k) ? &theirs->at(k) : nullptr;
    }
    // The whole value is compared, so one entry added under `commands` refuses the key. Leaving
    // the key out passes, since `mine` is then null.
    if (mine && (!theirs || *mine != *theirs))
      out.errors.push_back(cfg + ": `" + name +
                           "` cannot be proposed; leave it out, or exactly as the current file has it");
  }

  // A collector's command runs on the reviewer's machine too: each stays as the current file has it.
  if (const Value* cols = at_path(doc, {"collectors"}); cols && cols->is_object())
    for (auto it = cols->begin(); it != cols->end(); ++it) {
      if (!it.value().is_object() || !it.value().contains("command")) continue;
      // `old` narrows in steps, from the collectors of the current file to the one with this name,
      // then to its command. A null at any step means there is nothing to match, so the proposed
      // command is refused.
      const Value* old = at_path(before, {"collectors"});
      old = old && old->is_object() && old->contains(it.key()) ? &old->at(it.key()) : nullptr;
      old = old && old->is_object() && old->contains("command") ? &old->at("command") : nullptr;
      if (!old || *old != it.value().at("command"))
        out.errors.push_back(cfg + ": `collectors." + it.key() +
                             ".command` cannot be proposed; leave it out, or exactly as the current file has it");
    }

  if (c.profiles) {
    // A bad name or root clears the flag without leaving the loop, so that all the faulty profiles
    // are reported; the resolution below is then skipped and works with checked names and roots
    // only.
    bool named = true;
    for (const auto& p : *c.profiles) {
      if (!profile_name_ok(p.name())) {
        named = false;
        out.errors.push_back(
            cfg + ": profiles: `" + p.name() +
            "` is not a profile name (lower-case letters, digits, dots, dashes and underscores, 64 at most)");
      } else if (p.root() && escapes_root(*p.root())) {
        named = false;
        out.errors.push_back(cfg + ": profiles: the root of `" + p.name() +
                             "` must be a folder inside the repository, relative to its root");
      }
    }
    // The profiles must resolve (the project's own, else the built-in ones); what they give is
    // not kept: the checks below read the configuration as proposed.
    if (named) {
      vintrel_core::profiles::DirSource source(ctx.root, vintrel_core::profiles::LazyFiles::filled(ctx.project_files));
      if (auto applied = vintrel_core::profiles::with_profiles(c, source); !applied)
        out.errors.push_back(cfg + ": " + applied.error().text());
    }
  }

  check_review_skill(c, files, ctx, out);
  if (c.scenarios) check_scenarios(Value(*c.scenarios), at_path(before, {"scenarios"}), ctx.project_files, out);
  check_confinement(doc, before, out);

  if (c.tests) {
    // With `ci`, an empty job list counts like an absent one. With another source, the command,
    // junit and coverage settings share one warning, however many of them are set.
    if (c.tests->source == model::TestsSource::Ci) {
      if (!c.tests->ci_jobs || c.tests->ci_jobs->empty())
        out.errors.push_back(cfg + ": tests.source: ci needs tests.ciJobs");
    } else if (c.tests->command || c.tests->junit || c.tests->coverage) {
      out.warnings.push_back(
          "Les résultats de tests ne seront pas lus : l’application relit une copie neuve du code, sans rapports. "
          "Seuls ceux de la CI (tests.source: ci) y arrivent.");
    }
  }
  check_patterns(c, out);
  check_data_schema(c, ctx, out);
  warn_unmatched_groups(c, ctx, out);
  // Keeps the parsed current configuration alive while warn_silenced holds a pointer to it. The
  // pointer is null when there is no current file or it does not parse.
  std::optional<model::Config> was;
  if (const std::string* cur = current_config(ctx))
    if (auto old = config::parse_config(*cur, kConfigPath)) was = std::move(*old);
  warn_silenced(c, was ? &*was : nullptr, ctx, out);
}

}  // namespace vintrel_agent::mcp::setup
