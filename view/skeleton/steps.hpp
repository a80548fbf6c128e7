// The state one skeleton build shares between its steps, and the steps themselves (one per
// section family). Internal to the builder.
#pragma once

#include <string>
#include <vector>

#include "view/model/checks.hpp"
#include "view/model/evidence.hpp"
#include "view/skeleton/files.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::steps {

struct Context {
  const SkeletonInput& in;
  std::vector<Fact> fact_store;
  KindIndex facts;
  FactLookups lookups;
  DiffIndex diff_index;
  TextSet test_paths;
  TextSet execution_ids;
  std::vector<std::string> ticket_keys;  // first-occurrence order
  Sections s;
  model::DomainStatus architecture;
  model::DomainStatus data;

  explicit Context(const SkeletonInput& input) : in(input) {}
};

// Run header, title, brief and nature.
Value run_header(const SkeletonInput& in);
std::string title(const SkeletonInput& in);
Value brief(const Context& c);
std::optional<Value> nature(const Context& c);

// Criteria of the description.
Value criteria(const std::string& description);

// Evidence and notes drawn from tests, coverage, mutation, rules, markers and parity.
void test_evidence(Context& c);
void coverage_evidence(Context& c);
void mutation_evidence(Context& c);
void violation_evidence(Context& c);
void markers(Context& c);
void parity(Context& c);

// Metrics and screens.
void metrics(Context& c);
void screens(Context& c);

// Dependencies, data, contracts, infrastructure, routes; the module graph.
void structure(Context& c);
void module_graph(Context& c);

// Blind spots, manual checks, review-configuration notes, domain statuses.
void unavailable_blind_spots(Context& c);
/// The blind spot of the files whose diff was too large to be read whole, when there are some.
void cut_diff_blind_spot(Context& c, const std::vector<files::CutFile>& cut);
void manual_checks(Context& c);
void harness_notes(Context& c);
void closing_blind_spots(Context& c);
void domains(Context& c);

// Shared pieces of the evidence steps.
/// "{} : {}" clipped to 400, else `name` clipped to 400.
std::string pair_text(std::string_view name, std::string_view message);
/// An evidence item: {text, severity[, at]}.
model::EvidenceItem evidence_item(std::string text, model::ItemSeverity severity, std::optional<model::Loc> at);
/// {k calc, by first tool, ref first id, refs the next ids (at most 20)}.
model::Prov group_prov(const FactList& facts);

}  // namespace vintrel_view::skeleton::steps
