#include "facts/collectors/api_contract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "core/glob.hpp"
#include "core/profiles.hpp"
#include "core/resources.hpp"
#include "core/text.hpp"
#include "facts/collectors/scratch.hpp"
#include "facts/readers/graphql_inspector.hpp"
#include "facts/readers/oasdiff.hpp"

namespace vintrel_facts::collectors::api_contract {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
namespace model = vintrel_core::model;
namespace tools = vintrel_core::tools;
using vintrel_core::glob::Matcher;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "api-contract";
constexpr auto kTimeLimit = std::chrono::seconds(120);

struct SurfaceSpec {
  Surface surface;
  std::string_view name;
  std::string_view glob;
  std::string_view tool;
};

constexpr SurfaceSpec kSurfaces[] = {
    {Surface::Graphql, "graphql", "**/*.{graphql,graphqls,gql}", "graphql-inspector"},
    {Surface::Openapi, "openapi", "**/{openapi,swagger}*.{yaml,yml,json}", "oasdiff"},
};

FactDraft note(std::string reason, const std::string& path, const tools::ToolSpec* missing = nullptr) {
  return unavailable_fact(kName, model::FactKind::ApiContract, std::move(reason), path, AbsenceStatus::Unavailable,
                          missing);
}

Matcher surface_matcher(const SurfaceSpec& spec, const Value& options) {
  if (options.is_object()) {
    auto it = options.find(std::string(spec.name));
    if (it != options.end() && it->is_array()) {
      std::vector<std::string> globs;
      for (const auto& g : *it)
        if (g.is_string()) globs.push_back(g.get<std::string>());
      return Matcher::lenient(std::span<const std::string>(globs));
    }
  }
  return Matcher::lenient({spec.glob});
}

// Creates `path` (which must not exist) holding exactly `bytes`.
vintrel_core::error::ReasonResult<void> write_new(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return "cannot write " + path.string() + ": " + why;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return "cannot write " + path.string() + ": " + std::strerror(errno);
  return {};
}

}  // namespace

std::string_view surface_name(Surface s) { return s == Surface::Graphql ? "graphql" : "openapi"; }

std::string graphql_hook() {
  // The graphql profile's own hook: one script for the collector and the profile's provider.
  return std::string(vintrel_core::resources::find("profiles/graphql/on-complete.cjs").value_or(""));
}

const ContractReaders& default_readers() {
  namespace readers = vintrel_facts::readers;
  static const ContractReaders r{
      [](Surface surface, const std::string& path, Change status, std::string_view tool) {
        return std::vector<FactDraft>{readers::contract::change_fact(
            readers::contract::schema_file_change(surface_name(surface), path, status), tool)};
      },
      [](const std::string& out, const std::vector<readers::graphql_inspector::SchemaFile>& files,
         const std::string& path, std::string_view tool) -> error::ReasonResult<std::vector<FactDraft>> {
        auto changes = readers::graphql_inspector::parse_inspector(out);
        if (!changes) return changes.error().text();
        std::vector<FactDraft> facts;
        for (const auto& c : readers::graphql_inspector::convert(files, path, *changes))
          facts.push_back(readers::contract::change_fact(c, tool));
        return facts;
      },
      [](const std::string& out, const std::string& path,
         std::string_view tool) -> std::optional<std::vector<FactDraft>> {
        auto entries = readers::oasdiff::parse_oasdiff(out);
        if (!entries) return std::nullopt;
        std::vector<FactDraft> facts;
        for (const auto& e : *entries)
          facts.push_back(readers::contract::change_fact(readers::oasdiff::change_of_entry(e, path), tool));
        return facts;
      }};
  return r;
}

bool detect(const std::vector<std::string>& head_files) {
  const Matcher m = Matcher::lenient({kSurfaces[0].glob, kSurfaces[1].glob});
  for (const auto& p : head_files)
    if (m.matches(p)) return true;
  return false;
}

