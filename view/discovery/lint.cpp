/*
 * Reads a scenario without changing it and gathers warnings on how its steps are written. `lint`
 * indexes the view, walks the chapters in order and passes over each step that vintrel computed
 * itself. For the others it takes the warnings on their blocks, then looks for a gap left unshown,
 * for vague likelihoods and for a missing or long brief. The index is what leads from the ids in a
 * step's refs to the notes and behaviors they name.
 */
#include "view/discovery/lint.hpp"

#include <algorithm>
#include <optional>

#include "core/text.hpp"
#include "view/answer/check.hpp"
#include "view/discovery/index.hpp"
#include "view/readability.hpp"

namespace vintrel_view::discovery::lint {

namespace {

using diagnostics::Diagnostic;
using diagnostics::Severity;

// One note of kind Spec or Contract is enough, or one behavior with an expected result. Ids that
// the view does not hold are passed over.
bool about_gap(const ViewIndex& ix, const dm::DiscoveryStep& s) {
  for (const auto& id : s.refs.notes)
    if (const auto* n = ix.note(id))
      if (n->kind == vm::NoteKind::Spec || n->kind == vm::NoteKind::Contract) return true;
  for (const auto& id : s.refs.behaviors)
    if (const auto* b = ix.behavior(id))
      if (b->expected) return true;
  return false;
}

// Whether `s` is the step of the same id that vintrel computed, whatever its provenance says.
bool computed_step(const dm::DiscoveryStep& s, const model::Discovery* computed) {
  if (!computed) return false;
  for (const auto& chapter : computed->chapters)
    for (const auto& c : chapter.steps) {
      if (c.id != s.id) continue;
      // The copy takes the provenance of the computed step, so the comparison covers every other
      // field: a computed step whose title was edited is linted again.
      dm::DiscoveryStep same = s;
      same.prov = c.prov;
      return same == c;
    }
  return false;
}

}  // namespace

std::vector<Diagnostic> lint(const model::Discovery& scenario, const vintrel_view::model::ViewDocument& view,
                             const model::Discovery* computed) {
  const ViewIndex ix(view);
  std::vector<Diagnostic> out;
  for (const auto& chapter : scenario.chapters)
    for (const auto& s : chapter.steps) {
      if (computed_step(s, computed)) continue;
      const std::string at = "/steps/" + s.id;
      for (auto& d : answer::check::check_blocks(s.blocks)) {
        // Block errors are left out, so this list keeps only what is milder.
        if (d.severity == Severity::Error) continue;
        // The prefix leads to the step: in step `s1`, a path `/x` becomes `/steps/s1/x`.
        d.path = at + d.path;
        out.push_back(std::move(d));
      }
      // Steps on a group of items are spared R174: a `file` or `notes-group` step may touch a gap
      // without showing it in a block.
      const bool one_item =
          s.kind == dm::StepKind::Note || s.kind == dm::StepKind::Change || s.kind == dm::StepKind::Behavior;
      const bool shows_expected = std::any_of(s.blocks.begin(), s.blocks.end(), [](const answer::AnswerBlock& b) {
        return b.kind() == answer::AnswerKind::Expected;
      });
      if (one_item && about_gap(ix, s) && !shows_expected) {
        // The block on a case takes its promise and its output from the view: a case that lacks
        // either is refused there, so the block then says both itself.
        std::optional<std::string> whole;
        // The first case that is complete gives the hint its id. A blank output is accepted when
        // it is marked absent. If no case qualifies, `whole` stays empty and the hint asks for
        // both fields instead.
        for (const auto& id : s.refs.behaviors)
          if (const auto* b = ix.behavior(id);
              b && b->expected && !vintrel_core::text::trim(b->expected->out).empty() &&
              (!vintrel_core::text::trim(b->head.out).empty() || b->head.absent.value_or(false))) {
            whole = id;
            break;
          }
        out.push_back(
            Diagnostic::make("R174", Severity::Warning, at + "/blocks",
                             "the step is about a gap to the spec or the contract, and no expected block shows it")
                .with_hint(
                    whole
                        ? "add an expected block on its case (`behavior`: \"" + *whole +
                              "\"): what the spec promises, what the code gives"
                        : std::string(
                              "add an expected block with `expected` (what the spec promises) and `got` (what the code "
                              "gives)")));
      }
      // Gives at most one warning per field, on the wording that `vague_likelihood` returns, at
      // the path of that field.
      auto likelihood = [&](const std::string& field, const std::string& text) {
        if (auto wording = readability::vague_likelihood(text))
          out.push_back(Diagnostic::make("R177", Severity::Warning, at + "/" + field,
                                         "« " + *wording + " » without its condition"));
      };
      likelihood("why", s.why);
      if (s.brief) likelihood("brief", *s.brief);
      if (s.text) likelihood("text", *s.text);
      // A brief is asked for only beside a text; a step without one gets no R175. A brief made of
      // blanks counts as missing.
      if (s.text) {
        const std::string hint = "write the essential in at most 2 sentences of 40 words; `text` keeps the detail";
        if (!s.brief || vintrel_core::text::trim(*s.brief).empty()) {
          out.push_back(Diagnostic::make(
                            "R175", Severity::Warning, at + "/brief",
                            "the step has a text and no brief: « Va droit au but » shows its why and its text clamped")
                            .with_hint(hint));
        } else {
          const auto [sentences, words] = readability::prose_shape(*s.brief);
          // The limits themselves are allowed: two sentences, the longest of 40 words, pass, while
          // a third sentence or a 41st word brings the warning. One warning covers both excesses.
          if (sentences > 2 || words > 40)
            out.push_back(Diagnostic::make("R175", Severity::Warning, at + "/brief",
                                           "the brief has " + std::to_string(sentences) +
                                               " sentences, the longest of " + std::to_string(words) +
                                               " words (limits 2 and 40)")
                              .with_hint(hint));
        }
      }
    }
  return out;
}

}  // namespace vintrel_view::discovery::lint
