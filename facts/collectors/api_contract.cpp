#include "facts/collectors/api_contract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "core/exec.hpp"
#include "core/glob.hpp"
#include "core/profiles.hpp"
#include "core/resources.hpp"
#include "core/text.hpp"
#include "facts/collectors/scratch.hpp"
#include "facts/readers/graphql_inspector.hpp"
#include "facts/readers/graphql_schema.hpp"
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

struct SurfaceSpec {
  Surface surface;
  std::string_view name;
  std::span<const std::string_view> globs;
  std::string_view tool;
};

constexpr std::string_view kGraphqlGlobs[] = {"**/*.{graphql,graphqls,gql}"};
// Documents named for what they are, and those named for their service with the kind after it
// (api.swagger.json, as the gRPC gateway's generator writes them; users.openapi.yaml).
constexpr std::string_view kOpenapiGlobs[] = {"**/{openapi,swagger}*.{yml,yaml,json}",
                                              "**/*.{openapi,swagger}.{yml,yaml,json}"};
constexpr SurfaceSpec kSurfaces[] = {
    {Surface::Graphql, "graphql", kGraphqlGlobs, "graphql-inspector"},
    {Surface::Openapi, "openapi", kOpenapiGlobs, "oasdiff"},
};

// The default globs of both surfaces, GraphQL's first.
std::vector<std::string> surface_glob_list() {
  std::vector<std::string> out;
  for (const auto& spec : kSurfaces)
    for (const auto g : spec.globs) out.emplace_back(g);
  return out;
}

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
  return Matcher::lenient(spec.globs);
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

namespace {

const Matcher& surface_globs() {
  static const Matcher m = Matcher::lenient(std::span<const std::string>(surface_glob_list()));
  return m;
}

// The built-in grpc profile's detect globs (none when the program has no built-in profile).
const std::optional<Matcher>& grpc_globs() {
  static const std::optional<Matcher> grpc = []() -> std::optional<Matcher> {
    const auto& builtin = vintrel_core::profiles::builtin_profiles();
    const auto it = builtin.find("grpc");
    if (it == builtin.end() || it->second.profile.detect.empty()) return std::nullopt;
    return Matcher::lenient(std::span<const std::string>(it->second.profile.detect));
  }();
  return grpc;
}

// The surfaces' globs, then the grpc profile's: a file is matched against both at once.
const Matcher& surface_and_grpc_globs() {
  static const Matcher m = [] {
    std::vector<std::string> globs = surface_glob_list();
    const auto& builtin = vintrel_core::profiles::builtin_profiles();
    if (const auto it = builtin.find("grpc"); it != builtin.end())
      globs.insert(globs.end(), it->second.profile.detect.begin(), it->second.profile.detect.end());
    return Matcher::lenient(std::span<const std::string>(globs));
  }();
  return m;
}

}  // namespace

bool detect(const std::vector<std::string>& head_files) {
  const Matcher& m = surface_globs();
  for (const auto& p : head_files)
    if (m.matches(p)) return true;
  return false;
}

bool takes_schema_away(const std::vector<changes::FileChange>& changes) {
  const Matcher& m = surface_globs();
  for (const auto& c : changes)
    if ((c.status == model::Change::Removed && m.matches(c.path)) || (c.old_path && m.matches(*c.old_path)))
      return true;
  return false;
}

HeadSchemas look_at_head(const std::vector<std::string>& head_files) {
  // One pass for both, each file matched once against the globs of both: most repositories
  // have neither, and every file is looked at. The surfaces' globs come first.
  const Matcher& both = surface_and_grpc_globs();
  const Matcher& surfaces = surface_globs();
  HeadSchemas out;
  for (const auto& p : head_files) {
    if (out.proto) {
      if (surfaces.matches(p)) return HeadSchemas{true, std::nullopt};
      continue;
    }
    const auto hits = both.matching(p);
    if (hits.empty()) continue;
    if (hits.front() < std::size(kGraphqlGlobs) + std::size(kOpenapiGlobs)) return HeadSchemas{true, std::nullopt};
    out.proto = p;
  }
  return out;
}

