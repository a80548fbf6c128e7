#include "agent/mcp/setup.hpp"

namespace vintrel_agent::mcp::setup {

const records::EnumDesc& describe(QuestionKind) {
  static const records::EnumDesc d{"QuestionKind", {"single", "multi", "text"}};
  return d;
}

const records::Codec& QuestionOption::describe() {
  static const auto r = records::RecordBuilder<QuestionOption>("QuestionOption")
      .required("id", &QuestionOption::id)
      .required("label", &QuestionOption::label)
      .optional("description", &QuestionOption::description)
      .defaulted("recommended", &QuestionOption::recommended, false)
      .build();
  return r;
}

const records::Codec& Question::describe() {
  static const auto r = records::RecordBuilder<Question>("Question")
      .required("id", &Question::id)
      .required("header", &Question::header)
      .required("text", &Question::text)
      .optional("help", &Question::help)
      .required("kind", &Question::kind)
      .defaulted("options", &Question::options, Value::array())
      .defaulted("allowOther", &Question::allow_other, false)
      .optional("placeholder", &Question::placeholder)
      .build();
  return r;
}

const records::Codec& ProposedFile::describe() {
  static const auto r = records::RecordBuilder<ProposedFile>("ProposedFile")
      .required("path", &ProposedFile::path)
      .required("content", &ProposedFile::content)
      .required("why", &ProposedFile::why)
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
  static const auto r = records::RecordBuilder<ProposeArgs>("ProposeArgs")
      .required("summary", &ProposeArgs::summary)
      .description("1 to 6 French sentences: what will change in the reviewer's reviews.")
      .required("files", &ProposeArgs::files)
      .description("Every file of the proposal, 1 to 4: it replaces the previous proposal.")
      .build();
  return r;
}

}  // namespace vintrel_agent::mcp::setup
