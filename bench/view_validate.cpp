// Times view validation against reading and parsing the same view file, best of N runs, one
// "name value" line per measure. The view is either the skeleton of a real change (git diff and
// skeleton::build on a repository, bench/view_validate.py makes one of 1,000 files) with a large
// agent part laid over it, or, without a repository, a generated view of the same shape.
//
//   vintrel_bench_validate <runs> <repo> <base> <head> [facts.json]
//   vintrel_bench_validate <runs> [files]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/git.hpp"
#include "core/json.hpp"
#include "view/rules.hpp"
#include "view/skeleton/skeleton.hpp"
#include "view/schema.hpp"
#include "view/validate.hpp"
#include "bench/timing.hpp"

using vintrel_bench::best_of;
using vintrel_core::json::Value;

namespace {

// `by` follows from `k`: "ai" gives "agent", anything else "vintrel". An empty `ref` leaves the
// key out rather than writing an empty text.
Value prov(const char* k, const std::string& ref = "") {
  Value p = Value::object();
  p["k"] = k;
  p["by"] = std::string(k) == "ai" ? "agent" : "vintrel";
  if (!ref.empty()) p["ref"] = ref;
  return p;
}

Value loc(const std::string& path, int line) {
  Value l = Value::object();
  l["path"] = path;
  l["line"] = line;
  return l;
}

// Twenty files share a module directory, so file 45 is src/module2/file45.ts. The boxes of
// `synthetic_view` group subjects by the same twenty.
std::string path_of(int i) { return "src/module" + std::to_string(i / 20) + "/file" + std::to_string(i) + ".ts"; }

// Forty criteria, criterion c holding the behaviors c, c + 40, ... below `behaviors`.
void add_criteria(Value& v, int behaviors) {
  // The count is fixed at forty, so with fewer than forty behaviors the last criteria keep an
  // empty `behaviors` list.
  for (int c = 0; c < 40; ++c) {
    Value cr = {{"id", "c-" + std::to_string(c)},
                {"label", "Critère"},
                {"text", "Le système fait ce qui est demandé."},
                {"status", "met"},
                {"origin", "spec"},
                {"prov", prov("ai")},
                {"behaviors", Value::array()}};
    // With 100 behaviors, criterion 3 lists b-3, b-43 and b-83. `behavior` names its criterion by
    // b % 40, so the links agree in both directions; change the two together.
    for (int b = c; b < behaviors; b += 40) cr["behaviors"].push_back("b-" + std::to_string(b));
    // Both callers set `criteria` to an empty array before this runs, and they create the listed
    // behaviors afterwards from the same count.
    v["criteria"].push_back(cr);
  }
}

// Behavior b of `subject`, through the doors "{doors}in-{b % 8}" and "{doors}out-{b % 8}", at `at`.
Value behavior(int b, const std::string& subject, const std::string& doors, Value at) {
  // Behaviors 3 and 11 both go through doors in-3 and out-3. Each caller creates doors 0 to 7
  // under the prefix it passes, so changing the 8 here means changing its door loop too.
  const std::string d = std::to_string(b % 8);
  return {
      {"id", "b-" + std::to_string(b)},
      {"subject", subject},
      {"input",
       {{"label", "Une requête"}, {"door", doors + "in-" + d}, {"vary", {{"dim", "cas"}, {"val", std::to_string(b)}}}}},
      {"base", {{"out", "200"}, {"to", doors + "out-" + d}}},
      {"head", {{"out", "201"}, {"to", doors + "out-" + d}}},
      {"expected", {{"criterion", "c-" + std::to_string(b % 40)}, {"out", "201"}, {"to", doors + "out-" + d}}},
      {"verdict", "intended"},
      {"why", "Conforme à la demande."},
      {"explain", "Le code renvoie le nouveau statut."},
      {"at", Value::array({std::move(at)})},
      {"prov", prov("ai")}};
}

// Everything scales with `files` except the forty criteria, the sixteen doors and the fixed
// blocks. 1,000 files give 1,000 subjects, 30,000 hunk lines, 50 boxes, 500 behaviors, and 200
// notes with as many annotations. The content depends on nothing but `files`, so runs with the
// same count measure the same document.
Value synthetic_view(int files) {
  Value v = Value::object();
  v["format"] = "vintrel-view/1";
  v["run"] = {{"repo", "bench"}, {"base", "a"}, {"head", "b"}};
  v["title"] = "Synthetic change";
  v["brief"] = {{"summary", "Une MR de test."}, {"text", "La MR change mille fichiers."}, {"prov", prov("ai")}};
  v["files"] = Value::array();
  v["subjects"] = Value::array();
  for (int i = 0; i < files; ++i) {
    Value f = Value::object();
    f["path"] = path_of(i);
    f["status"] = "modified";
    f["hunks"] = Value::array();
    for (int h = 0; h < 2; ++h) {
      Value hunk = {{"header", "@@ -1 +1 @@"}, {"lines", Value::array()}};
      const int start = 10 + h * 100;
      for (int k = 0; k < 15; ++k) {
        Value line = Value::object();
        if (k % 5 == 2) line = {{"t", "+"}, {"n", start + k}, {"code", "  const value = compute(input, options);"}};
        else if (k % 5 == 4) line = {{"t", "-"}, {"o", start + k}, {"code", "  const value = compute(input);"}};
        else line = {{"t", " "}, {"o", start + k}, {"n", start + k}, {"code", "  return value + offset;"}};
        hunk["lines"].push_back(line);
      }
      f["hunks"].push_back(hunk);
    }
    v["files"].push_back(f);
    v["subjects"].push_back({{"id", "s-" + std::to_string(i)},
                             {"label", "file" + std::to_string(i)},
                             {"kind", "module"},
                             {"path", path_of(i)},
                             {"change", "modified"},
                             {"computed", true}});
  }
  v["doors"] = Value::array();
  for (int d = 0; d < 8; ++d) {
    v["doors"].push_back(
        {{"id", "in-" + std::to_string(d)}, {"side", "in"}, {"label", "Entrée"}, {"kind", "http"}, {"computed", true}});
    v["doors"].push_back({{"id", "out-" + std::to_string(d)},
                          {"side", "out"},
                          {"label", "Sortie"},
                          {"kind", "http"},
                          {"computed", true}});
  }
  v["boxes"] = Value::array();
  // Only full groups of twenty get a box: 45 files make two boxes, and the last five subjects
  // belong to none.
  for (int b = 0; b < files / 20; ++b) {
    Value box = {
        {"id", "bx-" + std::to_string(b)}, {"label", "module" + std::to_string(b)}, {"subjects", Value::array()}};
    for (int i = b * 20; i < b * 20 + 20 && i < files; ++i) box["subjects"].push_back("s-" + std::to_string(i));
    v["boxes"].push_back(box);
  }
  v["criteria"] = Value::array();
  v["behaviors"] = Value::array();
  // Behavior b takes file and subject b * 2, which stays below `files` because of this halving:
  // with 1,000 files the last behavior, b-499, points at s-998.
  const int behaviors = files / 2;
  add_criteria(v, behaviors);
  for (int b = 0; b < behaviors; ++b) {
    v["behaviors"].push_back(behavior(b, "s-" + std::to_string(b * 2), "", loc(path_of(b * 2), 12)));
  }
  v["notes"] = Value::array();
  v["annotations"] = Value::array();
  // Each step uses files n * 5 to n * 5 + 2, all below `files`. The body runs only from five files
  // up, where `behaviors` is at least 2, so the modulo below never divides by zero.
  for (int n = 0; n < files / 5; ++n) {
    const std::string id = "R-" + std::to_string(n + 1);
    v["notes"].push_back({{"id", id},
                          {"severity", n % 10 == 0 ? "medium" : "low"},
                          {"title", "Un cas à vérifier"},
                          {"claim", "Le cas limite n'est pas couvert par un test."},
                          {"impact", "Un client peut voir une erreur."},
                          {"question", "Ajouter un test maintenant ?"},
                          {"status", "proposed"},
                          {"at", loc(path_of(n * 5), 12)},
                          {"alsoAt", Value::array({loc(path_of(n * 5 + 1), 110)})},
                          {"prov", prov("ai")},
                          {"behaviors", Value::array({"b-" + std::to_string(n % behaviors)})}});
    // The proof's `ref` is the id of the note made in the same step, so the note's id and this
    // reference have to stay equal.
    v["annotations"].push_back(
        {{"id", "an-" + std::to_string(n)},
         {"at", loc(path_of(n * 5 + 2), 12)},
         {"title", "Remarque"},
         {"text", "Cette ligne change le statut renvoyé."},
         {"prov", prov("ai")},
         {"proofs", Value::array({{{"k", "ai"}, {"label", "Lecture"}, {"text", "Lu dans le code."}, {"ref", id}}})}});
  }
  v["views"] = Value::array(
      {{{"id", "v-1"}, {"slot", "overview"}, {"blocks", Value::array({{{"kind", "brief"}, {"why", "Le résumé."}}})}}});
  v["domains"] = {{"architecture", {{"status", "unchanged"}, {"reason", "r"}}},
                  {"data", {{"status", "unchanged"}, {"reason", "r"}}}};
  return v;
}

// The first head-side line the hunks of `file` show, or 0.
int shown_line(const Value& file) {
  // Lines without an integer `n` are passed over. A file with no hunks, or whose lines have no
  // head number, ends in 0, which `add_agent_part` takes as nothing to point at.
  for (const auto& h : file.value("hunks", Value::array()))
    for (const auto& l : h.value("lines", Value::array()))
      if (l.contains("n") && l["n"].is_number_integer()) return l["n"].get<int>();
  return 0;
}

// What review agents add to a skeleton: subjects, doors, criteria, behaviors, notes and
// annotations pointing at the lines the skeleton's files show.
void add_agent_part(Value& v) {
  // Holds copies of the paths and lines, so the entries stay valid while `v` grows below.
  std::vector<std::pair<std::string, int>> places;
  for (const auto& f : v.value("files", Value::array()))
    if (int line = shown_line(f)) places.emplace_back(f["path"].get<std::string>(), line);
  // Without a place the view stays as it came, and the `% n` below never meets a zero.
  if (places.empty()) return;
  // Subjects and doors already in the skeleton are kept and added to, while criteria, behaviors
  // and annotations are replaced further down.
  if (!v.contains("subjects")) v["subjects"] = Value::array();
  if (!v.contains("doors")) v["doors"] = Value::array();
  for (int d = 0; d < 8; ++d) {
    // The "a-" prefix is the one passed to `behavior` below, which builds its door ids from it.
    v["doors"].push_back({{"id", "a-in-" + std::to_string(d)}, {"side", "in"}, {"label", "Entrée"}, {"kind", "http"}});
    v["doors"].push_back(
        {{"id", "a-out-" + std::to_string(d)}, {"side", "out"}, {"label", "Sortie"}, {"kind", "http"}});
  }
  const int n = static_cast<int>(places.size());
  for (int i = 0; i < n; ++i)
    v["subjects"].push_back(
        {{"id", "as-" + std::to_string(i)}, {"label", "unité"}, {"kind", "module"}, {"path", places[i].first}});
  v["criteria"] = Value::array();
  v["behaviors"] = Value::array();
  // At least one behavior, even for a single place: n = 1 gives one, n = 7 gives three, at places
  // 0, 2 and 4.
  const int behaviors = std::max(1, n / 2);
  add_criteria(v, behaviors);
  for (int b = 0; b < behaviors; ++b) {
    const auto& [path, line] = places[static_cast<std::size_t>(b * 2 % n)];
    v["behaviors"].push_back(behavior(b, "as-" + std::to_string(b * 2 % n), "a-", loc(path, line)));
  }
  if (!v.contains("notes")) v["notes"] = Value::array();
  v["annotations"] = Value::array();
  // Numbering continues after the notes already there: three existing notes make the first new one
  // R-4. The count is taken before the loop, since the loop itself lengthens the list.
  const int first_note = static_cast<int>(v["notes"].size()) + 1;
  for (int k = 0; k < n / 5; ++k) {
    const std::string id = "R-" + std::to_string(first_note + k);
    const auto& [path, line] = places[static_cast<std::size_t>(k * 5 % n)];
    v["notes"].push_back({{"id", id},
                          {"severity", "low"},
                          {"title", "Un cas à vérifier"},
                          {"claim", "Le cas limite n'est pas couvert par un test."},
                          {"impact", "Un client peut voir une erreur."},
                          {"question", "Ajouter un test maintenant ?"},
                          {"status", "proposed"},
                          {"at", loc(path, line)},
                          {"prov", prov("ai")},
                          {"behaviors", Value::array({"b-" + std::to_string(k % behaviors)})}});
    v["annotations"].push_back(
        {{"id", "an-" + std::to_string(k)},
         {"at", loc(path, line)},
         {"title", "Remarque"},
         {"text", "Cette ligne change le statut renvoyé."},
         {"prov", prov("ai")},
         {"proofs", Value::array({{{"k", "ai"}, {"label", "Lecture"}, {"text", "Lu dans le code."}, {"ref", id}}})}});
  }
}

// The skeleton of base..head in `repo` with the agent part over it.
std::optional<Value> skeleton_view(const char* repo, const char* base, const char* head, const char* facts_path) {
  // A failed range, diff or facts parse ends in nullopt, which `main` reports with exit status 2.
  const vintrel_core::git::Git g(repo);
  auto range = g.range(base, head, vintrel_core::git::Git::BaseNamed::ByUser);
  if (!range) return std::nullopt;
  auto diff = g.diff(*range, 3);
  if (!diff) return std::nullopt;
  std::optional<Value> facts;
  if (facts_path) {
    std::ifstream in(facts_path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto f = vintrel_core::json::parse(buf.str());
    if (!f) return std::nullopt;
    facts = std::move(f).value();
  }
  vintrel_view::skeleton::SkeletonInput in;
  in.repo = "bench";
  in.base = range->base;
  in.head = range->head;
  in.change_label = std::string(base) + ".." + head;
  in.files = std::move(diff).value();
  // A pointer to the local `facts`, null when no facts path was given; `facts` has to live until
  // `build` returns.
  in.facts = facts ? &*facts : nullptr;
  Value v = vintrel_view::skeleton::build(in);
  add_agent_part(v);
  return v;
}

// Opens the file anew on each call, so timed callers pay for the reading every run. A file that
// can't be opened gives an empty string.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  // `atoi` gives 0 for a word that isn't a number. At least one run is needed, as `best_of` would
  // otherwise return its starting value of 1e300.
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
  Value view;
  // The repository form needs all of runs, repo, base and head; with fewer words, the second one
  // is read as a file count.
  if (argc >= 5) {
    auto v = skeleton_view(argv[2], argv[3], argv[4], argc > 5 ? argv[5] : nullptr);
    if (!v) {
      std::fprintf(stderr, "cannot build the skeleton of %s..%s in %s\n", argv[3], argv[4], argv[2]);
      return 2;
    }
    view = std::move(*v);
  } else {
    view = synthetic_view(argc > 2 ? std::atoi(argv[2]) : 1000);
  }
  const int files = static_cast<int>(view.value("files", Value::array()).size());
  const auto file = std::filesystem::temp_directory_path() / "vintrel-bench-view.json";
  {
    // The enclosing block closes the stream, so the whole text is written out before the first
    // timed read.
    std::ofstream out(file, std::ios::binary);
    out << vintrel_core::json::to_compact(view) << '\n';
  }
  vintrel_view::schema::view_validator();  // compiled once per process, outside the timings
  // Collects a result from the parse, schema and rules runs, so their work has a visible use and
  // can't be optimized away. It also decides the exit status.
  std::size_t found = 0;
  const double parse = best_of(runs, [&] {
    auto v = vintrel_core::json::parse(read(file));
    found += v.ok();
  });
  // Parsed once outside the timings, so the schema and rules measures hold only their own stage.
  const Value doc = *vintrel_core::json::parse(read(file));
  const double schema = best_of(
      runs, [&] { found += vintrel_view::schema::stage(vintrel_view::schema::view_validator(), doc, "").size(); });
  const double rules = best_of(runs, [&] { found += vintrel_view::rules::check(doc, {}).size(); });
  std::size_t diagnostics = 0, errors = 0;
  // Starts from the file again, so this time includes reading and parsing. The two counts are
  // assigned, not summed, and so describe the last run alone.
  const double whole = best_of(runs, [&] {
    const auto ds = vintrel_view::validate::validate_str(read(file), {}).diagnostics;
    diagnostics = ds.size();
    errors = vintrel_view::diagnostics::count(ds, vintrel_view::diagnostics::Severity::Error);
  });
  // The size includes the trailing newline and has to be taken before the file is removed.
  std::printf("view_bytes %zu\n", static_cast<std::size_t>(std::filesystem::file_size(file)));
  std::printf("files %d\n", files);
  std::printf("diagnostics %zu\n", diagnostics);
  std::printf("errors %zu\n", errors);
  std::printf("read_parse_ms %.2f\n", parse);
  std::printf("schema_stage_ms %.2f\n", schema);
  std::printf("rules_ms %.2f\n", rules);
  std::printf("read_parse_validate_ms %.2f\n", whole);
  // The numerator includes reading and parsing too: 30 ms against 10 ms prints 3.00, meaning 20 ms
  // on top of the plain parse.
  std::printf("ratio_validate_to_parse %.2f\n", whole / parse);
  std::filesystem::remove(file);
  return found == 0 ? 1 : 0;
}