std::optional<HeadSchemas> head_schemas_detected(
    const std::vector<vintrel_core::profiles::ProfileDetection>& detections) {
  const auto profile = [&](std::string_view name) -> const vintrel_core::profiles::ProfileDetection* {
    const auto it = std::find_if(detections.begin(), detections.end(), [&](const auto& d) { return d.name == name; });
    return it == detections.end() ? nullptr : &*it;
  };
  const auto* graphql = profile("graphql");
  const auto* openapi = profile("openapi");
  const auto* grpc = profile("grpc");
  if (!graphql || !openapi || !grpc) return std::nullopt;
  // Each glob's hits, in the order the profile lists its globs.
  const auto detects_with = [](const vintrel_core::profiles::ProfileDetection& d, auto&& globs) {
    return std::equal(d.markers.begin(), d.markers.end(), std::begin(globs), std::end(globs),
                      [](const vintrel_core::profiles::MarkerHit& m, std::string_view g) { return m.glob == g; });
  };
  const auto& builtin = vintrel_core::profiles::builtin_profiles();
  const auto at = builtin.find("grpc");
  if (at == builtin.end() || !detects_with(*graphql, kGraphqlGlobs) || !detects_with(*openapi, kOpenapiGlobs) ||
      !detects_with(*grpc, at->second.profile.detect))
    return std::nullopt;
  for (const auto* surface : {graphql, openapi})
    for (const auto& m : surface->markers)
      if (m.count > 0) return HeadSchemas{true, std::nullopt};
  // The first file of one glob alone is the first that fits the profile; of two, the hits do not
  // tell which comes first.
  const vintrel_core::profiles::MarkerHit* hit = nullptr;
  for (const auto& m : grpc->markers) {
    if (m.count == 0 || m.files.empty()) continue;
    if (hit) return std::nullopt;
    hit = &m;
  }
  return HeadSchemas{false, hit ? std::optional<std::string>(hit->files.front()) : std::nullopt};
}

std::optional<std::string> unchecked_protos_reason_of(const std::optional<std::string>& proto) {
  if (!proto) return std::nullopt;
  return std::string(kUndetected) + "; the grpc profile is detected (" + *proto +
         "), but buf checks the proto files only when the .review/config.yml of base names it (profiles: "
         "[grpc])";
}

namespace {

// The files the built-in grpc profile's provider reads (its detection's when it declares none).
const std::optional<Matcher>& grpc_provider_files() {
  static const std::optional<Matcher> files = []() -> std::optional<Matcher> {
    const auto& builtin = vintrel_core::profiles::builtin_profiles();
    const auto it = builtin.find("grpc");
    if (it == builtin.end()) return std::nullopt;
    const auto& profile = it->second.profile;
    if (profile.providers) {
      const auto p = profile.providers->find(std::string(kName));
      if (p != profile.providers->end() && p->second.files && !p->second.files->empty())
        return Matcher::lenient(std::span<const std::string>(*p->second.files));
    }
    return grpc_globs();
  }();
  return files;
}

}  // namespace

std::optional<FactDraft> unchecked_protos_fact(const std::vector<FileChange>& changes,
                                               const std::vector<providers::ProviderSpec>& specs) {
  const auto& protos = grpc_provider_files();
  if (!protos) return std::nullopt;
  std::vector<Matcher> declared;
  for (const auto& spec : specs) {
    // A provider that names no files reads every change.
    if (!spec.config.files || spec.config.files->empty()) return std::nullopt;
    declared.push_back(Matcher::lenient(std::span<const std::string>(*spec.config.files)));
  }
  const Matcher& surfaces = surface_globs();
  auto read_by_provider = [&](const std::string& p) {
    return std::any_of(declared.begin(), declared.end(), [&](const Matcher& m) { return m.matches(p); });
  };
  const std::string* first = nullptr;
  std::size_t count = 0;
  for (const auto& f : changes) {
    const std::string* path = nullptr;
    for (const std::string* p : {&f.path, f.old_path ? &*f.old_path : nullptr})
      if (p && !path && protos->matches(*p) && !surfaces.matches(*p)) path = p;
    if (!path || read_by_provider(f.path) || (f.old_path && read_by_provider(*f.old_path))) continue;
    if (!first) first = path;
    ++count;
  }
  if (!first) return std::nullopt;
  const std::string which = count == 1 ? "the changed proto file " + *first
                                       : "the " + std::to_string(count) + " changed proto files (first " + *first + ")";
  return note("buf did not check " + which +
                  ": the grpc profile is detected, but buf checks the proto files only when the .review/config.yml of "
                  "base names it (profiles: [grpc])",
              *first);
}

