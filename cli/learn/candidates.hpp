// Candidate rule cards: evidence that says the same thing grouped (word sets, union-find), the
// groups that deserve a card kept, each with its ids, statement, severity, globs and language.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/learn/evidence.hpp"

namespace vintrel_cli::learn {

enum class CandidateKind { Rule, Rejected };

struct Candidate {
  std::string id;
  CandidateKind kind = CandidateKind::Rule;
  std::string rule_id;
  std::string statement;
  std::string severity;
  std::vector<std::string> paths;
  std::string lang;
  std::optional<std::string> related_rule;
  std::uint64_t runs = 0;
  std::vector<Evidence> evidence;
};

/// The JSON form, keys in field order, `relatedRule` only when present.
vintrel_core::json::Value candidate_json(const Candidate& c);

/// Whether `s` is a rule card id: 2 to 8 capitals, a dash, 2 or 3 digits.
bool card_id(std::string_view s);

/// The drafts an earlier `rules draft` left in a run's `learn/` folder: the card ids of their
/// file names, and the candidate each of vintrel's drafts was written for.
struct EarlierDrafts {
  std::vector<std::string> rule_ids;
  /// (candidate id, rule id), one per candidate, the lowest rule id when several name it.
  std::vector<std::pair<std::string, std::string>> drafted;
};

/// The candidates of the evidence of `runs`, in the order of their earliest decision. A
/// candidate drafted before keeps the rule id of its draft; the ids of the other drafts are
/// taken, so that a new candidate never lands on a file written for another one.
std::vector<Candidate> candidates(const std::vector<fs::path>& runs, const EarlierDrafts& drafts = {});

/// The evidence grouped by similarity, groups in order of their first member.
std::vector<std::vector<Evidence>> groups(std::vector<Evidence> list);

std::set<std::string> word_set(std::string_view text);
double similarity(const std::set<std::string>& a, const std::set<std::string>& b);

/// The language of a file by its extension; "text" when none is known.
std::string lang_of(std::string_view path);

}  // namespace vintrel_cli::learn
