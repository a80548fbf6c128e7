// draft_reply, draft_comment, edit_draft and remove_draft: the reviewer's retours written,
// rewritten or removed at their request.
#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/review.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

using namespace review;
namespace text = vintrel_core::text;

namespace {

// The switch names the kinds one by one without a default, so a compiler that warns on switches
// can point here when a kind is added.
rv::PointKind point_kind(PointKindArg k) {
  switch (k) {
    case PointKindArg::Claim: return rv::PointKind::Claim;
    case PointKindArg::Impact: return rv::PointKind::Impact;
    case PointKindArg::Expected: return rv::PointKind::Expected;
    case PointKindArg::Also: return rv::PointKind::Also;
  }
  return rv::PointKind::Claim;
}

std::string place_text(const rv::NewDraft& d) {
  if (d.path && d.line) return "on " + *d.path + ":" + std::to_string(*d.line);
  if (d.path) return "on " + *d.path;
  return "on the MR";
}

// Finds the remark that retain_with_draft cited, so that the acts of a later edit or removal still
// name their finding.
std::optional<std::string> remark_cited(const rv::Draft& d) {
  if (d.cites && d.cites->kind == rv::CiteKind::Remark) return d.cites->id;
  return std::nullopt;
}

ActResult not_a_retour(const std::string& id) {
  return refuse(id + " is not a retour of « Ma review »: call review_get");
}

// The open question and the retour `draft` names, for the tools that change a retour; the
// tool's refusal when the turn is not open or no such retour exists.
struct HeldRetour {
  std::string question;
  rv::Draft draft;
};
// The turn is judged before the draft is looked up. The draft handed back is a copy as it stood at
// this moment, which lets the tools describe the retour after it has been changed or deleted.
Checked<HeldRetour> open_retour(const RunStore& store, const std::string& thread_id, const std::string& draft) {
  auto turn = check_turn(store, thread_id);
  if (auto* r = std::get_if<ActResult>(&turn)) return std::move(*r);
  const std::string id(text::trim(draft));
  auto found = rv::find_draft(vintrel_core::run::RunPaths(store.run_dir), id);
  if (!found) return not_a_retour(id);
  return HeldRetour{std::get<std::string>(std::move(turn)), std::move(found).value()};
}

}  // namespace

