/*
 * Maps proposals to and from journal lines and folds those lines into the current list. Reading
 * splits one flat object between the proposal's own keys and the raise or rewrite beside them;
 * writing merges the two again. The fold keeps the last readable line of an id, then compares open
 * rewrites with the run's drafts to mark outdated ones. A new proposal takes its number from the
 * list in the ledger, so the lock must be taken before that list is loaded and held until the
 * append is done.
 */
#include "core/review/proposals.hpp"

#include <unordered_map>

#include "core/journal.hpp"
#include "core/naming.hpp"
#include "core/review/journal.hpp"
#include "core/review/sparse.hpp"
#include "core/review/words.hpp"
#include "core/run.hpp"

namespace vintrel_core::review {

using records::RecordBuilder;

const records::EnumDesc& describe(SourcePart) {
  static const records::EnumDesc d{"SourcePart", {"question", "answer"}};
  return d;
}
// The spellings stand in the order of the enumerators, so a new status goes at the same position
// in both.
const records::EnumDesc& describe(ProposalStatus) {
  static const records::EnumDesc d{"ProposalStatus", {"open", "accepted", "dismissed", "stale"}};
  return d;
}

const records::Codec& Source::describe() {
  static const auto r = RecordBuilder<Source>("Source")
                            .required("thread", &Source::thread)
                            .required("part", &Source::part)
                            .required("quote", &Source::quote)
                            .build();
  return r;
}

// Points are left out when empty, which is why they are defaulted here: a line without the key
// reads back as an empty list.
const records::Codec& RaisedDraft::describe() {
  static const detail::SparseRecord r(RecordBuilder<RaisedDraft>("RaisedDraft")
                                          .required("body", &RaisedDraft::body)
                                          .optional("title", &RaisedDraft::title)
                                          .defaulted("points", &RaisedDraft::points, json::Value::array())
                                          .optional("suggestion", &RaisedDraft::suggestion)
                                          .optional("path", &RaisedDraft::path)
                                          .optional("line", &RaisedDraft::line)
                                          .optional("endLine", &RaisedDraft::end_line)
                                          .optional("side", &RaisedDraft::side)
                                          .optional("label", &RaisedDraft::label)
                                          .build(),
                                      {"points"});
  return r;
}

const records::Codec& Raise::describe() {
  static const auto r = RecordBuilder<Raise>("Raise")
                            .required("source", &Raise::source)
                            .required("why", &Raise::why)
                            .required("draft", &Raise::draft)
                            .build();
  return r;
}

const records::Codec& Rewrite::describe() {
  static const auto r = RecordBuilder<Rewrite>("Rewrite")
                            .required("target", &Rewrite::target)
                            .required("version", &Rewrite::version)
                            .required("before", &Rewrite::before)
                            .required("after", &Rewrite::after)
                            .required("change", &Rewrite::change)
                            .build();
  return r;
}

const records::Codec& Proposed::describe() {
  static const records::TaggedUnion<Proposed, std::variant<Raise, Rewrite>> c("Proposed", "kind", {"raise", "rewrite"},
                                                                              &Proposed::v);
  return c;
}

const records::Codec& Accepted::describe() {
  static const auto r = RecordBuilder<Accepted>("Accepted")
                            .required("draft", &Accepted::draft)
                            .required("version", &Accepted::version)
                            .optional("previous", &Accepted::previous)
                            .optional("previousOwner", &Accepted::previous_owner)
                            .build();
  return r;
}

namespace {

// The proposal's own keys; the proposed part is read from the same object.
struct Envelope {
  std::string id;
  std::uint32_t round = 0;
  std::string at;
  ProposalStatus status = ProposalStatus::Open;
  std::optional<Accepted> accepted;
  std::optional<std::string> updated_at;
  static const records::Codec& describe() {
    static const auto r = RecordBuilder<Envelope>("Proposal")
                              .required("id", &Envelope::id)
                              .required("round", &Envelope::round)
                              .required("at", &Envelope::at)
                              .required("status", &Envelope::status)
                              .optional("accepted", &Envelope::accepted)
                              .optional("updatedAt", &Envelope::updated_at)
                              .build();
    return r;
  }
};

// Proposed's keys stand in the proposal's object: read twice from one object, written flat.
class ProposalCodec final : public records::Codec {
 public:
  // The own fields reach the output only after both reads succeed; on failure only the proposed
  // part may have been touched.
  records::Outcome read(const json::Value& v, void* out, const records::Mode& m) const override {
    if (!v.is_object()) return records::invalid_type(v, "struct Proposal", m);
    auto& p = *static_cast<Proposal*>(out);
    Envelope e;
    if (auto err = Envelope::describe().read(v, &e, m)) return err;
    json::Value rest = json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto& k = it.key();
      // This list has to match the keys of Envelope, and no key of Raise or Rewrite may use one of
      // these names: it would be dropped here and never reach the proposed part.
      if (k == "id" || k == "round" || k == "at" || k == "status" || k == "accepted" || k == "updatedAt") continue;
      rest[k] = it.value();
    }
    if (auto err = Proposed::describe().read(rest, &p.proposed, m)) return err;
    p.id = std::move(e.id);
    p.round = e.round;
    p.at = std::move(e.at);
    p.status = e.status;
    p.accepted = std::move(e.accepted);
    p.updated_at = std::move(e.updated_at);
    return std::nullopt;
  }
  json::Value write(const void* in) const override {
    const auto& p = *static_cast<const Proposal*>(in);
    json::Value o = json::Value::object();
    o["id"] = p.id;
    o["round"] = p.round;
    o["at"] = p.at;
    const json::Value body = Proposed::describe().write(&p.proposed);
    for (auto it = body.begin(); it != body.end(); ++it) o[it.key()] = it.value();
    o["status"] = records::spelling(p.status);
    if (p.accepted) o["accepted"] = records::write(*p.accepted);
    if (p.updated_at) o["updatedAt"] = *p.updated_at;
    return o;
  }
  std::string expecting() const override { return "struct Proposal"; }
};

// Gives the number of an id, or nothing when it has none: P-12 gives 12 and P-+7 gives 7, while
// P-, P-+ and P-1a give nothing.
std::optional<std::uint32_t> proposal_number(std::string_view id) {
  if (!id.starts_with("P-")) return std::nullopt;
  std::string_view rest = id.substr(2);
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n fits 32 bits before the next multiplication and the 64-bit
    // value cannot wrap, however long the id is.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

const records::Codec& Proposal::describe() {
  static const ProposalCodec c;
  return c;
}

bool Proposal::raises_quote(std::string_view quote) const {
  const auto* r = std::get_if<Raise>(&proposed.v);
  return r && plain(r->source.quote) == plain(quote);
}

// Only body, suggestion and label can be edited; the rest comes from the draft. For suggestion and
// label the inner optional is copied as it is, so an edit holding none clears the value.
NewDraft RaisedDraft::to_new(const RaisedEdits& edits) const {
  NewDraft n;
  n.body = edits.body ? *edits.body : body;
  n.title = title;
  n.points = points;
  n.suggestion = edits.suggestion ? *edits.suggestion : suggestion;
  n.path = path;
  n.line = line;
  n.end_line = end_line;
  n.side = side;
  n.label = edits.label ? *edits.label : label;
  return n;
}

bool quotes(std::string_view text, std::string_view quote) {
  const std::string q = plain(quote);
  // An empty string is found in any text, so a quote that folds to nothing must be refused before
  // the search.
  if (q.empty()) return false;
  return plain(text).find(q) != std::string::npos;
}

Result<std::vector<Proposal>> list_proposals(const fs::path& run) {
  auto drafts = fold_drafts(run::RunPaths(run));
  if (!drafts) return std::move(drafts).error();
  auto lines = read_lines(run / "proposals.jsonl");
  if (!lines) return std::move(lines).error();
  std::unordered_map<std::string, Proposal> by_id;
  std::vector<std::string> order;
  for (const auto& l : *lines) {
    if (!l.value.is_object()) continue;
    auto p = read_line<Proposal>(l.value);
    // A line that cannot be read is passed over, so an earlier readable line of the same id stays
    // in force.
    if (!p) continue;
    // Lines P-1, P-2, P-1 give the order P-1, P-2, with P-1 holding its last line. The whole
    // proposal is replaced, not merged, so an update line must carry every field that is to be
    // kept.
    auto [it, fresh] = by_id.try_emplace(p->id);
    if (fresh) order.push_back(p->id);
    it->second = std::move(p).value();
  }
  std::vector<Proposal> out;
  out.reserve(order.size());
  for (const auto& id : order) {
    Proposal p = std::move(by_id[id]);
    // Stale is worked out anew on each fold and set only on the returned copy. An accepted or
    // dismissed rewrite keeps its status whatever becomes of the draft.
    if (const auto* r = std::get_if<Rewrite>(&p.proposed.v); r && p.status == ProposalStatus::Open) {
      const Draft* target = nullptr;
      for (const auto& d : *drafts)
        if (d.id == r->target) {
          target = &d;
          break;
        }
      // The body text decides, not the version: with before "Foo" and a draft now reading "Bar"
      // the rewrite is stale, and a later fold shows it open again if the body is back to "Foo".
      if (!target || target->deleted || target->published || target->body != r->before)
        p.status = ProposalStatus::Stale;
    }
    out.push_back(std::move(p));
  }
  return out;
}

Result<Proposal> Ledger::record(std::uint32_t round, Proposed proposed) {
  std::uint32_t highest = 0;
  // The highest number counts, not the size of the list: P-1 and P-4 give P-5. Ids without a valid
  // number are ignored.
  for (const auto& p : proposals)
    if (auto n = proposal_number(p.id); n && *n > highest) highest = *n;
  Proposal p;
  p.id = "P-" + std::to_string(static_cast<std::uint64_t>(highest) + 1);
  p.round = round;
  p.at = naming::now_iso();
  p.proposed = std::move(proposed);
  p.status = ProposalStatus::Open;
  // The append comes before the push so that a failed write leaves the list as it was.
  if (auto ok = append_private(run / "proposals.jsonl", records::write(p)); !ok) return std::move(ok).error();
  proposals.push_back(p);
  return p;
}

// Ledger::record takes no lock itself. Two sessions whose lists both end at P-7 would each write
// P-8, and the fold would keep only the later line.
Result<file::LockFile> lock_proposals(const fs::path& run) { return take_lock(run / "proposals.lock"); }

}  // namespace vintrel_core::review
