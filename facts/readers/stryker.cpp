/*
 * Turns mutation-test results into facts about the lines a change adds. Parsing walks the JSON
 * from the root to each file and each mutant, gathering everything in a Read whose shape is judged
 * only after the whole text has been read. The facts step then matches the report's files to
 * changed files and keeps the mutants that overlap added lines. Two tallies run through each
 * report: one over all its mutants, taken before a file is placed, and one over those on added
 * lines; both end in the summary fact.
 */
#include "facts/readers/stryker.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "facts/readers/json_stream.hpp"
#include "facts/readers/sarif.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::stryker {

namespace error = vintrel_core::error;

namespace {

using json_stream::Cursor;
using Kind = Cursor::Kind;

// Converts a JSON number to a signed 64-bit integer: out-of-range values stop at the nearest
// limit, NaN gives 0, and fractions are cut toward zero, so 7.9 gives 7 and -7.9 gives -7. The
// caller must have checked that the value is a number.
std::int64_t truncated(const Value& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  const double d = std::trunc(v.get<double>());
  if (!(d == d)) return 0;
  // As a double this literal rounds up to 2^63, one past the largest int64, so >= catches each
  // value whose cast would overflow upward.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Null stands both for "not an object" and "no such key", so callers can follow a nested path step
// by step. The pointer refers into v.
const Value* member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Nothing is returned when status is not a string or location.start.line is not a number. The rest
// is optional: a null replacement counts as absent, and an end line that is not a number is
// ignored.
std::optional<Mutant> read_mutant(const Value& m) {
  const auto* status = member(m, "status");
  const auto* start = member(m, "location") ? member(*member(m, "location"), "start") : nullptr;
  const auto* line = start ? member(*start, "line") : nullptr;
  if (!status || !status->is_string() || !line || !line->is_number()) return std::nullopt;
  Mutant out;
  out.status = status->get<std::string>();
  if (const auto* name = member(m, "mutatorName")) out.mutator = *name;
  if (const auto* r = member(m, "replacement"); r && !r->is_null()) out.replacement = *r;
  out.line = truncated(*line);
  // location needs no null test here, because line was found inside it above.
  const auto* end = member(*member(m, "location"), "end");
  if (const auto* el = end ? member(*end, "line") : nullptr; el && el->is_number()) {
    out.end_line = truncated(*el);
  }
  return out;
}

struct Read {
  bool object = false;
  bool files = false;
  std::optional<Value> project_root;
  std::optional<std::string> bad_file;  // the first file whose mutants do not read
  MutationReport report;
};

// The mutants of one file value, read one at a time; nothing when they do not read.
error::Result<std::optional<std::vector<Mutant>>, error::JsonError> read_file(Cursor& c) {
  // A JsonError from here ends the whole parse, while an empty optional only says that this file's
  // value has the wrong shape. In that case the value is still consumed to its end, so the cursor
  // can go on to the next file name.
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Kind::Object) {
    VINTREL_CHECK(c.skip());
    return std::optional<std::vector<Mutant>>();
  }
  VINTREL_CHECK(c.begin_object());
  std::optional<std::vector<Mutant>> mutants;
  bool seen = false;
  while (true) {
    VINTREL_TRY(auto key, c.next_key());
    if (!key) break;
    if (*key != "mutants") {
      VINTREL_CHECK(c.skip());
      continue;
    }
    seen = true;
    VINTREL_TRY(auto k, c.peek());
    if (k != Kind::Array) {
      VINTREL_CHECK(c.skip());
      // When "mutants" is repeated the last one decides, so an array read earlier is dropped.
      mutants.reset();
      continue;
    }
    mutants.emplace();
    bool bad = false;
    VINTREL_CHECK(c.begin_array());
    while (true) {
      VINTREL_TRY(bool more, c.next_element());
      if (!more) break;
      if (bad) {
        VINTREL_CHECK(c.skip());
        continue;
      }
      VINTREL_TRY(auto v, c.value());
      auto m = read_mutant(v);
      if (!m) bad = true;
      else mutants->push_back(std::move(*m));
    }
    if (bad) mutants.reset();
  }
  if (!seen) mutants.reset();
  return mutants;
}

error::Result<Read, error::JsonError> read_report(std::string_view text) {
  Read r;
  Cursor c(text);
  VINTREL_TRY(r.object, json_stream::each_root_member(
                            c, [&](Cursor& c, const std::string& key) -> error::Result<void, error::JsonError> {
                              if (key == "projectRoot") {
                                VINTREL_TRY(auto v, c.value());
                                r.project_root = std::move(v);
                              } else if (key == "files") {
                                VINTREL_TRY(auto k, c.peek());
                                r.files = k == Kind::Object;
                                // A second "files" member replaces the first entirely, its
                                // recorded bad file included.
                                r.report.files.clear();
                                r.bad_file.reset();
                                // Where each file named so far is among them: a report of many
                                // files is read in time linear in its size.
                                std::unordered_map<std::string, std::size_t> at;
                                if (!r.files) {
                                  VINTREL_CHECK(c.skip());
                                  return {};
                                }
                                VINTREL_CHECK(c.begin_object());
                                while (true) {
                                  VINTREL_TRY(auto name, c.next_key());
                                  if (!name) break;
                                  VINTREL_TRY(auto mutants, read_file(c));
                                  const auto [it, added] = at.emplace(*name, r.report.files.size());
                                  if (!mutants) {
                                    if (!r.bad_file) r.bad_file = *name;
                                    // The empty entry fills the index just recorded for this name.
                                    // Without it the next file would land on the same index, and a
                                    // repeat of this name would overwrite that file's mutants.
                                    if (added) r.report.files.emplace_back(*name, std::vector<Mutant>{});
                                    continue;
                                  }
                                  if (!added) r.report.files[it->second].second = std::move(*mutants);
                                  else r.report.files.emplace_back(*name, std::move(*mutants));
                                }
                              } else {
                                VINTREL_CHECK(c.skip());
                              }
                              return {};
                            }));
  VINTREL_CHECK(c.finish());
  return r;
}

// The statuses of the report format; a mutant of any other status is counted nowhere.
bool known_status(std::string_view s) {
  for (std::string_view k :
       {"Killed", "Survived", "NoCoverage", "Timeout", "CompileError", "RuntimeError", "Ignored", "Pending"}) {
    if (s == k) return true;
  }
  return false;
}

// CompileError, RuntimeError, Ignored and Pending raise total but none of the other counters, so
// total can exceed the sum of the four.
struct Counts {
  std::uint64_t total = 0, killed = 0, timeout = 0, survived = 0, no_coverage = 0;
  std::vector<std::string> unknown;  // unrecognised statuses, in order of first appearance
  void add(const Mutant& m) {
    if (!known_status(m.status)) {
      if (std::find(unknown.begin(), unknown.end(), m.status) == unknown.end()) unknown.push_back(m.status);
      return;
    }
    ++total;
    if (m.status == "Killed") ++killed;
    else if (m.status == "Timeout") ++timeout;
    else if (m.status == "Survived") ++survived;
    else if (m.status == "NoCoverage") ++no_coverage;
  }
  // The share of detected mutants, timeouts included, among the four counted outcomes: 6 killed, 2
  // timed out, 1 survived and 1 uncovered give 8 of 10. With none of them the score is null, which
  // avoids a division by zero and stays distinct from a score of 0.
  Value score() const {
    const auto all = killed + timeout + survived + no_coverage;
    if (all == 0) return Value();
    return decimal(percent(static_cast<double>(killed + timeout), static_cast<double>(all)));
  }
  void write(Value& data) const {
    data["total"] = total;
    data["killed"] = killed;
    data["timeout"] = timeout;
    data["survived"] = survived;
    data["noCoverage"] = no_coverage;
    data["score"] = score();
    if (!unknown.empty()) {
      Value list = Value::array();
      for (const auto& u : unknown) list.push_back(u);
      data["unknownStatuses"] = std::move(list);
    }
  }
};

bool is_survivor(const Mutant& m) { return m.status == "Survived" || m.status == "NoCoverage"; }

// Fits a 64-bit report line into a fact's 32-bit one: 0 and negatives become 1, and larger values
// stop at the type's maximum.
std::uint32_t clamp_line(std::int64_t l) {
  if (l < 1) return 1;
  if (l > 4294967295LL) return 4294967295U;
  return static_cast<std::uint32_t>(l);
}

}  // namespace

