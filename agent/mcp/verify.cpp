/*
 * Declares how the scan's verdict and findings are read from JSON and described in the published
 * schema. The finding codec relies on the severity names, and the argument codec on the finding
 * codec. Decoding settles only the shape of a call; whether a verdict fits its findings is decided
 * later by check_verdict. Each descriptor is a function-local static, built on first use and
 * shared from then on.
 */
#include "agent/mcp/verify.hpp"

namespace vintrel_agent::mcp::verify {

// The names and their descriptions follow the order of the enumerators, Clear then Flagged; a new
// enumerator needs its entry at the same position in both lists.
const records::EnumDesc& describe(Verdict) {
  static const records::EnumDesc d{"Verdict",
                                   {"clear", "flagged"},
                                   records::EnumDesc::UnitForm::Null,
                                   false,
                                   {"Nothing that could harm the machine: the review goes on by itself.",
                                    "Something the reviewer must look at before anything else runs."},
                                   "The two answers of the scan."};
  return d;
}

// Same layout as for Verdict: "high" stands first, like High.
const records::EnumDesc& describe(FindingSeverity) {
  static const records::EnumDesc d{
      "FindingSeverity",
      {"high", "check"},
      records::EnumDesc::UnitForm::Null,
      false,
      {"It would harm the machine as written.", "It might: the reviewer should look before going on."},
      "How grave a finding is."};
  return d;
}

// severity, why and when are optional for decoding although their texts say required. A call
// without them still decodes, so check_finding can list these gaps together with the other
// problems. A missing path or summary fails in decoding instead and is answered as bad arguments
// before any check runs.
const records::Codec& FindingArgs::describe() {
  static const auto r =
      records::RecordBuilder<FindingArgs>("FindingArgs")
          .required("path", &FindingArgs::path)
          .description("Path of the file, relative to the repository root, as in the diff.")
          .optional("line", &FindingArgs::line)
          .description("The line after the MR, 1-based, when the finding is on one.")
          .required("summary", &FindingArgs::summary)
          .description("What looks risky, one short sentence in plain French (the finding's title).")
          .optional("excerpt", &FindingArgs::excerpt)
          .description("The lines in question, copied from the file (at most a few lines).")
          .optional("severity", &FindingArgs::severity)
          .description(
              "high: it would harm the machine as written. check: it might, the reviewer should look.\n"
              "Required.")
          .optional("why", &FindingArgs::why)
          .description("Why it is risky, 1 to 3 sentences in plain French. Required.")
          .optional("when", &FindingArgs::when)
          .description(
              "When this code would run (installing the dependencies, the tests, an agent reading the\n"
              "file, a git hook…), one sentence in plain French. Required.")
          .build();
  return r;
}

const records::Codec& MrCheckArgs::describe() {
  // `findings`: an absent list is an empty one (a clear verdict has none); a null one is a
  // fault like any non-list, and the schema shows no default.
  static const auto r =
      records::RecordBuilder<MrCheckArgs>("MrCheckArgs")
          .required("verdict", &MrCheckArgs::verdict)
          .description("clear: nothing found that could harm the machine. flagged: at least one finding.")
          .defaulted("findings", &MrCheckArgs::findings, Value::array())
          .description("Empty when clear; 1 to 30 when flagged, each with severity, why and when.")
          .no_published_default()
          .build();
  return r;
}

}  // namespace vintrel_agent::mcp::verify
