/*
 * Turns the chapters an agent sends into a recorded reading path, all or nothing. put_discovery
 * loads the computed path from the run folder, swaps in the delivered chapters, then takes the
 * result through block parsing, validation against the view, source checks and lint. Problems from
 * the first three stages refuse the delivery with a list to fix, while lint findings and source
 * warnings only accompany an accepted one. finish runs in a later call and knows of the delivery
 * solely through the file it left in the run folder, which is what makes the order of the two
 * calls matter.
 */
#include "agent/mcp/discovery/organiser.hpp"

#include <system_error>
#include <utility>

#include "agent/journal.hpp"
#include "agent/mcp/store/sources.hpp"
#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "view/answer/check.hpp"
#include "view/discovery/digest.hpp"
#include "view/discovery/lint.hpp"
#include "view/discovery/model.hpp"
#include "view/discovery/validate.hpp"

namespace vintrel_agent::mcp::discovery {

namespace fs = std::filesystem;
namespace dm = vintrel_view::discovery::model;
namespace text = vintrel_core::text;

const records::Codec& PutDiscoveryResult::describe() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const auto r =
      records::RecordBuilder<PutDiscoveryResult>("PutDiscoveryResult")
          .required("accepted", &PutDiscoveryResult::accepted)
          .required("errors", &PutDiscoveryResult::errors)
          .description("What to fix; nothing was recorded. Fix them all and send the whole path again.")
          .required("steps", &PutDiscoveryResult::steps)
          .description("Steps of the accepted path.")
          .required("warnings", &PutDiscoveryResult::warnings)
          .description(
              "What would read better (rule, step, what to change); the path was recorded. Send it again\n"
              "with them fixed when they matter.")
          .build();
  return r;
}

// Takes the list by value so that callers can move theirs in; a list of 40 or fewer comes back
// unchanged.
std::vector<std::string> shown(std::vector<std::string> list) {
  if (list.size() <= kMessagesShown) return list;
  // Counted before the resize, which would lose the number. With 43 messages cut is 3, and the
  // result holds 41 entries: the first 40 and "… and 3 more".
  const std::size_t cut = list.size() - kMessagesShown;
  list.resize(kMessagesShown);
  list.push_back("… and " + std::to_string(cut) + " more");
  return list;
}

