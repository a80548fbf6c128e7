/*
 * Keeps the drafts of a run in a journal where creating, editing and deleting each append one
 * whole `Draft`, the last line of a draft being its state. `fold_journal` replays the lines, and
 * `fold_drafts`, `list_drafts` and `find_draft` narrow its result. Changes read the state and
 * append under one drafts lock, so that two of them cannot start from the same state and lose one.
 * A question id marks the agent as the one acting, and only while that question is open; no
 * question means the reviewer.
 */
#include "core/review/drafts.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "core/ids.hpp"
#include "core/journal.hpp"
#include "core/log.hpp"
#include "core/naming.hpp"
#include "core/review/journal.hpp"
#include "core/review/key.hpp"
#include "core/review/note_refs.hpp"
#include "core/review/threads.hpp"
#include "core/review/unicode.hpp"
#include "core/run.hpp"
#include "core/text.hpp"

namespace vintrel_core::review {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The titles of the run's view, read at most once per operation and only when needed.
class LazyTitles {
 public:
  explicit LazyTitles(const fs::path& run) : run_(run) {}
  // A view that cannot be read gives empty titles, and that result is kept too, so the read is not
  // tried again. The reference is valid as long as this object.
  const NoteTitles& get() {
    if (!titles_) {
      auto view = read_view(run_);
      titles_ = view ? NoteTitles::of(*view) : NoteTitles();
    }
    return *titles_;
  }

 private:
  fs::path run_;
  std::optional<NoteTitles> titles_;
};

// Cleans the title and point texts (and the body when asked) of remark references.
void clean_refs(Draft& d, bool body, LazyTitles& titles) {
  // Looks for references before asking for the titles, so that a draft without any does not cause
  // the view to be read.
  bool needed = body && has_note_ref(d.body);
  if (d.title && has_note_ref(*d.title)) needed = true;
  for (const auto& p : d.points)
    if (has_note_ref(p.text)) needed = true;
  if (!needed) return;
  const NoteTitles& t = titles.get();
  if (d.title) {
    *d.title = t.clean(*d.title);
    // Cleaning can leave nothing of a text. An empty title becomes absent and empty points are
    // removed below, so that `check_parts` sees what is really left.
    if (d.title->empty()) d.title.reset();
  }
  for (auto& p : d.points) p.text = t.clean(p.text);
  std::erase_if(d.points, [](const Point& p) { return p.text.empty(); });
  if (body) d.body = t.clean(d.body);
}

// `version_of` must differ after each change. Two changes within one tick of the clock would get
// the same text, so this waits in steps of a millisecond until the text differs from the previous
// one.
std::string fresh_timestamp(const Draft& d) {
  const std::string& previous = version_of(d);
  std::string now = naming::now_iso();
  while (now == previous) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = naming::now_iso();
  }
  return now;
}

fs::path lock_path(const run::RunPaths& paths) { return paths.dir() / "drafts.lock"; }

Result<void> append_draft(const run::RunPaths& paths, const Draft& d) {
  return append_private(paths.drafts(), records::write(d));
}

// Whether a line of the journal carries `id`.
Result<bool> id_in_journal(const run::RunPaths& paths, const std::string& id) {
  bool found = false;
  auto read = each_line(paths.drafts(), [&](journal::JsonlLine&& l) {
    // Reads the raw value and not a `Draft`, so an id counts as used even on a line that does not
    // decode as a draft. Once found, later lines are passed over, as they would otherwise reset
    // the answer.
    if (found || !l.value.is_object()) return;
    auto it = l.value.find("id");
    found = it != l.value.end() && it->is_string() && it->get_ref<const std::string&>() == id;
  });
  if (!read) return std::move(read).error();
  return found;
}

}  // namespace

