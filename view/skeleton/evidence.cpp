/*
 * Turns facts on tests, coverage, mutation, rule violations, markers and parity into evidence, and
 * for markers and parity also into notes. A step reads its facts from the shared `Context`, works
 * out a status, a clipped summary and a capped list of items, then passes the record to `add`,
 * which appends it to the sections. A step that lacks the facts it needs writes nothing. Notes
 * take their id from those already in `c.s.notes`, so a note has to be pushed before the next one
 * is made.
 */
#include "view/skeleton/evidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "core/text.hpp"
#include "view/model/notes.hpp"
#include "view/skeleton/order.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton {

// Exec provenance needs an execution id found in `execution_ids`; a missing or unknown id falls
// back to `calc_prov`. In the Exec case `ref` names the execution and the fact's own id moves to
// `refs`.
model::Prov exec_prov(const Fact& fact, const TextSet& execution_ids) {
  auto ex = fact.text("execution");
  if (!ex || execution_ids.find(*ex) == execution_ids.end()) return calc_prov(fact);
  model::Prov p;
  p.k = model::ProvKind::Exec;
  p.by = clip(fact.tool, 80);
  p.ref = std::string(*ex);
  p.refs = std::vector<std::string>{std::string(fact.id)};
  return p;
}

FactList head_side(const FactList& facts) {
  FactList out;
  for (const Fact* f : facts)
    if (f->text("side") != "base") out.push_back(f);
  return out;
}

// Folds the words of different tools into four levels, whatever their case: "Blocker" gives
// "high", "WARN" gives "medium". A missing or unknown word gives "info".
std::string_view severity_of(std::optional<std::string_view> word) {
  if (!word) return "info";
  const std::string w = vintrel_core::text::ascii_lower(*word);
  for (const char* h : {"high", "error", "blocker", "critical", "breaking"})
    if (w == h) return "high";
  for (const char* m : {"medium", "warn", "warning", "major", "dangerous"})
    if (w == m) return "medium";
  for (const char* l : {"low", "note", "info", "minor"})
    if (w == l) return "low";
  return "info";
}