std::optional<std::string> unchecked_protos_reason(const std::vector<std::string>& head_files) {
  // The built-in grpc profile's detect globs (none when the program has no built-in profile).
  static const std::optional<Matcher> grpc = []() -> std::optional<Matcher> {
    const auto& builtin = vintrel_core::profiles::builtin_profiles();
    const auto it = builtin.find("grpc");
    if (it == builtin.end() || it->second.profile.detect.empty()) return std::nullopt;
    return Matcher::lenient(std::span<const std::string>(it->second.profile.detect));
  }();
  if (!grpc) return std::nullopt;
  for (const auto& p : head_files) {
    if (!grpc->matches(p)) continue;
    return std::string(kUndetected) + "; the grpc profile is detected (" + p +
           "), but buf checks the proto files only when the .review/config.yml of base names it (profiles: "
           "[grpc])";
  }
  return std::nullopt;
}

namespace {

// What a GraphQL text declares and uses, for `schema_groups`.
struct SchemaNames {
  std::unordered_set<std::string_view> declared;
  std::unordered_set<std::string_view> used;
};

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// The names a schema text declares at its top level (after type, interface, input, enum,
// union, scalar or directive, unless extended) and the other names it holds, comments and
// strings left out.
void read_names(std::string_view t, SchemaNames& names) {
  static const std::unordered_set<std::string_view> kKeywords = {"type",  "interface", "input",    "enum",
                                                                 "union", "scalar",    "directive"};
  int depth = 0;
  std::string_view previous;  // the last name, or "" after anything else
  bool declaring = false;     // the next name is declared
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      if (t.substr(i, 3) == "\"\"\"") {
        const auto close = t.find("\"\"\"", i + 3);
        i = close == std::string_view::npos ? t.size() : close + 3;
      } else {
        ++i;
        while (i < t.size() && t[i] != '"' && t[i] != '\n') i += t[i] == '\\' ? 2 : 1;
        ++i;
      }
      previous = {};
      declaring = false;
      continue;
    }
    if (name_start(c)) {
      std::size_t j = i + 1;
      while (j < t.size() && name_char(t[j])) ++j;
      const std::string_view name = t.substr(i, j - i);
      i = j;
      if (declaring) {
        names.declared.insert(name);
        declaring = false;
      } else {
        if (depth == 0 && previous != "extend" && kKeywords.contains(name)) declaring = true;
        names.used.insert(name);
      }
      previous = name;
      continue;
    }
    ++i;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') continue;
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    // A directive's name follows its "@".
    if (!(c == '@' && declaring)) declaring = false;
    previous = {};
  }
}

// The parent of `i` in a union-find forest, the path halved on the way.
std::size_t root_of(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

namespace {

// How many folders two repository paths share from the top.
std::size_t shared_folders(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '/') ++n;
  return n;
}

}  // namespace