std::optional<std::string> unchecked_protos_reason(const std::vector<std::string>& head_files) {
  const auto& grpc = grpc_globs();
  if (!grpc) return std::nullopt;
  for (const auto& p : head_files)
    if (grpc->matches(p)) return unchecked_protos_reason_of(p);
  return std::nullopt;
}

namespace {

namespace graphql_schema = readers::graphql_schema;

// The GraphQL files of the change's schemas with their texts, read by the names git knows (a
// name that is not UTF-8 is written otherwise): in one batch, else one by one.
std::vector<graphql_schema::Member> graphql_files(const Inputs& in, const std::vector<const FileChange*>& changed,
                                                  const Matcher& graphql) {
  return graphql_schema::members(
      changed, in.head_files, in.base_files, graphql,
      [&in](const std::vector<std::string>& base_paths, const std::vector<std::string>& head_paths,
            std::vector<std::optional<std::string>>& base_texts, std::vector<std::optional<std::string>>& head_texts) {
        vintrel_core::git::Git::RevisionPaths base_ask{in.base, {}}, head_ask{in.head, {}};
        for (const auto& p : base_paths) base_ask.paths.push_back(vintrel_core::text::name_bytes(p));
        for (const auto& p : head_paths) head_ask.paths.push_back(vintrel_core::text::name_bytes(p));
        base_texts.assign(base_paths.size(), std::nullopt);
        head_texts.assign(head_paths.size(), std::nullopt);
        if (auto read = in.git->files_at_each({base_ask, head_ask}); read && read->size() == 2) {
          for (std::size_t k = 0; k < base_texts.size() && k < (*read)[0].size(); ++k)
            base_texts[k] = std::move((*read)[0][k].second);
          for (std::size_t k = 0; k < head_texts.size() && k < (*read)[1].size(); ++k)
            head_texts[k] = std::move((*read)[1][k].second);
          return;
        }
        for (std::size_t k = 0; k < base_texts.size(); ++k) base_texts[k] = in.git->file_at(in.base, base_ask.paths[k]);
        for (std::size_t k = 0; k < head_texts.size(); ++k) head_texts[k] = in.git->file_at(in.head, head_ask.paths[k]);
      });
}

// The schemas the graphql-config of a revision's root names.
std::vector<std::vector<std::string>> config_schemas_at(const Inputs& in, const std::string& rev) {
  vintrel_core::git::Git::RevisionPaths ask{rev, {}};
  for (const auto name : graphql_schema::kConfigFiles) ask.paths.emplace_back(name);
  auto read = in.git->files_at_each({ask});
  if (!read || read->size() != 1) return {};
  std::map<std::string, std::optional<std::string>> texts;
  for (auto& [path, text] : (*read)[0]) texts.emplace(path, std::move(text));
  return graphql_schema::first_config_schemas(texts);
}

// The GraphQL files of the change, grouped into the schemas they form.
struct GraphqlSchemas {
  std::vector<graphql_schema::Member> files;
  std::vector<graphql_schema::Unit> units;
  std::unordered_map<const FileChange*, std::size_t> unit_of;  // a changed file's unit

  GraphqlSchemas(const Inputs& in, const Matcher& graphql) {
    std::vector<const FileChange*> changed;
    for (const auto& f : *in.changes)
      if (graphql.matches(f.path)) changed.push_back(&f);
    if (changed.empty()) return;
    files = graphql_files(in, changed, graphql);
    units = graphql_schema::units(files, config_schemas_at(in, in.base), config_schemas_at(in, in.head));
    for (std::size_t u = 0; u < units.size(); ++u)
      for (const std::size_t i : units[u].group.changed) unit_of.emplace(files[i].change, u);
  }
};

// The GraphQL comparisons of one collection: their tool, and why they must stop (`fatal`, set
// when a scratch folder cannot be written).
struct GraphqlComparer {
  const Inputs& in;
  const ContractReaders& readers;
  const tools::ResolvedTool& tool;
  std::optional<std::string> fatal;