// Turns line ends into line feeds, takes off one enclosing code fence and drops leading blank
// lines; text with nothing else in it gives no suggestion. For example "```suggestion:-0+0\n  x =
// 1;\n```\n" splits into four pieces, the empty last one is not counted, and the one line between
// the fences remains as "  x = 1;" with its indent.
std::optional<std::string> normalise_suggestion(std::string_view text, const std::optional<std::string>& path) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a carriage return right before a line feed is dropped; one standing alone is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  std::vector<std::string_view> lines;
  {
    std::string_view rest = s;
    for (;;) {
      const auto nl = rest.find('\n');
      if (nl == std::string_view::npos) {
        lines.push_back(rest);
        break;
      }
      lines.push_back(rest.substr(0, nl));
      rest.remove_prefix(nl + 1);
    }
  }
  // In a Markdown file a code fence may be part of the proposed text itself, so there it is not
  // taken off. The extension is compared without regard to ASCII case.
  bool markdown = false;
  if (path) {
    std::string low;
    for (char c : *path) low += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    markdown = low.ends_with(".md") || low.ends_with(".mdx");
  }
  // A final line feed leaves an empty piece after the closing fence: the fence test looks at
  // the lines before it.
  std::size_t n = lines.size();
  if (n >= 2 && lines.back().empty()) --n;
  bool fenced = false;
  if (!markdown && n >= 2) {
    const std::string_view first = text::trim(lines[0]);
    std::size_t k = 0;
    while (k < first.size() && first[k] == '`') ++k;
    const std::string_view after = text::trim(first.substr(k));
    // The opening line needs at least three backticks, followed by nothing, "suggestion" or
    // "suggestion:" with or without a range. A fence with a language, such as "```cpp", does not
    // count and stays in the text.
    const bool opener =
        k >= 3 && (after.empty() || after == "suggestion" || (after.size() > 10 && after.starts_with("suggestion:")));
    const std::string_view last = text::trim(lines[n - 1]);
    // The closing line is made of backticks only and has at least as many as the opening one, so
    // four are not closed by three.
    const bool closer = !last.empty() && last.size() >= k && last.find_first_not_of('`') == std::string_view::npos;
    fenced = opener && closer;
  }
  std::vector<std::string_view> kept;
  // With two lines, both of them fences, the range is empty and the result is no suggestion. Text
  // without a fence keeps all its pieces, a final line feed included.
  if (fenced) kept.assign(lines.begin() + 1, lines.begin() + static_cast<std::ptrdiff_t>(n) - 1);
  else kept = lines;
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined.append(kept[i]);
  }
  const auto first = joined.find_first_not_of(" \t\n");
  if (first == std::string::npos) return std::nullopt;
  // Goes back from the first visible character to the start of its line, so blank lines go but the
  // indent stays: in "\n\n    return;" the character is at 6, the line feed before it at 1, and
  // the text is cut from 2.
  const auto line_start = joined.rfind('\n', first);
  return joined.substr(line_start == std::string::npos ? 0 : line_start + 1);
}

// The returned optional also tells callers who is acting: empty for the reviewer, the question id
// for the agent. An agent's call fails if the id is malformed, the thread cannot be found or it is
// no longer open.
Result<std::optional<std::string>> check_question(const std::optional<std::string>& question,
                                                  const run::RunPaths& paths) {
  if (!question) return std::optional<std::string>();
  if (!ids::QuestionId::parse(*question))
    return ReviewError::invalid("`" + *question + "` is not a question id (Q-<n>)");
  auto t = find_thread(paths.dir(), *question);
  if (!t) return std::move(t).error();
  if (t->status != "open")
    return ReviewError::conflict(*question +
                                 " is answered: the agent acts on « Ma review » only while it "
                                 "answers a question");
  return std::optional<std::string>(*question);
}

// Judges a finished draft, so callers run it after trimming, cleaning and setting the author. It
// does not look at the id, which a new draft does not have yet.
Result<void> check_parts(const Draft& d) {
  // An empty body is accepted when another part says something; a reply that only resolves its
  // discussion is one such case.
  if (d.body.empty() && !d.title && d.points.empty() && !d.suggestion && !d.resolve)
    return ReviewError::invalid("a comment cannot be empty");
  if (d.line && !d.path) return ReviewError::invalid("a line needs a file path");
  if (d.line && *d.line == 0) return ReviewError::invalid("lines start at 1");
  if (!d.in_reply_to && d.resolve) return ReviewError::invalid("only a reply in a discussion can resolve it");
  if (d.in_reply_to) {
    if (text::trim(*d.in_reply_to).empty()) return ReviewError::invalid("a reply names its discussion");
    if (d.path) return ReviewError::invalid("a reply sits in its discussion: it has no file or line of its own");
  }
  if (d.summary) {
    if (d.title || d.cites || d.label || d.path || d.in_reply_to || !d.points.empty())
      return ReviewError::invalid(
          "the summary is a general comment: no file, discussion, label, citation or remark parts");
  } else if (d.cites) {
    if (d.cites->kind == CiteKind::Answer && !ids::QuestionId::parse(d.cites->id))
      return ReviewError::invalid("`" + d.cites->id + "` is not the id of a question (Q-<n>)");
    if (d.cites->kind == CiteKind::Remark && !is_note_id(d.cites->id))
      return ReviewError::invalid("`" + d.cites->id + "` is not the id of a remark (R-<n>)");
    if (d.cites->key && !is_remark_key(*d.cites->key))
      return ReviewError::invalid("`" + *d.cites->key + "` is not a remark key (K- and 12 hex digits)");
  }
  // An absent author compares unequal to the agent, so this refuses a thread without the agent as
  // well as the agent without a thread.
  if (d.thread.has_value() != (d.by == Author::Agent))
    return ReviewError::invalid("a draft by the agent names its question, and only then");
  return {};
}

