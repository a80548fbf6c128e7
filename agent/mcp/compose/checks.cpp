/*
 * Decides whether a raise or a rewrite proposed by the agent is acceptable, and returns either the
 * finished proposal or the problems found. Both checks work in two stages. Conditions that later
 * steps depend on, such as an existing conversation or an unpublished draft, return at once with a
 * single problem; after that, problems are collected so that the agent can fix them in one go. The
 * gathered review data and the ledger of earlier proposals are only read. `remark_list` prepares
 * the folded titles and claims that `check_raise` compares a new raise with.
 */
#include "agent/mcp/compose/checks.hpp"

#include <algorithm>
#include <optional>

#include "agent/invisible.hpp"
#include "agent/mcp/compose/conversations.hpp"
#include "core/ids.hpp"
#include "core/review/words.hpp"
#include "core/run.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::compose {

namespace review = vintrel_core::review;
namespace text = vintrel_core::text;
using review::Proposal;
using review::ProposalStatus;
using Problems = std::vector<std::string>;

namespace {

constexpr std::size_t kQuoteMinWords = 3;
// The words a quote may hold, as the agent is told ("3 to 30 words").
constexpr std::size_t kQuoteMaxWords = 30;
// A second bound beside the word count: 20 words that make 310 characters are refused.
constexpr std::size_t kQuoteMaxChars = 300;
// From this length on, a quote found again in the comment counts as copied. Three or four words
// can recur by chance, so shorter quotes are not tested.
constexpr std::size_t kCopiedQuoteWords = 5;
// The usual limit for a comment's text, in characters; `check_rewrite` raises it for a draft that
// is already longer.
constexpr std::size_t kWordMax = 600;

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Counts spaces, so the text must be squeezed first: "a b c" has two and gives 3, while a doubled
// space would add a word.
std::size_t word_count(std::string_view normal) {
  if (normal.empty()) return 0;
  return static_cast<std::size_t>(std::count(normal.begin(), normal.end(), ' ')) + 1;
}

// An omitted label and an explicit None both become no label.
std::optional<review::Label> label_of(const std::optional<store::LabelArg>& l) {
  if (!l) return std::nullopt;
  switch (*l) {
    case store::LabelArg::Fix: return review::Label::Fix;
    case store::LabelArg::Ask: return review::Label::Ask;
    case store::LabelArg::Sug: return review::Label::Sug;
    case store::LabelArg::None: return std::nullopt;
  }
  return std::nullopt;
}

review::PointKind kind_of(store::PointKindArg k) {
  switch (k) {
    case store::PointKindArg::Claim: return review::PointKind::Claim;
    case store::PointKindArg::Impact: return review::PointKind::Impact;
    case store::PointKindArg::Expected: return review::PointKind::Expected;
    case store::PointKindArg::Also: return review::PointKind::Also;
  }
  return review::PointKind::Claim;
}

// The time of the last update, or of creation for a draft never updated. The agent must send back
// this very text.
const std::string& draft_version(const review::Draft& d) { return d.updated_at ? *d.updated_at : d.created_at; }

// Returns the earliest match in ledger order, or null. The pointer refers into `ledger` and is
// valid only while that vector is unchanged.
const Proposal* first(const std::vector<Proposal>& ledger, auto pred) {
  const auto it = std::find_if(ledger.begin(), ledger.end(), pred);
  return it == ledger.end() ? nullptr : &*it;
}

// Null for a raise, so callers test the result before reading it.
const review::Rewrite* rewrite_of(const Proposal& p) { return std::get_if<review::Rewrite>(&p.proposed.v); }

// The text a raise quotes and its name, or the blocking problem.
std::variant<std::pair<std::string, std::string>, std::string> quoted_text(const review::Thread& t, PartArg part) {
  if (part == PartArg::Question) return std::pair{t.text, t.id + "'s question"};
  std::optional<std::string> words;
  if (t.answer) words = answer_words(*t.answer);
  if (!words) return t.id + " has no answer yet: quote its question";
  return std::pair{std::move(*words), t.id + "'s answer"};
}

}  // namespace