std::vector<SchemaGroup> schema_groups(const std::vector<std::vector<std::string_view>>& texts,
                                       const std::vector<std::string>& paths, const std::vector<bool>& changed) {
  const std::size_t n = texts.size();
  std::size_t sides = 0;
  for (const auto& t : texts) sides = std::max(sides, t.size());
  // Each side is a schema of its own: a file needs, on that side, the files that declare a name it
  // uses and does not declare itself (one list of declarers per name).
  std::vector<std::vector<std::vector<const std::vector<std::size_t>*>>> needs(
      sides, std::vector<std::vector<const std::vector<std::size_t>*>>(n));
  std::vector<std::unordered_map<std::string_view, std::vector<std::size_t>>> declarers(sides);
  for (std::size_t side = 0; side < sides; ++side) {
    std::vector<SchemaNames> names(n);
    for (std::size_t i = 0; i < n; ++i)
      if (side < texts[i].size()) read_names(texts[i][side], names[i]);
    for (std::size_t i = 0; i < n; ++i)
      for (const auto name : names[i].declared) declarers[side][name].push_back(i);
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto name : names[i].used) {
        if (names[i].declared.contains(name)) continue;
        if (const auto it = declarers[side].find(name); it != declarers[side].end())
          needs[side][i].push_back(&it->second);
      }
    }
  }
  // What each changed file's comparison reads: the files it needs, and what they need, on each
  // side (of several files that declare a name, those that share most folders with the changed
  // file: one schema among several that share common files); changed files that read each
  // other are compared together.
  std::vector<std::vector<std::size_t>> reads(n);
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  for (std::size_t f = 0; f < n; ++f) {
    if (!changed[f]) continue;
    std::vector<bool> seen(n, false);
    seen[f] = true;
    for (std::size_t side = 0; side < sides; ++side) {
      std::vector<std::size_t> todo = {f};
      std::vector<bool> visited(n, false);
      visited[f] = true;
      const auto visit = [&](std::size_t j) {
        if (visited[j]) return;
        visited[j] = seen[j] = true;
        todo.push_back(j);
      };
      while (!todo.empty()) {
        const std::size_t i = todo.back();
        todo.pop_back();
        for (const auto* list : needs[side][i]) {
          std::size_t best = 0;
          for (const std::size_t j : *list) best = std::max(best, shared_folders(paths[f], paths[j]));
          for (const std::size_t j : *list)
            if (shared_folders(paths[f], paths[j]) == best) visit(j);
        }
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (!seen[j]) continue;
      reads[f].push_back(j);
      if (changed[j]) {
        const std::size_t a = root_of(parent, f), b = root_of(parent, j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  std::vector<SchemaGroup> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  for (std::size_t f = 0; f < n; ++f) {
    if (!changed[f]) continue;
    const auto [it, made] = group_of_root.try_emplace(root_of(parent, f), groups.size());
    if (made) groups.emplace_back();
    groups[it->second].changed.push_back(f);
  }
  for (auto& g : groups) {
    std::vector<bool> in(n, false);
    for (const std::size_t f : g.changed)
      for (const std::size_t j : reads[f]) in[j] = true;
    for (std::size_t j = 0; j < n; ++j)
      if (in[j]) g.files.push_back(j);
  }
  return groups;
}

namespace {

// One GraphQL file the comparison of a changed one may read: its path at head (at base when
// removed), its path at base, its texts, and the changed file it is, when it is one.
struct GraphqlFile {
  std::string path;
  std::string base_path;
  std::optional<std::string> base_text;
  std::optional<std::string> head_text;
  const FileChange* change = nullptr;
};

// The GraphQL files of the change's schemas: the changed ones (in change order), then the
// other files of each side the surface matches, with their texts. Texts that cannot be read
// in one batch are read one by one.
std::vector<GraphqlFile> graphql_files(const Inputs& in, const std::vector<const FileChange*>& changed,
                                       const Matcher& graphql) {
  std::vector<GraphqlFile> files;
  std::unordered_map<std::string, std::size_t> at_head, at_base;
  for (const FileChange* f : changed) {
    GraphqlFile g;
    g.path = f->path;
    g.base_path = f->old_path ? *f->old_path : f->path;
    g.change = f;
    if (f->status != Change::Added) at_base.emplace(g.base_path, files.size());
    if (f->status != Change::Removed) at_head.emplace(g.path, files.size());
    files.push_back(std::move(g));
  }
  // A file of the other side's list that is not changed holds the same text on both sides.
  const auto add_unchanged = [&](const std::vector<std::string>* list) {
    if (!list) return;
    for (const auto& p : *list) {
      if (!graphql.matches(p) || at_head.contains(p) || at_base.contains(p)) continue;
      GraphqlFile g;
      g.path = p;
      g.base_path = p;
      at_head.emplace(p, files.size());
      at_base.emplace(p, files.size());
      files.push_back(std::move(g));
    }
  };
  add_unchanged(in.head_files);
  add_unchanged(in.base_files);

  // Read by the names git knows (a name that is not UTF-8 is written otherwise).
  vintrel_core::git::Git::RevisionPaths base_ask{in.base, {}}, head_ask{in.head, {}};
  std::vector<std::size_t> base_of, head_of;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto* f = files[i].change;
    if (!f || f->status != Change::Added) {
      base_ask.paths.push_back(vintrel_core::text::name_bytes(files[i].base_path));
      base_of.push_back(i);
    }
    if (!f || f->status != Change::Removed) {
      head_ask.paths.push_back(vintrel_core::text::name_bytes(files[i].path));
      head_of.push_back(i);
    }
  }
  if (auto read = in.git->files_at_each({base_ask, head_ask}); read && read->size() == 2) {
    for (std::size_t k = 0; k < base_of.size() && k < (*read)[0].size(); ++k)
      files[base_of[k]].base_text = std::move((*read)[0][k].second);
    for (std::size_t k = 0; k < head_of.size() && k < (*read)[1].size(); ++k)
      files[head_of[k]].head_text = std::move((*read)[1][k].second);
  } else {
    for (std::size_t k = 0; k < base_of.size(); ++k)
      files[base_of[k]].base_text = in.git->file_at(in.base, base_ask.paths[k]);
    for (std::size_t k = 0; k < head_of.size(); ++k)
      files[head_of[k]].head_text = in.git->file_at(in.head, head_ask.paths[k]);
  }
  // A file that changes without being one of the files given (a provider compares it) is left
  // to that comparison.
  std::erase_if(files, [](const GraphqlFile& g) { return !g.change && g.base_text != g.head_text; });
  return files;
}

std::string joined(const std::vector<GraphqlFile>& files, const std::vector<std::size_t>& group, bool head) {
  std::string out;
  for (const std::size_t i : group) {
    const auto& text = head ? files[i].head_text : files[i].base_text;
    if (!text) continue;
    out += *text;
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return out;
}

}  // namespace

vintrel_core::error::ReasonResult<std::vector<FactDraft>> collect(const Inputs& in, const ContractReaders& readers) {
  const Matcher graphql = surface_matcher(kSurfaces[0], in.options);
  const Matcher openapi = surface_matcher(kSurfaces[1], in.options);
  const fs::path& root = in.git->folder();

  // The GraphQL files of the change, grouped into the schemas they form.
  std::vector<const FileChange*> changed_graphql;
  for (const auto& f : *in.changes)
    if (graphql.matches(f.path)) changed_graphql.push_back(&f);
  std::vector<GraphqlFile> files;
  std::unordered_map<const FileChange*, std::size_t> group_of;  // a changed file's group
  std::vector<SchemaGroup> groups;
  if (!changed_graphql.empty()) {
    files = graphql_files(in, changed_graphql, graphql);
    std::vector<std::vector<std::string_view>> texts(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      texts[i] = {files[i].base_text ? std::string_view(*files[i].base_text) : std::string_view(),
                  files[i].head_text ? std::string_view(*files[i].head_text) : std::string_view()};
    std::vector<std::string> paths;
    std::vector<bool> changed;
    for (const auto& g : files) {
      paths.push_back(g.path);
      changed.push_back(g.change != nullptr);
    }
    groups = schema_groups(texts, paths, changed);
    for (std::size_t g = 0; g < groups.size(); ++g)
      for (const std::size_t i : groups[g].changed) group_of.emplace(files[i].change, g);
  }
  std::vector<bool> compared(groups.size(), false);

  std::vector<FactDraft> out;
  for (const auto& f : *in.changes) {
    const SurfaceSpec* spec = graphql.matches(f.path)   ? &kSurfaces[0]
                              : openapi.matches(f.path) ? &kSurfaces[1]
                                                        : nullptr;
    if (!spec) continue;
    const std::string name(spec->name);

    // A GraphQL file is compared with the rest of its schema when one of the schema's changed
    // files is there on both sides, or a removed one and an added one meet in it (a type moved
    // out of the first into the second); a file added or removed alone is a change by itself.
    const std::vector<std::size_t>* group = nullptr;
    if (spec->surface == Surface::Graphql) {
      const SchemaGroup& g = groups[group_of.at(&f)];
      bool on_both = false, added = false, removed = false;
      for (const std::size_t i : g.changed) {
        const Change status = files[i].change->status;
        on_both = on_both || status == Change::Modified || status == Change::Moved;
        added = added || status == Change::Added;
        removed = removed || status == Change::Removed;
      }
      if (on_both || (added && removed)) group = &g.files;
    }

    if (!group && (f.status == Change::Added || f.status == Change::Removed)) {
      auto facts = readers.schema_file(spec->surface, f.path, f.status, "vintrel/api-contract");
      for (auto& fact : facts) out.push_back(std::move(fact));
      continue;
    }
    if (group && compared[group_of.at(&f)]) continue;

    const auto tool = tools::resolve_tool(*tools::find_tool(spec->tool), root, in.tools);
    if (!tool) {
      out.push_back(note(name + " diff of " + f.path + ": " + tool.error().message(), f.path, tool.error().missing));
      continue;
    }
    const std::string& old_path = f.old_path ? *f.old_path : f.path;

    if (group) {
      compared[group_of.at(&f)] = true;
      auto folder = make_scratch("vintrel-gql-");
      if (!folder) return std::move(folder).error();
      const fs::path hook = folder->path() / "on-complete.cjs";
      if (auto w = write_new(hook, graphql_hook()); !w) return std::move(w).error();
      std::vector<readers::graphql_inspector::SchemaFile> schema;
      for (const std::size_t i : *group) schema.push_back({files[i].path, files[i].base_text, files[i].head_text});
      if (auto w = write_new(folder->path() / "old.graphql", joined(files, *group, false)); !w)
        return std::move(w).error();
      if (auto w = write_new(folder->path() / "new.graphql", joined(files, *group, true)); !w)
        return std::move(w).error();
      const auto r = tools::run_tool(*tool, {"diff", "old.graphql", "new.graphql", "--onComplete", hook.string()},
                                     folder->path(), kTimeLimit, in.tools);
      auto facts = readers.graphql(r.stdout, schema, f.path, tool->label);
      if (!facts) {
        // A run that ended well but printed no result says why through the reader.
        std::string label = "graphql-inspector diff " + f.path;
        if (group->size() > 1) label += " (one schema of " + std::to_string(group->size()) + " files)";
        out.push_back(note(r.success() ? label + ": " + facts.error() : r.failure_reason(label), f.path));
        continue;
      }
      for (auto& fact : *facts) out.push_back(std::move(fact));
      continue;
    }

    const auto r =
        tools::run_tool(*tool, {"breaking", in.base + ":" + old_path, in.head + ":" + f.path, "--format", "json"}, root,
                        kTimeLimit, in.tools);
    if (r.error || r.code != 0) {
      out.push_back(note(r.failure_reason("oasdiff breaking " + f.path), f.path));
      continue;
    }
    auto facts = readers.openapi(r.stdout, f.path, tool->label);
    if (!facts) {
      out.push_back(note("oasdiff did not print JSON for " + f.path, f.path));
      continue;
    }
    for (auto& fact : *facts) out.push_back(std::move(fact));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::api_contract

#include "core/config.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class ApiContract : public context::Collector {
 public:
  std::string_view name() const override { return "api-contract"; }
  FactKind kind() const override { return FactKind::ApiContract; }
  std::string_view undetected_reason() const override { return api_contract::kUndetected; }
  /// With proto files the grpc profile would check, why they were not: the configuration of
  /// base does not name that profile (its provider runs only from there).
  std::string undetected_reason_in(const context::Context& ctx) const override {
    return api_contract::unchecked_protos_reason(ctx.head_files()).value_or(std::string(api_contract::kUndetected));
  }
  /// Proto files left unchecked are a blind spot; a repository without any contract has nothing
  /// to check.
  AbsenceStatus undetected_status(const context::Context& ctx) const override {
    return api_contract::unchecked_protos_reason(ctx.head_files()) ? AbsenceStatus::Unavailable
                                                                   : AbsenceStatus::NotApplicable;
  }
  context::ProviderMode provider_mode() const override { return context::ProviderMode::Alongside; }

  /// Whether a file tracked at head matches a surface's default glob.
  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    if (const auto ahead = ctx.head_has_schema_file()) return *ahead;
    return api_contract::detect(ctx.head_files());
  }

  /// The contract facts of the changed schema files; fails when the temporary files of a
  /// GraphQL comparison cannot be written.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    api_contract::Inputs in;
    in.git = &ctx.git;
    in.base = ctx.base;
    in.head = ctx.head;
    if (ctx.trusted) in.options = vintrel_core::config::collector_options(*ctx.trusted, name());
    in.tools = ctx.tools;
    in.changes = &files;
    in.head_files = &ctx.head_files();
    in.base_files = ctx.base_files();
    auto facts = api_contract::collect(in, api_contract::default_readers());
    if (!facts) return error::Error::tool(std::move(facts).error());
    return context::Collected{std::move(facts).value(), std::nullopt};
  }
};

}  // namespace

CollectorPtr make_api_contract() { return std::make_unique<ApiContract>(); }

}  // namespace vintrel_facts::collectors