  // One comparison of the schema `members` form over `on`: its facts, or why there are none.
  vintrel_core::error::ReasonResult<std::vector<FactDraft>> compare(const std::vector<graphql_schema::Member>& members,
                                                                    const std::vector<std::size_t>& on,
                                                                    const std::string& at) {
    auto folder = make_scratch("vintrel-gql-");
    if (!folder) {
      fatal = std::move(folder).error();
      return std::string();
    }
    const fs::path hook = folder->path() / "on-complete.cjs";
    const auto schema = graphql_schema::schema_files(members, on);
    for (const auto& [path, text] : {std::pair<fs::path, std::string>{hook, graphql_hook()},
                                     {folder->path() / "old.graphql", graphql_schema::joined(members, on, false)},
                                     {folder->path() / "new.graphql", graphql_schema::joined(members, on, true)}})
      if (auto w = write_new(path, text); !w) {
        fatal = std::move(w).error();
        return std::string();
      }
    const auto r = tools::run_tool(tool, {"diff", "old.graphql", "new.graphql", "--onComplete", hook.string()},
                                   folder->path(), vintrel_core::tuning::kContractToolTimeout, in.tools);
    auto facts = readers.graphql(r.stdout, schema, at, tool.label);
    if (facts) return std::move(facts).value();
    // A run that ended well but printed no result says why through the reader.
    std::string label = "graphql-inspector diff " + at;
    if (on.size() > 1) label += " (one schema of " + std::to_string(on.size()) + " files)";
    return r.success() ? label + ": " + facts.error() : r.failure_reason(label);
  }

  // Changed files that two schemas share (an admin and a shop schema reading common types) join
  // them into one no tool can build: each changed file of `changed` is then compared with what
  // it needs alone, and only its own changes are told.
  std::vector<FactDraft> compare_apart(const std::vector<graphql_schema::Member>& files,
                                       const std::vector<std::size_t>& changed) {
    std::vector<FactDraft> apart;
    for (const auto& unit : graphql_schema::apart(files, changed)) {
      const FileChange& own = *files[unit.group.changed.front()].change;
      if (unit.operations) continue;
      if (!unit.whole) {
        auto whole_file = readers.schema_file(Surface::Graphql, own.path, own.status, "vintrel/api-contract");
        for (auto& fact : whole_file) apart.push_back(std::move(fact));
        continue;
      }
      auto told = compare(files, unit.group.files, own.path);
      if (fatal) return apart;
      if (!told) {
        apart.push_back(note(told.error(), own.path));
        continue;
      }
      for (auto& fact : *told)
        if (fact.source.path == own.path || (own.old_path && fact.source.path == *own.old_path))
          apart.push_back(std::move(fact));
    }
    return apart;
  }
};

// The facts of an OpenAPI file changed in place, as oasdiff tells its breaking changes; failure:
// the folder it runs in cannot be made.
// oasdiff reads its settings (what it leaves out, which paths it matches, which findings it
// ignores) from an oasdiff.* or .oasdiff.* file of the folder it runs in: it runs in an empty
// folder of ours, and reads both sides through git from the repository it is shown, so that no
// file of the change (its working tree checked out at head) tells it what breaks.
vintrel_core::error::ReasonResult<std::vector<FactDraft>> openapi_facts(const Inputs& in,
                                                                        const ContractReaders& readers,
                                                                        const tools::ResolvedTool& tool,
                                                                        const FileChange& f) {
  auto folder = make_scratch("vintrel-oas-");
  if (!folder) return std::move(folder).error();
  const std::string& old_path = f.old_path ? *f.old_path : f.path;
  const fs::path& root = in.git->folder();
  auto options =
      tools::tool_options(tool, folder->path(), vintrel_core::tuning::kContractToolTimeout, in.tools, {root});
  options = vintrel_core::exec::with_env(std::move(options), "GIT_DIR", (root / ".git").string());
  const auto r = vintrel_core::exec::run(
      tool.path.native(), {"breaking", in.base + ":" + old_path, in.head + ":" + f.path, "--format", "json"}, options);
  if (r.error || r.code != 0)
    return std::vector<FactDraft>{note(r.failure_reason("oasdiff breaking " + f.path), f.path)};
  auto facts = readers.openapi(r.stdout, f.path, tool.label);
  if (!facts) return std::vector<FactDraft>{note("oasdiff did not print JSON for " + f.path, f.path)};
  return std::move(facts).value();
}

void append(std::vector<FactDraft>& out, std::vector<FactDraft> facts) {
  for (auto& fact : facts) out.push_back(std::move(fact));
}

}  // namespace