// Builds and checks a draft without taking the lock, giving it an id or writing it; `add_draft`
// does these.
Result<Draft> new_draft(const run::RunPaths& paths, const NewDraft& req, const std::optional<std::string>& question) {
  auto q = check_question(question, paths);
  if (!q) return std::move(q).error();
  Draft d;
  if (req.path) {
    auto p = trimmed(*req.path);
    if (!p.empty()) d.path = std::move(p);
  }
  // A blank path above becomes no path, but a blank discussion id is kept as an empty text so that
  // `check_parts` refuses it. Dropping it would turn a reply into a comment outside its
  // discussion.
  if (req.in_reply_to) d.in_reply_to = trimmed(*req.in_reply_to);
  if (req.end_line && !req.line) return ReviewError::invalid("a range needs its first line");
  if (req.end_line && *req.end_line < *req.line) return ReviewError::invalid("a range ends after its first line");
  d.line = req.line;
  if (req.end_line && *req.end_line > *req.line) d.end_line = req.end_line;
  for (const auto& p : req.points) {
    auto t = trimmed(p.text);
    if (!t.empty()) d.points.push_back(Point{p.kind, std::move(t)});
  }
  // Sorting gives the points a fixed order and puts equal kinds side by side, which the loop below
  // needs to find a repeated kind by comparing neighbours.
  std::stable_sort(d.points.begin(), d.points.end(), [](const Point& a, const Point& b) { return a.kind < b.kind; });
  for (std::size_t i = 1; i < d.points.size(); ++i)
    if (d.points[i].kind == d.points[i - 1].kind)
      return ReviewError::invalid("one \"" + records::spelling(d.points[i].kind) + "\" point at most");
  // Without points, the text of the citation serves as the claim. `fold_journal` does the same for
  // stored lines.
  if (d.points.empty() && req.cites && req.cites->text) {
    auto t = trimmed(*req.cites->text);
    if (!t.empty()) d.points.push_back(Point{PointKind::Claim, std::move(t)});
  }
  d.body = trimmed(req.body);
  if (req.title) {
    auto t = unicode::squeeze(*req.title);
    if (!t.empty()) d.title = std::move(t);
  }
  // Needs the path set above, since fences are treated differently in Markdown files.
  if (req.suggestion) d.suggestion = normalise_suggestion(*req.suggestion, d.path);
  d.cites = req.cites;
  d.resolve = req.resolve;
  d.summary = req.summary;
  d.label = req.label;
  d.side = req.side.value_or(Side::Head);
  d.created_at = naming::now_iso();
  if (*q) {
    d.by = Author::Agent;
    d.created_by = Author::Agent;
    d.thread = **q;
  }
  LazyTitles titles(paths.dir());
  // The body is cleaned only when the agent writes; references in the reviewer's own text stay.
  // This runs before the check because cleaning may empty a part.
  clean_refs(d, q->has_value(), titles);
  if (auto ok = check_parts(d); !ok) return std::move(ok).error();
  return d;
}

Result<Draft> add_draft(const run::RunPaths& paths, const NewDraft& req, const std::optional<std::string>& question,
                        const DraftsCheck& check) {
  auto made = new_draft(paths, req, question);
  if (!made) return made;
  Draft d = std::move(made).value();
  auto lock = take_lock(lock_path(paths));
  if (!lock) return std::move(lock).error();
  // The drafts are read under the lock, so what the summary rule and `check` find still holds when
  // the line is appended, as far as writers take this lock.
  if (d.summary || check) {
    auto all = list_drafts(paths);
    if (!all) return std::move(all).error();
    if (d.summary)
      for (const auto& o : *all)
        if (o.summary && !o.published) return ReviewError::conflict(o.id + " is already the summary: update it");
    if (check)
      if (auto ok = check(*all); !ok) return std::move(ok).error();
  }
  // A writer that does not claim its ids may have used the claimed number meanwhile: claim
  // again (above it) rather than give one id to two drafts.
  for (int attempt = 0;; ++attempt) {
    auto id = paths.claim_draft_id();
    if (!id) return ReviewError(std::move(id).error());
    auto used = id_in_journal(paths, *id);
    if (!used) return std::move(used).error();
    if (!*used || attempt == 100) {
      d.id = std::move(id).value();
      break;
    }
  }
  if (auto ok = append_draft(paths, d); !ok) return std::move(ok).error();
  return d;
}

