/*
 * Checks an answer against the run and turns each cited source text into a typed JSON source or an
 * R163 error. One loaded context serves all the passes, which append to shared error lists in a
 * fixed order. A source is tried as a prefixed id, then as a path with lines, then as a criterion
 * or view id, and last as a plain path; the first form that claims it decides the outcome.
 */
#include "agent/mcp/store/sources.hpp"

#include "agent/mcp/store/lookups.hpp"
#include "core/text.hpp"
#include "view/answer/resolve.hpp"

namespace vintrel_agent::mcp::store {

namespace text = vintrel_core::text;

namespace {

constexpr const char* kExisting =
    "cite ids that exist (F-…, R-…, X-…, a criterion or view id) or path:line of a text file of the code after the MR";

// Refuses the empty string, so "R-" alone is not an id and a bare "12-" is not a line range.
bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// The prefix must be exactly two characters long. The comparison runs first, so `substr(2)` is not
// reached for a shorter string, where it would throw.
bool prefixed_number(const std::string& s, const char* prefix) {
  return s.compare(0, 2, prefix) == 0 && digits(std::string_view(s).substr(2));
}

Value one(const char* key, const std::string& id) {
  Value v = Value::object();
  v[key] = id;
  return v;
}

}  // namespace

// Each source yields either one entry in the result or one error, so the result can be shorter
// than the input. The index in the error path counts the sources as given, not the resolved ones.
std::vector<Value> resolve_sources(CheckContext& ctx, const std::vector<std::string>& sources,
                                   std::vector<Value>& errors) {
  std::vector<Value> out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string s(text::trim(sources[i]));
    const std::string at = "/sources/" + std::to_string(i);
    auto fail = [&](std::string message, const char* hint) {
      errors.push_back(view_error("R163", at, std::move(message), hint));
    };
    // Anything starting with "F-" is settled here, whatever follows. The other prefixes need
    // digits after them, so a text such as "R-abc" goes on to the later forms.
    if (s.compare(0, 2, "F-") == 0) {
      if (ctx.facts.count(s)) out.push_back(one("fact", s));
      else fail("`" + s + "` is not a fact of this run", "F- ids come from the facts tool");
      continue;
    }
    if (prefixed_number(s, "R-")) {
      if (ctx.notes.count(s)) out.push_back(one("finding", s));
      else fail("`" + s + "` is not a note of this review", "cite a note id from view_get `notes`");
      continue;
    }
    if (prefixed_number(s, "X-")) {
      if (ctx.executions.count(s)) out.push_back(one("execution", s));
      else fail("`" + s + "` is not an execution of this run", "X-n ids come from the scenario tool");
      continue;
    }
    if (prefixed_number(s, "Q-")) {
      if (ctx.questions.count(s)) out.push_back(one("finding", s));
      else fail("`" + s + "` is not a thread of this run", kExisting);
      continue;
    }
    // Splits at the last colon, so a path may itself contain one. "src/a.cpp:10-20" gives the path
    // "src/a.cpp", from 10 and to 20.
    if (const std::size_t colon = s.rfind(':'); colon != std::string::npos) {
      const std::string before = s.substr(0, colon);
      const std::string after(text::trim(std::string_view(s).substr(colon + 1)));
      const std::size_t dash = after.find('-');
      const bool single = digits(after);
      const bool pair = dash != std::string::npos && digits(after.substr(0, dash)) && digits(after.substr(dash + 1));
      // A text that does not fit this shape is not an error yet: it falls through to the ids and
      // then to a path made of the whole text.
      if (!before.empty() && before.find(' ') == std::string::npos && (single || pair)) {
        // Numbers too long for a line are past the end of any file.
        auto number = [](const std::string& t) { return t.size() > 18 ? UINT64_MAX : std::stoull(t); };
        // Eighteen digits stay below 2^64, so `stoull` cannot overflow on what reaches it.
        const std::uint64_t from = number(single ? after : after.substr(0, dash));
        const std::uint64_t to = single ? from : number(after.substr(dash + 1));
        const std::string path = ctx.resolve_path(Side::Head, before);
        const auto& got = ctx.lines(Side::Head, path);
        if (!got) {
          fail(got.error(), "cite a file that exists after the MR, relative to the repository root");
          continue;
        }
        const std::size_t count = got.value().size();
        // Lines count from 1 and the range includes its end. In a file of 200 lines, 0, 20-10 and
        // 190-201 are refused, while 190-200 passes.
        if (from == 0 || from > to || to > count) {
          fail("`" + s + "`: " + path + " has " + std::to_string(count) + " lines on head",
               "cite lines inside the file (read it with the `file` tool first)");
          continue;
        }
        Value v = Value::object();
        v["path"] = path;
        v["line"] = from;
        if (from < to) v["endLine"] = to;
        out.push_back(std::move(v));
        continue;
      }
    }
    // Tested before the view's ids, so an id known in both places is reported as a criterion.
    if (ctx.criteria.count(s)) {
      out.push_back(one("criterion", s));
      continue;
    }
    if (ctx.behaviors.count(s) || ctx.changes.count(s) || ctx.subjects.count(s) || ctx.evidence.count(s) ||
        ctx.view_ids.count(s)) {
      out.push_back(one("finding", s));
      continue;
    }
    const std::string path = ctx.resolve_path(Side::Head, s);
    if (ctx.has_file(path) || ctx.lines(Side::Head, path)) {
      out.push_back(one("path", path));
      continue;
    }
    fail("`" + s + "` resolves to nothing", kExisting);
  }
  return out;
}

// Problems in the answer are collected in the result; the returned failure is only for a context
// that does not load.
Outcome<SourceCheck> check_sources(RunStore& store, const std::string& question, const std::string& lead,
                                   std::vector<vintrel_view::answer::AnswerBlock>& blocks,
                                   const std::vector<std::string>& sources) {
  auto loaded = CheckContext::load(store, question);
  if (!loaded) return loaded.error();
  CheckContext& ctx = loaded.value();
  SourceCheck out;
  check_inline_refs(ctx, lead, blocks, out.errors);
  check_code_blocks(ctx, blocks, out.errors, out.warnings);
  // Stands in for the view when the run has none, so the resolve pass runs either way.
  static const Value no_view;
  for (const auto& d : vintrel_view::answer::resolve::resolve(blocks, ctx.view ? *ctx.view : no_view))
    out.errors.push_back(contract::ViewError{d.path, d.message, d.hint.value_or(""), d.rule}.to_json());
  out.sources = resolve_sources(ctx, sources, out.errors);
  return out;
}

}  // namespace vintrel_agent::mcp::store
