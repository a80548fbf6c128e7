/*
 * Decides whether a new round of questions may be shown, by collecting error sentences; an empty
 * list means yes. validate_questions applies the limits of the whole session first and returns at
 * once when they are exceeded. Otherwise it goes through all the questions and adds up their
 * problems, so that one corrected call can fix them together. No state is kept here: the answered
 * rounds come in as an argument.
 */
#include "agent/mcp/setup/questions.hpp"

#include "agent/mcp/setup/folder.hpp"
#include "agent/invisible.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::setup {

namespace text = vintrel_core::text;

namespace {

constexpr std::size_t kPerRound = 4;

bool blank(std::string_view s) { return text::trim(s).empty(); }

// The problems of a question's options, unprefixed.
std::vector<std::string> option_errors(const Question& q) {
  std::vector<std::string> out;
  if (q.kind == QuestionKind::Text) {
    if (!q.options.empty()) out.push_back("a text question has no options");
    return out;
  }
  if (q.options.size() < 2 || q.options.size() > 6) out.push_back("give 2 to 6 options");
  // The set holds trimmed, non-blank ids, so any blank or repeated id makes it smaller than the
  // list: "a", " a" and "" give one id for three options.
  if (option_ids(q.options).size() != q.options.size()) out.push_back("option ids must be non-empty and unique");
  for (const auto& o : q.options) {
    if (blank(o.label)) {
      out.push_back("every option needs a label");
      break;
    }
  }
  if (q.kind == QuestionKind::Single) {
    // Each flag adds 0 or 1, so both no mark and two marks are refused.
    std::size_t recommended = 0;
    for (const auto& o : q.options) recommended += o.recommended;
    if (recommended != 1) out.push_back("mark exactly one option as recommended");
  }
  return out;
}

}  // namespace

std::set<std::string> asked_ids(const std::vector<Ask>& answered) {
  std::set<std::string> ids;
  for (const auto& a : answered)
    for (const auto& q : a.questions) ids.insert(q.id);
  return ids;
}

std::set<std::string> option_ids(const std::vector<QuestionOption>& options) {
  std::set<std::string> ids;
  for (const auto& o : options) {
    const auto t = text::trim(o.id);
    if (!t.empty()) ids.insert(std::string(t));
  }
  return ids;
}

// The views point into `q`, which must outlive the returned list.
std::vector<std::string_view> question_texts(const Question& q) {
  std::vector<std::string_view> out = {q.id, q.header, q.text};
  if (q.help) out.push_back(*q.help);
  if (q.placeholder) out.push_back(*q.placeholder);
  for (const auto& o : q.options) {
    out.push_back(o.id);
    out.push_back(o.label);
    if (o.description) out.push_back(*o.description);
  }
  return out;
}

std::vector<std::string> validate_questions(const std::vector<Ask>& answered, const std::vector<Question>& questions) {
  std::size_t asked = 0;
  for (const auto& a : answered) asked += a.questions.size();
  // Only answered rounds count against kMaxRounds, hence `>=`, while the question total already
  // includes the new round, hence `>`. This error is returned alone, as no rewording of the
  // questions would help.
  if (answered.size() >= kMaxRounds || asked + questions.size() > kMaxQuestions)
    return {"too many questions (" + std::to_string(asked) + " already asked; at most " +
            std::to_string(kMaxQuestions) + " in " + std::to_string(kMaxRounds) +
            " rounds): decide yourself and call propose"};
  std::vector<std::string> errors;
  if (questions.empty() || questions.size() > kPerRound)
    errors.push_back("ask 1 to " + std::to_string(kPerRound) + " questions at a time");
  // Starts with the ids of earlier rounds and grows in the loop, so an id repeated within the new
  // round is caught too.
  std::set<std::string> used = asked_ids(answered);
  for (const auto& q : questions) {
    const std::string prefix = "question `" + q.id + "`: ";
    if (blank(q.id) || !used.insert(q.id).second)
      errors.push_back(prefix + "the id must be non-empty and unique in the session");
    if (blank(q.header) || blank(q.text)) errors.push_back(prefix + "header and text must not be empty");
    for (std::string_view t : question_texts(q)) {
      // Stops at the first text with such a character, giving at most one of these errors per
      // question; the option errors below are still added.
      if (auto f = invisible::first_invisible_char(t)) {
        errors.push_back(prefix + *f);
        break;
      }
    }
    for (auto& e : option_errors(q)) errors.push_back(prefix + e);
  }
  return errors;
}

}  // namespace vintrel_agent::mcp::setup
