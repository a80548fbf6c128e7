/*
 * Ties each record of a set-up session to its JSON form: which key fills which member, and whether
 * the key may be missing. Each describe() builds its codec on the first call, in a function-local
 * static, and hands out a reference that stays valid until the program ends. The strings are the
 * keys of the stored and exchanged data, so renaming one changes the format even though the member
 * keeps its name.
 */
#include "agent/mcp/setup/records.hpp"

namespace vintrel_agent::mcp::setup {

// One shared, constant instance; code that needs other settings works on its own copy, as
// ChoiceCodec::read does with the mode it receives.
const records::Mode& files_mode() {
  static const records::Mode m{records::UnknownKeys::Skip};
  return m;
}

const records::Codec& Ask::describe() {
  static const auto r = records::RecordBuilder<Ask>("Ask")
                            .required("id", &Ask::id)
                            .required("questions", &Ask::questions)
                            .required("at", &Ask::at)
                            .build();
  return r;
}

const records::Codec& Proposal::describe() {
  static const auto r = records::RecordBuilder<Proposal>("Proposal")
                            .required("id", &Proposal::id)
                            .required("summary", &Proposal::summary)
                            .required("files", &Proposal::files)
                            .required("warnings", &Proposal::warnings)
                            .required("at", &Proposal::at)
                            .build();
  return r;
}

// The argument's value is unused: its type picks the overload, since an enum can't carry a static
// describe(). The names are listed without their enumerators, so position is the only link: "team"
// is first like Team, "me" second like Me.
const records::EnumDesc& describe(SkillScope) {
  static const records::EnumDesc d{"SkillScope", {"team", "me"}, records::EnumDesc::UnitForm::NullOrEmptyObject, true};
  return d;
}

const records::Codec& SkillChoiceSkill::describe() {
  static const auto r = records::RecordBuilder<SkillChoiceSkill>("variant SetupSkillChoice::Skill")
                            .required("id", &SkillChoiceSkill::id)
                            .required("scope", &SkillChoiceSkill::scope)
                            .build();
  return r;
}

const records::Codec& SkillChoiceWrite::describe() {
  static const auto r = records::RecordBuilder<SkillChoiceWrite>("variant SetupSkillChoice::Write")
                            .required("scope", &SkillChoiceWrite::scope)
                            .build();
  return r;
}

// The choice has no fields, but it still needs a codec as one of the alternatives of the variant.
const records::Codec& SkillChoiceNone::describe() {
  static const auto r = records::RecordBuilder<SkillChoiceNone>("variant SetupSkillChoice::None").build();
  return r;
}

namespace {

// The choice union: inside it an array form names its own length ("expected 1 element in
// sequence", "… with 1 element").
class ChoiceCodec final : public records::Codec {
 public:
  // The tags stand in the order of the variant's alternatives: "skill" for SkillChoiceSkill,
  // "write" for SkillChoiceWrite, "none" for SkillChoiceNone. A new kind has to be added at the
  // same place in both lists.
  ChoiceCodec()
      : union_("SetupSkillChoice", "kind", {"skill", "write", "none"}, &SetupSkillChoice::choice,
               "internally tagged enum SetupSkillChoice") {}
  records::Outcome read(const Value& v, void* out, const records::Mode& mode) const override {
    // A copy, so the two settings changed here hold only within the union, while the caller's
    // other settings, such as the treatment of unknown keys, carry over.
    records::Mode inner = mode;
    inner.extra_elements = records::ExtraElements::ElementsInSequence;
    inner.length_noun = records::LengthNoun::SingularForOne;
    return union_.read(v, out, inner);
  }
  Value write(const void* in) const override { return union_.write(in); }
  std::string expecting() const override { return union_.expecting(); }
  Value schema(Value& defs) const override { return union_.schema(defs); }

 private:
  records::TaggedUnion<SetupSkillChoice, std::variant<SkillChoiceSkill, SkillChoiceWrite, SkillChoiceNone>> union_;
};

}  // namespace

const records::Codec& SetupSkillChoice::describe() {
  static const ChoiceCodec c;
  return c;
}

// Each default has the JSON shape of its member, an object for the map and arrays for the lists.
// An empty object therefore reads as a context without files, skills or stores, and `choice` stays
// unset.
const records::Codec& SetupContext::describe() {
  static const auto r = records::RecordBuilder<SetupContext>("SetupContext")
                            .defaulted("current", &SetupContext::current, Value::object())
                            .defaulted("skills", &SetupContext::skills, Value::array())
                            .defaulted("stores", &SetupContext::stores, Value::array())
                            .optional("choice", &SetupContext::choice)
                            .build();
  return r;
}

// A description belongs to the field added just before it, so the order of these calls matters.
const records::Codec& AskResult::describe() {
  static const auto r = records::RecordBuilder<AskResult>("AskResult")
                            .required("accepted", &AskResult::accepted)
                            .optional("id", &AskResult::id)
                            .optional("errors", &AskResult::errors)
                            .description("Why the questions were refused: nothing was shown to the reviewer.")
                            .optional("next", &AskResult::next)
                            .description("What to do now.")
                            .build();
  return r;
}

// Both lists are required, so an accepted proposal carries an empty `errors` list, where AskResult
// leaves the key out.
const records::Codec& ProposeResult::describe() {
  static const auto r =
      records::RecordBuilder<ProposeResult>("ProposeResult")
          .required("accepted", &ProposeResult::accepted)
          .required("errors", &ProposeResult::errors)
          .description("Why the proposal was refused: nothing was recorded, fix them all and propose again.")
          .required("warnings", &ProposeResult::warnings)
          .description("Told to the reviewer with the proposal.")
          .build();
  return r;
}

}  // namespace vintrel_agent::mcp::setup