// The view is loose JSON, so members of an unexpected type are skipped and never raise an error. A
// remark without a title or claim stays in the list with no texts and matches nothing.
std::vector<RemarkWords> remark_list(const Value& view) {
  std::vector<RemarkWords> out;
  if (!view.is_object()) return out;
  const auto notes = view.find("notes");
  if (notes == view.end() || !notes->is_array()) return out;
  for (const auto& n : *notes) {
    if (!n.is_object()) continue;
    const auto id = n.find("id");
    if (id == n.end() || !id->is_string()) continue;
    const auto status = n.find("status");
    // A rejected remark is left out, so its point may still be raised. A note with no status, or
    // one that is not a string, is kept.
    if (status != n.end() && status->is_string() && status->get_ref<const std::string&>() == "rejected") continue;
    RemarkWords r{id->get<std::string>(), {}};
    for (const char* key : {"title", "claim"}) {
      const auto v = n.find(key);
      // An empty text is not stored, as it would equal the empty text of another comment.
      if (v != n.end() && v->is_string() && !v->get_ref<const std::string&>().empty()) {
        r.texts.push_back(fold_words(v->get_ref<const std::string&>()));
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

Checked check_raise(const Gathered& g, const std::vector<Proposal>& ledger, const RaiseArg& raise) {
  const auto& options = g.session.options;
  // A session opened for one draft admits no raise, whatever `options.raise` says, so this test
  // comes first.
  if (options.draft) return Problems{"the reviewer asked only to reword " + *options.draft + ": no raise"};
  if (!options.raise) return Problems{"the reviewer did not ask for raises: propose rewrites only"};
  const std::string thread_id = trimmed(raise.source.thread);
  // Tells a malformed id from a well-formed one that this review does not have, so that each gets
  // its own message.
  if (!vintrel_core::ids::QuestionId::parse(thread_id)) {
    return Problems{"source.thread `" + thread_id + "` is not a conversation (Q-n): call conversations"};
  }
  const auto thread =
      std::find_if(g.threads.begin(), g.threads.end(), [&](const review::Thread& t) { return t.id == thread_id; });
  if (thread == g.threads.end())
    return Problems{thread_id + " is not a conversation of this review: call conversations"};
  auto quoted = quoted_text(*thread, raise.source.part);
  if (auto* refused = std::get_if<std::string>(&quoted)) return Problems{std::move(*refused)};
  const auto& [source_text, source_name] = std::get<std::pair<std::string, std::string>>(quoted);
  // The squeezed form is used from here on: counted, searched for, compared with the ledger and
  // stored. Differences in spacing therefore do not hide a repeated quote.
  const std::string quote = review::squeeze(raise.source.quote);
  const std::size_t words = word_count(quote);
  if (words < kQuoteMinWords || words > kQuoteMaxWords || text::char_count(quote) > kQuoteMaxChars) {
    return Problems{"source.quote has " + std::to_string(words) + " words: copy " + std::to_string(kQuoteMinWords) +
                    " to 30 words of " + source_name + ", at most " + std::to_string(kQuoteMaxChars) + " characters"};
  }
  if (!review::quotes(source_text, quote)) {
    return Problems{"source.quote is not words of " + source_name +
                    " as written: copy them exactly from conversations (same words, accents and punctuation, no "
                    "paraphrase, no « … »), or quote the other part"};
  }

  Problems problems;
  const auto label = label_of(raise.comment.label);
  // Cleaned before the tests, so that they judge the text that will be stored and not the one that
  // was sent.
  const std::string body = g.titles.clean(text::trim(raise.body));
  for (auto& p : review::word_problems(body, label, kWordMax)) problems.push_back("body: " + p);
  if (auto p = one_sentence("why", raise.why)) problems.push_back(std::move(*p));
  // Gives the reference below something to bind to when no points were sent; it must live as long
  // as `points`.
  const std::vector<PointArg> no_points;
  const auto& points = raise.comment.points ? *raise.comment.points : no_points;
  // A title made only of blanks counts as not given.
  const std::optional<std::string> given_title = raise.comment.title && !text::trim(*raise.comment.title).empty()
                                                     ? std::optional(trimmed(*raise.comment.title))
                                                     : std::nullopt;
  if (words >= kCopiedQuoteWords) {
    const std::string copied = " copies the quote: the conversation is private, say the point in the reviewer's words";
    if (review::quotes(body, quote)) problems.push_back("body" + copied);
    if (given_title && review::quotes(*given_title, quote)) problems.push_back("title" + copied);
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (review::quotes(points[i].text, quote)) problems.push_back("points[" + std::to_string(i) + "]" + copied);
    }
  }
  if (raise.comment.title) {
    if (auto p = review::provenance(text::trim(*raise.comment.title))) problems.push_back(std::move(*p));
  }
  for (const auto& pt : points) {
    if (auto p = review::provenance(pt.text)) problems.push_back(std::move(*p));
  }
  // What the reviewer would publish shows every character as it is.
  if (auto h = invisible::first_hidden_char(body)) problems.push_back("body: " + *h);
  if (given_title)
    if (auto h = invisible::first_hidden_char(*given_title)) problems.push_back("title: " + *h);
  for (std::size_t i = 0; i < points.size(); ++i)
    if (auto h = invisible::first_hidden_char(points[i].text))
      problems.push_back("points[" + std::to_string(i) + "]: " + *h);

  review::RaisedDraft draft;
  draft.body = body;
  // The title is cleaned as well and may end up empty; the draft then has none.
  if (raise.comment.title) {
    std::string t = g.titles.clean(text::trim(*raise.comment.title));
    if (!t.empty()) draft.title = std::move(t);
  }
  for (const auto& pt : points) draft.points.push_back({kind_of(pt.kind), g.titles.clean(pt.text)});
  // Trimmed only for the test and stored as sent, because leading spaces are part of the code's
  // indentation.
  if (raise.comment.suggestion && !text::trim(*raise.comment.suggestion).empty())
    draft.suggestion = *raise.comment.suggestion;
  if (raise.comment.path && !text::trim(*raise.comment.path).empty()) draft.path = trimmed(*raise.comment.path);
  draft.line = raise.comment.line;
  draft.end_line = raise.comment.end_line;
  if (raise.comment.side)
    draft.side = *raise.comment.side == store::Side::Base ? review::Side::Base : review::Side::Head;
  draft.label = label;
  // Waits until the draft is filled, since it compares the cleaned body with the cleaned title and
  // points.
  if (auto p = review::restated(draft.body, draft.title, draft.points)) problems.push_back("body: " + *p);
  // Only the failure matters here: the built draft is dropped, and an error about the place or the
  // content joins the other problems.
  if (auto built = review::new_draft(vintrel_core::run::RunPaths(g.run), draft.to_new(), std::nullopt); !built) {
    problems.push_back(built.error().text());
  }
  const auto round = g.session.round;
  // An open proposal blocks the same quote only within the current round. A dismissed one, tested
  // next, blocks it in every round.
  if (const auto* open = first(ledger, [&](const Proposal& p) {
        return p.status == ProposalStatus::Open && p.round == round && p.raises_quote(quote);
      })) {
    problems.push_back(open->id + " already raises this quote");
  }
  if (const auto* dismissed = first(
          ledger, [&](const Proposal& p) { return p.status == ProposalStatus::Dismissed && p.raises_quote(quote); })) {
    problems.push_back("the reviewer dismissed " + dismissed->id + " that raised this quote: never raise it again");
  }
  // The title and the first claim, folded in the same way as the remarks' texts, so that plain
  // equality finds a repetition. A title may match a remark's claim and the reverse.
  std::vector<std::string> said;
  if (draft.title) said.push_back(fold_words(*draft.title));
  const auto claim = std::find_if(draft.points.begin(), draft.points.end(),
                                  [](const review::Point& p) { return p.kind == review::PointKind::Claim; });
  if (claim != draft.points.end()) said.push_back(fold_words(claim->text));
  for (const auto& r : g.remarks) {
    const bool again = std::any_of(said.begin(), said.end(), [&](const std::string& s) {
      return std::find(r.texts.begin(), r.texts.end(), s) != r.texts.end();
    });
    if (again) {
      problems.push_back("this raise says " + r.id +
                         " again (its title or claim): the reviewer decides on remarks themselves, raise only what "
                         "no remark says");
      // One repeated remark is enough to refuse the raise, so the others are not listed.
      break;
    }
  }
  if (!problems.empty()) return problems;
  return review::Proposed{review::Raise{
      {thread_id, raise.source.part == PartArg::Question ? review::SourcePart::Question : review::SourcePart::Answer,
       quote},
      trimmed(raise.why),
      std::move(draft)}};
}

Checked check_rewrite(const Gathered& g, const std::vector<Proposal>& ledger, const RewriteArg& rewrite) {
  const auto& options = g.session.options;
  const std::string id = trimmed(rewrite.draft);
  // A session opened for one draft allows rewording that draft even when `options.rewrite` is off;
  // the flag counts only when no draft is named.
  if (options.draft && *options.draft != id) return Problems{"the reviewer asked only to reword " + *options.draft};
  if (!options.draft && !options.rewrite)
    return Problems{"the reviewer did not ask for rewordings: propose raises only"};
  const auto d = std::find_if(g.drafts.begin(), g.drafts.end(), [&](const review::Draft& x) { return x.id == id; });
  if (d == g.drafts.end()) return Problems{id + " is not a retour of « Ma review »: call review_get"};
  if (d->published) return Problems{id + " is published: it can no longer change"};
  // A draft may hold only a title, points or code; without a body there is nothing to reword.
  if (text::trim(d->body).empty()) return Problems{id + " has no word of the reviewer to reword"};
  const std::string& version = draft_version(*d);
  // Guards against rewording a stale text. If the agent read a draft created at 10:00 and the
  // reviewer edited it at 10:05, the agent sends 10:00, the draft now says 10:05, and the rewrite
  // is refused.
  if (text::trim(rewrite.version) != version) {
    return Problems{id + " changed since you read it (version " + version +
                    " now): call review_get with its id and reword what it says now"};
  }

  Problems problems;
  const std::string after = g.titles.clean(text::trim(rewrite.after));
  if (auto p = review::restated(after, d->title, d->points)) problems.push_back("after: " + *p);
  if (auto h = invisible::first_hidden_char(after)) problems.push_back("after: " + *h);
  // A reply is judged without a label, even when the draft carries one.
  const auto label = d->in_reply_to ? std::nullopt : d->label;
  // A draft already over the limit may keep its length: a body of 800 characters allows 800, one
  // of 200 still allows 600.
  for (auto& p : review::word_problems(after, label, std::max(kWordMax, text::char_count(d->body)))) {
    problems.push_back("after: " + p);
  }
  // Compared after squeezing, so a change of spacing alone is not a rewording.
  if (review::squeeze(after) == review::squeeze(d->body)) {
    problems.push_back("after says " + id + "'s word again: leave a clear retour alone");
  }
  if (auto p = one_sentence("change", rewrite.change)) problems.push_back(std::move(*p));
  const auto round = g.session.round;
  if (const auto* open = first(ledger, [&](const Proposal& p) {
        const auto* r = rewrite_of(p);
        return r && p.status == ProposalStatus::Open && p.round == round && r->target == id;
      })) {
    problems.push_back(open->id + " already rewords " + id);
  }
  // A dismissal holds for the exact body it was made on. Once the reviewer edits the draft,
  // `before` no longer equals the body and a new rewording may be proposed.
  if (const auto* dismissed = first(ledger, [&](const Proposal& p) {
        const auto* r = rewrite_of(p);
        return r && p.status == ProposalStatus::Dismissed && r->target == id && r->before == d->body;
      })) {
    problems.push_back("the reviewer dismissed " + dismissed->id + ", a rewording of this word of " + id +
                       ": leave it as they wrote it");
  }
  if (!problems.empty()) return problems;
  // Keeps the current body as `before`, which the dismissal test above compares in later calls,
  // and the version the rewording was made for.
  return review::Proposed{review::Rewrite{id, version, d->body, after, trimmed(rewrite.change)}};
}

}  // namespace vintrel_agent::mcp::compose
