/*
 * Turns what a provider run ended with into the facts a collector hands on. A run that ends early
 * is built by `ended` and later reaches `provider_facts`, which either passes its facts through or
 * makes one unavailable fact from its message. Those unavailable facts come from
 * `provider_unavailable`, whose origin mark is what `is_provider_note` later tests. The other two
 * functions are independent of that path: one separates report paths by whether git tracks them,
 * the other builds a path predicate from a declaration.
 */
#include "facts/providers/outcome.hpp"

#include <memory>
#include <set>
#include <unordered_set>

#include "core/glob.hpp"
#include "core/text.hpp"
#include "facts/fact_build/fact_build.hpp"

namespace vintrel_facts::providers {

using vintrel_facts::fact_build::AbsenceStatus;

namespace {

// Any status other than the two named here, a misspelt one included, falls back to Unavailable.
AbsenceStatus absence_of(std::string_view status) {
  if (status == "not-applicable") return AbsenceStatus::NotApplicable;
  if (status == "pending") return AbsenceStatus::Pending;
  return AbsenceStatus::Unavailable;
}

}  // namespace

ProviderOutcome ended(ProviderState state, std::string message, const vintrel_core::tools::ToolSpec* missing) {
  ProviderOutcome o;
  o.state = state;
  o.message = std::move(message);
  o.missing = missing;
  return o;
}

FactDraft provider_unavailable(std::string_view collector, FactKind kind, std::string reason, std::string subject,
                               std::string_view status, const vintrel_core::tools::ToolSpec* missing) {
  // The whole repository keeps the collector's own subject; a file is named as the subject.
  const bool whole = subject == ".";
  // `subject` is copied here and moved only two lines below; moving it in this call would leave
  // nothing to restore for a single file.
  FactDraft f = fact_build::unavailable_fact(collector, kind, std::move(reason), whole ? std::string(".") : subject,
                                             absence_of(status), missing);
  if (!whole) f.subject = std::move(subject);
  f.reason_origin = vintrel_core::model::ReasonOrigin::Provider;
  return f;
}

bool is_provider_note(const FactDraft& fact) {
  return fact.kind == FactKind::Unavailable && fact.reason_origin == vintrel_core::model::ReasonOrigin::Provider;
}

std::vector<FactDraft> provider_facts(std::string_view collector, FactKind kind, const ProviderOutcome& outcome) {
  const std::string m = outcome.message.value_or("");
  const auto one = [&](std::string_view status) {
    std::vector<FactDraft> out{provider_unavailable(collector, kind, "provider: " + m, ".", status, outcome.missing)};
    out.insert(out.end(), outcome.notes.begin(), outcome.notes.end());
    return out;
  };
  switch (outcome.state) {
    case ProviderState::Ran:
    case ProviderState::RanWithMessage: {
      std::vector<FactDraft> out;
      // The message becomes a fact only when no facts were read. A run with neither facts nor
      // message adds just its notes, so an empty result stays empty.
      if (!outcome.facts.empty() || !outcome.message) {
        out = outcome.facts;
        out.insert(out.end(), outcome.notes.begin(), outcome.notes.end());
      } else {
        out = one("unavailable");
      }
      if (outcome.pending) {
        out.push_back(provider_unavailable(collector, kind, "provider: " + *outcome.pending, ".", "pending"));
      }
      return out;
    }
    case ProviderState::NotApplicable: return one("not-applicable");
    case ProviderState::TimedOut:
    case ProviderState::Failed: return one("unavailable");
    case ProviderState::Pending: return one("pending");
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return {};
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_committed(const std::vector<std::string>& paths,
                                                                              const std::vector<std::string>& tracked) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  if (paths.empty()) return out;
  // A path found on disk is its bytes; git's listing names it as `name_text` gives it.
  std::vector<std::string> texts;
  // `texts` stays parallel to `paths` by index and is complete before `asked` takes views into it;
  // growing it later could leave those views dangling.
  texts.reserve(paths.size());
  for (const auto& p : paths)
    texts.push_back(vintrel_core::text::is_name_text(p) ? p : vintrel_core::text::name_text(p));
  // The few paths are looked up among the many tracked ones, not the other way round.
  const std::unordered_set<std::string_view> asked(texts.begin(), texts.end());
  std::unordered_set<std::string_view> committed;
  for (const auto& t : tracked)
    if (asked.count(t) != 0) committed.insert(t);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // With paths {"a.xml", "b.xml"} and "b.xml" tracked, the first list gets "a.xml" and the
    // second "b.xml". A path given twice appears twice.
    if (committed.count(texts[i]) != 0) out.second.push_back(texts[i]);
    else out.first.push_back(paths[i]);
  }
  return out;
}

std::optional<Ownership> ownership(const CollectorConfig& config) {
  const bool has_owns = config.owns && !config.owns->empty();
  const bool has_foreign = config.foreign_roots && !config.foreign_roots->empty();
  if (!has_owns && !has_foreign) return std::nullopt;
  // The returned function may be copied, so its copies share one matcher. It captures the matcher
  // and the roots by value and does not depend on `config` staying alive.
  std::shared_ptr<const vintrel_core::glob::Matcher> owns;
  if (has_owns) {
    owns = std::make_shared<const vintrel_core::glob::Matcher>(vintrel_core::glob::Matcher::lenient(*config.owns));
  }
  std::vector<std::string> roots = has_foreign ? *config.foreign_roots : std::vector<std::string>{};
  return Ownership([owns, roots](std::string_view path) {
    if (owns && !owns->matches(path)) return false;
    for (const auto& r : roots) {
      // The slash check keeps a root from matching a mere name prefix: root "lib" disowns
      // "lib/a.ts" but not "library/a.ts", nor "lib" itself.
      if (path.size() > r.size() && path.substr(0, r.size()) == r && path[r.size()] == '/') {
        return false;
      }
    }
    return true;
  });
}

}  // namespace vintrel_facts::providers