error::ErrorResult<MutationReport> parse_mutation_report(std::string_view text) {
  auto read = read_report(text);
  if (!read.ok()) return json_stream::not_json(read.error());
  Read r = std::move(read).value();
  if (!r.object || !r.files) {
    return error::Error::tool("not a mutation-testing-elements report: no files object");
  }
  if (r.project_root) {
    const Value& p = *r.project_root;
    // An empty string, null, false and 0 all count as no project root; another value that is not a
    // string, such as true or 5, fails the report.
    if (p.is_string()) {
      if (!p.get_ref<const std::string&>().empty()) r.report.project_root = p.get<std::string>();
    } else if (!(p.is_null() || (p.is_boolean() && !p.get<bool>()) || (p.is_number() && p.get<double>() == 0))) {
      return error::Error::tool("projectRoot is not a string");
    }
  }
  if (r.bad_file) {
    return error::Error::tool("files[\"" + *r.bad_file + "\"]: mutants need status and location.start.line");
  }
  return std::move(r.report);
}

std::vector<FactDraft> facts(const std::vector<Parsed<MutationReport>>& reports, const ReaderContext& ctx) {
  std::vector<FactDraft> out;
  auto base_fact = [](std::string subject, Value data, vintrel_core::model::SeverityHint sev, std::string path) {
    FactDraft f;
    f.kind = FactKind::Mutation;
    f.subject = std::move(subject);
    f.data = std::move(data);
    f.severity_hint = sev;
    f.source.path = std::move(path);
    f.tool = "stryker";
    return f;
  };
  for (const auto& r : reports) {
    const MutationReport& rep = r.value;
    Counts all, on_added;
    for (const auto& [key, mutants] : rep.files) {
      // Counted before the file is placed, so the summary also covers mutants of files the change
      // does not touch.
      for (const auto& m : mutants) all.add(m);
      // With root "/w/app" the key "src/a.ts" becomes "/w/app/src/a.ts". A key that starts with
      // "/" is taken as it stands.
      std::string path = !rep.project_root || (!key.empty() && key.front() == '/')
                             ? key
                             : util::normalize(*rep.project_root + "/" + key);
      // A report made on Windows names its root, and maybe its keys, with backslashes.
      if (rep.project_root && rep.project_root->find('\\') != std::string::npos) {
        // Normalised again because a ".." between backslashes becomes a segment of its own only
        // once they are slashes.
        std::replace(path.begin(), path.end(), '\\', '/');
        path = util::normalize(path);
      }
      const auto repo = sarif::repo_path(path, ctx.folder, ctx.changes);
      if (!repo) continue;
      const FileChange* file = nullptr;
      for (const auto& f : ctx.changes) {
        if (f.path == *repo) {
          file = &f;
          break;
        }
      }
      // Without an exact match, a changed file that ends in this path is accepted if it is the
      // only one: "src/a.ts" matches "web/src/a.ts", but with "api/src/a.ts" changed too, n is 2
      // and the file is skipped.
      if (!file) {
        const FileChange* only = nullptr;
        std::size_t n = 0;
        for (const auto& f : ctx.changes) {
          // The size test keeps the index of the preceding character valid, and the "/" test
          // demands a whole segment: "a.ts" does not match "src/data.ts".
          if (f.path.size() > repo->size() && f.path.compare(f.path.size() - repo->size(), repo->size(), *repo) == 0 &&
              f.path[f.path.size() - repo->size() - 1] == '/') {
            only = &f;
            ++n;
          }
        }
        if (n == 1) file = only;
      }
      if (!file || file->status == vintrel_core::model::Change::Removed || file->binary) continue;
      std::vector<const Mutant*> placed;
      for (const auto& m : mutants) {
        const std::int64_t upper = m.end_line && *m.end_line > m.line ? *m.end_line : m.line;
        const bool hit = std::any_of(file->added_lines.begin(), file->added_lines.end(),
                                     [&](std::uint32_t h) { return m.line <= h && h <= upper; });
        if (hit) placed.push_back(&m);
      }
      if (placed.empty()) continue;
      Counts counts;
      std::vector<const Mutant*> survivors;
      for (const auto* m : placed) {
        counts.add(*m);
        on_added.add(*m);
        if (is_survivor(*m)) survivors.push_back(m);
      }
      // The order decides which 50 survivors are listed and puts the earliest first, where the
      // fact's source line is taken from. Mutants on one line keep their report order.
      std::stable_sort(survivors.begin(), survivors.end(),
                       [](const Mutant* a, const Mutant* b) { return a->line < b->line; });
      Value data = Value::object();
      counts.write(data);
      data["onChangedLines"] = true;
      Value list = Value::array();
      for (std::size_t i = 0; i < survivors.size() && i < 50; ++i) {
        const Mutant& m = *survivors[i];
        Value s = Value::object();
        s["file"] = file->path;
        s["line"] = m.line;
        s["endLine"] = m.end_line.value_or(m.line);
        s["mutator"] = m.mutator;
        s["replacement"] = m.replacement.value_or(Value());
        s["status"] = m.status;
        list.push_back(std::move(s));
      }
      data["survivors"] = std::move(list);
      // The cap shortens only the list, not the counts: 50 survivors give false, 51 give true.
      data["truncated"] = survivors.size() > 50;
      data["report"] = r.input->path;
      auto f = base_fact(
          file->path, std::move(data),
          survivors.empty() ? vintrel_core::model::SeverityHint::Info : vintrel_core::model::SeverityHint::Dangerous,
          file->path);
      f.source.line = clamp_line(survivors.empty() ? placed.front()->line : survivors.front()->line);
      out.push_back(std::move(f));
    }
    // The summary is written even when no file was placed; changedLinesScore is then null and
    // changedLinesMutants 0.
    Value data = Value::object();
    all.write(data);
    data["summary"] = true;
    data["changedLinesScore"] = on_added.score();
    data["changedLinesMutants"] = on_added.total;
    data["report"] = r.input->path;
    out.push_back(base_fact(r.input->path, std::move(data), vintrel_core::model::SeverityHint::Info, "."));
  }
  return out;
}

}  // namespace vintrel_facts::readers::stryker