namespace steps {

namespace {
constexpr std::size_t kMaxItems = 30;

std::uint64_t count_or(const Fact& f, std::string_view key, std::uint64_t dflt = 0) {
  return f.count(key).value_or(dflt);
}

// Takes integers and decimals alike. A value of another type counts as absent instead of making
// `get<double>` throw.
std::optional<double> number(const Fact& f, std::string_view key) {
  const Value* v = f.get(key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Rounds halves away from zero: 79.5 gives "80".
std::string whole(double d) { return std::to_string(static_cast<long long>(std::llround(d))); }

std::string one_decimal(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", d);
  return buf;
}

using model::EvidenceKind;
using model::EvidenceStatus;
using model::ItemSeverity;

// Fills the fields that the kinds of evidence have in common. Summary, provenance and items stay
// with the caller, which sets them before `add`.
model::Evidence evidence_head(std::string id, EvidenceKind kind, std::string_view title, std::string_view tool,
                              EvidenceStatus status) {
  model::Evidence e;
  e.id = std::move(id);
  e.kind = kind;
  e.title = std::string(title);
  e.tool = clip(tool, 80);
  e.status = status;
  return e;
}

// The evidence written in the section, its items after or before its provenance.
void add(Context& c, model::Evidence& ev, order::ItemsAt items) {
  c.s.evidence.push_back(order::evidence(items).take(&ev));
}

ItemSeverity severity(std::optional<std::string_view> word) {
  return order::spelled(severity_of(word), ItemSeverity::Info);
}

// Accepts a value of any type, so callers can pass array elements without checking them first. The
// pointer leads into `obj` and is valid no longer than it.
const Value* member(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string_view> text_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// A negative or fractional number counts as absent, so the result can be used as a count without a
// further check.
std::optional<std::uint64_t> count_member(const Value& obj, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

using model::NoteSeverity;

// A verified note of the checks, numbered after the notes already made.
model::Note new_note(const Context& c, NoteSeverity severity) {
  model::Note n;
  // The id depends on the notes already stored. Two notes made before either is pushed would be
  // numbered from the same list.
  n.id = next_note_id(c.s.notes);
  n.source = "check";
  n.severity = severity;
  n.status = model::NoteStatus::Verified;
  return n;
}
}  // namespace

model::EvidenceItem evidence_item(std::string text, model::ItemSeverity severity, std::optional<model::Loc> at) {
  model::EvidenceItem i;
  i.text = std::move(text);
  i.severity = severity;
  i.at = std::move(at);
  return i;
}

// The items a list shows: all of them within `cap`, else the `cap` most severe, in their order.
std::vector<model::EvidenceItem> most_severe(std::vector<model::EvidenceItem> all, std::size_t cap) {
  if (all.size() <= cap) return all;
  // Sorts positions instead of items, so that the original order can be restored after the cut.
  // With a cap of 2 and the severities Medium, Low, High, the ranked positions are 2, 0, 1; 2 and
  // 0 are kept, then sorted to 0, 2, which gives Medium, High.
  std::vector<std::size_t> kept(all.size());
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  // High first, then Medium, Low and Info; an item of no severity last.
  const auto rank = [&](std::size_t i) { return all[i].severity ? static_cast<int>(*all[i].severity) : 4; };
  // The sort has to be stable: among items of equal severity, the earlier ones win the last
  // places.
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  kept.resize(cap);
  std::sort(kept.begin(), kept.end());
  std::vector<model::EvidenceItem> out;
  out.reserve(cap);
  for (const std::size_t i : kept) out.push_back(std::move(all[i]));
  return out;
}

std::string pair_text(std::string_view name, std::string_view message) {
  return clip_first(std::string(name) + " : " + std::string(message), name, 400);
}

// Needs at least one fact, as `front` is read unchecked. The first fact becomes `ref` and the next
// twenty at most go to `refs`: of 25 facts, 21 are named. A single fact leaves `refs` present but
// empty.
model::Prov group_prov(const FactList& facts) {
  model::Prov p;
  p.k = model::ProvKind::Calc;
  p.by = clip(facts.front()->tool, 80);
  p.ref = std::string(facts.front()->id);
  std::vector<std::string>& refs = p.refs.emplace();
  for (std::size_t i = 1; i < facts.size() && i <= 20; ++i) refs.emplace_back(facts[i]->id);
  return p;
}

// Works in two parts: one evidence for each head-side test result, then a single one that sums up
// the test changes. The early return between them skips the second part alone.
void test_evidence(Context& c) {
  std::size_t number_of = 0;
  for (const Fact* f : head_side(c.facts.of(FactKind::TestResult))) {
    ++number_of;
    const std::uint64_t total = count_or(*f, "total"), failed = count_or(*f, "failed"),
                        skipped = count_or(*f, "skipped"), not_run = count_or(*f, "notRun");
    // Without a "passed" count it is derived: 10 in total, 2 failed and 1 skipped give 7. The
    // comparison keeps the unsigned subtraction from wrapping when the counts do not add up; the
    // result is then 0.
    const std::uint64_t passed = f->count("passed").value_or(total >= failed + skipped ? total - failed - skipped : 0);
    const Value* st = f->get("stale");
    const bool stale = st && st->is_boolean() && st->get<bool>();
    // A failure outranks the rest. Skipped tests, tests not run or a stale report lower a run
    // without failures to Warn, so Pass means that none of these was reported.
    EvidenceStatus status = failed > 0               ? EvidenceStatus::Fail
                            : (skipped > 0 || stale) ? EvidenceStatus::Warn
                            : not_run > 0            ? EvidenceStatus::Warn
                                                     : EvidenceStatus::Pass;
    std::string summary = not_run > 0 ? std::to_string(passed) + " ok, " + std::to_string(failed) + " en échec, " +
                                            std::to_string(not_run) + " non lancés ici, " + std::to_string(skipped) +
                                            " ignorés sur " + std::to_string(total)
                                      : std::to_string(passed) + " ok, " + std::to_string(failed) + " en échec, " +
                                            std::to_string(skipped) + " ignorés sur " + std::to_string(total);
    if (stale) summary += " · rapport périmé";
    std::vector<model::EvidenceItem> items;
    if (auto service = f->text("needsService")) {
      const std::string svc(*service);
      if (not_run == 1)
        items.push_back(evidence_item(clip("1 test non lancé ici : il demande " + svc +
                                               ", qui ne répond pas sur ce poste. Son résultat est dans la CI.",
                                           400),
                                      ItemSeverity::Info, std::nullopt));
      else if (not_run > 1)
        items.push_back(evidence_item(clip(std::to_string(not_run) + " tests non lancés ici : ils demandent " + svc +
                                               ", qui ne répond pas sur ce poste. Leurs résultats sont dans "
                                               "la CI.",
                                           400),
                                      ItemSeverity::Info, std::nullopt));
      else {
        // A service is named but no test is counted as not run, so the run as a whole is told as
        // not launched. The notice goes before the figures, no item is added, and Warn replaces
        // the status worked out above.
        summary = "non lancé ici : demande " + svc + " · " + summary;
        status = EvidenceStatus::Warn;
      }
    }
    if (const Value* failures = f->get("failures"); failures && failures->is_array()) {
      std::size_t n = 0;
      for (const Value& e : *failures) {
        // Counts failures, not items, so a service notice already in the list does not take the
        // place of a failure.
        if (n++ >= kMaxItems) break;
        // An element that is no object, or has no text under these keys, still gives an item, with
        // "test" as its name and an empty message.
        std::string id(text_member(e, "id").value_or("test"));
        std::string msg(text_member(e, "message").value_or(""));
        items.push_back(evidence_item(pair_text(id, msg), ItemSeverity::High, std::nullopt));
      }
    }
    const bool e2e = f->text("type") && f->text("type")->find("e2e") != std::string_view::npos;
    model::Evidence ev =
        evidence_head("ev-tests-" + std::to_string(number_of), e2e ? EvidenceKind::E2e : EvidenceKind::UnitTests,
                      e2e ? "Tests de bout en bout" : "Tests", f->tool, status);
    ev.summary = clip(summary, 120);
    ev.prov = exec_prov(*f, c.execution_ids);
    // The duration is given in milliseconds: 1234 becomes "1.2 s".
    if (auto ms = f->count("durationMs")) ev.duration = clip(one_decimal(static_cast<double>(*ms) / 1000.0) + " s", 20);
    // An empty list is left unset, so the evidence carries no items member value instead of an
    // empty one.
    if (!items.empty()) ev.items = std::move(items);
    add(c, ev, order::ItemsAt::AfterProv);
  }

  const FactList& changes = c.facts.of(FactKind::TestChange);
  if (changes.empty()) return;
  std::uint64_t added = 0, removed = 0, renames = 0, fewer = 0, disabled = 0, unchecked = 0;
  std::vector<model::EvidenceItem> items;
  for (const Fact* f : changes) {
    const std::string name(f->text("name").value_or(f->subject));
    const std::uint64_t dropped = count_or(*f, "assertionsRemoved");
    const auto state = disabled_state(*f);
    std::string t;
    ItemSeverity sev;
    // The branches are tried in order and the first that fits words the item. A test that lost
    // assertions is therefore told for that loss before its being disabled is looked at.
    if (f->change == "added") {
      ++added;
      // A test added disabled, or without any assertion, adds no check: it is not told as one.
      if (state) {
        ++disabled;
        t = "Test ajouté désactivé (" + std::string(*state) + ") : " + name;
        sev = ItemSeverity::High;
      } else if (f->flag("withoutAssertion")) {
        ++unchecked;
        t = "Test ajouté sans assertion : " + name;
        sev = ItemSeverity::High;
      } else {
        t = "Test ajouté : " + name;
        sev = ItemSeverity::Info;
      }
    } else if (f->change == "removed") {
      ++removed;
      t = "Test supprimé : " + name;
      sev = ItemSeverity::High;
    } else if (f->flag("renamed")) {
      ++renames;
      // A renamed test that also lost assertions counts under both figures, and its item rises
      // from Low to High.
      if (dropped > 0) ++fewer;
      t = "Test renommé : " + std::string(f->text("renamedFrom").value_or("?")) + " → " + name +
          (dropped > 0 ? ", " + std::to_string(dropped) + " assertion(s) en moins" : "");
      sev = dropped > 0 ? ItemSeverity::High : ItemSeverity::Low;
    } else if (dropped > 0) {
      ++fewer;
      t = std::to_string(dropped) + " assertion(s) en moins : " + name;
      sev = ItemSeverity::High;
    } else if (state) {
      ++disabled;
      t = "Test désactivé (" + std::string(*state) + ") : " + name;
      sev = ItemSeverity::High;
    } else {
      t = "Test modifié : " + name;
      sev = ItemSeverity::Low;
    }
    items.push_back(evidence_item(clip(t, 400), sev, test_at(c.diff_index, *f)));
  }
  // A disabled or removed test past the first items is shown before the tests merely added.
  items = most_severe(std::move(items), kMaxItems);
  // The figures come from the whole list of changes, so they can exceed the number of items shown
  // after the cut.
  std::string summary = std::to_string(changes.size()) + " touché(s) : " + std::to_string(added) + " ajouté(s), " +
                        std::to_string(removed) + " supprimé(s)";
  if (renames) summary += ", " + std::to_string(renames) + " renommé(s)";
  if (disabled) summary += ", " + std::to_string(disabled) + " désactivé(s)";
  summary += ", " + std::to_string(fewer) + " avec moins d'assertions";
  // Additions, renames and plain edits leave the status at Info. A test added without an assertion
  // raises it to Warn although the summary has no figure for it.
  model::Evidence ev =
      evidence_head("ev-test-changes", EvidenceKind::UnitTests, "Tests modifiés par la MR", changes.front()->tool,
                    (removed || fewer || disabled || unchecked) ? EvidenceStatus::Warn : EvidenceStatus::Info);
  ev.summary = clip(summary, 120);
  ev.items = std::move(items);
  ev.prov = group_prov(changes);
  add(c, ev, order::ItemsAt::BeforeProv);
}

// Reads two sorts of facts of the same kind: the one whose subject is "changed-lines" carries the
// totals, the others stand for one file each. Without the totals no evidence is written, even if
// file facts exist.
void coverage_evidence(Context& c) {
  const FactList& facts = c.facts.of(FactKind::Coverage);
  const Fact* lines = nullptr;
  for (const Fact* f : facts)
    if (f->subject == "changed-lines") {
      lines = f;
      break;
    }
  if (!lines) return;
  const std::uint64_t coverable = count_or(*lines, "coverableChanged");
  const std::uint64_t covered = count_or(*lines, "coveredChanged");
  std::string summary;
  EvidenceStatus status;
  if (auto pct = number(*lines, "percent")) {
    summary = whole(*pct) + " % des lignes modifiées couvertes (" + std::to_string(covered) + "/" +
              std::to_string(coverable) + ")";
    // Compares the raw percentage, not the rounded one shown: 79.6 is written as "80 %" and still
    // gets Warn.
    status = *pct >= 80 ? EvidenceStatus::Pass : EvidenceStatus::Warn;
  } else {
    summary = "Aucune ligne modifiée couvrable dans les rapports";
    status = EvidenceStatus::Info;
  }
  // A report that could not be read leaves the figures without it: never a neutral line.
  std::string unread;
  if (const Value* u = lines->get("unreadable"); u && u->is_array()) {
    for (const Value& p : *u) {
      if (!p.is_string()) continue;
      if (!unread.empty()) unread += ", ";
      unread += p.get<std::string>();
    }
  }
  if (!unread.empty()) {
    // With coverable lines the figures stay and the unread reports are appended, which means Warn
    // even at 100 %. Without them there is nothing to show, so the notice replaces the summary and
    // the status becomes Unavailable.
    summary =
        coverable > 0 ? summary + " · rapport illisible : " + unread : "Rapport de couverture illisible : " + unread;
    status = coverable > 0 ? EvidenceStatus::Warn : EvidenceStatus::Unavailable;
  }
  std::vector<model::EvidenceItem> items;
  for (const Fact* f : facts) {
    if (f->subject == "changed-lines") continue;
    if (items.size() >= kMaxItems) break;
    const Value* u = f->get("uncoveredLines");
    const std::size_t n = u && u->is_array() ? u->size() : 0;
    // A file found in a report gives an item when it has uncovered lines and is passed over
    // otherwise. A file absent from the reports gives an item whatever its line list holds.
    const bool in_report = f->flag("inReport");
    std::string t;
    if (in_report && n > 0)
      t = std::string(f->subject) + " : " + std::to_string(n) + " ligne(s) modifiée(s) non couverte(s)";
    else if (in_report) continue;
    else t = std::string(f->subject) + " absent des rapports de couverture";
    items.push_back(evidence_item(clip(t, 400), ItemSeverity::Medium, changed_at(c.diff_index, f->subject, f->line)));
  }
  model::Evidence ev =
      evidence_head("ev-coverage", EvidenceKind::Coverage, "Couverture des lignes modifiées", lines->tool, status);
  ev.summary = clip(summary, 120);
  ev.prov = calc_prov(*lines);
  if (!items.empty()) ev.items = std::move(items);
  add(c, ev, order::ItemsAt::AfterProv);
}

// Settles the scores first, then lists the surviving mutants, and last picks summary and status
// from both. A score on the changed lines is preferred to that of the whole report.
void mutation_evidence(Context& c) {
  const FactList& facts = c.facts.of(FactKind::Mutation);
  if (facts.empty()) return;
  const Fact* sum = nullptr;
  std::size_t reports = 0;
  for (const Fact* f : facts)
    if (f->flag("summary")) {
      if (!sum) sum = f;
      ++reports;
    }
  // With no summary fact, the first fact stands in for it, so `sum` is not null from here on.
  if (!sum) sum = facts.front();
  std::optional<double> score = number(*sum, "changedLinesScore");
  // No mutant on the changed lines: the whole report's score says nothing of the change.
  std::optional<std::uint64_t> on_changed = sum->count("changedLinesMutants");
  std::optional<double> whole_score = number(*sum, "score");
  std::uint64_t total = count_or(*sum, "total");
  if (reports > 1) {
    // Each report sums up its own mutants: the scores of the run are those of the mutants of
    // every report, the changed lines' counted from the facts of the files.
    const auto share = [](std::uint64_t detected, std::uint64_t all) -> std::optional<double> {
      if (all == 0) return std::nullopt;
      return std::floor(static_cast<double>(detected) / static_cast<double>(all) * 1000 + 0.5) / 10;
    };
    std::uint64_t changed = 0, detected = 0, judged = 0, all_detected = 0, all_judged = 0;
    // `total` still holds the figure of the first summary, which the loop below adds again.
    total = 0;
    for (const Fact* f : facts) {
      // Timeouts count as detected, survivors and uncovered mutants as judged but missed. With 6
      // killed, 1 timeout, 2 survived and 1 uncovered, `d` is 7 and `j` is 10, a share of 70.
      const std::uint64_t d = count_or(*f, "killed") + count_or(*f, "timeout");
      const std::uint64_t j = d + count_or(*f, "survived") + count_or(*f, "noCoverage");
      // Summary facts feed the whole-report sums and file facts the changed-line sums. Adding both
      // sorts to one sum would count the same mutants twice.
      if (f->flag("summary")) {
        changed += count_or(*f, "changedLinesMutants");
        total += count_or(*f, "total");
        all_detected += d;
        all_judged += j;
      } else if (f->flag("onChangedLines")) {
        detected += d;
        judged += j;
      }
    }
    on_changed = changed;
    score = share(detected, judged);
    whole_score = share(all_detected, all_judged);
  }
  // True for a count that is present and zero. An absent count stays apart, as it says nothing of
  // the changed lines.
  const bool none_changed = on_changed == std::optional<std::uint64_t>(0);
  // Mutants without a result (pending, or of no counted status) judge nothing.
  const std::uint64_t unjudged = on_changed && *on_changed > 0 && !score ? *on_changed : !whole_score ? total : 0;
  // The whole-report score stands in when the number of mutants on the changed lines is unknown. A
  // known count has already led to a score, to `none_changed` or to `unjudged`.
  if (!score && !none_changed && !unjudged) score = whole_score;
  std::string summary = score ? "Score de mutation " + whole(*score) + " %"
                              : std::string("Pas de score de mutation sur les lignes modifiées");
  std::vector<model::EvidenceItem> items;
  for (const Fact* f : facts) {
    const Value* survivors = f->get("survivors");
    if (!survivors || !survivors->is_array()) continue;
    for (const Value& m : *survivors) {
      if (items.size() >= kMaxItems) break;
      std::optional<std::string_view> file;
      std::string label = "mutant";
      std::optional<std::uint64_t> line;
      if (m.is_object()) {
        // The presence of "file" decides which key is read, not its type: a "file" that is no text
        // leaves the place unknown instead of trying "path".
        file = member(m, "file") ? text_member(m, "file") : text_member(m, "path");
        line = count_member(m, "line");
        auto lab = member(m, "mutator") ? text_member(m, "mutator") : text_member(m, "replacement");
        if (lab) label = std::string(*lab);
        auto rep = text_member(m, "replacement");
        // The replacement is added after a label taken from "mutator" alone. When the label is
        // already the replacement, this check keeps it from appearing twice.
        if (lab && rep && member(m, "mutator")) label += " → " + std::string(*rep);
      }
      items.push_back(evidence_item(clip("Mutant survivant : " + label, 400), ItemSeverity::Medium,
                                    changed_at(c.diff_index, file, line)));
    }
    // The break inside the inner loop leaves one fact's survivors; this one ends the walk over the
    // facts.
    if (items.size() >= kMaxItems) break;
  }
  if (unjudged) summary = "Aucun mutant évalué : " + std::to_string(unjudged) + " mutant(s) sans résultat";
  else if (none_changed && whole_score)
    summary = "Aucun mutant sur les lignes modifiées (score du rapport : " + whole(*whole_score) + " %)";
  // A survivor means Warn however high the score, and so do mutants without a result. Pass needs a
  // score and an empty item list.
  const EvidenceStatus status = !items.empty() ? EvidenceStatus::Warn
                                : unjudged > 0 ? EvidenceStatus::Warn
                                : score        ? EvidenceStatus::Pass
                                               : EvidenceStatus::Info;
  model::Evidence ev = evidence_head("ev-mutation", EvidenceKind::Mutation, "Tests de mutation", sum->tool, status);
  ev.summary = clip(summary, 120);
  ev.prov = calc_prov(*sum);
  if (!items.empty()) ev.items = std::move(items);
  add(c, ev, order::ItemsAt::AfterProv);
}

void violation_evidence(Context& c) {
  const FactList kept = head_side(c.facts.of(FactKind::RuleViolation));
  if (kept.empty()) return;
  // Blocking violations are counted over the full list before items are capped, so one past the
  // thirtieth still turns the status to Fail.
  std::size_t blocking = 0;
  for (const Fact* f : kept)
    if (f->flag("blocking")) ++blocking;
  std::vector<model::EvidenceItem> items;
  for (std::size_t i = 0; i < kept.size() && i < kMaxItems; ++i) {
    const Fact* f = kept[i];
    std::string rule(f->text("rule").value_or(f->subject));
    std::string msg(f->text("message").value_or(""));
    auto word = f->text("severity");
    if (!word) word = f->text("level");
    items.push_back(evidence_item(pair_text(rule, msg), severity(word), changed_at(c.diff_index, f->path, f->line)));
  }
  // The first violation that names an execution gives the provenance for the whole list.
  // `exec_prov` may still fall back to `calc_prov` if that execution is not a known one.
  std::optional<model::Prov> prov;
  for (const Fact* f : kept)
    if (f->text("execution")) {
      prov = exec_prov(*f, c.execution_ids);
      break;
    }
  if (!prov) prov = calc_prov(*kept.front());
  model::Evidence ev = evidence_head("ev-lint", EvidenceKind::Lint, "Règles et analyse statique", kept.front()->tool,
                                     blocking > 0 ? EvidenceStatus::Fail : EvidenceStatus::Warn);
  ev.summary = clip(std::to_string(kept.size()) + " violation(s) sur les lignes modifiées, " +
                        std::to_string(blocking) + " bloquante(s)",
                    120);
  ev.items = std::move(items);
  ev.prov = std::move(*prov);
  add(c, ev, order::ItemsAt::BeforeProv);
}

// Writes one evidence for the markers as a group, then notes in two passes: first for breaking
// markers, then for markers that mention a ticket key. The order gives the High notes their ids
// before the Medium ones.
void markers(Context& c) {
  const FactList& facts = c.facts.of(FactKind::Marker);
  if (facts.empty()) return;
  // Holds a fact pointer and views, not copies, for `text` and `file`, so the facts must stay in
  // place while the list is in use.
  struct Marker {
    const Fact* fact;
    std::string word;
    std::optional<std::string_view> text;
    std::optional<std::string_view> file;
    std::optional<std::uint64_t> line;
    bool breaking;
  };
  std::vector<Marker> ms;
  TextSet files;
  for (const Fact* f : facts) {
    Marker m{f,
             std::string(f->text("marker").value_or(f->subject)),
             f->text("text"),
             f->text("file"),
             f->count("line"),
             f->severity_hint == "breaking"};
    // The marker's own "file" and "line" come first; the fact's path and line fill whichever is
    // missing, each independently of the other.
    if (!m.file) m.file = f->path;
    if (!m.line) m.line = f->line;
    // Two markers in one file count once in the summary, and a marker with no known file adds
    // nothing to the figure.
    if (m.file) files.emplace(*m.file);
    ms.push_back(m);
  }
  auto loc = [&](const Marker& m) { return changed_at(c.diff_index, m.file, m.line); };
  std::vector<model::EvidenceItem> items;
  bool any_breaking = false;
  for (const Marker& m : ms) {
    // Stays outside the cap check, so that a breaking marker past the thirtieth item still makes
    // the evidence fail.
    any_breaking = any_breaking || m.breaking;
    if (items.size() < kMaxItems)
      items.push_back(evidence_item(pair_text(m.word, m.text.value_or("")), severity(m.fact->severity_hint), loc(m)));
  }
  model::Evidence ev = evidence_head("ev-markers", EvidenceKind::Lint, "Marqueurs laissés dans la MR",
                                     facts.front()->tool, any_breaking ? EvidenceStatus::Fail : EvidenceStatus::Warn);
  ev.summary = clip(std::to_string(facts.size()) + " marqueur(s) sur les lignes ajoutées, dans " +
                        std::to_string(files.size()) + " fichier(s)",
                    120);
  ev.items = std::move(items);
  ev.prov = group_prov(facts);
  add(c, ev, order::ItemsAt::BeforeProv);

  std::size_t made = 0;
  for (const Marker& m : ms) {
    if (!m.breaking) continue;
    if (made++ >= kMaxItems) break;
    model::Note n = new_note(c, NoteSeverity::High);
    n.blocking = true;
    n.title = "Marqueur bloquant laissé dans la MR";
    n.claim = clip("Marqueur bloquant « " + m.word + " » laissé par la MR : " + std::string(m.text.value_or("")), 280);
    n.prov = calc_prov(*m.fact);
    n.at = loc(m);
    c.s.notes.push_back(order::note().take(&n));
  }
  made = 0;
  for (const Marker& m : ms) {
    // Breaking markers already had their turn in the loop above, and a marker without text has
    // nothing to match against a ticket key.
    if (m.breaking || !m.text) continue;
    if (made >= kMaxItems) break;
    for (const std::string& key : c.ticket_keys) {
      if (m.text->find(key) == std::string_view::npos) continue;
      // Counts notes made, not markers seen, so markers that match no key do not use up the cap.
      ++made;
      model::Note n = new_note(c, NoteSeverity::Medium);
      n.title = "Travail du ticket laissé en suspens";
      n.claim = clip("Travail laissé en suspens dans le ticket même de la MR (" + key +
                         ") : " + std::string(vintrel_core::text::trim(*m.text)),
                     280);
      n.question = clip("Ce point de " + key + " doit-il être réglé avant de merger ?", 280);
      n.prov = calc_prov(*m.fact);
      n.at = loc(m);
      c.s.notes.push_back(order::note().take(&n));
      // The first matching key ends the search: a marker that mentions two ticket keys gives one
      // note.
      break;
    }
  }
}

// Handles at most thirty facts and writes one evidence for each. A note follows when the fact's
// own "newlyMissing" count is above zero, so gaps that were there before give no note.
void parity(Context& c) {
  std::size_t number_of = 0;
  for (const Fact* f : c.facts.of(FactKind::Parity)) {
    if (++number_of > 30) break;
    const bool enums = f->text("extract") == "enum-members";
    // On the fact "newlyMissing" is a count, while on the elements of "files" it is read as a
    // list.
    const std::uint64_t k = count_or(*f, "keys"), m = count_or(*f, "newlyMissing");
    std::vector<const Value*> elements;
    if (const Value* fs = f->get("files"); fs && fs->is_array())
      for (const Value& e : *fs) elements.push_back(&e);
    // Keeps the files whose "missingCount" is present and above zero. The item loop below relies
    // on this when it reads the count without a check.
    std::vector<const Value*> gaps;
    for (const Value* e : elements)
      if (auto mc = count_member(*e, "missingCount"); mc && *mc > 0) gaps.push_back(e);
    auto unit = [&](std::uint64_t n) {
      // Zero takes the singular, as in French: "0 clé", "1 clé", "2 clés".
      return std::to_string(n) + " " + (enums ? (n <= 1 ? "membre" : "membres") : (n <= 1 ? "clé" : "clés"));
    };
    const std::size_t nf = elements.size(), g = gaps.size();
    std::string summary =
        std::string(f->subject) + " : " + unit(k) + " dans " + std::to_string(nf) + " " +
        (enums ? (nf <= 1 ? "fichier" : "fichiers") : (nf <= 1 ? "fichier de langue" : "fichiers de langue"));
    const std::string gfiles = std::to_string(g) + (g == 1 ? " fichier" : " fichiers");
    if (g > 0 && m > 0) summary += ", " + gfiles + " avec des manques dont " + std::to_string(m) + " du fait de la MR";
    else if (g > 0) summary += ", " + gfiles + " avec des manques déjà présents avant la MR";
    else summary += ", aucun manque";
    std::vector<model::EvidenceItem> items;
    for (const Value* e : gaps) {
      if (items.size() >= kMaxItems) break;
      std::string names;
      std::size_t shown = 0;
      if (const Value* missing = member(*e, "missing"); missing && missing->is_array())
        for (const Value& n : *missing) {
          if (!n.is_string()) continue;
          // At most eight names are written, and entries that are not text are passed over without
          // being counted. With a count of 12 and eight names shown, the item ends in ", …"
          // because 12 exceeds 8.
          if (shown >= 8) break;
          names += (shown ? ", " : "") + n.get<std::string>();
          ++shown;
        }
      const std::uint64_t mc = *count_member(*e, "missingCount");
      const Value* nm = member(*e, "newlyMissing");
      // A gap the file lists as new is Medium; one with no such list, or an empty one, is Low.
      const bool fresh = nm && nm->is_array() && !nm->empty();
      items.push_back(
          evidence_item(clip(std::string(text_member(*e, "path").value_or("?")) + " : " + std::to_string(mc) +
                                 " manquant(s) (" + names + (mc > shown ? ", …" : "") + ")",
                             400),
                        fresh ? ItemSeverity::Medium : ItemSeverity::Low, std::nullopt));
    }
    // The status follows the cause of the gaps: any that the MR brings means Fail, older ones
    // alone mean Warn, and Pass needs a file list without gaps and a zero new count.
    model::Evidence ev = evidence_head(
        "ev-parity-" + std::to_string(number_of), enums ? EvidenceKind::Contract : EvidenceKind::Other,
        enums ? "Même énumération dans chaque langage" : "Mêmes clés de traduction dans chaque langue", f->tool,
        m > 0   ? EvidenceStatus::Fail
        : g > 0 ? EvidenceStatus::Warn
                : EvidenceStatus::Pass);
    ev.summary = clip(summary, 120);
    ev.prov = calc_prov(*f);
    if (!items.empty()) ev.items = std::move(items);
    add(c, ev, order::ItemsAt::AfterProv);
    if (m > 0) {
      std::string paths;
      std::size_t n = 0;
      for (const Value* e : elements) {
        if (n >= 4) break;
        const Value* nm = member(*e, "newlyMissing");
        auto p = text_member(*e, "path");
        // Names at most four files, and just those that list new gaps and have a path. If none
        // qualifies, the claim ends after the colon.
        if (!nm || !nm->is_array() || nm->empty() || !p) continue;
        paths += (n++ ? ", " : "") + std::string(*p);
      }
      model::Note note = new_note(c, NoteSeverity::Medium);
      note.title = enums ? "Membres sans équivalent dans un langage" : "Clés de traduction manquantes";
      note.claim = clip("La MR laisse " + std::to_string(m) + " " +
                            (enums ? (m == 1 ? "membre" : "membres") : (m == 1 ? "clé" : "clés")) +
                            " sans équivalent dans " + std::string(f->subject) + " : " + paths,
                        280);
      note.prov = calc_prov(*f);
      c.s.notes.push_back(order::note().take(&note));
    }
  }
}

}  // namespace steps

}  // namespace vintrel_view::skeleton
