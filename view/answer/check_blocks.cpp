// The checks of answer blocks, one kind at a time, and of the figures they make together.

#include <array>
#include <set>
#include <utility>

#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "view/answer/check.hpp"
#include "view/answer/check_detail.hpp"
#include "view/readability.hpp"

namespace vintrel_view::answer::check {

namespace text = vintrel_core::text;
namespace rd = vintrel_view::readability;

namespace {

const char* kind_name(AnswerKind k) {
  static constexpr const char* names[] = {"text",  "points",   "callout",    "code",  "diff", "annotated",
                                          "flow",  "values",   "compare",    "graph", "refs", "suggestion",
                                          "scene", "expected", "likelihood", "terms"};
  return names[static_cast<std::size_t>(k)];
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

// The caption as compared with a file name: no backticks, trimmed, no final ":" or ".", lower
// case, white-space runs as one space.
std::string caption_key(std::string_view caption) {
  std::string s;
  for (char c : caption)
    if (c != '`') s += c;
  std::string t(text::trim(s));
  while (!t.empty() && (t.back() == ':' || t.back() == '.')) t.pop_back();
  t = text::lower(t);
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
  const std::string name = text::lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::string whole = text::lower(path);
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

  void kind(const std::string& P, const AnswerBlockText& b) {
    text_rule(ds, P + "/text", b.text, 280, "the text", true);
  }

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
        push(ds, "R161", kError, N + "/line", "note line " + n(note.line) + " is outside " + n(b.from) + "-" + n(b.to),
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

}  // namespace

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

}  // namespace vintrel_view::answer::check