// The lock is held until `step` has returned, and its result is passed on. The step sees the
// drafts without the deleted ones.
Result<void> with_drafts_held(const run::RunPaths& paths, const DraftsCheck& step) {
  auto lock = take_lock(lock_path(paths));
  if (!lock) return std::move(lock).error();
  auto all = list_drafts(paths);
  if (!all) return std::move(all).error();
  return step(*all);
}

namespace {

// A draft taken for a change, under the drafts lock: the question checked, the draft found and
// not yet published (`act` says what the reviewer does on the merge request instead).
struct Held {
  // The lock lives as long as this object, so a caller keeps it until its line is appended.
  file::LockFile lock;
  std::optional<std::string> question;
  Draft draft;
};

// The question is checked first, so a refused request does not wait for the lock. The draft is
// looked up only once the lock is held, since its state could change before that. A deleted draft
// is not found.
Result<Held> hold_unpublished(const run::RunPaths& paths, std::string_view id,
                              const std::optional<std::string>& question, std::string_view act) {
  auto q = check_question(question, paths);
  if (!q) return std::move(q).error();
  auto lock = take_lock(lock_path(paths));
  if (!lock) return std::move(lock).error();
  auto found = find_draft(paths, id);
  if (!found) return std::move(found).error();
  if (found->published)
    return ReviewError::conflict(found->id + " is already published: " + std::string(act) + " it on the merge request");
  return Held{std::move(lock).value(), std::move(q).value(), std::move(found).value()};
}

}  // namespace

Result<Draft> update_draft(const run::RunPaths& paths, std::string_view id, const DraftEdit& edit,
                           const std::optional<std::string>& question) {
  auto held = hold_unpublished(paths, id, question, "edit");
  if (!held) return std::move(held).error();
  // Refers into `held`, which keeps both the draft and the lock alive to the end of the function.
  Draft& d = held->draft;
  const std::optional<std::string>* q = &held->question;
  if (edit.bare) d.bare = *edit.bare;
  // The outer optional says whether the suggestion changes and the inner one holds the new text;
  // an empty inner one removes it.
  if (edit.suggestion) {
    if (*edit.suggestion) d.suggestion = normalise_suggestion(**edit.suggestion, d.path);
    else d.suggestion.reset();
  }
  if (edit.body) d.body = trimmed(*edit.body);
  LazyTitles titles(paths.dir());
  // The body is cleaned only if the agent sends a new one in this edit, so words the reviewer
  // wrote earlier are not altered.
  clean_refs(d, edit.body.has_value() && q->has_value(), titles);
  if (edit.side) d.side = *edit.side;
  if (edit.label) d.label = *edit.label;
  if (edit.cites) d.cites = *edit.cites;
  if (edit.resolve) d.resolve = *edit.resolve;
  // Switching only `bare` does not touch the words, so the owner stays: an agent's draft remains
  // the agent's when the reviewer switches it.
  const bool only_bare =
      edit.bare && !edit.body && !edit.cites && !edit.suggestion && !edit.side && !edit.resolve && !edit.label;
  if (!only_bare) {
    // The last to change the words becomes their owner. `created_by` stays as it was, and an edit
    // by the agent does not clear an earlier `reviewer_edited`.
    if (*q) {
      d.by = Author::Agent;
      d.thread = **q;
    } else {
      d.reviewer_edited = true;
      d.by.reset();
      d.thread.reset();
    }
  }
  if (auto ok = check_parts(d); !ok) return std::move(ok).error();
  d.updated_at = fresh_timestamp(d);
  if (auto ok = append_draft(paths, d); !ok) return std::move(ok).error();
  return d;
}

// A deletion is one more line with the flag set. The earlier lines remain, so `id_in_journal`
// still finds the id and it is not given out again.
Result<Draft> delete_draft(const run::RunPaths& paths, std::string_view id,
                           const std::optional<std::string>& question) {
  auto held = hold_unpublished(paths, id, question, "delete");
  if (!held) return std::move(held).error();
  Draft& d = held->draft;
  d.deleted = true;
  d.updated_at = fresh_timestamp(d);
  if (auto ok = append_draft(paths, d); !ok) return std::move(ok).error();
  return d;
}