namespace {

const char* kOrganiser = "organiseur";

// An empty hint counts as no hint, so no bare "()" is printed. Rule "r", path "p", message "m" and
// hint "h" give "r at p: m (h)".
std::string problem_text(const std::string& rule, const std::string& path, const std::string& message,
                         const std::optional<std::string>& hint) {
  std::string s = rule + " at " + path + ": " + message;
  if (hint && !hint->empty()) s += " (" + *hint + ")";
  return s;
}

// The same text from a problem held as JSON. A member that is missing or not a string reads as
// empty instead of throwing.
std::string problem_text(const Value& p) {
  const auto field = [&](const char* k) {
    const auto it = p.find(k);
    return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto hint = field("hint");
  return problem_text(field("rule"), field("path"), field("message"),
                      hint.empty() ? std::nullopt : std::optional(hint));
}

// A refusal has zero steps and no warnings, even when some were gathered before the refusal was
// decided.
PutDiscoveryResult refused(std::vector<std::string> errors) { return {false, shown(std::move(errors)), 0, {}}; }

// The chapters as the agent sent them: each step's blocks parsed apart (their problems named by
// the step), then the chapter read without them.
std::vector<dm::DiscoveryChapter> parse_chapters(std::vector<Value> chapters, std::vector<std::string>& errors) {
  // Problems are added to `errors` and the loop goes on, so one refusal can name faults in several
  // chapters. A chapter that cannot be read is left out of the result, which is why the caller
  // must look at `errors` before using it.
  std::vector<dm::DiscoveryChapter> out;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    Value& chapter = chapters[c];
    std::vector<std::vector<vintrel_view::answer::AnswerBlock>> blocks;
    // A chapter of another shape skips this part and goes straight to from_value below, with
    // `blocks` left empty.
    if (chapter.is_object() && chapter.contains("steps") && chapter["steps"].is_array()) {
      auto& steps = chapter["steps"];
      for (std::size_t i = 0; i < steps.size(); ++i) {
        Value& step = steps[i];
        // One entry per step, added before any `continue`, keeps blocks[i] paired with steps[i]
        // even when a step is skipped.
        blocks.emplace_back();
        if (!step.is_object()) continue;
        // A step without a string id is named by its position from zero: the third one is "#2".
        const std::string label =
            step.contains("id") && step["id"].is_string() ? step["id"].get<std::string>() : "#" + std::to_string(i);
        const auto found = step.find("blocks");
        if (found == step.end()) continue;
        // Moved out before the erase, which destroys the member and invalidates `found`.
        Value given = std::move(*found);
        step.erase("blocks");
        if (!given.is_array()) {
          errors.push_back("step " + label + ": blocks is a list of blocks");
          continue;
        }
        auto parsed = vintrel_view::answer::parse_blocks(given.get<std::vector<Value>>());
        for (const auto& d : parsed.diagnostics) {
          errors.push_back("step " + label + ": " + problem_text(d.rule, d.path, d.message, d.hint));
        }
        // The blocks that did parse are kept, but any diagnostic above already means the delivery
        // will be refused.
        blocks.back() = std::move(parsed.blocks);
      }
    }
    auto read = dm::from_value<dm::DiscoveryChapter>(std::move(chapter));
    if (!read) {
      errors.push_back("chapters[" + std::to_string(c) + "]: " + read.error().message);
      continue;
    }
    auto ch = std::move(read).value();
    // Gives the blocks back to their steps by position. The second bound matters when no steps
    // array was walked and `blocks` is empty.
    for (std::size_t i = 0; i < ch.steps.size() && i < blocks.size(); ++i) ch.steps[i].blocks = std::move(blocks[i]);
    out.push_back(std::move(ch));
  }
  return out;
}

// The one provenance put both on the delivered steps and on the path as a whole.
vintrel_view::model::Prov organiser_prov() {
  vintrel_view::model::Prov p;
  p.k = vintrel_view::model::ProvKind::Ai;
  p.by = kOrganiser;
  return p;
}

}  // namespace