vintrel_core::error::ReasonResult<std::vector<FactDraft>> collect(const Inputs& in, const ContractReaders& readers) {
  const Matcher graphql = surface_matcher(kSurfaces[0], in.options);
  const Matcher openapi = surface_matcher(kSurfaces[1], in.options);
  const GraphqlSchemas schemas(in, graphql);
  std::vector<bool> compared(schemas.units.size(), false);

  std::vector<FactDraft> out;
  for (const auto& f : *in.changes) {
    const SurfaceSpec* spec = graphql.matches(f.path)   ? &kSurfaces[0]
                              : openapi.matches(f.path) ? &kSurfaces[1]
                                                        : nullptr;
    if (!spec) continue;

    // A GraphQL file is compared with the rest of its schema, or is a change by itself; an
    // operation document is no schema.
    const std::vector<std::size_t>* group = nullptr;
    std::size_t unit = 0;
    if (spec->surface == Surface::Graphql) {
      unit = schemas.unit_of.at(&f);
      const auto& u = schemas.units[unit];
      if (u.operations) continue;
      if (u.whole) group = &u.group.files;
    }

    if (!group && (f.status == Change::Added || f.status == Change::Removed)) {
      append(out, readers.schema_file(spec->surface, f.path, f.status, "vintrel/api-contract"));
      continue;
    }
    if (group && compared[unit]) continue;

    const auto tool = tools::resolve_tool(*tools::find_tool(spec->tool), in.git->folder(), in.tools);
    if (!tool) {
      out.push_back(note(std::string(spec->name) + " diff of " + f.path + ": " + tool.error().message(), f.path,
                         tool.error().missing));
      continue;
    }
    if (!group) {
      auto facts = openapi_facts(in, readers, *tool, f);
      if (!facts) return std::move(facts).error();
      append(out, std::move(facts).value());
      continue;
    }

    compared[unit] = true;
    GraphqlComparer comparer{in, readers, *tool, std::nullopt};
    auto facts = comparer.compare(schemas.files, *group, f.path);
    if (comparer.fatal) return std::move(*comparer.fatal);
    const auto& changed = schemas.units[unit].group.changed;
    if (!facts && changed.size() > 1) {
      auto apart = comparer.compare_apart(schemas.files, changed);
      if (comparer.fatal) return std::move(*comparer.fatal);
      append(out, std::move(apart));
    } else if (!facts) {
      out.push_back(note(facts.error(), f.path));
    } else {
      append(out, std::move(facts).value());
    }
  }
  return out;
}

}  // namespace vintrel_facts::collectors::api_contract

#include "core/config.hpp"
#include "core/tuning.hpp"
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
    return unchecked(ctx).value_or(std::string(api_contract::kUndetected));
  }
  /// Proto files left unchecked are a blind spot; a repository without any contract has nothing
  /// to check.
  AbsenceStatus undetected_status(const context::Context& ctx) const override {
    return unchecked(ctx) ? AbsenceStatus::Unavailable : AbsenceStatus::NotApplicable;
  }
  // The reason of proto files left unchecked, from the look at head made beside the build when
  // it made one.
  static std::optional<std::string> unchecked(const context::Context& ctx) {
    if (const auto proto = ctx.head_proto_file()) return api_contract::unchecked_protos_reason_of(*proto);
    return api_contract::unchecked_protos_reason(ctx.head_files());
  }
  context::ProviderMode provider_mode() const override { return context::ProviderMode::Alongside; }

  /// Whether a file tracked at head matches a surface's default glob.
  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    const auto ahead = ctx.head_has_schema_file();
    if (ahead ? *ahead : api_contract::detect(ctx.head_files())) return true;
    // A change that removes every schema does not make its contract not applicable.
    return api_contract::takes_schema_away(ctx.changes);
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
    // Changed protos no provider read: base's configuration does not name the grpc profile.
    const auto specs = providers::provider_specs(ctx.trusted ? &*ctx.trusted : nullptr, name());
    if (auto unchecked = api_contract::unchecked_protos_fact(files, specs)) facts->push_back(std::move(*unchecked));
    return context::Collected{std::move(facts).value(), std::nullopt};
  }
};

}  // namespace

CollectorPtr make_api_contract() { return std::make_unique<ApiContract>(); }

}  // namespace vintrel_facts::collectors