// Settles the discussion, then the resolve flag, the words and the act line, and writes the draft
// after that. A refusal up to check_act therefore leaves nothing behind.
Outcome<ActResult> RunStore::draft_reply(DraftReplyArgs args) {
  auto turn = check_turn(*this, args.thread_id);
  if (auto* r = std::get_if<ActResult>(&turn)) return std::move(*r);
  const std::string question = std::get<std::string>(turn);
  const std::string wanted(text::trim(args.discussion));
  const auto cache = known_discussions(*this);
  // A cache the app left torn or broken is no MR without discussions.
  if (cache.unreadable)
    return refuse("the MR's discussions cannot be read (" + *cache.unreadable +
                  "): ask the reviewer to fetch them again in the app");
  const auto& known = cache.list;
  if (known.empty()) return refuse("no discussion of the MR is known: there is nothing to reply to");
  // Text shaped like a T-n is matched against short ids alone; other text may also match the
  // forge's own id. So \"T-4\" cannot pick a discussion whose forge id happens to read the same.
  const bool short_form = vintrel_core::ids::DiscussionShortId::parse(wanted).has_value();
  const rv::Discussion* found = nullptr;
  for (const auto& d : known)
    if (d.short_id == wanted || (!short_form && d.id == wanted)) {
      found = &d;
      break;
    }
  if (!found) return refuse(wanted + " is not a discussion of this MR: call review_get");
  // One T-n on two discussions of the forge: the reply could land in the other one.
  for (const auto& d : known)
    if (d.short_id == found->short_id && d.id != found->id)
      return refuse(found->short_id + " names two discussions of the MR (" + found->id + " and " + d.id +
                    "): ask the reviewer to fetch the discussions again in the app");
  // Tested before the draft exists, since a reply that asks to resolve what cannot be resolved, or
  // already is, should not wait in the review.
  if (args.resolve) {
    if (!found->resolvable) return refuse(found->short_id + " cannot be resolved on the forge: reply without resolve");
    if (found->resolved) return refuse(found->short_id + " is already resolved: reply without resolve");
  }
  auto word = check_body(args.body);
  if (auto* r = std::get_if<ActResult>(&word)) return std::move(*r);
  rv::NewDraft req;
  req.body = std::get<std::string>(std::move(word));
  // The draft keeps the forge's id, whereas the act below records the short T-n. discussion_field
  // turns the one back into the other for later edits.
  req.in_reply_to = found->id;
  req.resolve = args.resolve;
  req.label = label_of(args.label);

  rv::AgentAct act = new_act(rv::ActKind::Reply);
  act.discussion = found->short_id;
  // The author of the first note in the list; a discussion without notes leaves the field unset.
  // check_act may shorten the name.
  if (!found->notes.empty()) act.author = found->notes.front().author;
  act.path = found->path;
  act.line = found->line;
  act.label = req.label;
  act.resolve = args.resolve;
  act.excerpt = rv::excerpt(req.body);
  // Has to come before add_draft: refused after it, the draft would exist without an act line.
  if (auto refused = check_act(question, act)) return std::move(*refused);

  auto draft = rv::add_draft(vintrel_core::run::RunPaths(run_dir), req, question);
  if (!draft) return refuse(draft.error().text());
  // The id is known from here on, and the journal line needs it.
  act.draft = draft->id;
  return conclude_act(
      *this, question, std::move(act),
      "reply " + draft->id + " in " + found->short_id + (args.resolve ? ", resolving it on publication" : ""));
}

namespace {

// Why a comment cannot sit at this place: a path the change's files do not list (when the view
// lists them), or a line past the end of the file on its side (when that side can be read).
std::optional<std::string> misplaced(const RunStore& store, const std::string& path, Side side,
                                     std::optional<std::uint32_t> line, std::optional<std::uint32_t> end_line) {
  // An absent or empty file list proves nothing about the path, so the path is then let through to
  // the line check.
  const auto view = store.run_files().view(store.run_dir);
  if (view->files && !view->files->empty() && !view->file(path))
    return "`" + path + "` is not a file of this MR: comment on a file the diff tool lists, or leave the path out";
  // The end of a range reaches furthest, so it is the one tested when given; otherwise the single
  // line is.
  const auto last = end_line ? end_line : line;
  if (!last) return std::nullopt;
  auto text = store.read_checked(side, path);
  // A side that cannot be read gives no verdict, and the comment is let through.
  if (!text) return std::nullopt;
  const std::size_t total = text_lines(text.value()).size();
  // For a file of 40 lines, a range from 38 to 40 passes, while one from 38 to 41 is refused
  // because 41 > 40.
  if (*last <= total) return std::nullopt;
  return "`" + path + "` has " + std::to_string(total) + " lines " + (side == Side::Base ? "before" : "after") +
         " the MR: line " + std::to_string(*last) + " is past its end (side " + (side == Side::Base ? "base" : "head") +
         "; give side base for a line the MR removes)";
}

}  // namespace

