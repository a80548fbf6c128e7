#include <type_traits>

#include "core/text.hpp"
#include "view/answer/types.hpp"

namespace vintrel_view::answer {

namespace text = vintrel_core::text;

namespace {

void trim(std::string& s) {
  const std::string_view t = text::trim(s);
  if (t.size() == s.size()) return;
  s = std::string(t);
}
void trim(std::optional<std::string>& s) {
  if (s) trim(*s);
}
void trim_or_drop(std::optional<std::string>& s) {
  if (!s) return;
  trim(*s);
  if (s->empty()) s.reset();
}
void trim_all(std::vector<std::string>& list) {
  for (auto& s : list) trim(s);
}
template <class T>
void drop_if_empty(std::optional<std::vector<T>>& list) {
  if (list && list->empty()) list.reset();
}

void tidy(AnswerBlockText& b) { trim(b.text); }
void tidy(AnswerBlockPoints& b) {
  for (auto& p : b.items) trim(p.text);
}
void tidy(AnswerBlockCallout& b) {
  trim(b.text);
  trim(b.title);
}
void tidy(AnswerBlockCode& b) {
  trim_or_drop(b.caption);
  b.path = lexical_path(b.path);
}
void tidy(AnswerBlockDiff& b) {
  trim_or_drop(b.caption);
  b.path = lexical_path(b.path);
}
void tidy(AnswerBlockAnnotated& b) {
  for (auto& n : b.notes) trim(n.text);
  trim_or_drop(b.caption);
  b.path = lexical_path(b.path);
}
void tidy(AnswerBlockFlow& b) {
  for (auto& s : b.steps) {
    trim(s.label);
    trim(s.ref);
    trim_or_drop(s.detail);
  }
  trim_or_drop(b.caption);
}
void tidy(AnswerBlockValues& b) {
  trim(b.after.label);
  if (b.before) trim(b.before->label);
  if (b.expected) {
    trim(b.expected->label);
    trim_or_drop(b.expected->criterion);
  }
  if (b.prov) trim(b.prov->ref);
  trim_or_drop(b.context);
  trim_or_drop(b.caption);
}
void tidy(AnswerBlockCompare& b) {
  trim_all(b.columns);
  for (auto& r : b.rows) {
    trim(r.label);
    for (auto& c : r.cells) trim(c.text);
  }
  trim_or_drop(b.caption);
}
void tidy(AnswerBlockGraph& b) {
  for (auto& n : b.nodes) {
    trim(n.id);
    trim(n.label);
    trim(n.ref);
  }
  for (auto& e : b.edges) {
    trim(e.from);
    trim(e.to);
    trim_or_drop(e.label);
  }
  trim_or_drop(b.caption);
}
void tidy(AnswerBlockRefs& b) {
  for (auto& i : b.items) {
    trim(i.ref);
    trim_or_drop(i.why);
  }
}
void tidy(AnswerBlockSuggestion& b) {
  trim_or_drop(b.caption);
  b.path = lexical_path(b.path);
}
void tidy(AnswerBlockScene& b) {
  for (auto& l : b.lanes) {
    trim(l.id);
    trim(l.label);
  }
  trim_all(b.columns);
  for (auto& e : b.events) {
    trim(e.lane);
    trim(e.text);
    trim_or_drop(e.detail);
  }
  trim_or_drop(b.outcome);
  trim_or_drop(b.caption);
}
void tidy(AnswerScreenState& s) {
  trim(s.message);
  trim_or_drop(s.detail);
  trim_or_drop(s.action);
}
void tidy(AnswerBlockExpected& b) {
  trim_or_drop(b.behavior);
  if (b.expected) {
    trim(b.expected->text);
    trim_or_drop(b.expected->criterion);
  }
  if (b.got) trim(b.got->text);
  if (b.response) {
    trim(b.response->expected);
    trim(b.response->got);
  }
  if (b.screen) {
    auto& s = *b.screen;
    trim(s.title);
    trim_or_drop(s.capture);
    if (s.field) {
      trim(s.field->label);
      trim(s.field->value);
    }
    tidy(s.expected);
    tidy(s.got);
    drop_if_empty(s.assumed);
  }
  trim_or_drop(b.caption);
}
void tidy(AnswerBlockLikelihood& b) {
  trim(b.needs);
  if (b.guards) trim_all(*b.guards);
  drop_if_empty(b.guards);
  trim_all(b.scale);
  if (b.tries) trim(b.tries->label);
  trim_or_drop(b.where);
  trim_or_drop(b.caption);
}
void tidy(AnswerBlockTerms& b) {
  for (auto& t : b.items) {
    trim(t.term);
    trim(t.def);
    trim_or_drop(t.at);
  }
}

}  // namespace

void AnswerBlock::normalize() {
  std::visit([](auto& b) { tidy(b); }, value);
}

std::string lexical_path(std::string_view path) {
  const std::string_view t = text::trim(path);
  if (!t.empty() && t.front() == '/') return std::string(t);
  std::string out;
  std::string_view rest = t;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace vintrel_view::answer
