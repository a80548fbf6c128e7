// The data-schema collector over many ranges of one repository, for bench/data_schema_sweep.py:
// reads "base head" lines on stdin and prints, for every fact of each range, one JSON line with
// the fact's path, change, line counts and data, and, for a migration file, the steps that the
// migration reader gives of each side (null for a side it gives none of), its SQL read in the form
// of the database the fact names.
//
//   vintrel_bench_data_schema_sweep <repo>  < ranges
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/sql.hpp"

namespace ds = vintrel_facts::collectors::data_schema;
using vintrel_core::json::Value;

namespace {

bool migration_path(const std::string& p) {
  if (p.ends_with(".Designer.cs")) return false;
  if (p.ends_with(".sql")) return !ds::is_down_migration(p);
  return p.ends_with(".cs") || p.ends_with(".php") || p.ends_with(".py");
}

Value side(const std::string& path, const std::optional<std::string>& text, std::string_view tech) {
  if (!text) return Value();
  const auto m = ds::migrations::read_migration(path, *text, ds::sql::sql_syntax(tech));
  Value out = Value::object();
  out["bytes"] = text->size();
  if (!m) {
    out["steps"] = Value();
    return out;
  }
  Value steps = Value::array();
  for (const auto& s : m->steps) steps.push_back(s);
  out["format"] = std::string(m->format);
  out["steps"] = std::move(steps);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <repo>  < ranges\n", argv[0]);
    return 2;
  }
  const vintrel_core::git::Git git(argv[1]);
  std::string base, head;
  while (std::cin >> base >> head) {
    auto ctx = vintrel_facts::collect::build_context(git, {base, head, base}, {});
    if (!ctx) {
      Value err = Value::object();
      err["range"] = base + ".." + head;
      err["error"] = ctx.error().text();
      std::printf("%s\n", err.dump().c_str());
      continue;
    }
    const auto& c = **ctx;
    auto facts = ds::collect_facts(c, c.changes);
    if (!facts) {
      Value err = Value::object();
      err["range"] = base + ".." + head;
      err["error"] = facts.error().text();
      std::printf("%s\n", err.dump().c_str());
      continue;
    }
    std::vector<std::string> base_paths, head_paths;
    std::map<std::string, const vintrel_facts::changes::FileChange*> by_path;
    for (const auto& f : c.changes) {
      by_path[f.path] = &f;
      if (!migration_path(f.path) || f.binary) continue;
      if (f.status != vintrel_core::model::Change::Added) base_paths.push_back(f.old_path ? *f.old_path : f.path);
      if (f.status != vintrel_core::model::Change::Removed) head_paths.push_back(f.path);
    }
    auto b = c.files_at(c.base, base_paths);
    auto h = c.files_at(c.head, head_paths);
    for (const auto& f : *facts) {
      Value line = Value::object();
      line["range"] = base + ".." + head;
      line["path"] = f.subject;
      line["severity"] = f.severity_hint == vintrel_core::model::SeverityHint::Dangerous ? "dangerous" : "info";
      line["data"] = f.data ? *f.data : Value();
      auto it = by_path.find(f.subject);
      if (it != by_path.end() && migration_path(f.subject) && b && h) {
        const auto& ch = *it->second;
        static const char* const kChange[] = {"added", "removed", "modified", "moved", "unchanged"};
        line["change"] = kChange[static_cast<int>(ch.status)];
        const std::string bp = ch.old_path ? *ch.old_path : ch.path;
        auto bt = b->find(bp);
        auto ht = h->find(ch.path);
        const std::string tech = f.data ? f.data->value("tech", std::string()) : std::string();
        line["base"] = bt == b->end() ? Value() : side(bp, bt->second, tech);
        line["head"] = ht == h->end() ? Value() : side(ch.path, ht->second, tech);
        // The texts of the added and removed lines, for telling an edit that should give an
        // operation.
        auto texts_of = [](const std::optional<std::string>* text, const std::vector<std::uint32_t>& numbers) {
          Value out = Value::array();
          if (!text || !*text) return out;
          std::vector<std::string_view> lines;
          const std::string_view t = **text;
          for (std::size_t start = 0; start <= t.size();) {
            std::size_t nl = t.find('\n', start);
            if (nl == std::string_view::npos) nl = t.size();
            lines.push_back(t.substr(start, nl - start));
            start = nl + 1;
          }
          for (const std::uint32_t n : numbers)
            if (n >= 1 && n <= lines.size() && out.size() < 400) out.push_back(std::string(lines[n - 1]));
          return out;
        };
        line["added_lines"] = texts_of(ht == h->end() ? nullptr : &ht->second, ch.added_lines);
        line["removed_lines"] = texts_of(bt == b->end() ? nullptr : &bt->second, ch.removed_lines);
      }
      std::printf("%s\n", line.dump().c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
