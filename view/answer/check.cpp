#include "view/answer/check.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <set>
#include <utility>

#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "view/readability.hpp"

namespace vintrel_view::answer::check {

namespace text = vintrel_core::text;
namespace rd = vintrel_view::readability;
using diagnostics::Severity;

namespace {

constexpr Severity kError = Severity::Error;
constexpr Severity kWarning = Severity::Warning;

void push(std::vector<Diagnostic>& ds, std::string_view rule, Severity sev, std::string path, std::string message,
          std::string hint) {
  ds.push_back(Diagnostic::make(rule, sev, std::move(path), std::move(message)).with_hint(std::move(hint)));
}

std::string n(std::size_t v) { return std::to_string(v); }
std::string q(std::string_view s) { return "`" + std::string(s) + "`"; }

const char* kind_name(AnswerKind k) {
  static constexpr const char* names[] = {"text",  "points", "callout", "code",       "diff",       "annotated",
                                          "flow",  "values", "compare", "graph",      "refs",       "suggestion",
                                          "scene", "expected", "likelihood", "terms"};
  return names[static_cast<std::size_t>(k)];
}

bool is_visual(AnswerKind k) {
  return !(k == AnswerKind::Text || k == AnswerKind::Points || k == AnswerKind::Callout || k == AnswerKind::Refs ||
           k == AnswerKind::Terms);
}

const std::optional<std::string>* caption_of(const AnswerBlock& b) {
  return std::visit(
      [](const auto& v) -> const std::optional<std::string>* {
        if constexpr (requires { v.caption; }) return &v.caption;
        else return nullptr;
      },
      b.value);
}

// A code-bearing block's path, range and side.
struct CodeRange {
  std::string_view path;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  AnswerSide side = AnswerSide::Head;
};
std::optional<CodeRange> code_range(const AnswerBlock& b) {
  if (auto* c = b.get<AnswerBlockCode>()) return CodeRange{c->path, c->from, c->to, c->side};
  if (auto* d = b.get<AnswerBlockDiff>()) return CodeRange{d->path, d->from, d->to, AnswerSide::Head};
  if (auto* a = b.get<AnswerBlockAnnotated>()) return CodeRange{a->path, a->from, a->to, a->side};
  if (auto* s = b.get<AnswerBlockSuggestion>()) return CodeRange{s->path, s->from, s->to, AnswerSide::Head};
  return std::nullopt;
}

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The caption as compared with a file name: no backticks, trimmed, no final ":" or ".", lower
// case, white-space runs as one space.
std::string caption_key(std::string_view caption) {
  std::string s;
  for (char c : caption)
    if (c != '`') s += c;
  std::string t(text::trim(s));
  while (!t.empty() && (t.back() == ':' || t.back() == '.')) t.pop_back();
  t = lower(t);
  std::string out;
  bool in_space = false;
  for (std::size_t i = 0; i < t.size();) {
    const auto d = text::decode_at(t, i);
    if (text::is_white_space(d.cp)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out.append(t, i, d.len);
      in_space = false;
    }
    i += d.len;
  }
  return out;
}

bool names_only_the_file(std::string_view caption, std::string_view path) {
  static constexpr std::array<std::string_view, 8> prefixes = {
      "", "code de ", "fichier ", "diff de ", "extrait de ", "code of ", "file ", "diff of "};
  const std::string key = caption_key(caption);
  const auto slash = path.rfind('/');
  const std::string name = lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::string whole = lower(path);
  for (auto p : prefixes)
    if (key == std::string(p) + name || key == std::string(p) + whole) return true;
  return false;
}

// "text L, at most N [then sentences]".
bool text_rule(std::vector<Diagnostic>& ds, const std::string& path, std::string_view t, std::size_t max,
               std::string_view label, bool sentences = false) {
  if (!check_not_empty(ds, path, t, label)) return false;
  if (!check_length(ds, path, t, max, label)) return false;
  if (sentences) check_sentences(ds, path, t);
  return true;
}
void opt_length(std::vector<Diagnostic>& ds, const std::string& path, const std::optional<std::string>& t,
                std::size_t max, std::string_view label) {
  if (t) check_length(ds, path, *t, max, label);
}

bool is_execution_id(std::string_view s) {
  if (s.size() < 3 || s[0] != 'X' || s[1] != '-') return false;
  for (char c : s.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

struct BlockChecker {
  std::vector<Diagnostic>& ds;
  std::size_t callouts = 0;

  void caption(const std::string& P, const AnswerBlock& b) {
    const auto* cap = caption_of(b);
    const std::string path = P + "/caption";
    if (!*cap || text::trim(**cap).empty()) {
      push(ds, "R168", kWarning, path, "a figure without a caption",
           "say in one line why the figure is shown (« La comparaison qui laisse passer la 30e minute »)");
      return;
    }
    if (auto r = code_range(b); r && names_only_the_file(**cap, r->path))
      push(ds, "R168", kWarning, path, "the caption only names the file",
           "say why these lines matter, not where they are");
    check_length(ds, path, text::trim(**cap), 90, "the caption");
  }

  void code_path(const std::string& P, std::string_view path) {
    if (!check_not_empty(ds, P + "/path", path, "the path")) return;
    if (auto why = path_refusal(path))
      push(ds, "R161", kError, P + "/path", *why, "name a file by its path from the repository root");
  }

  void kind(const std::string& P, const AnswerBlockText& b) { text_rule(ds, P + "/text", b.text, 280, "the text", true); }

  void kind(const std::string& P, const AnswerBlockPoints& b) {
    check_count(ds, P + "/items", b.items.size(), 2, 5, "points");
    for (std::size_t j = 0; j < b.items.size(); ++j)
      text_rule(ds, P + "/items/" + n(j) + "/text", b.items[j].text, 140, "the point", true);
  }

  void kind(const std::string& P, const AnswerBlockCallout& b) {
    if (++callouts == 2)
      push(ds, "R160", kError, P, "a second callout", "at most one callout per answer: keep the one to decide");
    if (b.title) text_rule(ds, P + "/title", *b.title, 40, "the title");
    text_rule(ds, P + "/text", b.text, 200, "the text", true);
  }

  void kind(const std::string& P, const AnswerBlockCode& b) {
    code_path(P, b.path);
    if (!check_line_range(ds, P, b.from, b.to)) return;
    check_range_size(ds, P, b.from, b.to, 40);
    if (!b.focus) return;
    if (b.focus->size() >= 6)
      push(ds, "R160", kError, P + "/focus", n(b.focus->size()) + " focus lines, the limit is 5",
           "light up the few lines that matter");
    for (std::size_t j = 0; j < b.focus->size(); ++j) {
      const auto line = (*b.focus)[j];
      if (line < b.from || line > b.to)
        push(ds, "R161", kError, P + "/focus/" + n(j),
             "focus line " + n(line) + " is outside " + n(b.from) + "-" + n(b.to), "a focus line is inside from..to");
    }
  }

  void kind(const std::string& P, const AnswerBlockDiff& b) {
    code_path(P, b.path);
    if (!check_line_range(ds, P, b.from, b.to)) return;
    if (b.to - b.from >= 60)
      push(ds, "R160", kError, P + "/to",
           "the diff range covers " + n(std::size_t{b.to} - b.from + 1) + " lines, the limit is 60",
           "show the hunk that carries the point");
  }

  void kind(const std::string& P, const AnswerBlockAnnotated& b) {
    code_path(P, b.path);
    const bool sound = check_line_range(ds, P, b.from, b.to);
    if (sound) check_range_size(ds, P, b.from, b.to, 30);
    check_count(ds, P + "/notes", b.notes.size(), 1, 4, "notes");
    std::set<std::uint32_t> lines;
    for (std::size_t j = 0; j < b.notes.size(); ++j) {
      const auto& note = b.notes[j];
      const std::string N = P + "/notes/" + n(j);
      if (sound && (note.line < b.from || note.line > b.to))
        push(ds, "R161", kError, N + "/line",
             "note line " + n(note.line) + " is outside " + n(b.from) + "-" + n(b.to),
             "a note sits on a line inside from..to");
      if (!lines.insert(note.line).second)
        push(ds, "R160", kError, N + "/line", "two notes on line " + n(note.line), "one note per line");
      text_rule(ds, N + "/text", note.text, 140, "the note");
    }
  }

  void kind(const std::string& P, const AnswerBlockFlow& b) {
    check_count(ds, P + "/steps", b.steps.size(), 2, 6, "steps");
    for (std::size_t j = 0; j < b.steps.size(); ++j) {
      const std::string S = P + "/steps/" + n(j);
      text_rule(ds, S + "/label", b.steps[j].label, 32, "the step label");
      opt_length(ds, S + "/detail", b.steps[j].detail, 80, "the step detail");
    }
  }

  void kind(const std::string& P, const AnswerBlockValues& b) {
    opt_length(ds, P + "/context", b.context, 120, "the context");
    if (b.prov && b.prov->ref && !is_execution_id(*b.prov->ref))
      push(ds, "R160", kError, P + "/prov/ref", q(*b.prov->ref) + " is not an execution id",
           "a prov ref is an execution X-n");
    if (b.before) text_rule(ds, P + "/before/label", b.before->label, 40, "the value");
    text_rule(ds, P + "/after/label", b.after.label, 40, "the value");
    if (b.expected) text_rule(ds, P + "/expected/label", b.expected->label, 40, "the value");
  }

  void kind(const std::string& P, const AnswerBlockCompare& b) {
    check_count(ds, P + "/columns", b.columns.size(), 2, 2, "columns");
    for (std::size_t j = 0; j < b.columns.size(); ++j)
      text_rule(ds, P + "/columns/" + n(j), b.columns[j], 24, "the column title");
    check_count(ds, P + "/rows", b.rows.size(), 2, 5, "rows");
    for (std::size_t j = 0; j < b.rows.size(); ++j) {
      const auto& row = b.rows[j];
      const std::string R = P + "/rows/" + n(j);
      text_rule(ds, R + "/label", row.label, 40, "the row label");
      check_count(ds, R + "/cells", row.cells.size(), 2, 2, "cells");
      for (std::size_t k = 0; k < row.cells.size(); ++k)
        text_rule(ds, R + "/cells/" + n(k) + "/text", row.cells[k].text, 60, "the cell");
    }
  }

  void kind(const std::string& P, const AnswerBlockGraph& b) {
    check_count(ds, P + "/nodes", b.nodes.size(), 2, 7, "nodes");
    if (b.edges.size() >= 11)
      push(ds, "R160", kError, P + "/edges", n(b.edges.size()) + " edges, the limit is 10",
           "draw the edges that carry the point");
    std::set<std::string_view> ids;
    for (std::size_t j = 0; j < b.nodes.size(); ++j) {
      const auto& node = b.nodes[j];
      const std::string N = P + "/nodes/" + n(j);
      if (!is_short_id(node.id))
        push(ds, "R160", kError, N + "/id", q(node.id) + " is not a node id",
             "letters, digits, `-` and `_`, at most 32 characters");
      if (!ids.insert(node.id).second)
        push(ds, "R160", kError, N + "/id", "node id " + q(node.id) + " is used twice", "give each node its own id");
      text_rule(ds, N + "/label", node.label, 40, "the node label");
    }
    for (std::size_t j = 0; j < b.edges.size(); ++j) {
      const auto& edge = b.edges[j];
      const std::string E = P + "/edges/" + n(j);
      for (auto [end, name] : {std::pair{&edge.from, "from"}, std::pair{&edge.to, "to"}})
        if (!ids.count(*end))
          push(ds, "R160", kError, E + "/" + name, q(*end) + " is not a node of this block",
               "an edge joins two node ids of the same graph block");
      opt_length(ds, E + "/label", edge.label, 32, "the edge label");
    }
  }

  void kind(const std::string& P, const AnswerBlockRefs& b) {
    check_count(ds, P + "/items", b.items.size(), 1, 5, "items");
    for (std::size_t j = 0; j < b.items.size(); ++j)
      opt_length(ds, P + "/items/" + n(j) + "/why", b.items[j].why, 80, "the reason");
  }

  void kind(const std::string& P, const AnswerBlockSuggestion& b) {
    code_path(P, b.path);
    if (check_line_range(ds, P, b.from, b.to)) check_range_size(ds, P, b.from, b.to, 20);
    if (b.replacement.size() >= 26)
      push(ds, "R160", kError, P + "/replacement", n(b.replacement.size()) + " replacement lines, the limit is 25",
           "propose the few lines that change");
    for (std::size_t j = 0; j < b.replacement.size(); ++j)
      check_length(ds, P + "/replacement/" + n(j), b.replacement[j], 300, "the line");
  }

  void kind(const std::string& P, const AnswerBlockScene& b) {
    check_count(ds, P + "/lanes", b.lanes.size(), 2, 4, "lanes");
    std::set<std::string_view> ids;
    for (std::size_t j = 0; j < b.lanes.size(); ++j) {
      const auto& lane = b.lanes[j];
      const std::string L = P + "/lanes/" + n(j);
      if (!is_short_id(lane.id))
        push(ds, "R160", kError, L + "/id", q(lane.id) + " is not a lane id",
             "letters, digits, `-` and `_`, at most 32 characters");
      if (!ids.insert(lane.id).second)
        push(ds, "R173", kError, L + "/id", "lane id " + q(lane.id) + " is used twice", "give each lane its own id");
      text_rule(ds, L + "/label", lane.label, 28, "the lane label");
    }
    check_count(ds, P + "/columns", b.columns.size(), 2, 5, "columns");
    for (std::size_t j = 0; j < b.columns.size(); ++j)
      text_rule(ds, P + "/columns/" + n(j), b.columns[j], 24, "the column title");
    check_count(ds, P + "/events", b.events.size(), 2, 16, "events");
    std::set<std::pair<std::string_view, std::uint32_t>> cells;
    for (std::size_t j = 0; j < b.events.size(); ++j) {
      const auto& ev = b.events[j];
      const std::string E = P + "/events/" + n(j);
      if (!ids.count(ev.lane))
        push(ds, "R173", kError, E + "/lane", q(ev.lane) + " is not a lane of this block",
             "an event's lane is the id of one of the block's lanes");
      if (ev.col >= b.columns.size())
        push(ds, "R173", kError, E + "/col",
             "column " + n(ev.col) + " is out of range: the block has " + n(b.columns.size()) + " columns",
             "col is an index into columns, from 0");
      if (!cells.insert({ev.lane, ev.col}).second)
        push(ds, "R173", kError, E, "two events in the cell of lane " + q(ev.lane) + ", column " + n(ev.col),
             "one event per lane and column: join them, or move one to another moment");
      text_rule(ds, E + "/text", ev.text, 40, "the event");
      opt_length(ds, E + "/detail", ev.detail, 40, "the event detail");
    }
    opt_length(ds, P + "/outcome", b.outcome, 160, "the outcome");
  }

  void kind(const std::string& P, const AnswerBlockExpected& b) {
    if (!b.behavior && (!b.expected || !b.got))
      push(ds, "R173", kError, P, "an expected block without `behavior` needs both `expected` and `got`",
           "name the case with `behavior` (vintrel fills both from it), or write `expected` and `got`");
    if (b.expected) text_rule(ds, P + "/expected/text", b.expected->text, 200, "the expected text");
    if (b.got) text_rule(ds, P + "/got/text", b.got->text, 200, "the obtained text");
    if (b.response) {
      check_payload(ds, P + "/response/expected", b.response->expected);
      check_payload(ds, P + "/response/got", b.response->got);
    }
    if (!b.screen) return;
    const auto& s = *b.screen;
    const std::string S = P + "/screen";
    text_rule(ds, S + "/title", s.title, 32, "the screen title");
    if (s.field) {
      text_rule(ds, S + "/field/label", s.field->label, 32, "the field label");
      text_rule(ds, S + "/field/value", s.field->value, 60, "the field value");
    }
    for (auto [state, w] : {std::pair{&s.expected, "expected"}, std::pair{&s.got, "got"}}) {
      const std::string W = S + "/" + w;
      text_rule(ds, W + "/message", state->message, 90, "the message");
      opt_length(ds, W + "/detail", state->detail, 90, "the detail");
      opt_length(ds, W + "/action", state->action, 24, "the action");
    }
    if (s.assumed) {
      std::set<AnswerScreenSide> seen;
      for (std::size_t j = 0; j < s.assumed->size(); ++j)
        if (!seen.insert((*s.assumed)[j]).second)
          push(ds, "R173", kError, S + "/assumed/" + n(j), "a side is listed twice in assumed",
               "list each side the review did not read at most once");
    }
  }

  void kind(const std::string& P, const AnswerBlockLikelihood& b) {
    if (text_rule(ds, P + "/needs", b.needs, 140, "the condition") && !rd::has_condition(b.needs))
      push(ds, "R176", kWarning, P + "/needs",
           "the condition says no condition (si, s'il, s'ils, quand, lorsque, tant que, en cas de, à condition, "
           "seulement, dès que, après, plus de, moins de, au moins, sauf)",
           "say when it happens: « seulement si une même demande perd dix conflits de suite »");
    if (b.guards) {
      if (b.guards->size() >= 3)
        push(ds, "R160", kError, P + "/guards", n(b.guards->size()) + " guards, the limit is 2",
             "keep the protections that matter most");
      for (std::size_t j = 0; j < b.guards->size(); ++j)
        text_rule(ds, P + "/guards/" + n(j), (*b.guards)[j], 140, "the guard");
    }
    opt_length(ds, P + "/where", b.where, 100, "where");
    check_count(ds, P + "/scale", b.scale.size(), 3, 3, "scale labels");
    for (std::size_t j = 0; j < b.scale.size(); ++j)
      text_rule(ds, P + "/scale/" + n(j), b.scale[j], 32, "the scale label");
    if (b.level >= 3)
      push(ds, "R173", kError, P + "/level", "level " + n(b.level) + " is outside 0..2",
           "level is the notch of the scale reached: 0, 1 or 2");
    if (b.tries) {
      if (b.tries->count < 2 || b.tries->count > 12)
        push(ds, "R160", kError, P + "/tries/count", n(b.tries->count) + " tries, expected 2 to 12",
             "draw between 2 and 12 attempts");
      text_rule(ds, P + "/tries/label", b.tries->label, 24, "the tries label");
    }
  }

  void kind(const std::string& P, const AnswerBlockTerms& b) {
    check_count(ds, P + "/items", b.items.size(), 2, 6, "terms");
    for (std::size_t j = 0; j < b.items.size(); ++j) {
      const auto& t = b.items[j];
      const std::string I = P + "/items/" + n(j);
      text_rule(ds, I + "/term", t.term, 32, "the term");
      text_rule(ds, I + "/def", t.def, 100, "the definition");
      if (t.at && !rd::is_path_line(*t.at))
        push(ds, "R160", kError, I + "/at", q(*t.at) + " is not a path:line",
             "write where the term is defined as path:line, or leave `at` out");
    }
  }
};

void figures(std::vector<Diagnostic>& ds, const std::vector<AnswerBlock>& blocks) {
  std::vector<std::size_t> visual;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (is_visual(blocks[i].kind())) visual.push_back(i);
  if (visual.size() >= 4)
    push(ds, "R167", kWarning, "/blocks", n(visual.size()) + " visual blocks, at most 3 recommended",
         "keep the figures that carry the point");
  std::set<std::size_t> reported;
  for (std::size_t a = 0; a < visual.size(); ++a) {
    const auto ra = code_range(blocks[visual[a]]);
    if (!ra) continue;
    for (std::size_t b = a + 1; b < visual.size(); ++b) {
      const auto rb = code_range(blocks[visual[b]]);
      if (!rb || reported.count(visual[b])) continue;
      if (ra->path != rb->path || ra->side != rb->side) continue;
      if (rb->from > ra->to || ra->from > rb->to) continue;
      push(ds, "R169", kWarning, "/blocks/" + n(visual[b]),
           "blocks " + n(visual[a]) + " (" + q(kind_name(blocks[visual[a]].kind())) + ") and " + n(visual[b]) + " (" +
               q(kind_name(blocks[visual[b]].kind())) + ") show overlapping lines of " + std::string(ra->path),
           "show one figure for one idea");
      reported.insert(visual[b]);
    }
  }
  std::set<AnswerKind> seen;
  for (auto i : visual) {
    const auto k = blocks[i].kind();
    if (!seen.insert(k).second && !reported.count(i))
      push(ds, "R169", kWarning, "/blocks/" + n(i), "a second " + q(kind_name(k)) + " block",
           "two figures of one kind usually say the same thing twice: keep the better one");
  }
}

void add(std::vector<Field>& out, std::string path, std::string_view t, std::size_t max, FieldKind kind) {
  out.push_back(Field{std::move(path), t, max, kind});
}

void kind_fields(std::vector<Field>& out, const std::string& P, const AnswerBlock& block) {
  constexpr auto Prose = FieldKind::Prose;
  constexpr auto Ref = FieldKind::Ref;
  if (auto* b = block.get<AnswerBlockText>()) {
    add(out, P + "/text", b->text, 280, Prose);
  } else if (auto* b = block.get<AnswerBlockPoints>()) {
    for (std::size_t j = 0; j < b->items.size(); ++j) add(out, P + "/items/" + n(j) + "/text", b->items[j].text, 140, Prose);
  } else if (auto* b = block.get<AnswerBlockCallout>()) {
    add(out, P + "/text", b->text, 200, Prose);
  } else if (auto* b = block.get<AnswerBlockAnnotated>()) {
    for (std::size_t j = 0; j < b->notes.size(); ++j) add(out, P + "/notes/" + n(j) + "/text", b->notes[j].text, 140, Prose);
  } else if (auto* b = block.get<AnswerBlockFlow>()) {
    for (std::size_t j = 0; j < b->steps.size(); ++j) {
      const std::string S = P + "/steps/" + n(j);
      const auto& s = b->steps[j];
      add(out, S + "/label", s.label, 32, Prose);
      if (s.detail) add(out, S + "/detail", *s.detail, 80, Prose);
      if (s.ref) add(out, S + "/ref", *s.ref, 200, Ref);
    }
  } else if (auto* b = block.get<AnswerBlockValues>()) {
    if (b->context) add(out, P + "/context", *b->context, 120, Prose);
  } else if (auto* b = block.get<AnswerBlockCompare>()) {
    for (std::size_t j = 0; j < b->rows.size(); ++j)
      for (std::size_t k = 0; k < b->rows[j].cells.size(); ++k)
        add(out, P + "/rows/" + n(j) + "/cells/" + n(k) + "/text", b->rows[j].cells[k].text, 60, Prose);
  } else if (auto* b = block.get<AnswerBlockGraph>()) {
    for (std::size_t j = 0; j < b->nodes.size(); ++j)
      if (b->nodes[j].ref) add(out, P + "/nodes/" + n(j) + "/ref", *b->nodes[j].ref, 200, Ref);
  } else if (auto* b = block.get<AnswerBlockRefs>()) {
    for (std::size_t j = 0; j < b->items.size(); ++j) {
      add(out, P + "/items/" + n(j) + "/ref", b->items[j].ref, 200, Ref);
      if (b->items[j].why) add(out, P + "/items/" + n(j) + "/why", *b->items[j].why, 80, Prose);
    }
  } else if (auto* b = block.get<AnswerBlockScene>()) {
    for (std::size_t j = 0; j < b->lanes.size(); ++j) add(out, P + "/lanes/" + n(j) + "/label", b->lanes[j].label, 28, Prose);
    for (std::size_t j = 0; j < b->events.size(); ++j) {
      add(out, P + "/events/" + n(j) + "/text", b->events[j].text, 40, Prose);
      if (b->events[j].detail) add(out, P + "/events/" + n(j) + "/detail", *b->events[j].detail, 40, Prose);
    }
    if (b->outcome) add(out, P + "/outcome", *b->outcome, 160, Prose);
  } else if (auto* b = block.get<AnswerBlockExpected>()) {
    if (b->expected) add(out, P + "/expected/text", b->expected->text, 200, Prose);
    if (b->got) add(out, P + "/got/text", b->got->text, 200, Prose);
  } else if (auto* b = block.get<AnswerBlockLikelihood>()) {
    add(out, P + "/needs", b->needs, 140, Prose);
    if (b->guards)
      for (std::size_t j = 0; j < b->guards->size(); ++j) add(out, P + "/guards/" + n(j), (*b->guards)[j], 140, Prose);
    if (b->where) add(out, P + "/where", *b->where, 100, Prose);
    for (std::size_t j = 0; j < b->scale.size(); ++j) add(out, P + "/scale/" + n(j), b->scale[j], 32, Prose);
  } else if (auto* b = block.get<AnswerBlockTerms>()) {
    for (std::size_t j = 0; j < b->items.size(); ++j) add(out, P + "/items/" + n(j) + "/def", b->items[j].def, 100, Prose);
  }
}

std::string plain(std::string_view t) { return inline_text::parse(t).plain(); }

}  // namespace

// ---- Shared checks -------------------------------------------------------------------------

bool check_not_empty(std::vector<Diagnostic>& ds, const std::string& path, std::string_view t, std::string_view label) {
  if (!text::trim(t).empty()) return true;
  push(ds, "R160", kError, path, "empty text: " + std::string(label) + " is empty", "write the text, or drop what holds it");
  return false;
}

bool check_length(std::vector<Diagnostic>& ds, const std::string& path, std::string_view t, std::size_t limit,
                  std::string_view label) {
  const std::size_t count = text::char_count(t);
  if (count <= limit) return true;
  push(ds, "R160", kError, path, std::string(label) + " is " + n(count) + " characters, the limit is " + n(limit),
       "shorten it to at most " + n(limit) + " characters");
  return false;
}

void check_count(std::vector<Diagnostic>& ds, const std::string& path, std::size_t count, std::size_t min,
                 std::size_t max, std::string_view noun) {
  if (count >= min && count <= max) return;
  const std::string nn(noun);
  push(ds, "R160", kError, path, n(count) + " " + nn + ", expected " + n(min) + " to " + n(max),
       "give between " + n(min) + " and " + n(max) + " " + nn);
}

bool check_line_range(std::vector<Diagnostic>& ds, const std::string& P, std::uint32_t from, std::uint32_t to) {
  if (from == 0) {
    push(ds, "R161", kError, P + "/from", "lines are numbered from 1", "start at line 1 or later");
    return false;
  }
  if (from > to) {
    push(ds, "R161", kError, P + "/to", "from " + n(from) + " is after to " + n(to),
         "from is the first line and to the last: to must be >= from");
    return false;
  }
  return true;
}

void check_range_size(std::vector<Diagnostic>& ds, const std::string& P, std::uint32_t from, std::uint32_t to,
                      std::uint32_t limit) {
  if (to - from < limit) return;
  push(ds, "R160", kError, P + "/to",
       "the range covers " + n(std::size_t{to} - from + 1) + " lines, it must stay under " + n(limit),
       "show the few lines that carry the point");
}

void check_sentences(std::vector<Diagnostic>& ds, const std::string& path, std::string_view t) {
  const auto [count, longest] = rd::prose_shape(t);
  if (count <= 2 && longest <= 25) return;
  push(ds, "R172", kWarning, path,
       n(count) + " sentences, the longest has " + n(longest) + " words (limits 2 and 25)",
       "one idea per sentence, 25 words at most; split it or use points");
}

void check_payload(std::vector<Diagnostic>& ds, const std::string& path, std::string_view t) {
  if (!check_not_empty(ds, path, t, "the payload")) return;
  std::size_t lines = 0, longest = 0;
  std::string_view rest = t;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lines;
    longest = std::max(longest, text::char_count(line));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines <= 6 && longest <= 80) return;
  push(ds, "R160", kError, path,
       "the payload is " + n(lines) + " lines, the longest of " + n(longest) + " characters (limits 6 and 80)",
       "keep the part of the payload that differs");
}

bool is_short_id(std::string_view t) {
  if (t.empty() || t.size() > 32) return false;
  for (char c : t)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::optional<std::string> path_refusal(std::string_view path) {
  const std::string_view p = text::trim(path);
  const bool drive = p.size() > 1 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' &&
                     (p.size() == 2 || p[2] == '/' || p[2] == '\\');
  if (!p.empty() && (p.front() == '/' || p.front() == '\\' || drive))
    return q(p) + " is an absolute path: name a path inside the repository";
  std::string_view rest = p;
  while (true) {
    const auto cut = rest.find_first_of("/\\");
    if (rest.substr(0, cut) == "..") return q(p) + " climbs out with `..`: name a path inside the repository";
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (vintrel_core::secret_paths::is_secret_path(p)) return q(p) + " looks like a secret file: it is not shown";
  return std::nullopt;
}

// ---- Fields and the inline check -----------------------------------------------------------

std::vector<Field> block_fields(const std::vector<AnswerBlock>& blocks) {
  std::vector<Field> out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string P = "/blocks/" + n(i);
    if (const auto* cap = caption_of(blocks[i]); cap && *cap) add(out, P + "/caption", **cap, 90, FieldKind::Caption);
    kind_fields(out, P, blocks[i]);
  }
  return out;
}

std::vector<Field> fields(std::string_view lead, const std::vector<AnswerBlock>& blocks) {
  std::vector<Field> out;
  add(out, "/lead", lead, 200, FieldKind::Prose);
  for (auto& f : block_fields(blocks)) out.push_back(std::move(f));
  return out;
}

inline_text::Parsed check_inline(std::vector<Diagnostic>& ds, const Field& f) {
  using namespace inline_text;
  if (text::char_count(f.text) > f.max) return Parsed{};
  Parsed parsed = parse(f.text);
  for (const auto& e : parsed.errors)
    push(ds, "R160", kError, f.path, "inline syntax: " + e,
         "the whole syntax is `code`, **bold**, R-3, X-2, F-…, path:line, [[kind:id|label]] and {{tone:label}}");
  if (f.kind == FieldKind::Ref) {
    const bool one_ref = parsed.spans.size() == 1 && std::holds_alternative<InlineRef>(parsed.spans[0]);
    if (!one_ref && parsed.errors.empty())
      push(ds, "R160", kError, f.path, "expected exactly one reference (R-3, X-2, F-…, path:line or [[kind:id|label]])",
           "write the reference alone, nothing around it");
    return parsed;
  }
  std::size_t bolds = 0, pills = 0;
  bool bold_over = false, pill_over = false;
  for (const auto& span : parsed.spans) {
    if (auto* b = std::get_if<SpanBold>(&span)) {
      ++bolds;
      bold_over = bold_over || rd::words(b->text) > 4;
      bool nested = b->text.find("[[") != std::string::npos || b->text.find("{{") != std::string::npos;
      for (const auto& inner : parse(b->text).spans) {
        if (auto* r = std::get_if<InlineRef>(&inner); r && r->kind != RefKind::Fact) nested = true;
        if (std::holds_alternative<SpanPill>(inner)) nested = true;
      }
      if (nested)
        push(ds, "R160", kError, f.path, "a reference or a pill inside **" + b->text + "**",
             "put the reference or the pill outside the bold: **30 min pile** R-3, not **30 min R-3**");
    } else if (auto* p = std::get_if<SpanPill>(&span)) {
      ++pills;
      pill_over = pill_over || rd::words(p->label) > 2 || text::char_count(p->label) > 16;
    }
  }
  if (f.kind == FieldKind::Caption) {
    if (bolds > 0 || pills > 0)
      push(ds, "R170", kWarning, f.path, "a caption carries no bold and no pill", "say why the figure is shown in plain words");
  } else {
    if (bolds > 2 || bold_over)
      push(ds, "R170", kWarning, f.path, "bold over its limits (" + n(bolds) + " fragments, the limits are 2 of 4 words)",
           "bold the key fact only, at most 4 words");
    if (pills > 3 || pill_over)
      push(ds, "R170", kWarning, f.path,
           "pills over their limits (" + n(pills) + "; at most 3 of 2 words and 16 characters)",
           "a pill is one short status word like {{ko:refusée}}");
  }
  if (parsed.unclosed_bold)
    push(ds, "R170", kWarning, f.path, "a `**` is never closed", "close the bold with `**` or drop it");
  if (rd::has_markdown_except_bold(rd::without_code(f.text)))
    push(ds, "R171", kWarning, f.path, "Markdown marks outside the whitelist (`__`, `#`, `- `, `* `, [text](link))",
         "write plain text; only `code`, **bold**, refs and {{pills}} are drawn");
  return parsed;
}

// ---- Block and answer checks ---------------------------------------------------------------

std::vector<Diagnostic> check_blocks(const std::vector<AnswerBlock>& blocks) {
  std::vector<Diagnostic> ds;
  if (blocks.size() > 8)
    push(ds, "R160", kError, "/blocks", n(blocks.size()) + " blocks, the limit is 8",
         "keep the blocks that carry the point, most answers need 0 to 2");
  BlockChecker checker{ds};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string P = "/blocks/" + n(i);
    if (is_visual(blocks[i].kind())) checker.caption(P, blocks[i]);
    std::visit([&](const auto& b) { checker.kind(P, b); }, blocks[i].value);
  }
  for (const auto& f : block_fields(blocks)) check_inline(ds, f);
  figures(ds, blocks);
  return ds;
}

std::vector<Diagnostic> check(std::string_view lead, const std::vector<AnswerBlock>& blocks,
                              const std::vector<std::string>& followups) {
  std::vector<Diagnostic> ds;
  const std::size_t chars = text::char_count(lead);
  const std::string_view trimmed = text::trim(lead);
  if (trimmed.empty()) {
    push(ds, "R160", kError, "/lead", "empty text: the lead is empty",
         "answer in one sentence: the answer itself, not its topic");
  } else {
    check_length(ds, "/lead", trimmed, 200, "the lead");
    const std::size_t sentences = rd::sentences(lead).size();
    if (chars > 140 || sentences > 1)
      push(ds, "R166", kWarning, "/lead", "the lead is " + n(chars) + " characters and " + n(sentences) + " sentences",
           "one sentence of at most 140 characters; the detail goes in blocks");
  }
  if (followups.size() > 3)
    push(ds, "R160", kError, "/followups", n(followups.size()) + " follow-up questions, the limit is 3",
         "keep the 3 best next questions");
  for (std::size_t i = 0; i < followups.size(); ++i) {
    const std::string path = "/followups/" + n(i);
    const std::string& f = followups[i];
    check_length(ds, path, f, 90, "the follow-up");
    if (text::trim(f).empty())
      push(ds, "R160", kError, path, "empty text: an empty follow-up", "write a short question or drop it");
    if (f.find("[[") != std::string::npos || f.find("{{") != std::string::npos)
      push(ds, "R160", kError, path, "a follow-up is plain text: no reference, no pill", "write the question in plain words");
  }
  check_inline(ds, Field{"/lead", lead, 200, FieldKind::Prose});
  for (auto& d : check_blocks(blocks)) ds.push_back(std::move(d));
  return ds;
}

// ---- Derived texts -------------------------------------------------------------------------

std::string plain_text(std::string_view lead, const std::vector<AnswerBlock>& blocks) {
  std::string joined = plain(lead);
  for (const auto& b : blocks)
    if (auto* t = b.get<AnswerBlockText>()) joined += " " + plain(t->text);
  std::string out(text::trim(joined));
  if (text::char_count(out) <= 900) return out;
  std::string cut(text::trim(std::string_view(out).substr(0, text::byte_offset_of_char(out, 899))));
  // Only the end is trimmed: the start was trimmed already.
  return cut + "…";
}

std::string words(std::string_view lead, const std::vector<AnswerBlock>& blocks) {
  std::vector<std::string> raw;
  auto pair = [](std::string_view a, std::string_view b) { return std::string(a) + " : " + std::string(b); };
  auto opt = [&](const std::optional<std::string>& s) {
    if (s) raw.push_back(*s);
  };
  raw.emplace_back(lead);
  for (const auto& block : blocks) {
    if (auto* b = block.get<AnswerBlockText>()) {
      raw.push_back(b->text);
    } else if (auto* b = block.get<AnswerBlockPoints>()) {
      for (const auto& p : b->items) raw.push_back(p.text);
    } else if (auto* b = block.get<AnswerBlockCallout>()) {
      opt(b->title);
      raw.push_back(b->text);
    } else if (auto* b = block.get<AnswerBlockAnnotated>()) {
      for (const auto& note : b->notes) raw.push_back(note.text);
      opt(b->caption);
    } else if (auto* b = block.get<AnswerBlockFlow>()) {
      for (const auto& s : b->steps) raw.push_back(s.detail ? pair(s.label, *s.detail) : s.label);
      opt(b->caption);
    } else if (auto* b = block.get<AnswerBlockValues>()) {
      opt(b->context);
      opt(b->caption);
    } else if (auto* b = block.get<AnswerBlockCompare>()) {
      for (const auto& r : b->rows) {
        std::string cells;
        for (std::size_t k = 0; k < r.cells.size(); ++k) cells += (k ? " / " : "") + r.cells[k].text;
        raw.push_back(pair(r.label, cells));
      }
      opt(b->caption);
    } else if (auto* b = block.get<AnswerBlockRefs>()) {
      for (const auto& item : b->items) opt(item.why);
    } else if (auto* b = block.get<AnswerBlockScene>()) {
      for (const auto& ev : b->events) {
        std::string_view lane = ev.lane;
        for (const auto& l : b->lanes)
          if (l.id == ev.lane) {
            lane = l.label;
            break;
          }
        raw.push_back(ev.detail ? pair(lane, ev.text) + ", " + *ev.detail : pair(lane, ev.text));
      }
      opt(b->outcome);
      opt(b->caption);
    } else if (auto* b = block.get<AnswerBlockExpected>()) {
      if (b->expected) raw.push_back(b->expected->text);
      if (b->got) raw.push_back(b->got->text);
      opt(b->caption);
    } else if (auto* b = block.get<AnswerBlockLikelihood>()) {
      raw.push_back(b->needs);
      if (b->guards)
        for (const auto& g : *b->guards) raw.push_back(g);
      opt(b->where);
      opt(b->caption);
    } else if (auto* b = block.get<AnswerBlockTerms>()) {
      for (const auto& t : b->items) raw.push_back(pair(t.term, t.def));
    } else if (const auto* cap = caption_of(block)) {
      opt(*cap);  // code, diff, graph, suggestion
    }
  }
  std::string out;
  for (const auto& r : raw) {
    const std::string p(text::trim(plain(r)));
    if (p.empty()) continue;
    if (!out.empty()) out += '\n';
    out += p;
  }
  return out;
}

}  // namespace vintrel_view::answer::check
