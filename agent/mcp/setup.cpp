/*
 * Describes, as record codecs, the JSON shapes of two argument objects: one that asks the reviewer
 * questions and one that proposes files. Each describe() ties JSON keys to struct members and says
 * which keys must be present, which may be missing and what a missing one becomes. The shapes
 * nest: AskArgs holds questions, which hold options and a kind, and ProposeArgs holds proposed
 * files. Each descriptor is a function-local static, built on the first call and shared by
 * reference afterwards, so there is no initialization order to respect between them.
 */
#include "agent/mcp/setup.hpp"

namespace vintrel_agent::mcp::setup {

// The unnamed argument only selects this overload by its type; its value is never read.
const records::EnumDesc& describe(QuestionKind) {
  static const records::EnumDesc d{"QuestionKind", {"single", "multi", "text"}};
  return d;
}

// An option needs just its id and label: {"id":"a","label":"Oui"} is complete, with recommended
// false and no description.
const records::Codec& QuestionOption::describe() {
  // Each description() belongs to the field declared just before it, so a field must move together
  // with the calls that follow it. NullWhenAbsent makes a missing description come out as an
  // explicit null.
  static const auto r = records::RecordBuilder<QuestionOption>("QuestionOption")
                            .required("id", &QuestionOption::id)
                            .description("Short id, unique in the question.")
                            .required("label", &QuestionOption::label)
                            .description("What the reviewer picks: a few words, in French.")
                            .optional("description", &QuestionOption::description)
                            .description("One short sentence saying what this choice changes, in French.")
                            .written(records::Writing::NullWhenAbsent)
                            .defaulted("recommended", &QuestionOption::recommended, false)
                            .description("The choice you advise. Exactly one per single-choice question.")
                            .build();
  return r;
}

const records::Codec& Question::describe() {
  // A text question can stop at id, header, text and kind: options then defaults to an empty array
  // and allowOther to false. The 2 to 6 choices are stated in the description text only; no
  // builder call here carries that range.
  static const auto r = records::RecordBuilder<Question>("Question")
                            .required("id", &Question::id)
                            .description("Short id, unique in the whole session.")
                            .required("header", &Question::header)
                            .description("One or two words naming the subject, in French (« Priorités »).")
                            .required("text", &Question::text)
                            .description("The question, in plain French.")
                            .optional("help", &Question::help)
                            .description("One sentence of context when the question needs it, in French.")
                            .written(records::Writing::NullWhenAbsent)
                            .required("kind", &Question::kind)
                            .description("single: one choice; multi: several; text: free text, without options.")
                            .defaulted("options", &Question::options, Value::array())
                            .description("2 to 6 choices; none for a text question.")
                            .defaulted("allowOther", &Question::allow_other, false)
                            .description("Also let the reviewer write another answer.")
                            .optional("placeholder", &Question::placeholder)
                            .description("Example shown in the empty text field, in French.")
                            .written(records::Writing::NullWhenAbsent)
                            .build();
  return r;
}

const records::Codec& ProposedFile::describe() {
  // All three fields are required, and content carries the full text of the file, not a difference
  // from an earlier one.
  static const auto r =
      records::RecordBuilder<ProposedFile>("ProposedFile")
          .required("path", &ProposedFile::path)
          .description("`.review/config.yml`, `.review/zones.yml` or `.claude/skills/<slug>/SKILL.md`.")
          .required("content", &ProposedFile::content)
          .description("The whole file.")
          .required("why", &ProposedFile::why)
          .description("One sentence for the reviewer, in French: what this file brings to their reviews.")
          .build();
  return r;
}

const records::Codec& AskArgs::describe() {
  static const auto r = records::RecordBuilder<AskArgs>("AskArgs")
                            .required("questions", &AskArgs::questions)
                            .description("1 to 4 questions, shown together.")
                            .build();
  return r;
}

const records::Codec& ProposeArgs::describe() {
  // Because a new proposal replaces the previous one, changing one file out of three means sending
  // all three again.
  static const auto r = records::RecordBuilder<ProposeArgs>("ProposeArgs")
                            .required("summary", &ProposeArgs::summary)
                            .description("1 to 6 French sentences: what will change in the reviewer's reviews.")
                            .required("files", &ProposeArgs::files)
                            .description("Every file of the proposal, 1 to 4: it replaces the previous proposal.")
                            .build();
  return r;
}

}  // namespace vintrel_agent::mcp::setup
