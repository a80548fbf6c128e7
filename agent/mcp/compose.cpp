/*
 * Defines how the composing tools' arguments are read, written and described to the agent. Each
 * record's codec is built on first use as a function-local static, which C++ initialises once even
 * with several threads, and lives until the process ends. The records nest: a proposal list holds
 * proposals, and `ProposalCodec` picks the raise or the rewrite record by `kind`. The description
 * texts tell the agent rules that these codecs do not enforce, such as the length of a quote.
 */
#include "agent/mcp/compose.hpp"

namespace vintrel_agent::mcp::compose {

namespace {

// The proposal union: read by its `kind` member; inside a proposal an array form longer than
// its record names the record's length ("expected 4 elements in sequence"). Each published
// choice refers to the record's own definition and adds the constant `kind` beside it.
class ProposalCodec final : public records::Codec {
 public:
  // The names follow the order of the variant's alternatives: "raise" for RaiseArg, "rewrite" for
  // RewriteArg. Reorder one list and the other must follow.
  ProposalCodec() : union_("ProposalArg", "kind", {"raise", "rewrite"}, &ProposalArg::proposal) {}
  records::Outcome read(const Value& v, void* out, const records::Mode& mode) const override {
    return union_.read(v, out, inner(mode));
  }
  Value write(const void* in) const override { return union_.write(in); }
  std::string expecting() const override { return union_.expecting(); }
  Value schema(Value& defs) const override {
    // The definition is added once, however many places refer to the union; each caller gets only
    // the reference returned at the end.
    if (!defs.contains("ProposalArg")) {
      // Reserves the name before the two records add their own definitions, so a request for it
      // from inside them would end at the reference instead of recursing. The finished definition
      // replaces it below.
      defs["ProposalArg"] = Value::object();
      Value one = Value::array();
      one.push_back(choice(defs, records::codec_of<RaiseArg>(), "raise",
                           "« À remonter »: a retour taken from a conversation, not written yet."));
      one.push_back(choice(defs, records::codec_of<RewriteArg>(), "rewrite",
                           "« À reformuler »: the reviewer's word of one retour, said cleanly."));
      defs["ProposalArg"] = Value{{"oneOf", one}, {"description", "One proposal, by `kind`."}};
    }
    return Value{{"$ref", "#/$defs/ProposalArg"}};
  }

 private:
  // Takes the mode by value: the stricter wording applies inside the proposal, while the caller's
  // mode stays as it was for the values around it.
  static records::Mode inner(records::Mode mode) {
    mode.extra_elements = records::ExtraElements::ElementsInSequence;
    return mode;
  }
  static Value choice(Value& defs, const records::Codec& record, const char* kind, const char* text) {
    Value c = record.schema(defs);
    c["type"] = "object";
    // The constant keeps the choices apart. `oneOf` accepts a value only when exactly one choice
    // matches, and a `kind` of "raise" can never match the rewrite choice.
    c["properties"] = Value{{"kind", Value{{"type", "string"}, {"const", kind}}}};
    c["required"] = Value::array({"kind"});
    c["description"] = text;
    return c;
  }
  records::TaggedUnion<ProposalArg, std::variant<RaiseArg, RewriteArg>> union_;
};

}  // namespace

// In these builders a description belongs to the member named just before it, so keep the two
// together when adding or moving members.
const records::Codec& ConversationsArgs::describe() {
  static const auto r = records::RecordBuilder<ConversationsArgs>("ConversationsArgs")
                            .optional("ids", &ConversationsArgs::ids)
                            .description("Only these conversations (Q-n). Omit for all.")
                            .build();
  return r;
}

// The texts stand in the order of PartArg's enumerators: Question, then Answer.
const records::EnumDesc& describe(PartArg) {
  static const records::EnumDesc d{"PartArg", {"question", "answer"}};
  return d;
}

// The "3 to 30 words" told here repeats kQuoteMinWords and kQuoteMaxWords, which `check_raise`
// applies. Change them together, or the agent is refused for following its instructions.
const records::Codec& SourceArg::describe() {
  static const auto r =
      records::RecordBuilder<SourceArg>("SourceArg")
          .required("thread", &SourceArg::thread)
          .description("The conversation, Q-n as conversations lists it.")
          .required("part", &SourceArg::part)
          .description("question (the reviewer's words) or answer.")
          .required("quote", &SourceArg::quote)
          .description("3 to 30 words copied exactly from that part, as conversations shows it. Never a paraphrase.")
          .build();
  return r;
}

const records::Codec& RaiseArg::describe() {
  static const store::CommentTexts texts{
      .title = "When the comment states a finding: its title, a few words.",
      .points =
          "When the comment states a finding: claim, impact, expected; one each at most, one tight\n"
          "sentence each.",
      .suggestion = "The code that should replace line to endLine, raw, without a fence: only for a few lines.",
      .path = "File of the MR the comment is about. Omit for a comment on the whole MR.",
      .line = "First line (on side), a line of the diff. Omit for the whole file.",
      .end_line = "Last line of a range, inclusive.",
      .side = "head (after the MR, the default) or base (a removed line, numbered before the MR).",
      .label = "fix (À corriger), ask (Question), sug (Suggestion) or none.",
  };
  // `comment_fields` takes the unfinished record and adds the shared comment members, bound to
  // RaiseArg::comment and described by `texts`. `build` must therefore come after it.
  static const auto r =
      store::comment_fields<&RaiseArg::comment>(
          records::RecordBuilder<RaiseArg>("RaiseArg")
              .required("source", &RaiseArg::source)
              .description("The conversation the point comes from.")
              .required("why", &RaiseArg::why)
              .description("For the reviewer: why the author should hear it, one sentence.")
              .required("body", &RaiseArg::body)
              .description("The reviewer's word to the author: plain French, 1 to 3 short sentences, what the author\n"
                           "should do or answer."),
          texts)
          .build();
  return r;
}

// `version` is required because `check_rewrite` compares it with the draft's current one and
// refuses a rewording of a text that has changed since.
const records::Codec& RewriteArg::describe() {
  static const auto r =
      records::RecordBuilder<RewriteArg>("RewriteArg")
          .required("draft", &RewriteArg::draft)
          .description("The retour, D-n as review_get lists it.")
          .required("version", &RewriteArg::version)
          .description("Its version, as review_get shows it: the rewording is for the word you read.")
          .required("after", &RewriteArg::after)
          .description(
              "The new word, whole: the same meaning, said cleanly. Only the word: never the title, the\n"
              "points or the code.")
          .required("change", &RewriteArg::change)
          .description("For the reviewer: what you changed, one sentence.")
          .build();
  return r;
}

// A codec of its own instead of a RecordBuilder, since the members allowed depend on `kind`.
const records::Codec& ProposalArg::describe() {
  static const ProposalCodec c;
  return c;
}

// The text asks for one proposal per call, but the member is a list whose elements are each read
// through the ProposalArg codec.
const records::Codec& ProposeArgs::describe() {
  static const auto r =
      records::RecordBuilder<ProposeArgs>("ProposeArgs")
          .required("proposals", &ProposeArgs::proposals)
          .description(
              "One proposal, sent as soon as it is ready (the reviewer sees each as it comes); a refused\n"
              "one sent again once fixed.")
          .build();
  return r;
}

}  // namespace vintrel_agent::mcp::compose
