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

}  // namespace

Outcome<Accepted> RunStore::answer(AnswerArgs args) {
  std::vector<Value> errors, warnings;
  if (!vintrel_core::ids::QuestionId::parse(args.thread_id)) {
    errors.push_back(problem("R160", "/threadId", "`" + args.thread_id + "` is not a thread id",
                             "use the Q-n id from the question"));
  } else {
    const auto ids = read_threads(*this);
    if (std::find(ids.begin(), ids.end(), args.thread_id) == ids.end())
      errors.push_back(problem("R162", "/threadId", "`" + args.thread_id + "` is not a question of this run",
                               "answer a question that was asked: use the Q-n id from the question"));
  }
  std::vector<std::string> followups;
  for (const auto& f : args.followups) followups.emplace_back(text::trim(f));
  std::optional<std::string> plain = args.answer ? std::optional<std::string>(text::trim(*args.answer)) : std::nullopt;
  std::optional<std::string> lead = args.lead ? std::optional<std::string>(text::trim(*args.lead)) : std::nullopt;
  bool typed = false;
  if (!lead) {
    if (!args.blocks.empty() || !followups.empty()) {
      typed = true;
      if (args.answer)
        errors.push_back(problem("R160", "/answer", "`answer` cannot come with blocks or followups",
                                 "use `lead` for the answer itself, then `blocks`"));
    } else if (!plain || plain->empty()) {
      errors.push_back(problem("R160", "/lead", "no answer: `lead` is missing",
                               "answer in one sentence in `lead` (then `blocks` if a figure helps)"));
    } else {
      const std::size_t n = text::char_count(*plain);
      if (n > 900)
        errors.push_back(problem("R160", "/answer",
                                 "answer length " + std::to_string(n) + ", expected 1 to 900 characters",
                                 "short plain text"));
      warnings.push_back(
          problem("R165", "/answer", "a plain `answer` string: the reviewer sees one block of text",
                  "use `lead` (the answer in one sentence) and `blocks` (code, flow, values...) next time"));
    }
  } else {
    typed = true;
    if (args.answer)
      errors.push_back(problem("R160", "/answer", "`answer` and `lead` are both set",
                               "send the lead and blocks, or the plain answer, not both"));
  }
  if (args.sources.empty() && !args.cannot_answer) {
    auto thread = vintrel_core::review::find_thread(run_dir, args.thread_id);
    if (!thread || thread.value().acts.empty())
      errors.push_back(
          problem("R163", "/sources", "an answer must cite sources",
                  "cite ids (F-…, R-…, X-…) or path:line; if you cannot establish the answer, set cannot_answer"));
  }
  std::vector<std::string> sources;
  bool sources_ok = args.sources.size() <= 20;
  if (!sources_ok)
    errors.push_back(problem("R163", "/sources", "too many sources (max 20)", "keep the ones the answer rests on"));
  for (std::size_t i = 0; i < args.sources.size(); ++i) {
    std::string s(text::trim(args.sources[i]));
    const std::size_t n = text::char_count(s);
    if (n == 0 || n > 120) {
      sources_ok = false;
      errors.push_back(problem("R163", "/sources/" + std::to_string(i),
                               "source length " + std::to_string(n) + ", expected 1 to 120", "an id or path:line"));
    }
    sources.push_back(std::move(s));
  }
  const std::string lead_text = lead.value_or("");
  std::vector<answer_model::AnswerBlock> blocks;
  if (typed) {
    auto parsed = answer_model::parse_blocks(args.blocks);
    for (const auto& d : parsed.diagnostics) errors.push_back(from_diagnostic(d));
    blocks = std::move(parsed.blocks);
    for (const auto& d : answer_model::check::check(lead_text, blocks, followups))
      (d.severity == Severity::Error ? errors : warnings).push_back(from_diagnostic(d));
  }
  // What the reviewer reads of the answer shows every character as it is.
  const auto hidden = [&](const std::string& path, std::string_view shown) {
    if (auto found = invisible::first_hidden_char(shown))
      errors.push_back(
          problem("TEXT", path, *found, "write the text plainly; code is shown in a block read from its file"));
  };
  if (typed) {
    for (const auto& f : answer_model::check::fields(lead_text, blocks))
      if (f.kind != answer_model::check::FieldKind::Ref) hidden(f.path, f.text);
    for (std::size_t i = 0; i < followups.size(); ++i) hidden("/followups/" + std::to_string(i), followups[i]);
  } else if (plain) {
    hidden("/answer", *plain);
  }
  if (has_rule(errors, "R160")) return refused(std::move(errors), std::move(warnings));
  std::vector<Value> stored_sources;
  if ((typed || !sources.empty()) && sources_ok) {
    auto checked = check_sources(*this, args.thread_id, lead_text, blocks, sources);
    if (!checked) return checked.error();
    // A code-bearing block yields one R161: the answer rules' own, when they gave one.
    std::set<std::string> refused_blocks;
    for (const auto& e : errors)
      if (e.value("rule", "") == "R161") refused_blocks.insert(block_of(e));
    for (auto& e : checked.value().errors) {
      if (e.value("rule", "") == "R161" && !block_of(e).empty() && !refused_blocks.insert(block_of(e)).second) continue;
      errors.push_back(std::move(e));
    }
    for (auto& w : checked.value().warnings) warnings.push_back(std::move(w));
    stored_sources = std::move(checked.value().sources);
    if (typed) {
      std::erase_if(warnings, [](const Value& w) { return lint_rule(w.value("rule", "")); });
      for (const auto& d : answer_model::check::check(lead_text, blocks, followups))
        if (d.severity != Severity::Error) warnings.push_back(from_diagnostic(d));
    }
  }
  if (!errors.empty()) return refused(std::move(errors), std::move(warnings));

  Value line = Value::object();
  line["type"] = "answer";
  line["question"] = args.thread_id;
  line["at"] = vintrel_core::naming::now_iso();
  line["status"] = args.cannot_answer ? "cannot-answer" : "answered";
  if (typed) {
    line["format"] = "answer/2";
    line["lead"] = lead_text;
    line["blocks"] = answer_model::write_blocks(blocks);
    if (!followups.empty()) line["followups"] = Value(followups);
    line["text"] = answer_model::check::plain_text(lead_text, blocks);
  } else {
    line["text"] = plain.value_or("");
  }
  if (!stored_sources.empty()) line["sources"] = Value(stored_sources);
  if (typed && !warnings.empty()) {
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
  if (auto meta = answer_meta(run_dir, args.thread_id, now_ms())) line["meta"] = std::move(*meta);
  const std::string compact = json::to_compact(line);
  if (compact.size() > kMaxLine) {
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
    return refused({problem("R160", any ? "/blocks/" + std::to_string(heaviest) : std::string("/blocks"),
                            "the answer weighs " + std::to_string(compact.size()) +
                                " bytes, the limit is 65536 (this block: " + std::to_string(any ? size : 0) + ")",
                            "show fewer or shorter ranges of code")},
                   std::move(warnings));
  }
  invalidate_view();
  auto appended = journal::append_line(run_dir / "threads.jsonl", line);
  invalidate_view();
  if (!appended) return "threads.jsonl: " + appended.error().text();
  Value data = Value::object();
  data["id"] = args.thread_id;
  data["status"] = line["status"];
  if (auto e = log_event("answer", std::move(data)); !e) return e.error();
  Accepted a;
  a.accepted = true;
  if (!warnings.empty()) a.warnings = std::move(warnings);
  return a;
}

}  // namespace vintrel_agent::mcp::store
