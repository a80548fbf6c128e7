/*
 * Ties each member of `AnswerSource` to its key through a `RecordBuilder` and hands out the one
 * codec built from that table.
 */
#include "view/answer/source.hpp"

namespace vintrel_view::answer {

const vintrel_core::records::Codec& AnswerSource::describe() {
  // Built once, on the first call, even if threads race to it; being static, it stays valid behind
  // the returned reference until program exit. Keys are spelled apart from the members: "endLine"
  // stands for `end_line`.
  static const auto d = vintrel_core::records::RecordBuilder<AnswerSource>("AnswerSource")
                            .optional("fact", &AnswerSource::fact)
                            .optional("rule", &AnswerSource::rule)
                            .optional("finding", &AnswerSource::finding)
                            .optional("execution", &AnswerSource::execution)
                            .optional("criterion", &AnswerSource::criterion)
                            .optional("path", &AnswerSource::path)
                            .optional("line", &AnswerSource::line)
                            .optional("endLine", &AnswerSource::end_line)
                            .build();
  return d;
}

}  // namespace vintrel_view::answer
