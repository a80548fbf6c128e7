#include "facts/readers/sarif.hpp"

#include <algorithm>
#include <memory>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

#include "core/text.hpp"
#include "facts/fingerprint.hpp"
#include "facts/readers/json_stream.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::sarif {

namespace error = vintrel_core::error;

namespace {

using json_stream::Cursor;
using Kind = Cursor::Kind;

const Value* get(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const std::string* get_string(const Value& v, const char* key) {
  const auto* m = get(v, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Whether the lines a hit spans hold one the change adds to `file`. A hit past the end of a file
// the change adds, every line of it (a parser's "unexpected end" on the line after the last), is
// on its last line.
bool spans_added(const SarifHit& h, const FileChange& file) {
  const auto& added = file.added_lines;
  if (file.status == vintrel_core::model::Change::Added && file.lines_complete && !added.empty() &&
      *h.line > *std::max_element(added.begin(), added.end()))
    return true;
  const auto end = std::max(*h.line, h.end_line.value_or(*h.line));
  return std::any_of(added.begin(), added.end(), [&](std::uint32_t l) { return *h.line <= l && l <= end; });
}

using vintrel_core::text::ascii_lower;

bool is_drive_path(std::string_view s) {
  return s.size() >= 3 && ascii_lower(s[0]) >= 'a' && ascii_lower(s[0]) <= 'z' && s[1] == ':' && s[2] == '/';
}

void slashes(std::string& s) { std::replace(s.begin(), s.end(), '\\', '/'); }

// A percent-encoded path, or nothing when its escapes or the bytes they give are ill-formed.
std::optional<std::string> percent_decode(std::string_view s) {
  auto out = vintrel_core::text::percent_decode_strict(s);
  if (!out || !vintrel_core::text::is_utf8(*out)) return std::nullopt;
  return out;
}

std::optional<std::uint32_t> whole_line(const Value& v) {
  const double d = std::floor(v.get<double>());
  if (d > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(d);
}

// Where a report's URIs are placed: the repository, its change and the folder its tool ran in.
struct Place {
  std::string_view root;
  const std::vector<FileChange>& changes;
  const RunFolder& ran_in;
  std::optional<std::string> operator()(std::string_view uri) const { return repo_path(uri, root, changes, ran_in); }
};

// What one run gives its results.
struct Run {
  bool object = false;
  Value tool;
  Value bases;
  Value artifacts;
  int results_seen = 0;      // "results" keys met (the last one counts)
  int invocations_seen = 0;  // "invocations" keys met (the last one counts)
  bool results_array = false;
  // Filled once the run is judged usable.
  std::string driver;
  std::optional<std::string> version;
  std::vector<Value> rules;
  // The rules of each extension of the tool (a plug-in, a query pack), with its name and guid.
  struct Extension {
    std::string name, guid;
    std::vector<Value> rules;
  };
  std::vector<Extension> extensions;
  // The location of each entry of "artifacts", which a location may name by its index.
  std::vector<std::optional<ArtifactLocation>> artifacts_at;
  BaseIds base_ids;
};

// The `uri` and `uriBaseId` of an artifact location, each when a string.
ArtifactLocation location_of(const Value& art) {
  ArtifactLocation a;
  if (const auto* u = get_string(art, "uri")) a.uri = *u;
  if (const auto* b = get_string(art, "uriBaseId")) a.uri_base_id = *b;
  return a;
}

// An artifact location as its file is named: its own URI, else that of the run's artifact its
// "index" names.
ArtifactLocation location_of(const Value& art, const Run& run) {
  ArtifactLocation a = location_of(art);
  if (a.uri) return a;
  const Value* index = get(art, "index");
  if (index && index->is_number()) {
    const double d = index->get<double>();
    if (std::floor(d) == d && d >= 0 && d < static_cast<double>(run.artifacts_at.size())) {
      if (const auto& at = run.artifacts_at[static_cast<std::size_t>(d)]) return *at;
    }
  }
  return a;
}

// The entry of `rules` at a whole, non-negative `index` inside it, when that is an object.
const Value* rule_at(const std::vector<Value>& rules, const Value* index) {
  if (!index || !index->is_number()) return nullptr;
  const double d = index->get<double>();
  if (std::floor(d) != d || d < 0 || d >= static_cast<double>(rules.size())) return nullptr;
  const auto& e = rules[static_cast<std::size_t>(d)];
  return e.is_object() ? &e : nullptr;
}

std::string substitute(std::string_view text, const Value& args) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      if (j > i + 1 && j < text.size() && text[j] == '}') {
        const auto digits = text.substr(i + 1, j - i - 1);
        std::size_t n = 0;
        bool fits = digits.size() <= 18;
        if (fits) {
          for (char c : digits) n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        if (fits && n < args.size()) out += json_stream::text_of(args[n]);
        else out.append(text.substr(i, j - i + 1));
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

void add_hits(const Value& r, const Run& run, const Place& place, std::vector<SarifHit>& hits) {
  if (!r.is_object()) return;
  // A result of another kind than a failure (a check that passed, did not apply, or tells
  // something) is no finding, nor is one a baseline comparison found gone.
  if (const auto* kind = get_string(r, "kind")) {
    if (*kind == "pass" || *kind == "notApplicable" || *kind == "informational" || *kind == "review" || *kind == "open")
      return;
  }
  if (const auto* state = get_string(r, "baselineState"); state && *state == "absent") return;
  // A suppression from outside the code (a baseline, the tool's settings) holds; one written in
  // the code holds on the lines the change leaves alone, and is told with the hit on a line the
  // change adds: there the change would silence what judges it. A suppression still under
  // review, or rejected, silences nothing.
  bool in_source = false;
  if (const auto* s = get(r, "suppressions"); s && s->is_array() && !s->empty()) {
    bool held = true, all_in_source = true;
    for (const auto& e : *s) {
      const auto* status = e.is_object() ? get_string(e, "status") : nullptr;
      if (status && (*status == "underReview" || *status == "rejected")) held = false;
      const auto* kind = e.is_object() ? get_string(e, "kind") : nullptr;
      if (!kind || *kind != "inSource") all_in_source = false;
    }
    if (held && !all_in_source) return;
    in_source = held;
  }
  const Value* rule_obj = get(r, "rule");
  if (rule_obj && !rule_obj->is_object()) rule_obj = nullptr;

  // The rules the result's rule is among: those of the extension its reference names, else
  // the driver's.
  const std::vector<Value>* rules = &run.rules;
  if (const Value* component = rule_obj ? get(*rule_obj, "toolComponent") : nullptr;
      component && component->is_object()) {
    static const std::vector<Value> none;
    rules = &none;
    const Value* index = get(*component, "index");
    const auto* name = get_string(*component, "name");
    const auto* guid = get_string(*component, "guid");
    if (index && index->is_number()) {
      const double d = index->get<double>();
      if (std::floor(d) == d && d >= 0 && d < static_cast<double>(run.extensions.size()))
        rules = &run.extensions[static_cast<std::size_t>(d)].rules;
    } else if (name || guid) {
      for (const auto& e : run.extensions) {
        if ((guid && e.guid == *guid) || (!guid && e.name == *name)) {
          rules = &e.rules;
          break;
        }
      }
    }
  }

  const Value* index = get(r, "ruleIndex");
  if (!(index && index->is_number())) index = rule_obj ? get(*rule_obj, "index") : nullptr;
  const Value* entry = rule_at(*rules, index);
  if (!entry && !rules->empty()) {
    const Value* id = get(r, "ruleId");
    if (id && id->is_null()) id = nullptr;
    if (!id && rule_obj) id = get(*rule_obj, "id");
    if (id) {
      for (const auto& e : *rules) {
        const auto* eid = get(e, "id");
        if (eid && *eid == *id) {
          entry = &e;
          break;
        }
      }
    }
  }
  std::string rule_id = "unknown";
  if (const auto* s = get_string(r, "ruleId")) rule_id = *s;
  else if (const auto* s2 = rule_obj ? get_string(*rule_obj, "id") : nullptr) rule_id = *s2;
  else if (const auto* s3 = entry ? get_string(*entry, "id") : nullptr) rule_id = *s3;

  std::string level_text = "warning";
  if (const auto* s = get_string(r, "level")) level_text = *s;
  else if (const auto* dc = entry ? get(*entry, "defaultConfiguration") : nullptr) {
    if (const auto* l = get_string(*dc, "level")) level_text = *l;
  }
  Level level;
  if (level_text == "error") level = Level::Error;
  else if (level_text == "warning") level = Level::Warning;
  else if (level_text == "note") level = Level::Note;
  else return;

  static const Value empty = Value::object();
  const Value* msg = get(r, "message");
  if (!msg || !msg->is_object()) msg = &empty;
  std::string message;
  if (const auto* t = get_string(*msg, "text")) message = *t;
  else if (const auto* m = get_string(*msg, "markdown")) message = *m;
  else {
    const std::string* found = nullptr;
    const auto* mid = get_string(*msg, "id");
    if (entry && mid) {
      if (const auto* strings = get(*entry, "messageStrings")) {
        if (const auto* one = get(*strings, mid->c_str())) found = get_string(*one, "text");
      }
    }
    if (!found && entry) {
      if (const auto* sd = get(*entry, "shortDescription")) found = get_string(*sd, "text");
    }
    message = found ? *found : rule_id;
  }
  if (const auto* args = get(*msg, "arguments"); args && args->is_array()) {
    message = substitute(message, *args);
  }
  message = std::string(vintrel_core::text::trim(message));

  SarifHit base;
  base.rule = run.driver + ":" + rule_id;
  base.tool = run.version ? run.driver + "@" + *run.version : run.driver;
  base.message = std::move(message);
  base.level = level;
  base.suppressed_in_source = in_source;
  // stylelint writes a file it could not parse as a result of the rule CssSyntaxError, placed
  // where the parse failed: no rule of it was checked.
  if (run.driver == "stylelint" && rule_id == "CssSyntaxError") {
    base.rule = run.driver;
    base.level = Level::Error;
    base.unchecked = true;
  }

  const Value* locations = get(r, "locations");
  if (!locations || !locations->is_array() || locations->empty()) {
    hits.push_back(base);
    return;
  }
  const auto at = [&](const Value& loc) {
    SarifHit h = base;
    if (const Value* logical = get(loc, "logicalLocations"); logical && logical->is_array() && !logical->empty()) {
      for (const char* key : {"fullyQualifiedName", "name", "decoratedName"}) {
        if (const auto* n = get_string(logical->front(), key)) {
          h.logical = *n;
          break;
        }
      }
    }
    const Value* phys = get(loc, "physicalLocation");
    if (phys && phys->is_object()) {
      const Value* art = get(*phys, "artifactLocation");
      const Value* region = get(*phys, "region");
      std::string uri;
      if (art && art->is_object()) uri = resolve_uri(location_of(*art, run), run.base_ids, 0);
      if (region && region->is_object()) {
        const auto* start = get(*region, "startLine");
        if (start && start->is_number() && start->get<double>() >= 1) {
          h.line = whole_line(*start);
          h.end_line = h.line;
          const auto* end = get(*region, "endLine");
          if (end && end->is_number() && end->get<double>() >= start->get<double>()) {
            h.end_line = whole_line(*end);
          }
          const auto* column = get(*region, "startColumn");
          if (column && column->is_number() && column->get<double>() >= 1) h.column = whole_line(*column);
        }
        if (const auto* sn = get(*region, "snippet")) {
          if (const auto* t = get_string(*sn, "text")) h.snippet = *t;
        }
      }
      if (!uri.empty()) h.path = place(uri);
    }
    return h;
  };
  // Whether a hit lies on a line the change adds (or on a changed file, when it has no line).
  const auto on_change = [&](const SarifHit& h) {
    if (!h.path) return false;
    return std::any_of(place.changes.begin(), place.changes.end(), [&](const FileChange& f) {
      if (f.path != *h.path || f.status == vintrel_core::model::Change::Removed || f.binary) return false;
      return !h.line || spans_added(h, f);
    });
  };
  bool told = base.unchecked;
  for (const auto& loc : *locations) {
    hits.push_back(at(loc));
    told = told || on_change(hits.back());
  }
  // A result placed on lines the change leaves alone is told where a related location lies on
  // lines it adds: a clone detector places a copied block on its first copy and names the copy
  // the change wrote as related.
  const Value* related = get(r, "relatedLocations");
  if (told || !related || !related->is_array()) return;
  for (const auto& loc : *related) {
    if (!get(loc, "physicalLocation")) continue;
    SarifHit h = at(loc);
    if (on_change(h)) hits.push_back(std::move(h));
  }
}

// An error notification of a run's invocations that names files: the tool could not check
// them (a parse error, a crash on that file).
void add_unchecked(const Value& n, const Run& run, const Place& place, std::vector<SarifHit>& hits) {
  const auto* level = get_string(n, "level");
  if (!level || *level != "error") return;
  const Value* msg = get(n, "message");
  const auto* text = msg ? get_string(*msg, "text") : nullptr;
  // ESLint tells an unused disable directive it is told to report as an error as it tells a file
  // it could not parse (a notification of no rule): that file was checked.
  if (text && run.driver == "ESLint" &&
      (text->starts_with("Unused eslint-disable directive") || text->starts_with("Unused eslint-enable directive")))
    return;
  const Value* locations = get(n, "locations");
  if (!locations || !locations->is_array()) return;
  for (const auto& loc : *locations) {
    const Value* phys = get(loc, "physicalLocation");
    const Value* art = phys ? get(*phys, "artifactLocation") : nullptr;
    if (!art || !art->is_object()) continue;
    const std::string uri = resolve_uri(location_of(*art, run), run.base_ids, 0);
    if (uri.empty()) continue;
    SarifHit h;
    h.rule = run.driver;
    h.tool = run.version ? run.driver + "@" + *run.version : run.driver;
    h.message = text ? std::string(vintrel_core::text::trim(*text)) : std::string("error");
    h.path = place(uri);
    if (const Value* region = get(*phys, "region")) {
      const auto* start = get(*region, "startLine");
      if (start && start->is_number() && start->get<double>() >= 1) {
        h.line = whole_line(*start);
        h.end_line = h.line;
      }
    }
    h.level = Level::Error;
    h.unchecked = true;
    hits.push_back(std::move(h));
  }
}

// The most rules the runs of one report may name: past them the report is not read.
constexpr std::size_t kMostRules = 100000;

// The members of a rule its results may take: the rest (help, descriptions) is not held.
bool rule_member(std::string_view key) {
  return key == "id" || key == "defaultConfiguration" || key == "messageStrings" || key == "shortDescription";
}

// The members of the object the cursor stands on that `wanted` takes, each read whole; the
// others passed over. A repeated member: the last value wins. Another kind of value: as it is.
error::Result<Value, error::JsonError> members(Cursor& c, const std::function<bool(std::string_view)>& wanted) {
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Kind::Object) return c.value();
  Value out = Value::object();
  VINTREL_CHECK(c.begin_object());
  while (true) {
    VINTREL_TRY(auto key, c.next_key());
    if (!key) break;
    if (!wanted(*key)) {
      VINTREL_CHECK(c.skip());
      continue;
    }
    VINTREL_TRY(out[*key], c.value());
  }
  return out;
}

// A run's tool as its results use it: the driver's name, versions and rules (each rule with
// the members its results may take), read from the cursor standing on the value.
error::Result<void, error::JsonError> read_tool(Cursor& c, Run& run, std::size_t& rules) {
  run.tool = Value();
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Kind::Object) return c.skip();
  run.tool = Value::object();
  // The driver's rules, each with the members its results may take.
  const auto read_rules = [&rules](Cursor& at, Value& into) -> error::Result<void, error::JsonError> {
    VINTREL_TRY(auto k, at.peek());
    if (k != Kind::Array) {
      VINTREL_TRY(into, at.value());
      return {};
    }
    into = Value::array();
    VINTREL_CHECK(at.begin_array());
    while (true) {
      VINTREL_TRY(bool more, at.next_element());
      if (!more) break;
      if (++rules > kMostRules) return at.error("more than " + std::to_string(kMostRules) + " rules");
      VINTREL_TRY(auto rule, members(at, rule_member));
      into.push_back(std::move(rule));
    }
    return {};
  };
  // A tool component (the driver, an extension) with the members its results may take.
  const auto read_component = [&read_rules](Cursor& at, Value& into) -> error::Result<void, error::JsonError> {
    VINTREL_TRY(auto k, at.peek());
    if (k != Kind::Object) {
      VINTREL_TRY(into, at.value());
      return {};
    }
    into = Value::object();
    VINTREL_CHECK(json_stream::each_root_member(
        at, [&](Cursor& in, const std::string& name) -> error::Result<void, error::JsonError> {
          if (name == "name" || name == "semanticVersion" || name == "version" || name == "guid") {
            VINTREL_TRY(into[name], in.value());
            return {};
          }
          if (name == "rules") return read_rules(in, into["rules"]);
          return in.skip();
        }));
    return {};
  };
  auto read = json_stream::each_root_member(
      c, [&](Cursor& at, const std::string& key) -> error::Result<void, error::JsonError> {
        if (key == "driver") return read_component(at, run.tool["driver"]);
        if (key != "extensions") return at.skip();
        Value& list = run.tool["extensions"] = Value::array();
        VINTREL_TRY(bool listed, json_stream::each_element(at, [&]() -> error::Result<void, error::JsonError> {
                      Value one;
                      VINTREL_CHECK(read_component(at, one));
                      list.push_back(std::move(one));
                      return {};
                    }));
        if (!listed) list = Value();
        return {};
      });
  if (!read.ok()) return std::move(read).error();
  return {};
}

// Reads one run's own members (its results and invocations passed over, read on the second
// pass) from the cursor standing on its value.
error::Result<Run, error::JsonError> read_run(Cursor& c, std::size_t& rules) {
  Run run;
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Kind::Object) {
    VINTREL_CHECK(c.skip());
    return run;
  }
  run.object = true;
  VINTREL_CHECK(c.begin_object());
  while (true) {
    VINTREL_TRY(auto key, c.next_key());
    if (!key) break;
    if (*key == "tool") {
      VINTREL_CHECK(read_tool(c, run, rules));
    } else if (*key == "originalUriBaseIds") {
      VINTREL_TRY(run.bases, c.value());
    } else if (*key == "artifacts") {
      // Each artifact's location alone: its contents, hashes and properties are passed over.
      run.artifacts = Value::array();
      VINTREL_TRY(bool listed, json_stream::each_element(c, [&]() -> error::Result<void, error::JsonError> {
                    VINTREL_TRY(auto a, members(c, [](std::string_view k) { return k == "location"; }));
                    run.artifacts.push_back(std::move(a));
                    return {};
                  }));
      if (!listed) run.artifacts = Value();
    } else if (*key == "invocations") {
      ++run.invocations_seen;
      VINTREL_CHECK(c.skip());
    } else if (*key == "results") {
      ++run.results_seen;
      VINTREL_TRY(auto k, c.peek());
      run.results_array = k == Kind::Array;
      VINTREL_CHECK(c.skip());
    } else {
      VINTREL_CHECK(c.skip());
    }
  }
  return run;
}

struct Outline {
  bool object = false;
  std::optional<Value> version;
  int runs_seen = 0;
  bool runs_array = false;
  std::vector<Run> runs;
};

error::Result<Outline, error::JsonError> outline(Cursor& c) {
  Outline o;
  std::size_t rules = 0;
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Kind::Object) {
    VINTREL_CHECK(c.skip());
  } else {
    o.object = true;
    VINTREL_CHECK(c.begin_object());
    while (true) {
      VINTREL_TRY(auto key, c.next_key());
      if (!key) break;
      if (*key == "version") {
        VINTREL_TRY(auto v, c.value());
        o.version = std::move(v);
      } else if (*key == "runs") {
        ++o.runs_seen;
        o.runs.clear();
        rules = 0;
        VINTREL_TRY(o.runs_array, json_stream::each_element(c, [&]() -> error::Result<void, error::JsonError> {
                      VINTREL_TRY(auto run, read_run(c, rules));
                      o.runs.push_back(std::move(run));
                      return {};
                    }));
      } else {
        VINTREL_CHECK(c.skip());
      }
    }
  }
  VINTREL_CHECK(c.finish());
  return o;
}

// The members of a result its hits are made of; the rest (code flows, fixes, properties) is
// passed over.
bool result_member(std::string_view key) {
  return key == "suppressions" || key == "rule" || key == "ruleIndex" || key == "ruleId" || key == "level" ||
         key == "message" || key == "locations" || key == "relatedLocations" || key == "kind" || key == "baselineState";
}

// The error notifications of one invocation the cursor stands on, as hits that a file was not
// checked: its configuration notifications, then its execution ones (a repeated list: the last).
error::Result<void, error::JsonError> read_invocation(Cursor& c, const Run& run, const Place& place,
                                                      std::vector<SarifHit>& hits) {
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Kind::Object) return c.skip();
  constexpr const char* kLists[] = {"toolConfigurationNotifications", "toolExecutionNotifications"};
  std::vector<SarifHit> found[2];
  VINTREL_CHECK(c.begin_object());
  while (true) {
    VINTREL_TRY(auto key, c.next_key());
    if (!key) break;
    const int list = *key == kLists[0] ? 0 : *key == kLists[1] ? 1 : -1;
    VINTREL_TRY(auto k, c.peek());
    if (list < 0 || k != Kind::Array) {
      if (list >= 0) found[list].clear();
      VINTREL_CHECK(c.skip());
      continue;
    }
    found[list].clear();
    VINTREL_CHECK(c.begin_array());
    while (true) {
      VINTREL_TRY(bool more, c.next_element());
      if (!more) break;
      VINTREL_TRY(auto n, c.value());
      add_unchecked(n, run, place, found[list]);
    }
  }
  for (auto& list : found)
    for (auto& h : list) hits.push_back(std::move(h));
  return {};
}

// Second pass: the results of every run, one at a time, and the files its tools could not check.
error::Result<void, error::JsonError> read_results(Cursor& c, const Outline& o, const Place& place,
                                                   const std::function<bool(const SarifHit&)>& keep,
                                                   std::vector<SarifHit>& hits, std::vector<SarifHit>& unchecked) {
  const auto kept = [&](std::vector<SarifHit>& into, std::size_t before) {
    if (keep)
      into.erase(std::remove_if(into.begin() + static_cast<std::ptrdiff_t>(before), into.end(),
                                [&](const SarifHit& h) { return !keep(h); }),
                 into.end());
  };
  VINTREL_CHECK(c.begin_object());
  int runs_seen = 0;
  while (true) {
    VINTREL_TRY(auto key, c.next_key());
    if (!key) break;
    if (*key != "runs" || ++runs_seen != o.runs_seen) {
      VINTREL_CHECK(c.skip());
      continue;
    }
    VINTREL_CHECK(c.begin_array());
    for (std::size_t i = 0;; ++i) {
      VINTREL_TRY(bool more, c.next_element());
      if (!more) break;
      const Run& run = o.runs[i];
      if (!run.object) {
        VINTREL_CHECK(c.skip());
        continue;
      }
      VINTREL_CHECK(c.begin_object());
      int results_seen = 0, invocations_seen = 0;
      while (true) {
        VINTREL_TRY(auto k, c.next_key());
        if (!k) break;
        if (*k == "invocations" && ++invocations_seen == run.invocations_seen) {
          VINTREL_CHECK(json_stream::each_element(c, [&]() -> error::Result<void, error::JsonError> {
            const std::size_t before = unchecked.size();
            VINTREL_CHECK(read_invocation(c, run, place, unchecked));
            kept(unchecked, before);
            return {};
          }));
          continue;
        }
        if (*k != "results" || ++results_seen != run.results_seen) {
          VINTREL_CHECK(c.skip());
          continue;
        }
        VINTREL_CHECK(c.begin_array());
        while (true) {
          VINTREL_TRY(bool again, c.next_element());
          if (!again) break;
          VINTREL_TRY(auto result, members(c, result_member));
          const std::size_t before = hits.size();
          add_hits(result, run, place, hits);
          kept(hits, before);
        }
      }
    }
  }
  return {};
}

// The hits of the report the readings read, each from its start.
error::ErrorResult<std::vector<SarifHit>> parse(const std::function<std::unique_ptr<json_stream::Reading>()>& reading,
                                                std::string_view root, const std::vector<FileChange>& changes,
                                                const std::function<bool(const SarifHit&)>& keep,
                                                const RunFolder& ran_in) {
  auto first = reading();
  auto read = outline(first->cursor());
  if (!read.ok()) return first->failed(read.error());
  first.reset();
  Outline o = std::move(read).value();
  if (!o.object || !o.runs_array) return error::Error::tool("not a SARIF log: no runs array");
  if (o.version && !(o.version->is_string() && o.version->get<std::string>() == "2.1.0")) {
    return error::Error::tool("unsupported SARIF version " + json_stream::text_of(*o.version) + " (2.1.0 expected)");
  }
  for (std::size_t i = 0; i < o.runs.size(); ++i) {
    Run& run = o.runs[i];
    const std::string* name = nullptr;
    if (run.object) {
      if (const auto* driver = get(run.tool, "driver")) name = get_string(*driver, "name");
    }
    if (!name) {
      return error::Error::tool("runs[" + std::to_string(i) + "]: tool.driver.name missing");
    }
    if (run.results_seen > 0 && !run.results_array) {
      return error::Error::tool("runs[" + std::to_string(i) + "].results is not an array");
    }
    run.driver = *name;
    const Value& driver = *get(run.tool, "driver");
    if (const auto* v = get_string(driver, "semanticVersion")) run.version = *v;
    else if (const auto* v2 = get_string(driver, "version")) run.version = *v2;
    if (const auto* rules = get(driver, "rules"); rules && rules->is_array()) {
      for (const auto& r : *rules) run.rules.push_back(r.is_object() ? r : Value());
    }
    if (run.bases.is_object()) {
      for (const auto& [id, entry] : run.bases.items()) run.base_ids.emplace_back(id, location_of(entry));
    }
    if (const auto* extensions = get(run.tool, "extensions"); extensions && extensions->is_array()) {
      for (const auto& e : *extensions) {
        Run::Extension x;
        if (const auto* n = get_string(e, "name")) x.name = *n;
        if (const auto* g = get_string(e, "guid")) x.guid = *g;
        if (const auto* rules = get(e, "rules"); rules && rules->is_array()) {
          for (const auto& r : *rules) x.rules.push_back(r.is_object() ? r : Value());
        }
        run.extensions.push_back(std::move(x));
      }
    }
    if (run.artifacts.is_array()) {
      for (const auto& a : run.artifacts) {
        const Value* location = get(a, "location");
        if (location && location->is_object()) run.artifacts_at.emplace_back(location_of(*location));
        else run.artifacts_at.emplace_back();
      }
    }
    run.artifacts = Value();
    run.tool = Value();
    run.bases = Value();
  }
  std::vector<SarifHit> hits, unchecked;
  auto second = reading();
  auto done = read_results(second->cursor(), o, Place{root, changes, ran_in}, keep, hits, unchecked);
  if (!done.ok()) return second->failed(done.error());
  for (auto& h : unchecked) hits.push_back(std::move(h));
  return hits;
}

// What a hit on a line is told apart by: a result listed twice (in two reports, or twice in
// one) is one finding, while one rule's equal message at two columns of a line, or on two
// elements of a page, is two.
std::string same_finding(const SarifHit& h, const std::string& line) {
  return h.rule + "\n" + *h.path + "\n" + line + (h.column ? ":" + std::to_string(*h.column) : std::string()) +
         (h.logical ? "@" + *h.logical : std::string()) + "\n" + h.message;
}

}  // namespace

std::function<bool(const SarifHit&)> for_facts(const std::vector<FileChange>& changes) {
  struct Held {
    std::unordered_map<std::string, const FileChange*> files;
    std::unordered_set<std::string> seen;
  };
  auto held = std::make_shared<Held>();
  for (const auto& f : changes)
    if (f.status != vintrel_core::model::Change::Removed && !f.binary) held->files.emplace(f.path, &f);
  return [held](const SarifHit& h) {
    if (!h.path) return false;
    const auto it = held->files.find(*h.path);
    if (it == held->files.end()) return false;
    if (h.unchecked)
      return held->seen
          .insert("\n" + h.rule + "\n" + *h.path + "\n" + (h.line ? std::to_string(*h.line) : "") + "\n" + h.message)
          .second;
    std::string line = "undefined";
    if (h.suppressed_in_source && !h.line) return false;
    if (h.line) {
      if (!spans_added(h, *it->second)) return false;
      line = std::to_string(*h.line);
    }
    return held->seen.insert(same_finding(h, line)).second;
  };
}

error::ErrorResult<std::vector<SarifHit>> parse_sarif(std::string_view text, std::string_view root,
                                                      const std::vector<FileChange>& changes,
                                                      const std::function<bool(const SarifHit&)>& keep,
                                                      const RunFolder& ran_in) {
  return parse([text] { return std::make_unique<json_stream::Reading>(text); }, root, changes, keep, ran_in);
}

error::ErrorResult<std::vector<SarifHit>> parse_sarif(const ReaderInput& input, std::string_view root,
                                                      const std::vector<FileChange>& changes,
                                                      const std::function<bool(const SarifHit&)>& keep,
                                                      const RunFolder& ran_in) {
  return parse([&input] { return std::make_unique<json_stream::Reading>(input); }, root, changes, keep, ran_in);
}

std::string resolve_uri(const ArtifactLocation& loc, const BaseIds& bases, int depth) {
  const std::string text = loc.uri.value_or("");
  if (ascii_lower(text.substr(0, 5)) == "file:") {
    std::string rest = text.substr(5);
    slashes(rest);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string path;
    bool usable = true;
    if (rest.rfind("//", 0) == 0) {
      const auto end = rest.find('/', 2);
      const std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
      if (!authority.empty() && ascii_lower(authority) != "localhost") usable = false;
      path = "/" + (end == std::string::npos ? std::string() : rest.substr(end + 1));
    } else {
      path = !rest.empty() && rest.front() == '/' ? rest : "/" + rest;
    }
    if (usable && ascii_lower(path).find("%2f") == std::string::npos) {
      if (auto decoded = percent_decode(path)) {
        std::string out = util::normalize(*decoded);
        slashes(out);
        return out;
      }
    }
    std::size_t cut = 5;
    while (cut < text.size() && text[cut] == '/') ++cut;
    std::string fallback = "/" + text.substr(cut);
    if (auto decoded = percent_decode(fallback)) return *decoded;
    return fallback;
  }
  std::string result = percent_decode(text).value_or(text);
  slashes(result);
  if (!loc.uri_base_id) return result;
  const ArtifactLocation* base = nullptr;
  for (const auto& [id, entry] : bases) {
    if (id == *loc.uri_base_id) {
      base = &entry;
      break;
    }
  }
  if (!base || depth >= 9) return result;
  if (is_drive_path(result) || (!result.empty() && result.front() == '/')) return result;
  const std::string prefix = resolve_uri(*base, bases, depth + 1);
  if (prefix.empty()) return result;
  if (prefix.back() == '/') return prefix + result;
  return prefix + "/" + result;
}

std::optional<std::string> repo_path(std::string_view uri, std::string_view root,
                                     const std::vector<FileChange>& changes, const RunFolder& ran_in) {
  auto by_suffix = [&](bool fold) -> std::optional<std::string> {
    const std::string u = fold ? ascii_lower(uri) : std::string(uri);
    const FileChange* best = nullptr;
    for (const auto& f : changes) {
      const std::string tail = "/" + (fold ? ascii_lower(f.path) : f.path);
      if (u.size() < tail.size() || u.compare(u.size() - tail.size(), tail.size(), tail) != 0) continue;
      if (!best || f.path.size() > best->path.size()) best = &f;
    }
    if (!best) return std::nullopt;
    return best->path;
  };
  if (is_drive_path(uri)) return by_suffix(true);
  if (!uri.empty() && uri.front() == '/') {
    std::string rel = util::relative(root, uri);
    slashes(rel);
    if (!rel.empty() && rel.rfind("..", 0) != 0 && rel.front() != '/') return rel;
    return by_suffix(false);
  }
  const auto plain = [](std::string_view p) {
    std::string n = util::normalize(p);
    if (n.rfind("./", 0) == 0) n.erase(0, 2);
    return n;
  };
  std::string from_top = plain(uri);
  if (ran_in.path.empty()) {
    if (ran_in.from_report)
      if (auto found = ran_in.from_report(from_top)) return std::move(*found);
    return from_top;
  }
  // A tool run in a folder of the repository writes its paths from there (golangci-lint's
  // "main.go" for services/api/main.go): read so when that names a file, or when the path names
  // none from the top either (that is still what the tool meant).
  std::string from_folder = plain(ran_in.path + "/" + std::string(uri));
  const auto names = [&](const std::string& p) {
    if (ran_in.holds) return ran_in.holds(p);
    return std::any_of(changes.begin(), changes.end(), [&](const FileChange& f) {
      return f.path == p && f.status != vintrel_core::model::Change::Removed;
    });
  };
  if (!names(from_folder) && names(from_top)) return from_top;
  return from_folder;
}

namespace {

// Whether a comment the change wrote, made inert for the linter's run, silenced the result: one
// on the line above it or on its lines (a resource's skip comment is in its block), one turning
// the check off above it until it is turned back on, or one silencing the whole file.
bool silenced_by_change(const ReaderContext& ctx, const SarifHit& h) {
  if (!h.path) return false;
  const auto it = ctx.inert.find(*h.path);
  if (it == ctx.inert.end()) return false;
  if (!h.line) return std::any_of(it->second.begin(), it->second.end(), [](const auto& i) { return i.whole_file(); });
  const std::uint32_t end = std::max(*h.line, h.end_line.value_or(*h.line));
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const suppressions::Inert& i) { return i.first <= end && i.last >= *h.line; });
}

}  // namespace

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<SarifHit>>>& reports, const ReaderContext& ctx) {
  std::vector<FactDraft> out;
  if (ctx.changes.empty()) return out;
  struct Kept {
    const SarifHit* hit;
    const ReaderInput* input;
  };
  std::vector<std::string> order;
  std::map<std::string, std::vector<Kept>> groups;
  std::unordered_set<std::string> seen;
  for (const auto& r : reports) {
    for (const auto& h : r.value) {
      if (!h.path) continue;
      const FileChange* file = nullptr;
      for (const auto& f : ctx.changes) {
        if (f.path == *h.path && f.status != vintrel_core::model::Change::Removed && !f.binary) {
          file = &f;
          break;
        }
      }
      if (!file) continue;
      if (h.unchecked) {
        std::string reason = h.rule + " could not check " + *h.path +
                             (h.line ? " (line " + std::to_string(*h.line) + ")" : std::string()) + ": " + h.message;
        if (seen.insert("\n" + reason).second) out.push_back(unavailable(ctx, std::move(reason), *h.path));
        continue;
      }
      std::string line_text = "undefined";
      if (h.suppressed_in_source && !h.line) continue;
      if (h.line) {
        if (!spans_added(h, *file)) continue;
        line_text = std::to_string(*h.line);
      }
      if (!seen.insert(same_finding(h, line_text)).second) continue;
      auto [it, fresh] = groups.try_emplace(h.rule);
      if (fresh) order.push_back(h.rule);
      it->second.push_back({&h, r.input});
    }
  }
  std::stable_sort(order.begin(), order.end(), util::locale_less);
  for (const auto& rule : order) {
    const auto& kept = groups[rule];
    std::vector<fingerprint::RuleMatch> matches;
    for (const auto& k : kept) {
      matches.push_back({*k.hit->path, k.hit->line, k.hit->snippet.value_or(k.hit->message)});
    }
    const auto prints = fingerprint::fingerprints(rule, matches);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const SarifHit& h = *kept[i].hit;
      FactDraft f;
      f.kind = FactKind::RuleViolation;
      f.subject = rule;
      f.severity_hint = h.level == Level::Note ? vintrel_core::model::SeverityHint::Info
                                               : vintrel_core::model::SeverityHint::Dangerous;
      f.source.path = *h.path;
      f.source.line = h.line;
      if (h.line && h.end_line && *h.end_line > *h.line) f.source.end_line = h.end_line;
      f.tool = h.tool;
      const char* level = h.level == Level::Error ? "error" : h.level == Level::Warning ? "warning" : "note";
      Value data = Value::object();
      data["rule"] = h.rule;
      data["card"] = nullptr;
      data["pack"] = nullptr;
      data["severity"] = h.level == Level::Error ? "high" : h.level == Level::Warning ? "medium" : "low";
      data["blocking"] = false;
      data["message"] = util::take_chars(
          h.suppressed_in_source || silenced_by_change(ctx, h) ? h.message + " (suppressed in the code)" : h.message,
          500);
      data["text"] = h.snippet ? util::take_chars(*h.snippet, 500) : std::string();
      data["fingerprint"] = prints[i];
      data["onChangedLine"] = h.line.has_value();
      data["origin"] = "sarif";
      data["level"] = level;
      data["report"] = kept[i].input->path;
      f.data = std::move(data);
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace vintrel_facts::readers::sarif
