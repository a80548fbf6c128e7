// The answer tool: a reviewer question answered in the answer/2 form (lead, blocks, follow-ups)
// or as a plain text, checked in three layers, then appended to threads.jsonl.
#include <chrono>
#include <set>

#include "agent/invisible.hpp"
#include "agent/journal.hpp"
#include "agent/mcp/store/answer_meta.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "agent/mcp/store/sources.hpp"
#include "core/ids.hpp"
#include "core/journal.hpp"
#include "core/json.hpp"
#include "core/naming.hpp"
#include "core/review/threads.hpp"
#include "core/text.hpp"
#include "view/answer/check.hpp"

namespace vintrel_agent::mcp::store {

namespace text = vintrel_core::text;
namespace json = vintrel_core::json;
namespace answer_model = vintrel_view::answer;
using vintrel_view::diagnostics::Severity;

namespace {

constexpr std::size_t kMaxLine = 65536;

Value problem(const char* rule, std::string path, std::string message, std::string hint) {
  return contract::ViewError{std::move(path), std::move(message), std::move(hint), rule}.to_json();
}

Value from_diagnostic(const vintrel_view::diagnostics::Diagnostic& d) {
  return contract::ViewError{d.path, d.message, d.hint.value_or(""), d.rule}.to_json();
}

bool has_rule(const std::vector<Value>& es, const char* rule) {
  for (const auto& e : es)
    if (e.value("rule", "") == rule) return true;
  return false;
}

// "/blocks/{i}" of an error about block i or one of its fields; empty for other errors.
std::string block_of(const Value& e) {
  const std::string p = e.value("path", "");
  if (p.rfind("/blocks/", 0) != 0) return {};
  return p.substr(0, p.find('/', 8));
}

bool lint_rule(const std::string& r) {
  return r == "R166" || r == "R167" || r == "R168" || r == "R169" || r == "R170" || r == "R171" || r == "R172" ||
         r == "R176";
}

Accepted refused(std::vector<Value> errors, std::vector<Value> warnings) {
  Accepted a;
  a.accepted = false;
  a.errors = std::move(errors);
  if (!warnings.empty()) a.warnings = std::move(warnings);
  return a;
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The problems found in an answer so far.
struct Problems {
  std::vector<Value> errors, warnings;
};

// The thread answered is a question of this run.
void check_thread_id(const RunStore& store, const std::string& id, std::vector<Value>& errors) {
  if (!vintrel_core::ids::QuestionId::parse(id)) {
    errors.push_back(
        problem("R160", "/threadId", "`" + id + "` is not a thread id", "use the Q-n id from the question"));
    return;
  }
  const auto ids = read_threads(store);
  if (std::find(ids.begin(), ids.end(), id) == ids.end())
    errors.push_back(problem("R162", "/threadId", "`" + id + "` is not a question of this run",
                             "answer a question that was asked: use the Q-n id from the question"));
}

// The form of an answer, its texts trimmed: typed (answer/2: a lead, blocks and follow-ups) or
// a plain text.
struct AnswerForm {
  bool typed = false;
  std::optional<std::string> plain, lead;
  std::vector<std::string> followups;
};

// The form `args` give, with the problems of the fields they mix or leave out, and of a plain
// answer (its length; a warning that it shows as one block of text).
AnswerForm answer_form(const AnswerArgs& args, Problems& found) {
  AnswerForm form;
  for (const auto& f : args.followups) form.followups.emplace_back(text::trim(f));
  if (args.answer) form.plain = std::string(text::trim(*args.answer));
  if (args.lead) form.lead = std::string(text::trim(*args.lead));
  if (form.lead) {
    form.typed = true;
    if (args.answer)
      found.errors.push_back(problem("R160", "/answer", "`answer` and `lead` are both set",
                                     "send the lead and blocks, or the plain answer, not both"));
  } else if (!args.blocks.empty() || !form.followups.empty()) {
    form.typed = true;
    if (args.answer)
      found.errors.push_back(problem("R160", "/answer", "`answer` cannot come with blocks or followups",
                                     "use `lead` for the answer itself, then `blocks`"));
  } else if (!form.plain || form.plain->empty()) {
    found.errors.push_back(problem("R160", "/lead", "no answer: `lead` is missing",
                                   "answer in one sentence in `lead` (then `blocks` if a figure helps)"));
  } else {
    const std::size_t n = text::char_count(*form.plain);
    if (n > 900)
      found.errors.push_back(problem("R160", "/answer",
                                     "answer length " + std::to_string(n) + ", expected 1 to 900 characters",
                                     "short plain text"));
    found.warnings.push_back(
        problem("R165", "/answer", "a plain `answer` string: the reviewer sees one block of text",
                "use `lead` (the answer in one sentence) and `blocks` (code, flow, values...) next time"));
  }
  return form;
}

// The sources cited, trimmed, and whether they are at most 20, each of 1 to 120 characters.
struct CitedSources {
  std::vector<std::string> texts;
  bool ok = true;
};

CitedSources cited_sources(const std::vector<std::string>& sources, std::vector<Value>& errors) {
  CitedSources out;
  out.ok = sources.size() <= 20;
  if (!out.ok)
    errors.push_back(problem("R163", "/sources", "too many sources (max 20)", "keep the ones the answer rests on"));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string s(text::trim(sources[i]));
    const std::size_t n = text::char_count(s);
    if (n == 0 || n > 120) {
      out.ok = false;
      errors.push_back(problem("R163", "/sources/" + std::to_string(i),
                               "source length " + std::to_string(n) + ", expected 1 to 120", "an id or path:line"));
    }
    out.texts.push_back(std::move(s));
  }
  return out;
}

// The blocks of a typed answer, read, then checked with its lead and follow-ups by the answer
// rules.
std::vector<answer_model::AnswerBlock> checked_blocks(const std::vector<Value>& written, const std::string& lead,
                                                      const std::vector<std::string>& followups, Problems& found) {
  auto parsed = answer_model::parse_blocks(written);
  for (const auto& d : parsed.diagnostics) found.errors.push_back(from_diagnostic(d));
  for (const auto& d : answer_model::check::check(lead, parsed.blocks, followups))
    (d.severity == Severity::Error ? found.errors : found.warnings).push_back(from_diagnostic(d));
  return std::move(parsed.blocks);
}

// What the reviewer reads of the answer shows every character as it is: a text that hides one
// is refused.
void refuse_hidden_characters(const AnswerForm& form, const std::string& lead,
                              const std::vector<answer_model::AnswerBlock>& blocks, std::vector<Value>& errors) {
  const auto hidden = [&](const std::string& path, std::string_view shown) {
    if (auto found = invisible::first_hidden_char(shown))
      errors.push_back(
          problem("TEXT", path, *found, "write the text plainly; code is shown in a block read from its file"));
  };
  if (form.typed) {
    for (const auto& f : answer_model::check::fields(lead, blocks))
      if (f.kind != answer_model::check::FieldKind::Ref) hidden(f.path, f.text);
    for (std::size_t i = 0; i < form.followups.size(); ++i)
      hidden("/followups/" + std::to_string(i), form.followups[i]);
  } else if (form.plain) {
    hidden("/answer", *form.plain);
  }
}

// What the check of the sources found, added to the problems: a code-bearing block yields one
// R161, the answer rules' own when they gave one. A typed answer's warnings of the answer rules
// are those of its blocks as the check completed them. The sources resolved.
std::vector<Value> take_source_check(SourceCheck checked, bool typed, const std::string& lead,
                                     const std::vector<answer_model::AnswerBlock>& blocks,
                                     const std::vector<std::string>& followups, Problems& found) {
  std::set<std::string> refused_blocks;
  for (const auto& e : found.errors)
    if (e.value("rule", "") == "R161") refused_blocks.insert(block_of(e));
  for (auto& e : checked.errors) {
    if (e.value("rule", "") == "R161" && !block_of(e).empty() && !refused_blocks.insert(block_of(e)).second) continue;
    found.errors.push_back(std::move(e));
  }
  for (auto& w : checked.warnings) found.warnings.push_back(std::move(w));
  if (typed) {
    std::erase_if(found.warnings, [](const Value& w) { return lint_rule(w.value("rule", "")); });
    for (const auto& d : answer_model::check::check(lead, blocks, followups))
      if (d.severity != Severity::Error) found.warnings.push_back(from_diagnostic(d));
  }
  return std::move(checked.sources);
}

// The line of threads.jsonl that holds the answer, its warnings as the lint of a typed one.
Value answer_line(const AnswerArgs& args, const AnswerForm& form, const std::string& lead,
                  const std::vector<answer_model::AnswerBlock>& blocks, const std::vector<Value>& sources,
                  const std::vector<Value>& warnings) {
  Value line = Value::object();
  line["type"] = "answer";
  line["question"] = args.thread_id;
  line["at"] = vintrel_core::naming::now_iso();
  line["status"] = args.cannot_answer ? "cannot-answer" : "answered";
  if (form.typed) {
    line["format"] = "answer/2";
    line["lead"] = lead;
    line["blocks"] = answer_model::write_blocks(blocks);
    if (!form.followups.empty()) line["followups"] = Value(form.followups);
    line["text"] = answer_model::check::plain_text(lead, blocks);
  } else {
    line["text"] = form.plain.value_or("");
  }
  if (!sources.empty()) line["sources"] = Value(sources);
  if (form.typed && !warnings.empty()) {
    Value lint = Value::array();
    for (const auto& w : warnings) {
      Value l = Value::object();
      l["rule"] = w.value("rule", "");
      l["path"] = w.value("path", "");
      l["message"] = w.value("message", "");
      lint.push_back(std::move(l));
    }
    line["lint"] = std::move(lint);
  }
  return line;
}

// The R160 of a line heavier than a line of threads.jsonl may be, naming its heaviest block
// (the last of the heaviest); none for a line within the limit.
std::optional<Value> weight_problem(const Value& line) {
  const std::string compact = json::to_compact(line);
  if (compact.size() <= kMaxLine) return std::nullopt;
  std::size_t heaviest = 0, size = 0;
  bool any = false;
  if (line.contains("blocks"))
    for (std::size_t i = 0; i < line["blocks"].size(); ++i) {
      const std::size_t s = json::to_compact(line["blocks"][i]).size();
      if (!any || s >= size) {
        heaviest = i;
        size = s;
        any = true;
      }
    }
  return problem("R160", any ? "/blocks/" + std::to_string(heaviest) : std::string("/blocks"),
                 "the answer weighs " + std::to_string(compact.size()) +
                     " bytes, the limit is 65536 (this block: " + std::to_string(any ? size : 0) + ")",
                 "show fewer or shorter ranges of code");
}

}  // namespace

Outcome<Accepted> RunStore::answer(AnswerArgs args) {
  Problems found;
  check_thread_id(*this, args.thread_id, found.errors);
  const AnswerForm form = answer_form(args, found);
  if (args.sources.empty() && !args.cannot_answer) {
    auto thread = vintrel_core::review::find_thread(run_dir, args.thread_id);
    if (!thread || thread.value().acts.empty())
      found.errors.push_back(
          problem("R163", "/sources", "an answer must cite sources",
                  "cite ids (F-…, R-…, X-…) or path:line; if you cannot establish the answer, set cannot_answer"));
  }
  const CitedSources sources = cited_sources(args.sources, found.errors);
  const std::string lead_text = form.lead.value_or("");
  std::vector<answer_model::AnswerBlock> blocks;
  if (form.typed) blocks = checked_blocks(args.blocks, lead_text, form.followups, found);
  refuse_hidden_characters(form, lead_text, blocks, found.errors);
  if (has_rule(found.errors, "R160")) return refused(std::move(found.errors), std::move(found.warnings));
  std::vector<Value> stored_sources;
  if ((form.typed || !sources.texts.empty()) && sources.ok) {
    auto checked = check_sources(*this, args.thread_id, lead_text, blocks, sources.texts);
    if (!checked) return checked.error();
    stored_sources =
        take_source_check(std::move(checked.value()), form.typed, lead_text, blocks, form.followups, found);
  }
  if (!found.errors.empty()) return refused(std::move(found.errors), std::move(found.warnings));

  Value line = answer_line(args, form, lead_text, blocks, stored_sources, found.warnings);
  if (auto meta = answer_meta(run_dir, args.thread_id, now_ms())) line["meta"] = std::move(*meta);
  if (auto heavy = weight_problem(line)) return refused({std::move(*heavy)}, std::move(found.warnings));
  invalidate_view();
  auto appended = vintrel_core::journal::append_private_on_disk(run_dir / "threads.jsonl", line);
  invalidate_view();
  if (!appended) return "threads.jsonl: " + appended.error().text();
  Value data = Value::object();
  data["id"] = args.thread_id;
  data["status"] = line["status"];
  // The answer is in the thread by now: a failure past it says so, so that the agent does not
  // answer a second time.
  if (auto e = log_event("answer", std::move(data)); !e)
    return e.error() + " (the answer to " + args.thread_id + " is written all the same; do not call again)";
  Accepted a;
  a.accepted = true;
  if (!found.warnings.empty()) a.warnings = std::move(found.warnings);
  return a;
}

}  // namespace vintrel_agent::mcp::store
