/*
 * Turns a run's question threads into one JSON answer for the composing session. Threads are taken
 * in journal order, filtered by the ids asked for, and rendered one at a time; each rendering is
 * measured before it is kept, so the budget counts what is really sent. The first thread that
 * doesn't fit closes the list, and from there on only ids are collected, which the caller can send
 * back in a second call.
 */
#include "agent/mcp/compose/conversations.hpp"

#include <algorithm>
#include <vector>

#include "core/json.hpp"
#include "core/review/threads.hpp"
#include "core/text.hpp"
#include "view/answer/check.hpp"

namespace vintrel_agent::mcp::compose {

namespace review = vintrel_core::review;
namespace text = vintrel_core::text;

namespace {

// An absent value becomes JSON null, so an act always carries both its "draft" and "finding" keys,
// unlike the thread's place, whose keys are left out when unknown.
Value optional_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

Value conversation(const review::Thread& t) {
  Value c = Value::object();
  c["id"] = t.id;
  c["question"] = t.text;
  c["status"] = t.status;
  if (t.path) c["path"] = *t.path;
  if (t.line) c["line"] = *t.line;
  if (t.end_line) c["endLine"] = *t.end_line;
  if (t.answer) {
    // An answer that yields no words adds no "answer" key, so such a thread looks the same as an
    // unanswered one.
    if (auto words = answer_words(*t.answer)) c["answer"] = std::move(*words);
  }
  if (!t.acts.empty()) {
    Value acts = Value::array();
    for (const auto& a : t.acts) {
      Value one = Value::object();
      one["act"] = vintrel_core::records::spelling(a.act);
      one["draft"] = optional_text(a.draft);
      one["finding"] = optional_text(a.finding);
      acts.push_back(std::move(one));
    }
    c["acts"] = std::move(acts);
  }
  return c;
}

}  // namespace

// Blocks are all or nothing: one that fails to read discards those already read, and the answer
// falls back to "text", so that half an answer is never given as the whole.
std::optional<std::string> answer_words(const Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto lead = answer.find("lead");
  const auto blocks = answer.find("blocks");
  std::optional<std::string> words;
  if (lead != answer.end() && lead->is_string() && blocks != answer.end() && blocks->is_array()) {
    std::vector<vintrel_view::answer::AnswerBlock> read;
    bool all = true;
    for (const auto& b : *blocks) {
      auto one = vintrel_view::answer::read_block(b);
      if (!one) {
        all = false;
        break;
      }
      read.push_back(std::move(one).value());
    }
    if (all) words = vintrel_view::answer::check::words(lead->get_ref<const std::string&>(), read);
  }
  // This tests whether words were set, not whether they are empty: blocks that read but hold no
  // words end as nothing below, without trying "text".
  if (!words) {
    const auto t = answer.find("text");
    if (t == answer.end() || !t->is_string()) return std::nullopt;
    words = std::string(text::trim(t->get_ref<const std::string&>()));
  }
  if (words->empty()) return std::nullopt;
  return words;
}

Outcome<store::JsonAnswer> conversations(const std::filesystem::path& run, const ConversationsArgs& args) {
  auto threads = review::list_threads(run);
  if (!threads) return threads.error().text();

  Value kept = Value::array();
  Value left_out = Value::array();
  std::size_t total = 0;
  for (const auto& t : threads.value()) {
    // An id that matches no thread is passed over silently; it appears neither in "conversations"
    // nor in "notShown".
    if (args.ids && std::find(args.ids->begin(), args.ids->end(), t.id) == args.ids->end()) continue;
    // Once one is left out, all later ones are too, even if small. With sizes 50000, 20000 and
    // 5000, the second would reach 70000, over 60000, so it and the third are only named.
    if (!left_out.empty()) {
      left_out.push_back(t.id);
      continue;
    }
    Value c = conversation(t);
    // Counted in characters of the compact JSON, keys and punctuation included; the envelope built
    // after the loop is not counted.
    const std::size_t size = text::char_count(vintrel_core::json::to_compact(c));
    if (kept.empty() || total + size <= kConversationsBudget) {
      total += size;
      kept.push_back(std::move(c));
    } else {
      left_out.push_back(t.id);
    }
  }

  Value out = Value::object();
  out["conversations"] = std::move(kept);
  out["private"] = "the reviewer's own conversations: quote them to the reviewer, never to the author";
  if (!left_out.empty()) {
    Value not_shown = Value::object();
    not_shown["ids"] = std::move(left_out);
    not_shown["why"] = "the conversations above fill this answer (" + std::to_string(kConversationsBudget) +
                       " characters): call conversations with these ids";
    out["notShown"] = std::move(not_shown);
  }
  return store::JsonAnswer{std::move(out)};
}

}  // namespace vintrel_agent::mcp::compose