// Works in two modes. With a remark, the title and points come from the remark, and the write is a
// draft plus a take decision; without one, they come from the arguments and a single draft is
// written. The checks and the act line are common to both.
Outcome<ActResult> RunStore::draft_comment(DraftCommentArgs args) {
  auto turn = check_turn(*this, args.thread_id);
  if (auto* r = std::get_if<ActResult>(&turn)) return std::move(*r);
  const std::string question = std::get<std::string>(turn);
  std::optional<RetainedRemark> remark;
  // A blank remark id counts as none, so the call goes on as a plain comment.
  if (args.remark && !text::trim(*args.remark).empty()) {
    auto got = remark_to_retain(*this, std::string(text::trim(*args.remark)));
    if (auto* r = std::get_if<ActResult>(&got)) return std::move(*r);
    remark = std::get<RetainedRemark>(std::move(got));
  }
  rv::NewDraft req;
  if (remark) {
    req.title = remark->title;
    req.points = remark->points;
  } else {
    req.title = args.comment.title;
    if (req.title)
      if (auto hidden = check_shown("title", *req.title)) return std::move(*hidden);
    if (args.comment.points)
      for (const auto& p : *args.comment.points) {
        // The number of points kept so far is also the index of this one, because a refused point
        // ends the call: the third is reported as points[2].
        if (auto hidden = check_shown("points[" + std::to_string(req.points.size()) + "]", p.text))
          return std::move(*hidden);
        req.points.push_back(rv::Point{point_kind(p.kind), p.text});
      }
  }
  req.label = label_of(args.comment.label);
  // Needs the label, title and points settled above, since the wording is judged together with
  // them.
  auto word = check_retour_words(args.body, req.label, req.title, req.points);
  if (auto* r = std::get_if<ActResult>(&word)) return std::move(*r);
  req.body = std::get<std::string>(std::move(word));
  if (args.comment.suggestion) {
    auto s = check_suggestion(*args.comment.suggestion);
    if (auto* r = std::get_if<ActResult>(&s)) return std::move(*r);
    req.suggestion = std::get<std::optional<std::string>>(std::move(s));
  }
  if (args.comment.path && !text::trim(*args.comment.path).empty()) {
    const std::string path(text::trim(*args.comment.path));
    if (auto why = relative_path(path)) return refuse(std::move(*why));
    req.path = path;
  }
  req.line = args.comment.line;
  req.end_line = args.comment.end_line;
  // An absent side is left unset in the request, while the place check below treats it as head.
  if (args.comment.side) req.side = *args.comment.side == Side::Base ? rv::Side::Base : rv::Side::Head;
  if (req.path)
    if (auto why = misplaced(*this, *req.path, args.comment.side.value_or(Side::Head), req.line, req.end_line))
      return refuse(std::move(*why));

  rv::AgentAct act = new_act(rv::ActKind::Comment);
  if (remark) {
    act.finding = remark->finding;
    act.key = remark->key;
  }
  act.path = req.path;
  act.line = req.line;
  act.label = req.label;
  act.excerpt = rv::excerpt(req.body);
  // Comes before both ways of writing, as either would leave a draft behind if the act were
  // refused later.
  if (auto refused = check_act(question, act)) return std::move(*refused);

  // Worded now because `req` is moved away when a remark is retained.
  const std::string place = place_text(req);
  std::string id;
  if (remark) {
    auto written = retain_with_draft(*this, question, *remark, std::move(req));
    if (auto* r = std::get_if<ActResult>(&written)) return std::move(*r);
    id = std::get<rv::Draft>(written).id;
  } else {
    auto draft = rv::add_draft(vintrel_core::run::RunPaths(run_dir), req, question);
    if (!draft) return refuse(draft.error().text());
    id = draft->id;
  }
  act.draft = id;
  // Reads, for instance, \"comment D-4 on a.cpp:12, ask (Question), stating R-2 (retained)\".
  std::string done = "comment " + id + " " + place + ", " + label_name(act.label);
  if (remark) done += ", stating " + remark->finding + " (retained)";
  return conclude_act(*this, question, std::move(act), done);
}

