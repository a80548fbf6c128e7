/*
 * Describes the recorded finding and its severity to the records layer, giving the member names
 * and which of them are required.
 */
#include "core/review/mr_check.hpp"

namespace vintrel_core::review {

const records::EnumDesc& describe(MrCheckSeverity) {
  // The names stand in the order of the enumerators, High then Check; keep both lists in step.
  static const records::EnumDesc d{"MrCheckSeverity", {"high", "check"}};
  return d;
}

const records::Codec& MrCheckFinding::describe() {
  // Built once, on the first call, then shared by reference. Only `path` and `summary` are
  // required.
  static const auto r = records::RecordBuilder<MrCheckFinding>("MrCheckFinding")
                            .required("path", &MrCheckFinding::path)
                            .optional("line", &MrCheckFinding::line)
                            .required("summary", &MrCheckFinding::summary)
                            .optional("excerpt", &MrCheckFinding::excerpt)
                            .optional("severity", &MrCheckFinding::severity)
                            .optional("why", &MrCheckFinding::why)
                            .optional("when", &MrCheckFinding::when)
                            .build();
  return r;
}

}  // namespace vintrel_core::review