// Two kinds of bad outcome leave here. A returned error concerns the run itself or its files; a
// result with accepted false carries what the agent can fix and send again.
Outcome<PutDiscoveryResult> put_discovery(store::RunStore& store, PutDiscoveryArgs args) {
  const fs::path computed_path = store.run_dir / "discovery.json";
  std::error_code ec;
  // With an error_code the check does not throw; a path that cannot be examined is reported like a
  // missing one.
  if (!fs::exists(computed_path, ec)) {
    return std::string(
        "there is no discovery.json in this run: the desktop app writes the computed path before asking to organise "
        "it; where it does not run, `vintrel discovery build --view <run>/view.json > <run>/discovery.json` writes "
        "it, <run> being the run folder the server was started on");
  }
  auto computed_text = vintrel_core::file::read_text(computed_path);
  if (!computed_text) {
    return "cannot read " + vintrel_core::path::to_posix(computed_path) + ": " + computed_text.error().text;
  }
  auto computed = dm::from_text<dm::Discovery>(computed_text.value());
  if (!computed) {
    return vintrel_core::path::to_posix(computed_path) + ": invalid JSON: " + dm::fault_text(computed.error());
  }
  // The run's own files are read before the chapters are looked at, so an unusable run is reported
  // ahead of mistakes in the delivery.
  auto view = vintrel_view::discovery::read_view(store.run_dir / "view.json");
  if (!view) return view.error();

  std::vector<std::string> errors;
  auto chapters = parse_chapters(std::move(args.chapters), errors);
  // Stops before validation, because unreadable chapters have been dropped and the path would be
  // judged incomplete.
  if (!errors.empty()) return refused(std::move(errors));
  // Overwrites whatever provenance the agent sent with its steps.
  for (auto& ch : chapters) {
    for (auto& s : ch.steps) s.prov = organiser_prov();
  }
  dm::Discovery candidate = std::move(computed).value();
  // The path vintrel wrote: its steps sent back unchanged are vintrel's, not the organiser's.
  const dm::Discovery own = candidate;
  // Must come after the copy into `own`: lint would otherwise compare the delivered path with
  // itself. The other fields of the computed document stay in the candidate.
  candidate.chapters = std::move(chapters);
  candidate.organiser = organiser_prov();

  auto validated = vintrel_view::discovery::validate::validate(std::move(candidate), view.value());
  if (!validated.warnings.empty()) {
    // Refused, not repaired: what the repair would have done is not said.
    for (const auto& w : validated.warnings) errors.push_back(w.problem());
    return refused(std::move(errors));
  }
  auto& scenario = validated.scenario;
  std::vector<std::string> warnings;
  for (auto& ch : scenario.chapters) {
    for (auto& s : ch.steps) {
      if (s.blocks.empty()) continue;
      // A check that cannot run ends the call as a failure, whereas the problems it finds are
      // gathered over the steps and refused together after the loop.
      auto checked = store::check_sources(store, "", "", s.blocks, {});
      if (!checked) return checked.error();
      for (const auto& e : checked.value().errors) errors.push_back("step " + s.id + ": " + problem_text(e));
      for (const auto& w : checked.value().warnings) warnings.push_back("step " + s.id + ": " + problem_text(w));
    }
  }
  if (!errors.empty()) return refused(std::move(errors));
  // Reached only once no error is left; these findings are reported but do not block the
  // recording.
  for (const auto& d : vintrel_view::discovery::lint::lint(scenario, view.value(), &own)) {
    warnings.push_back(problem_text(d.rule, d.path, d.message, d.hint));
  }

  // Summed over the chapters: chapters of 3 and 2 steps give 5, the number put in both the event
  // and the result.
  std::size_t steps = 0;
  for (const auto& ch : scenario.chapters) steps += ch.steps.size();
  // The file is written before the event, so the journal does not announce a path that failed to
  // be written.
  if (auto w = vintrel_core::file::write_json_pretty(store.run_dir / "discovery-agent.json", records::write(scenario));
      !w) {
    return w.error().text();
  }
  Value data = Value::object();
  data["steps"] = static_cast<std::uint64_t>(steps);
  if (auto e = journal::log_event(store.run_dir, "discovery", std::move(data)); !e) return e.error();
  return PutDiscoveryResult{true, {}, steps, shown(std::move(warnings))};
}

Outcome<store::JsonAnswer> finish(const fs::path& run, DiscoveryMode mode, DiscoveryFinishArgs args) {
  // A view into args.summary, so args must stay untouched while it is used. A summary of blanks
  // alone trims to nothing and is refused.
  const std::string_view summary = text::trim(args.summary);
  if (summary.empty()) return std::string("summary must not be empty");
  const bool tour = mode == DiscoveryMode::Tour;
  std::error_code ec;
  // Only the presence of the file is tested; its content is not read again.
  if (!fs::exists(run / (tour ? "tour-agent.json" : "discovery-agent.json"), ec)) {
    Value out = Value::object();
    out["accepted"] = false;
    out["hint"] = std::string("nothing was delivered yet: call ") + (tour ? "put_tour" : "put_discovery") +
                  " until it is accepted, then finish";
    // Given as a normal answer, not an error, and without a journal event, so the agent can
    // deliver and call finish again.
    return store::JsonAnswer{std::move(out)};
  }
  Value data = Value::object();
  // The limit is 500 characters, turned into a byte offset because substr counts bytes; a plain
  // byte cut could split a multi-byte character.
  data["summary"] = std::string(summary.substr(0, text::byte_offset_of_char(summary, 500)));
  if (auto e = journal::log_event(run, "discoveryFinish", std::move(data)); !e) return e.error();
  Value out = Value::object();
  out["accepted"] = true;
  return store::JsonAnswer{std::move(out)};
}

}  // namespace vintrel_agent::mcp::discovery
