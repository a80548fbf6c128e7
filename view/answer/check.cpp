#include "view/answer/check.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <set>
#include <utility>

#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "view/answer/check_detail.hpp"
#include "view/readability.hpp"

namespace vintrel_view::answer::check {

namespace text = vintrel_core::text;
namespace rd = vintrel_view::readability;
using diagnostics::Severity;

namespace detail {

void push(std::vector<Diagnostic>& ds, std::string_view rule, Severity sev, std::string path, std::string message,
          std::string hint) {
  ds.push_back(Diagnostic::make(rule, sev, std::move(path), std::move(message)).with_hint(std::move(hint)));
}

std::string n(std::size_t v) { return std::to_string(v); }
std::string q(std::string_view s) { return "`" + std::string(s) + "`"; }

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

}  // namespace detail

namespace {

void add(std::vector<Field>& out, std::string path, std::string_view t, std::size_t max, FieldKind kind) {
  out.push_back(Field{std::move(path), t, max, kind});
}

void kind_fields(std::vector<Field>& out, const std::string& P, const AnswerBlock& block) {
  constexpr auto Prose = FieldKind::Prose;
  constexpr auto Ref = FieldKind::Ref;
  if (auto* b = block.get<AnswerBlockText>()) {
    add(out, P + "/text", b->text, 280, Prose);
  } else if (auto* b = block.get<AnswerBlockPoints>()) {
    for (std::size_t j = 0; j < b->items.size(); ++j)
      add(out, P + "/items/" + n(j) + "/text", b->items[j].text, 140, Prose);
  } else if (auto* b = block.get<AnswerBlockCallout>()) {
    add(out, P + "/text", b->text, 200, Prose);
  } else if (auto* b = block.get<AnswerBlockAnnotated>()) {
    for (std::size_t j = 0; j < b->notes.size(); ++j)
      add(out, P + "/notes/" + n(j) + "/text", b->notes[j].text, 140, Prose);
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
    for (std::size_t j = 0; j < b->lanes.size(); ++j)
      add(out, P + "/lanes/" + n(j) + "/label", b->lanes[j].label, 28, Prose);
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
    for (std::size_t j = 0; j < b->items.size(); ++j)
      add(out, P + "/items/" + n(j) + "/def", b->items[j].def, 100, Prose);
  }
}

std::string plain(std::string_view t) { return inline_text::parse(t).plain(); }

}  // namespace

// ---- Shared checks -------------------------------------------------------------------------

bool check_not_empty(std::vector<Diagnostic>& ds, const std::string& path, std::string_view t, std::string_view label) {
  if (!text::trim(t).empty()) return true;
  push(ds, "R160", kError, path, "empty text: " + std::string(label) + " is empty",
       "write the text, or drop what holds it");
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
  push(ds, "R172", kWarning, path, n(count) + " sentences, the longest has " + n(longest) + " words (limits 2 and 25)",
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
      push(ds, "R170", kWarning, f.path, "a caption carries no bold and no pill",
           "say why the figure is shown in plain words");
  } else {
    if (bolds > 2 || bold_over)
      push(ds, "R170", kWarning, f.path,
           "bold over its limits (" + n(bolds) + " fragments, the limits are 2 of 4 words)",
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
      push(ds, "R160", kError, path, "a follow-up is plain text: no reference, no pill",
           "write the question in plain words");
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