// Each line replaces the whole earlier state of its draft, and drafts keep the order in which they
// first appear. Deleted ones are included; callers filter them. Lines that cannot be read are
// skipped.
Result<DraftFold> fold_journal(const run::RunPaths& paths) {
  LazyTitles titles(paths.dir());
  // Each draft is known by its id and its creation time: every line of one draft copies both.
  std::vector<Draft> firsts;
  std::vector<Draft> clashes;
  std::unordered_map<std::string, std::size_t> first_of;  // id -> index in firsts
  std::unordered_map<std::string, std::size_t> clash_of;  // id + createdAt -> clashes
  // Line by line as the journal is read: a long journal is never held whole as values.
  auto walked = each_line(paths.drafts(), [&](journal::JsonlLine&& l) {
    const bool parsed = !l.error;
    auto read = records::read<Draft>(std::move(l.value), journal_mode());
    if (!read) {
      // A line that is not JSON is told by the journal's reader; one that is, but no draft, here.
      if (parsed) warn_skipped(paths.drafts(), l.line, "a draft", read.error().message);
      return;
    }
    Draft d = std::move(read).value();
    // Gives a line that has only a citation text the claim it stands for, cleaned like a new one.
    // The body is left as stored.
    if (d.points.empty() && d.cites && d.cites->text) {
      auto t = trimmed(*d.cites->text);
      if (!t.empty()) {
        d.points.push_back(Point{PointKind::Claim, std::move(t)});
        clean_refs(d, false, titles);
      }
    }
    auto it = first_of.find(d.id);
    Draft* stored = nullptr;
    if (it == first_of.end()) {
      if (!d.created_by) d.created_by = d.by;
      // The index is the place the draft is about to take. Indexes are stored because pointers
      // would break when the vector grows.
      first_of.emplace(d.id, firsts.size());
      firsts.push_back(std::move(d));
      return;
    }
    if (firsts[it->second].created_at == d.created_at) {
      stored = &firsts[it->second];
    } else {
      // If one id occurs with creation times T1 and then T2, the T1 draft stays in `firsts` and
      // the T2 draft goes to `clashes`. Later T2 lines find it by this joined key, so the warning
      // is given once per clash.
      const std::string ck = d.id + '\n' + d.created_at;
      auto c = clash_of.find(ck);
      if (c == clash_of.end()) {
        log::warn(log::Module::Review, "drafts.jsonl: " + d.id + " is used by two drafts; the later one is kept apart");
        if (!d.created_by) d.created_by = d.by;
        clash_of.emplace(ck, clashes.size());
        clashes.push_back(std::move(d));
        return;
      }
      stored = &clashes[c->second];
    }
    // Fills in the origin where a line does not name it. If the first line is by the agent and the
    // next has neither `by` nor `createdBy`, the draft counts as created by the agent and edited
    // by the reviewer. Once set on the stored state, that mark is carried into such later lines.
    if (!d.created_by && stored->created_by == Author::Agent) {
      d.created_by = Author::Agent;
      d.reviewer_edited = d.by != Author::Agent || stored->reviewer_edited || d.reviewer_edited;
    }
    *stored = std::move(d);
  });
  if (!walked) return std::move(walked).error();
  return DraftFold{std::move(firsts), std::move(clashes)};
}

// Returns the first draft of each id, deleted ones included; those kept apart as clashes are left
// out.
Result<std::vector<Draft>> fold_drafts(const run::RunPaths& paths) {
  auto f = fold_journal(paths);
  if (!f) return std::move(f).error();
  return std::move(f->drafts);
}

// Replays the journal on each call, and treats a deleted draft as not found.
Result<Draft> find_draft(const run::RunPaths& paths, std::string_view id) {
  auto all = fold_drafts(paths);
  if (!all) return std::move(all).error();
  for (auto& d : *all)
    if (!d.deleted && d.id == id) return std::move(d);
  return ReviewError::not_found("no draft " + std::string(id));
}

Result<std::vector<Draft>> list_drafts(const run::RunPaths& paths) {
  auto all = fold_drafts(paths);
  if (!all) return all;
  std::erase_if(*all, [](const Draft& d) { return d.deleted; });
  return all;
}

}  // namespace vintrel_core::review
