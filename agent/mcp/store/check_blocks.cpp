// The code-bearing and values blocks of an answer against the worktrees, the view's hunks and
// the run's executions: the cited lines are read by the store, never taken from the agent.
#include <algorithm>

#include "agent/mcp/hunks.hpp"
#include "agent/mcp/store/check_context.hpp"
#include "agent/mcp/store/lookups.hpp"
#include "agent/mcp/store/pages.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "view/skeleton/files.hpp"

namespace vintrel_agent::mcp::store {

namespace ans = vintrel_view::answer;

namespace {

// Cap that `clip_code` puts on the text of one snapshot line; a longer line is clipped, not
// refused.
constexpr std::size_t kCodeMax = 2000;
// Cap on the diff rows one block may gather over all hunks. Going past it refuses the block
// instead of cutting the rows short.
constexpr std::size_t kRowsMax = 200;
constexpr std::size_t kRangesShown = 6;

const char* side_name(Side s) { return s == Side::Base ? "base" : "head"; }

// Builds the JSON pointer that an error or warning carries: `at(2, "from")` gives
// "/blocks/2/from". `field` may itself hold a slash to reach deeper, as in "expected/criterion".
std::string at(std::size_t i, const char* field = nullptr) {
  std::string p = "/blocks/" + std::to_string(i);
  if (field) p += std::string("/") + field;
  return p;
}

// The fields every code-bearing block has.
struct CodeRef {
  // Points into the block itself, so the resolved path replaces the one given. The blocks vector
  // must not grow or shrink while a `CodeRef` is in use.
  std::string* path;
  Side side;
  std::uint32_t from, to;
  // Where the lines read by the store end up. It is written only once the checks have passed; a
  // refused block keeps what it had.
  std::optional<ans::AnswerSnapshot>* snapshot;
  bool diff;
};

// Gives the code-bearing block types one shape so the checks need not know which they handle.
// Other block types yield nullopt, which the caller skips.
std::optional<CodeRef> code_ref(ans::AnswerBlock& b) {
  auto side_of = [](ans::AnswerSide s) { return s == ans::AnswerSide::Base ? Side::Base : Side::Head; };
  if (auto* c = std::get_if<ans::AnswerBlockCode>(&b.value))
    return CodeRef{&c->path, side_of(c->side), c->from, c->to, &c->snapshot, false};
  if (auto* a = std::get_if<ans::AnswerBlockAnnotated>(&b.value))
    return CodeRef{&a->path, side_of(a->side), a->from, a->to, &a->snapshot, false};
  // A suggestion has no side of its own: its range is read in the head version.
  if (auto* s = std::get_if<ans::AnswerBlockSuggestion>(&b.value))
    return CodeRef{&s->path, Side::Head, s->from, s->to, &s->snapshot, false};
  // The range of a diff block counts lines after the change, hence the head side.
  if (auto* d = std::get_if<ans::AnswerBlockDiff>(&b.value))
    return CodeRef{&d->path, Side::Head, d->from, d->to, &d->snapshot, true};
  return std::nullopt;
}

// Treats two bad references differently: an unknown execution is repaired in place with a warning,
// while an unknown criterion is an error.
void check_values(CheckContext& ctx, ans::AnswerBlockValues& v, std::size_t i, std::vector<Value>& errors,
                  std::vector<Value>& warnings) {
  if (v.prov && v.prov->k == ans::AnswerProvKind::Exec) {
    std::optional<std::string> why;
    if (!v.prov->ref) why = "an `exec` provenance cites no execution";
    else if (!ctx.executions.count(*v.prov->ref)) why = "`" + *v.prov->ref + "` is not an execution of this run";
    if (why) {
      // The reference goes together with the kind, so a `calc` provenance does not keep citing an
      // execution that was not found.
      v.prov->k = ans::AnswerProvKind::Calc;
      v.prov->ref.reset();
      warnings.push_back(view_error("PROV", at(i, "prov"), *why + ": shown as `calc`",
                                    "cite the X-n returned by the scenario tool, or use calc or ai"));
    }
  }
  if (v.expected && v.expected->criterion && !ctx.criteria.count(*v.expected->criterion))
    errors.push_back(view_error("R162", at(i, "expected/criterion"),
                                "`" + *v.expected->criterion + "` is not a criterion of this review",
                                "use a criterion id of the view (view_get `criteria`), or leave `criterion` out"));
}

// Copies the cited lines into the block's snapshot. Relies on the caller for 1 <= from <= to.
void code_steps(CheckContext& ctx, const CodeRef& ref, std::size_t i, std::vector<Value>& errors) {
  const auto& got = ctx.lines(ref.side, *ref.path);
  if (!got) {
    errors.push_back(view_error("R161", at(i, "path"), got.error() + " (side " + side_name(ref.side) + ")",
                                "give a path of a text file relative to the repository root that exists on that "
                                "side; read it with the `file` tool first"));
    return;
  }
  const auto& lines = got.value();
  const std::size_t n = lines.size();
  // With 10 lines in the file, 12-15 is reported on `from` and 8-15 on `to`, so the message names
  // the first bound that is out.
  if (n < ref.from || n < ref.to) {
    const bool from = n < ref.from;
    errors.push_back(view_error("R161", at(i, from ? "from" : "to"),
                                *ref.path + " has " + std::to_string(n) + " lines on " + side_name(ref.side) + "; " +
                                    (from ? "from" : "to") + " is " + std::to_string(from ? ref.from : ref.to),
                                "pick a range inside the file, read it with the `file` tool first"));
    return;
  }
  ans::AnswerSnapshot snap;
  snap.lang = vintrel_view::skeleton::lang_of(*ref.path);
  std::vector<ans::AnswerSnapLine> out;
  // Line numbers start at 1 and the vector at 0. Both ends of the range are included, so 3-5
  // copies indexes 2 to 4.
  for (std::uint32_t k = ref.from; k <= ref.to; ++k) out.push_back({k, clip_code(lines[k - 1])});
  snap.lines = std::move(out);
  *ref.snapshot = std::move(snap);
}

// The hunks of a changed file in the view's form, or the message why there are none.
Outcome<Value> file_hunks(CheckContext& ctx, const std::string& path) {
  const std::string not_changed = "`" + path + "` is not changed by the MR";
  // When there is a view it alone decides what is changed: a path it doesn't list is refused
  // without trying the worktree diff.
  if (ctx.view) {
    const Value* entry = nullptr;
    if (auto files = ctx.view->find("files"); files != ctx.view->end() && files->is_array())
      for (const auto& f : *files)
        if (f.is_object() && f.contains("path") && f["path"] == path) {
          entry = &f;
          break;
        }
    if (!entry || (entry->contains("status") && (*entry)["status"] == "outside")) return not_changed;
    // The key's presence is enough, whatever its value: the hunks then come from the whole diff of
    // the file rather than from the view's entry.
    if (entry->contains("truncated")) {
      auto whole = ctx.store->whole_file_diff(path);
      if (!whole) return whole.error();
      const Value& w = whole.value();
      return w.is_object() && w.contains("hunks") && w["hunks"].is_array() ? w["hunks"] : Value::array();
    }
    auto h = entry->find("hunks");
    return h != entry->end() && h->is_array() ? *h : Value::array();
  }
  // Without a view, the hunks come from the worktree diff and go through `hunk_json`, so the
  // caller reads one form in both cases.
  auto diffs = ctx.store->worktree_diff();
  if (!diffs) return diffs.error();
  for (const auto& d : diffs.value())
    if (d.path == path) {
      Value hunks = Value::array();
      for (const auto& h : d.hunks) hunks.push_back(hunk_json(h));
      return hunks;
    }
  return not_changed;
}

// Collects the diff rows that a range of new line numbers touches, across the file's hunks, and
// stores them as the snapshot's rows.
void diff_steps(CheckContext& ctx, const CodeRef& ref, std::size_t i, std::vector<Value>& errors) {
  const std::string& path = *ref.path;
  std::optional<std::string> why;
  // Runs before any hunk is fetched, so a path that looks like a secret is refused without reading
  // its diff.
  if (vintrel_core::secret_paths::is_secret_path(path))
    why = "`" + path + "` looks like a secret (keys, credentials, .env): refused";
  else if (auto bad = relative_path(path)) why = *bad;
  Value hunks;
  if (!why) {
    auto got = file_hunks(ctx, path);
    if (!got) why = got.error();
    else hunks = std::move(got.value());
  }
  if (why) {
    errors.push_back(view_error("R161", at(i, "path"), *why,
                                "a diff block needs a file the MR changed (the diff tool lists them); use `code` or "
                                "`annotated` for the others"));
    return;
  }
  // Extent of each hunk in new line numbers, kept only to tell the agent which ranges would work.
  // A hunk without such numbers adds nothing.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::vector<ans::AnswerSnapRow> rows;
  for (const auto& hunk : hunks) {
    const auto lines = hunk_lines(hunk.is_object() && hunk.contains("lines") ? &hunk["lines"] : nullptr);
    const auto numbers = new_line_numbers(lines);
    if (!numbers.empty())
      ranges.emplace_back(*std::min_element(numbers.begin(), numbers.end()),
                          *std::max_element(numbers.begin(), numbers.end()));
    // Removed lines have no place in the new numbering, so they can't match the range by
    // themselves.
    auto inside = [&](const HunkLine& l) {
      return l.kind != "-" && l.new_number && *l.new_number >= ref.from && *l.new_number <= ref.to;
    };
    // `first` equal to `lines.size()` means that no row has matched yet.
    std::size_t first = lines.size(), last = 0;
    for (std::size_t k = 0; k < lines.size(); ++k)
      if (inside(lines[k])) {
        if (first == lines.size()) first = k;
        last = k;
      }
    // A matching span is then widened over the removed lines touching it, so a replacement shows
    // its old text. With rows 10, two removals, added 11 and 12, the range 11-11 matches index 3
    // and widens back to index 1.
    if (first == lines.size()) continue;
    while (first > 0 && lines[first - 1].kind == "-") --first;
    while (last + 1 < lines.size() && lines[last + 1].kind == "-") ++last;
    for (std::size_t k = first; k <= last; ++k) {
      const auto& l = lines[k];
      ans::AnswerSnapRow row;
      row.t = l.kind;
      // A number too large for 32 bits is left unset rather than wrapped to a wrong one.
      if (l.old_number && *l.old_number <= UINT32_MAX) row.o = static_cast<std::uint32_t>(*l.old_number);
      if (l.new_number && *l.new_number <= UINT32_MAX) row.n = static_cast<std::uint32_t>(*l.new_number);
      row.code = clip_code(l.code.value_or(""));
      rows.push_back(std::move(row));
    }
  }
  const std::string span = std::to_string(ref.from) + "-" + std::to_string(ref.to);
  auto refuse = [&](std::string message) {
    errors.push_back(view_error("R161", at(i, "to"), std::move(message),
                                "pick a range that touches a hunk of this file (the diff tool shows them)"));
  };
  // Also reached when the file has an empty hunk list; the message then says so instead of listing
  // ranges.
  if (rows.empty()) {
    std::string cover = "this file has no hunk with lines after the MR";
    if (!ranges.empty()) {
      cover = "the hunks of this file cover ";
      const auto texts = range_texts(ranges, kRangesShown);
      for (std::size_t k = 0; k < texts.size(); ++k) cover += (k ? ", " : "") + texts[k];
    }
    refuse("no hunk covers lines " + span + "; " + cover);
    return;
  }
  // Tested after all hunks are gathered, so the message gives the full count. Removed rows count
  // too, so a short range can exceed the limit.
  if (rows.size() > kRowsMax) {
    refuse("lines " + span + " come with " + std::to_string(rows.size()) + " diff rows, the limit is " +
           std::to_string(kRowsMax));
    return;
  }
  ans::AnswerSnapshot snap;
  snap.lang = vintrel_view::skeleton::lang_of(path);
  snap.rows = std::move(rows);
  *ref.snapshot = std::move(snap);
}

}  // namespace

std::string clip_code(std::string_view code) {
  return vintrel_core::text::clip(code, kCodeMax, vintrel_core::text::Ellipsis::Beyond);
}

// A refused block doesn't stop the loop, so one call gathers the problems of all blocks. Paths and
// snapshots are updated in place.
void check_code_blocks(CheckContext& ctx, std::vector<ans::AnswerBlock>& blocks, std::vector<Value>& errors,
                       std::vector<Value>& warnings) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (auto* v = std::get_if<ans::AnswerBlockValues>(&blocks[i].value)) {
      check_values(ctx, *v, i, errors, warnings);
      continue;
    }
    auto ref = code_ref(blocks[i]);
    if (!ref) continue;
    *ref->path = ctx.resolve_path(ref->side, *ref->path);
    if (ref->from == 0 || ref->from > ref->to) continue;
    if (ref->diff) diff_steps(ctx, *ref, i, errors);
    else code_steps(ctx, *ref, i, errors);
  }
}

}  // namespace vintrel_agent::mcp::store