// Changes the parts whose arguments are given and keeps the rest. The act is built twice over:
// first from the expected result, to be checked before the write, then from the draft as updated,
// to be recorded.
Outcome<ActResult> RunStore::edit_draft(EditDraftArgs args) {
  auto held = open_retour(*this, args.thread_id, args.draft);
  if (auto* r = std::get_if<ActResult>(&held)) return std::move(*r);
  // These names refer into `held`, which must therefore outlive them.
  auto& [question, before] = std::get<HeldRetour>(held);
  const vintrel_core::run::RunPaths paths(run_dir);
  if (before.summary) return refuse("the summary is the reviewer's to write");
  // An absent label keeps the present one, whereas the argument \"none\" gives no label.
  const std::optional<rv::Label> label = args.label ? label_of(args.label) : before.label;
  rv::DraftEdit edit;
  if (args.body) {
    // A reply is judged without its label. The title and points are the stored ones, since this
    // tool has no argument to change them.
    auto word = check_retour_words(*args.body, before.in_reply_to ? std::nullopt : label, before.title, before.points);
    if (auto* r = std::get_if<ActResult>(&word)) return std::move(*r);
    edit.body = std::get<std::string>(std::move(word));
  }
  if (args.suggestion) {
    auto s = check_suggestion(*args.suggestion);
    if (auto* r = std::get_if<ActResult>(&s)) return std::move(*r);
    edit.suggestion = std::get<std::optional<std::string>>(std::move(s));
  }
  if (!args.body && !args.suggestion && !args.label && !args.resolve)
    return refuse("nothing to change: give body, suggestion, label or resolve");
  // Set just when the argument was given, so that asking for no label stays distinct from not
  // mentioning it.
  if (args.label) edit.label = label;
  edit.resolve = args.resolve;

  rv::AgentAct act = new_act(rv::ActKind::Edit);
  act.draft = before.id;
  act.finding = remark_cited(before);
  if (before.in_reply_to) act.discussion = discussion_field(*this, *before.in_reply_to);
  act.path = before.path;
  act.line = before.line;
  act.resolve = args.resolve.value_or(before.resolve);
  act.label = label;
  act.excerpt = rv::excerpt(edit.body.value_or(before.body));
  // Keeps the replaced body, label, resolve flag and suggestion in the act line, taken from the
  // copy read before the update.
  act.previous = rv::DraftBefore{before.body, before.label, before.resolve, before.suggestion};
  if (auto refused = check_act(question, act)) return std::move(*refused);

  auto updated = rv::update_draft(paths, before.id, edit, question);
  if (!updated) return refuse(updated.error().text());
  // From here the act follows what update_draft returned, so the journal tells the retour as
  // stored rather than as predicted.
  act.path = updated->path;
  act.line = updated->line;
  act.resolve = updated->resolve;
  act.label = updated->label;
  act.excerpt = rv::excerpt(updated->body);
  return conclude_act(*this, question, std::move(act), "retour " + before.id + " rewritten");
}

Outcome<ActResult> RunStore::remove_draft(RemoveDraftArgs args) {
  auto held = open_retour(*this, args.thread_id, args.draft);
  if (auto* r = std::get_if<ActResult>(&held)) return std::move(*r);
  auto& [question, d] = std::get<HeldRetour>(held);
  const vintrel_core::run::RunPaths paths(run_dir);
  // A retour without created_by, or one the reviewer has edited, counts as theirs. edit_draft has
  // no such test, which is why the refusal can point to it.
  if (!d.created_by || d.reviewer_edited)
    return refuse(d.id +
                  " is the reviewer's own retour: only they remove it, in « Ma review » (you may rewrite it "
                  "with edit_draft if they ask)");
  rv::AgentAct act = new_act(rv::ActKind::Remove);
  act.draft = d.id;
  act.finding = remark_cited(d);
  act.path = d.path;
  act.line = d.line;
  act.label = d.label;
  act.excerpt = rv::excerpt(d.body);
  if (auto refused = check_act(question, act)) return std::move(*refused);
  // Passes the question along, unlike the undo in retain_with_draft, which leaves it out to get
  // past the turn gate.
  if (auto ok = rv::delete_draft(paths, d.id, question); !ok) return refuse(ok.error().text());
  return conclude_act(*this, question, std::move(act), "retour " + d.id + " removed");
}

}  // namespace vintrel_agent::mcp::store
