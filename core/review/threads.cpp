/*
 * Folds the lines of the threads journal into one thread per question and appends new acts to it.
 * Questions open threads; answers and acts look up their question among the threads built so far,
 * so one that stands before its question is lost. Lines of unknown type and unreadable acts are
 * skipped, while an act to be recorded must name a known question and pass the schema. A separate
 * helper condenses a text into a short excerpt.
 */
#include "core/review/threads.hpp"

#include "core/journal.hpp"
#include "core/review/journal.hpp"
#include "core/review/sparse.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"

namespace vintrel_core::review {

using records::RecordBuilder;

const records::EnumDesc& describe(ActKind) {
  static const records::EnumDesc d{"ActKind", {"retain", "drop", "reply", "comment", "edit", "remove"}};
  return d;
}

// A false resolve is left out on writing and is the default on reading, so the value survives the
// round trip.
const records::Codec& AgentAct::describe() {
  static const detail::SparseRecord r(RecordBuilder<AgentAct>("AgentAct")
                                          .required("at", &AgentAct::at)
                                          .required("act", &AgentAct::act)
                                          .optional("draft", &AgentAct::draft)
                                          .optional("finding", &AgentAct::finding)
                                          .optional("key", &AgentAct::key)
                                          .optional("title", &AgentAct::title)
                                          .optional("discussion", &AgentAct::discussion)
                                          .optional("author", &AgentAct::author)
                                          .optional("path", &AgentAct::path)
                                          .optional("line", &AgentAct::line)
                                          .optional("label", &AgentAct::label)
                                          .optional("reason", &AgentAct::reason)
                                          .defaulted("resolve", &AgentAct::resolve, false)
                                          .optional("excerpt", &AgentAct::excerpt)
                                          .optional("previous", &AgentAct::previous)
                                          .build(),
                                      {"resolve"});
  return r;
}

namespace {

// Refuses a value that does not fit, since the cast alone would turn 4294967296 into 0.
std::optional<std::uint32_t> small_number(const json::Value& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto n = v.get<std::uint64_t>();
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The result points into o, so it is valid only while o is alive and unchanged. Null stands for a
// missing key as well as for a non-object, and text_of accepts it.
const json::Value* member(const json::Value& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json::Value* v) {
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

Thread thread_of(const json::Value& q) {
  Thread t;
  t.id = text_of(member(q, "id")).value_or("");
  t.at = text_of(member(q, "at")).value_or("");
  t.text = text_of(member(q, "text")).value_or("");
  if (const auto* c = member(q, "context"); c && c->is_object()) {
    t.path = text_of(member(*c, "path"));
    if (const auto* l = member(*c, "line")) t.line = small_number(*l);
    if (const auto* l = member(*c, "endLine")) t.end_line = small_number(*l);
    if (const auto* s = member(*c, "side")) {
      if (auto side = records::read<Side>(*s)) t.side = *side;
    }
    t.step = text_of(member(*c, "step"));
  }
  return t;
}

// When an id is repeated, the first thread gets the answers and acts. The pointer is valid only
// until the vector grows, so list_threads looks it up anew for each line.
Thread* first_with(std::vector<Thread>& threads, const json::Value* id) {
  if (!id || !id->is_string()) return nullptr;
  const auto& want = id->get_ref<const std::string&>();
  for (auto& t : threads)
    if (t.id == want) return &t;
  return nullptr;
}

}  // namespace

Result<std::vector<Thread>> list_threads(const fs::path& run) {
  auto lines = read_lines(run / "threads.jsonl");
  if (!lines) return std::move(lines).error();
  std::vector<Thread> out;
  for (const auto& l : *lines) {
    const auto type = text_of(member(l.value, "type"));
    if (!type) continue;
    if (*type == "question") {
      out.push_back(thread_of(l.value));
    } else if (*type == "answer") {
      Thread* t = first_with(out, member(l.value, "question"));
      if (!t) continue;
      // A later answer replaces both status and answer; the acts already collected stay.
      t->status = text_of(member(l.value, "status")).value_or("answered");
      t->answer = l.value;
    } else if (*type == "act") {
      auto act = read_line<AgentAct>(l.value);
      if (!act) continue;
      Thread* t = first_with(out, member(l.value, "question"));
      if (t) t->acts.push_back(std::move(act).value());
    }
  }
  return out;
}

Result<Thread> find_thread(const fs::path& run, std::string_view id) {
  auto threads = list_threads(run);
  if (!threads) return std::move(threads).error();
  for (auto& t : *threads)
    if (t.id == id) return std::move(t);
  return ReviewError::not_found("no question " + std::string(id));
}

Result<void> record_act(const fs::path& run, std::string_view question, const AgentAct& act) {
  // Only the failure matters here: list_threads would drop an act whose question is unknown.
  if (auto t = find_thread(run, question); !t) return std::move(t).error();
  json::Value line = records::write(act);
  // AgentAct has no fields for these two keys, yet the fold needs both to place the act. They are
  // added before the check so that the schema sees the complete line.
  line["type"] = "act";
  line["question"] = std::string(question);
  if (auto ok = schema::assert_valid("qa", line, "act"); !ok) return ReviewError::invalid(ok.error().text());
  return append_private(run / "threads.jsonl", line);
}

std::optional<std::string> excerpt(std::string_view text) {
  std::string joined;
  std::size_t pos = 0;
  std::string word;
  auto flush = [&] {
    // A run of blanks ends a word only once, and leading or trailing blanks add nothing.
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  while (pos < text.size()) {
    const auto d = text::decode_at(text, pos);
    if (text::is_white_space(d.cp)) flush();
    else word.append(text.substr(pos, d.len));
    pos += d.len;
  }
  flush();
  if (joined.empty()) return std::nullopt;
  // A text of 160 characters stays whole; one of 161 becomes 159 plus the ellipsis, so 160 again.
  // The cut is counted in characters and turned into a byte offset, so it does not split a UTF-8
  // sequence, though it may fall inside a word.
  if (text::char_count(joined) <= 160) return joined;
  std::string cut(joined.substr(0, text::byte_offset_of_char(joined, 159)));
  cut += "…";
  return cut;
}

}  // namespace vintrel_core::review
